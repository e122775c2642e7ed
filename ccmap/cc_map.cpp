/*
 * Reads controller maps from JSON and writes them back in one fixed form. Both map readers pass a
 * shared Reader down to parseCcBinding, which gathers one element in a PendingBinding and appends
 * it only after its object has been read to the end. Reading is lenient about content and strict
 * about syntax: numbers are clamped, unknown names become code 0 and incomplete bindings are
 * dropped, but a syntax fault returns false through every level. The writer uses the same name
 * tables as the reader, so a named code survives a round trip.
 */
#include "ccmap/cc_map.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "params/quarn_params.h"

namespace quarn {

namespace {

// Depths of the values the reader skips, counted from the map value itself:
// the map's own members, the elements of its binding list, and the members of
// one binding.
constexpr int kMapValueDepth = 0;
constexpr int kMapMemberDepth = 1;
constexpr int kListElementDepth = 2;
constexpr int kBindingMemberDepth = 3;

// Names of the codes, indexed by code; index 0 (the default) has no name.
constexpr const char* kCurveNames[] = {nullptr, "exp", "log", "s-curve"};
// The position is the stored code, so the order must follow the kCcValueMode constants: "toggle"
// at index 4 is kCcValueModeToggle.
constexpr const char* kValueModeNames[] = {nullptr, "relative-signed-bit", "relative-binary-offset",
                                           "relative-twos-complement", "toggle"};
constexpr const char* kTakeoverNames[] = {nullptr, "pickup", "scaled"};

template <size_t N>
uint8_t codeFromName(const char* const (&names)[N], const std::string& text) {
  // Starts at 1 because entry 0 is null and must not be compared with a string. Text that matches
  // no name ends as 0, the default.
  for (size_t i = 1; i < N; ++i) {
    if (text == names[i]) {
      return static_cast<uint8_t>(i);
    }
  }
  return 0;
}

template <size_t N>
const char* nameOfCode(const char* const (&names)[N], uint8_t code) {
  // Code 0 and a code past the table both give null, which writeBinding takes as a sign to leave
  // the member out.
  return code < N ? names[code] : nullptr;
}

// floor(v + 0.5) clamped to lo..hi.
uint8_t roundClamped(double v, double lo, double hi) {
  // With 0..127, 64.5 becomes 65 and 200 becomes 127. The clamp must come before the cast, since
  // converting a double outside the range of uint8_t is undefined. A NaN would pass both
  // comparisons, so callers must have ruled it out.
  double rounded = std::floor(v + 0.5);
  if (rounded < lo) {
    rounded = lo;
  }
  if (rounded > hi) {
    rounded = hi;
  }
  return static_cast<uint8_t>(rounded);
}

int paramIndexOfPath(const std::string& path) {
  for (uint32_t i = 0; i < kParamCount; ++i) {
    if (path == QUARN_PARAMS[i].path) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool consumeWord(Reader& reader, const char* word) {
  const size_t length = std::strlen(word);
  // The remaining length is tested first so that memcmp cannot read past the end. On a mismatch
  // the cursor stays where it was, which lets the caller try another word.
  if (static_cast<size_t>(reader.end - reader.pos) < length || std::memcmp(reader.pos, word, length) != 0) {
    return false;
  }
  reader.pos += length;
  return true;
}

// Reads a number member. A value that is not a number is skipped and `found`
// stays false. A NaN counts as no number: it has no place in a controller
// number, a channel or a range, and its text could not be written back.
bool readNumberMember(Reader& reader, double& value, bool& found) {
  found = false;
  // A failed parseNumber may already have moved the cursor, and skipValue has to start at the
  // beginning of the value.
  const Reader before = reader;
  if (!parseNumber(reader, &value)) {
    reader = before;
    return skipValue(reader, kBindingMemberDepth);
  }
  found = !std::isnan(value);
  return true;
}

// A binding being read, with what the map record cannot say.
struct PendingBinding {
  CcBinding binding;
  // Flags are needed because the defaults cannot show absence: controller 0 and parameter row 0
  // are both valid.
  bool ccSeen = false;
  bool paramFound = false;
};

bool readBindingMember(Reader& reader, const std::string& key, PendingBinding& pending) {
  CcBinding& binding = pending.binding;
  double number = 0;
  bool found = false;
  if (key == "cc") {
    if (!readNumberMember(reader, number, found)) {
      return false;
    }
    if (found) {
      binding.cc = roundClamped(number, 0, 127);
      pending.ccSeen = true;
    }
    return true;
  }
  if (key == "channel") {
    if (!readNumberMember(reader, number, found)) {
      return false;
    }
    if (found) {
      // The lower bound is 1, so a written 0 becomes channel 1. Any channel is expressed by
      // leaving the member out, which keeps the default 0.
      binding.channel = roundClamped(number, 1, 16);
    }
    return true;
  }
  if (key == "min" || key == "max") {
    if (!readNumberMember(reader, number, found)) {
      return false;
    }
    // Infinite bounds are dropped too: they would be written as null.
    if (found && std::isfinite(number)) {
      if (key == "min") {
        binding.min = number;
        binding.hasMin = true;
      } else {
        binding.max = number;
        binding.hasMax = true;
      }
    }
    return true;
  }
  if (key == "path" || key == "curve" || key == "valueMode" || key == "takeover") {
    std::string text;
    if (!parseString(reader, &text)) {
      return false;
    }
    if (key == "path") {
      // An unknown path is no syntax fault: reading goes on, and parseCcBinding drops the binding
      // if no path matched.
      const int index = paramIndexOfPath(text);
      if (index >= 0) {
        binding.param = static_cast<uint32_t>(index);
        pending.paramFound = true;
      }
    } else if (key == "curve") {
      binding.curve = codeFromName(kCurveNames, text);
    } else if (key == "valueMode") {
      binding.valueMode = codeFromName(kValueModeNames, text);
    } else {
      binding.takeover = codeFromName(kTakeoverNames, text);
    }
    return true;
  }
  if (key == "enabled") {
    // consumeWord compares exactly at the cursor, so white space has to be passed first.
    skipWhitespace(reader);
    if (consumeWord(reader, "true")) {
      binding.enabled = true;
      return true;
    }
    if (consumeWord(reader, "false")) {
      binding.enabled = false;
      return true;
    }
  }
  // Also reached by an "enabled" that is neither true nor false; the binding then keeps the value
  // it had, at first true.
  return skipValue(reader, kBindingMemberDepth);
}

// Reads a binding list (the cursor is at its '[').
bool readBindingList(Reader& reader, CcMap& map) {
  if (!consumeByte(reader, '[')) {
    return false;
  }
  if (consumeByte(reader, ']')) {
    return true;
  }
  do {
    if (!parseCcBinding(reader, map)) {
      return false;
    }
  } while (consumeByte(reader, ','));
  return consumeByte(reader, ']');
}

// The caller must have checked that param is below kParamCount, because it indexes the table here.
// "cc" and "path" are written unconditionally, as the reader drops a binding that lacks either.
void writeBinding(std::string& text, const CcBinding& binding) {
  text.append("{\"cc\":");
  jsonAppendNumber(text, binding.cc);
  text.append(",\"path\":");
  jsonAppendQuoted(text, QUARN_PARAMS[binding.param].path);
  if (binding.channel != 0) {
    text.append(",\"channel\":");
    jsonAppendNumber(text, binding.channel);
  }
  if (binding.hasMin) {
    text.append(",\"min\":");
    jsonAppendNumber(text, binding.min);
  }
  if (binding.hasMax) {
    text.append(",\"max\":");
    jsonAppendNumber(text, binding.max);
  }
  // A code without a name (none the reader produces) is written as the default.
  if (const char* name = nameOfCode(kCurveNames, binding.curve)) {
    text.append(",\"curve\":");
    jsonAppendQuoted(text, name);
  }
  if (const char* name = nameOfCode(kValueModeNames, binding.valueMode)) {
    text.append(",\"valueMode\":");
    jsonAppendQuoted(text, name);
  }
  if (const char* name = nameOfCode(kTakeoverNames, binding.takeover)) {
    text.append(",\"takeover\":");
    jsonAppendQuoted(text, name);
  }
  // Written only when false, since a missing member reads as true.
  if (!binding.enabled) {
    text.append(",\"enabled\":false");
  }
  text.push_back('}');
}

}  // namespace

bool operator==(const CcMap& a, const CcMap& b) {
  if (a.count != b.count) {
    return false;
  }
  // The cap keeps the loop inside the array even if a record carries a count above 64.
  const uint32_t count = a.count < kCcMapMaxBindings ? a.count : kCcMapMaxBindings;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(a.bindings[i] == b.bindings[i])) {
      return false;
    }
  }
  return true;
}

bool parseCcBinding(Reader& reader, CcMap& map) {
  if (!peekByte(reader, '{')) {
    // An element that is not an object, such as 7, is passed over and the list goes on.
    return skipValue(reader, kListElementDepth);
  }
  PendingBinding pending;
  if (!forEachMember(reader,
                     [&](const std::string& key) { return readBindingMember(reader, key, pending); })) {
    return false;
  }
  // Once 64 bindings are stored, a further one is still parsed, so its syntax counts, but it is
  // not kept.
  if (pending.ccSeen && pending.paramFound && map.count < kCcMapMaxBindings) {
    map.bindings[map.count++] = pending.binding;
  }
  return true;
}

bool parseCcMapValue(Reader& reader, CcMap& out, bool& mapSeen) {
  // Only the count is reset; old slots keep their contents but are out of use until overwritten.
  out.count = 0;
  mapSeen = false;
  if (peekByte(reader, '[')) {
    mapSeen = true;
    return readBindingList(reader, out);
  }
  if (!peekByte(reader, '{')) {
    return skipValue(reader, kMapValueDepth);
  }
  return forEachMember(reader, [&](const std::string& key) {
    if (key == "bindings" && peekByte(reader, '[')) {
      // A later binding list replaces an earlier one, as any repeated key does.
      out.count = 0;
      mapSeen = true;
      return readBindingList(reader, out);
    }
    return skipValue(reader, kMapMemberDepth);
  });
}

bool parseCcMapJson(const char* text, size_t length, CcMap& out) {
  if (text == nullptr) {
    return false;
  }
  Reader reader{text, text + length};
  // parseCcMapValue skips a plain value and reports success, so without this test the text 5 would
  // be accepted as an empty map.
  if (!peekByte(reader, '{') && !peekByte(reader, '[')) {
    return false;
  }
  bool mapSeen = false;
  if (!parseCcMapValue(reader, out, mapSeen)) {
    return false;
  }
  skipWhitespace(reader);
  return reader.pos == reader.end;
}

void writeCcMapJson(std::string& text, const CcMap& map) {
  text.append("{\"version\":1,\"bindings\":[");
  const uint32_t count = map.count < kCcMapMaxBindings ? map.count : kCcMapMaxBindings;
  // The loop index cannot decide the comma: if binding 0 is left out, binding 1 is the first one
  // written.
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    const CcBinding& binding = map.bindings[i];
    if (binding.param >= kParamCount) {
      continue;
    }
    if (!first) {
      text.push_back(',');
    }
    first = false;
    writeBinding(text, binding);
  }
  text.append("]}");
}

void writeCcMapChangedJson(std::string& text, const CcMap& map) {
  text.append("{\"type\":\"quarn.ccMapChanged\",\"map\":");
  // The map goes in as raw JSON, not as a quoted string, so the page receives a nested object.
  writeCcMapJson(text, map);
  text.push_back('}');
}

}  // namespace quarn
