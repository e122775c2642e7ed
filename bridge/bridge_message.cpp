/*
 * Turns the text of one page message into a BridgeMessage in one walk over its members.
 * parseBridgeMessage opens a Reader on the bytes, forEachMember hands each key to readMember, and
 * that stores the value or skips it. The helpers share this one Reader, so a branch that returns
 * true must have consumed its whole value, or the next member would be looked for in the wrong
 * place. The first false ends the walk and rejects the message.
 */
#include "bridge/bridge_message.h"

#include <utility>

#include "bridge/diagnostic_feeds.h"
#include "json/json_primitives.h"

namespace quarn {
namespace {

// Members of the message object are at depth 1, members of its objects at depth 2.
constexpr int kMemberDepth = 1;

bool readText(Reader& reader, std::string& out) {
  out.clear();
  return parseString(reader, &out);
}

// "feeds": a list of strings; names without a bit add nothing.
bool readFeeds(Reader& reader, uint32_t& feeds) {
  feeds = 0;
  if (!consumeByte(reader, '[')) {
    return false;
  }
  // The empty list is settled here because the loop below demands a string at once, and again
  // after each comma.
  if (consumeByte(reader, ']')) {
    return true;
  }
  std::string name;
  for (;;) {
    name.clear();
    if (!parseString(reader, &name)) {
      return false;
    }
    // ["host","midiIn","host"] gives 1 | 4 | 1 = 5, so order and repeats do not matter.
    feeds |= diagnosticFeedBit(std::string_view(name));
    if (consumeByte(reader, ',')) {
      continue;
    }
    return consumeByte(reader, ']');
  }
}

// "stimulus": an object whose "kind" string is kept; every other member, and a "kind" that is not
// a string, is skipped.
bool readStimulus(Reader& reader, std::string& kind) {
  kind.clear();
  return forEachMember(reader, [&](const std::string& key) {
    if (key == "kind" && peekByte(reader, '"')) {
      return readText(reader, kind);
    }
    return skipValue(reader, kMemberDepth + 1);
  });
}

bool readMember(Reader& reader, const std::string& key, BridgeMessage& out) {
  if (key == "type") {
    return readText(reader, out.type);
  }
  if (key == "path") {
    return readText(reader, out.path);
  }
  if (key == "id") {
    return readText(reader, out.id);
  }
  if (key == "source") {
    return readText(reader, out.source);
  }
  if (key == "bankPath") {
    return readText(reader, out.bankPath);
  }
  if (key == "url") {
    return readText(reader, out.url);
  }
  if (key == "sha256") {
    return readText(reader, out.sha256);
  }
  if (key == "instrument") {
    return readText(reader, out.instrument);
  }
  if (key == "value") {
    // One result serves twice: a failed parse leaves the flag false and also rejects the message.
    out.hasValue = parseNumber(reader, &out.value);
    return out.hasValue;
  }
  if (key == "note") {
    return parseNumber(reader, &out.note);
  }
  if (key == "velocity") {
    return parseNumber(reader, &out.velocity);
  }
  if (key == "hz") {
    return parseNumber(reader, &out.diagHz);
  }
  if (key == "state") {
    // Every occurrence starts from an empty document, so a repeated key never merges.
    out.state = StateChunk{};
    out.hasState = false;
    if (!peekByte(reader, '{')) {
      return skipValue(reader, kMemberDepth);
    }
    if (!parseObject(reader, &out.state, 0, false)) {
      return false;
    }
    out.hasState = true;
    return true;
  }
  if (key == "map") {
    // Reset before the shape test, so in a message with two "map" keys a later "map":5 also
    // discards the earlier map.
    out.ccMap = CcMap{};
    out.hasCcMap = false;
    if (!peekByte(reader, '{') && !peekByte(reader, '[')) {
      return skipValue(reader, kMemberDepth);
    }
    bool mapSeen = false;
    if (!parseCcMapValue(reader, out.ccMap, mapSeen)) {
      return false;
    }
    // {"bindings":[]} sets the flag with no bindings, which lets the page clear the map; {} leaves
    // it false, and the controller then keeps its map.
    out.hasCcMap = mapSeen;
    return true;
  }
  if (key == "pads") {
    out.pads.clear();
    out.hasPads = false;
    if (!peekByte(reader, '{')) {
      return skipValue(reader, kMemberDepth);
    }
    if (!parsePadOverrideMap(reader, out.pads)) {
      return false;
    }
    out.hasPads = true;
    return true;
  }
  if (key == "feeds") {
    if (!peekByte(reader, '[')) {
      // readFeeds clears the bits itself but is not reached on this path.
      out.diagFeeds = 0;
      return skipValue(reader, kMemberDepth);
    }
    return readFeeds(reader, out.diagFeeds);
  }
  if (key == "stimulus") {
    if (!peekByte(reader, '{')) {
      out.stimulusKind.clear();
      return skipValue(reader, kMemberDepth);
    }
    return readStimulus(reader, out.stimulusKind);
  }
  return skipValue(reader, kMemberDepth);
}

// Compares the whole type text. With kDiagCommandNone the controller goes on to its other
// commands.
uint8_t diagCommandOf(const std::string& type) {
  if (type == "quarn.diag.subscribe") {
    return kDiagCommandSubscribe;
  }
  if (type == "quarn.diag.unsubscribe") {
    return kDiagCommandUnsubscribe;
  }
  if (type == "quarn.diag.stimulus") {
    return kDiagCommandStimulus;
  }
  return kDiagCommandNone;
}

}  // namespace

bool parseBridgeMessage(const char* data, size_t length, BridgeMessage& out) {
  if (data == nullptr) {
    return false;
  }
  Reader reader{data, data + length};
  skipWhitespace(reader);
  if (!peekByte(reader, '{')) {
    return false;
  }
  const bool object =
      forEachMember(reader, [&](const std::string& key) { return readMember(reader, key, out); });
  if (!object) {
    return false;
  }
  skipWhitespace(reader);
  // Anything left after the closing brace, such as a second object, rejects the text.
  if (reader.pos != reader.end) {
    return false;
  }
  // "type" may stand after "feeds" or "hz" and may be repeated, so its final value is known only
  // here.
  out.diagCommand = diagCommandOf(out.type);
  return true;
}

}  // namespace quarn
