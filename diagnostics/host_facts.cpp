/*
 * Compares snapshots of host facts and writes them as JSON. The small helpers bound every text
 * field and the bus count, so the comparison and the writers stay inside the record even when a
 * text has no NUL or the count is above eight. busesDiffer, tailDiffers and bypassChanged decide
 * what counts as a change both for the kind lookup and for the delta writer, which keeps the two
 * in step on those members. The changed message combines both: the delta runs first and decides
 * whether anything is written, then the kind names the event. No state is kept between calls.
 */
#include "diagnostics/host_facts.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "json/json_primitives.h"

namespace quarn {
namespace {

// The text of a fixed-size field: up to its first NUL, at most size - 1 bytes.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  // strnlen stops at N - 1 even when the field has no NUL, so a 32-byte id yields at most 31
  // characters.
  return std::string_view(field, strnlen(field, N - 1));
}

// The length is cut to N - 1 to leave room for the NUL. A null source gives length 0, and memcpy
// is then skipped so that it never gets a null pointer.
template <size_t N>
void copyField(char (&field)[N], const char* source) {
  size_t length = source ? strnlen(source, N - 1) : 0;
  if (length > 0) {
    std::memcpy(field, source, length);
  }
  field[length] = '\0';
}

// Appends a field's text quoted, read within the field's bounds.
template <size_t N>
void appendQuotedField(std::string& out, const char (&field)[N]) {
  // The local copy is certain to end in a NUL, which the field itself may lack; the view holds at
  // most N - 1 bytes, so the NUL fits.
  char text[N];
  std::string_view view = fieldText(field);
  std::memcpy(text, view.data(), view.size());
  text[view.size()] = '\0';
  jsonAppendQuoted(out, text);
}

void appendInteger(std::string& out, int64_t value) {
  // The longest int64_t text, -9223372036854775808, takes 20 characters, so the conversion fits
  // and its error code needs no check.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Bounds the loops over buses: a record whose busCount reads 200 is treated as holding 8.
uint32_t heldBuses(const HostFacts& facts) {
  return facts.busCount < kHostFactsMaxBuses ? facts.busCount : kHostFactsMaxBuses;
}

// Null for kValidatorNone and for values outside the list, which makes the full writer leave out
// validatorHost.
const char* validatorName(uint8_t validator) {
  switch (validator) {
    case kValidatorPluginval:
      return "pluginval";
    case kValidatorClapValidator:
      return "clap-validator";
    case kValidatorAuval:
      return "auval";
    case kValidatorSteinberg:
      return "steinberg-validator";
    case kValidatorQuarnProbe:
      return "quarn-probe";
    default:
      return nullptr;
  }
}

// The processor records only 0, 1 and 2; any other byte reads as realtime,
// the mode it stands for when the processor maps an unknown host mode.
const char* processModeName(uint8_t mode) {
  switch (mode) {
    case kHostProcessOffline:
      return "offline";
    case kHostProcessPrefetch:
      return "prefetch";
    default:
      return "realtime";
  }
}

// Compares slot by slot, so the same buses in another order count as a change. The counts are
// tested first because the loop takes its bound from current alone and that bound must hold for
// previous too.
bool busesDiffer(const HostFacts& previous, const HostFacts& current) {
  if (previous.busCount != current.busCount) {
    return true;
  }
  for (uint32_t i = 0; i < heldBuses(current); ++i) {
    const HostFactsBus& a = previous.buses[i];
    const HostFactsBus& b = current.buses[i];
    if (a.isInput != b.isInput || a.channels != b.channels || a.active != b.active ||
        fieldText(a.id) != fieldText(b.id) || fieldText(a.layout) != fieldText(b.layout)) {
      return true;
    }
  }
  return false;
}

bool tailDiffers(const HostFacts& previous, const HostFacts& current) {
  return previous.tailKind != current.tailKind || previous.tailSamples != current.tailSamples;
}

// Going from unknown to known is a change even when bypassed is false on both sides. Going from
// known to unknown is not, as there is no current value to report.
bool bypassChanged(const HostFacts& previous, const HostFacts& current) {
  return current.bypassKnown && (!previous.bypassKnown || previous.bypassed != current.bypassed);
}

void appendTail(std::string& out, const HostFacts& facts) {
  if (facts.tailKind == kHostTailInfinite) {
    out += "\"infinite\"";
  } else if (facts.tailKind == kHostTailSamples) {
    appendInteger(out, facts.tailSamples);
  } else {
    out += "\"unreported\"";
  }
}

void appendBuses(std::string& out, const HostFacts& facts) {
  out += '[';
  for (uint32_t i = 0; i < heldBuses(facts); ++i) {
    const HostFactsBus& bus = facts.buses[i];
    if (i > 0) {
      out += ',';
    }
    out += "{\"id\":";
    appendQuotedField(out, bus.id);
    out += bus.isInput ? ",\"direction\":\"input\"" : ",\"direction\":\"output\"";
    out += ",\"channels\":";
    appendInteger(out, bus.channels);
    out += bus.active ? ",\"active\":true" : ",\"active\":false";
    // The id is written even when empty, the layout only when it has text.
    if (!fieldText(bus.layout).empty()) {
      out += ",\"layout\":";
      appendQuotedField(out, bus.layout);
    }
    out += '}';
  }
  out += ']';
}

// Starts a member of a delta object: a comma unless it is the first.
void beginMember(std::string& out, bool& first, const char* key) {
  if (!first) {
    out += ',';
  }
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

void HostFacts::addBus(const char* id, bool isInput, int32_t channels, bool active, const char* layout) {
  if (busCount >= kHostFactsMaxBuses) {
    return;
  }
  HostFactsBus& bus = buses[busCount++];
  // The slot is cleared first because copyField writes nothing past the NUL and would leave older
  // bytes behind it.
  bus = HostFactsBus{};
  copyField(bus.id, id);
  bus.isInput = isInput;
  bus.channels = channels;
  bus.active = active;
  copyField(bus.layout, layout);
}

// The order of the tests is the priority. When the rate goes from 44100 to 48000 and the latency
// from 0 to 64, the result is "sampleRateChanged" and the latency goes unnamed.
const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current) {
  if (previous.sampleRate != current.sampleRate) {
    return "sampleRateChanged";
  }
  if (previous.maxBlockFrames != current.maxBlockFrames) {
    return "blockSizeChanged";
  }
  if (busesDiffer(previous, current)) {
    return "busLayoutChanged";
  }
  if (previous.latencySamples != current.latencySamples) {
    return "latencyChanged";
  }
  if (tailDiffers(previous, current)) {
    return "tailChanged";
  }
  if (previous.processMode != current.processMode) {
    return "processModeChanged";
  }
  if (bypassChanged(previous, current)) {
    return "bypassChanged";
  }
  // Tested after the members above, so a different last block names the change only when none of
  // them differs. It shares its kind name with maxBlockFrames.
  if (previous.lastBlockFrames != current.lastBlockFrames) {
    return "blockSizeChanged";
  }
  if (previous.sampleSize != current.sampleSize) {
    return "configured";
  }
  if (previous.internalSampleRate != current.internalSampleRate) {
    return "sampleRateChanged";
  }
  return nullptr;
}

void writeDiagnosticHostJson(std::string& out, const HostFacts& facts) {
  out += '{';
  bool first = true;
  auto appendIdentity = [&](const char* key, const auto& field) {
    if (!fieldText(field).empty()) {
      beginMember(out, first, key);
      appendQuotedField(out, field);
    }
  };
  appendIdentity("hostName", facts.hostName);
  appendIdentity("hostVersion", facts.hostVersion);
  appendIdentity("hostPath", facts.hostPath);
  if (const char* validator = validatorName(facts.validatorHost)) {
    beginMember(out, first, "validatorHost");
    jsonAppendQuoted(out, validator);
  }
  // The comma is needed only when an identity member came before. sampleRate is written
  // unconditionally, so the members after it can carry a fixed leading comma.
  if (!first) {
    out += ',';
  }
  out += "\"sampleRate\":";
  jsonAppendNumber(out, facts.sampleRate);
  out += ",\"maxBlockFrames\":";
  appendInteger(out, facts.maxBlockFrames);
  // Negative means unknown and leaves the member out; a block of 0 frames is still written.
  if (facts.lastBlockFrames >= 0) {
    out += ",\"lastBlockFrames\":";
    appendInteger(out, facts.lastBlockFrames);
  }
  out += ",\"processMode\":";
  jsonAppendQuoted(out, processModeName(facts.processMode));
  out += ",\"sampleSize\":";
  appendInteger(out, facts.sampleSize);
  out += ",\"latencySamples\":";
  appendInteger(out, facts.latencySamples);
  out += ",\"tailSamples\":";
  appendTail(out, facts);
  if (facts.internalSampleRate > 0) {
    out += ",\"internalSampleRate\":";
    jsonAppendNumber(out, facts.internalSampleRate);
  }
  out += ",\"buses\":";
  appendBuses(out, facts);
  if (facts.bypassKnown) {
    out += facts.bypassed ? ",\"bypassed\":true" : ",\"bypassed\":false";
  }
  out += '}';
}

bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous, const HostFacts& current) {
  // Collected apart from out, so that the false return leaves out untouched. A latency change from
  // 0 to 256 alone gives {"latencySamples":256}.
  std::string delta = "{";
  bool first = true;
  if (previous.sampleRate != current.sampleRate) {
    beginMember(delta, first, "sampleRate");
    jsonAppendNumber(delta, current.sampleRate);
  }
  if (previous.maxBlockFrames != current.maxBlockFrames) {
    beginMember(delta, first, "maxBlockFrames");
    appendInteger(delta, current.maxBlockFrames);
  }
  // A change to unknown has no value to show, so it adds no member and cannot make the delta
  // non-empty by itself.
  if (previous.lastBlockFrames != current.lastBlockFrames && current.lastBlockFrames >= 0) {
    beginMember(delta, first, "lastBlockFrames");
    appendInteger(delta, current.lastBlockFrames);
  }
  if (previous.processMode != current.processMode) {
    beginMember(delta, first, "processMode");
    jsonAppendQuoted(delta, processModeName(current.processMode));
  }
  if (previous.sampleSize != current.sampleSize) {
    beginMember(delta, first, "sampleSize");
    appendInteger(delta, current.sampleSize);
  }
  if (previous.latencySamples != current.latencySamples) {
    beginMember(delta, first, "latencySamples");
    appendInteger(delta, current.latencySamples);
  }
  if (tailDiffers(previous, current)) {
    beginMember(delta, first, "tailSamples");
    appendTail(delta, current);
  }
  if (previous.internalSampleRate != current.internalSampleRate && current.internalSampleRate > 0) {
    beginMember(delta, first, "internalSampleRate");
    jsonAppendNumber(delta, current.internalSampleRate);
  }
  // One differing bus writes the whole current list, so a reader replaces its list instead of
  // merging entries.
  if (busesDiffer(previous, current)) {
    beginMember(delta, first, "buses");
    appendBuses(delta, current);
  }
  if (bypassChanged(previous, current)) {
    beginMember(delta, first, "bypassed");
    delta += current.bypassed ? "true" : "false";
  }
  // first is still true only when beginMember never ran, which means that no listed member
  // changed.
  if (first) {
    return false;
  }
  delta += '}';
  out += delta;
  return true;
}

bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous, const HostFacts& current,
                                    uint32_t seq, double timeMs) {
  std::string message = "{\"type\":\"quarn.hostChanged\",\"host\":";
  if (!writeDiagnosticHostDeltaJson(message, previous, current)) {
    return false;
  }
  // The delta can list several members, but the event carries one kind, that of the first
  // difference found.
  if (const char* kind = diagnosticHostChangeKind(previous, current)) {
    message += ",\"event\":{\"seq\":";
    appendInteger(message, seq);
    message += ",\"timeMs\":";
    jsonAppendNumber(message, timeMs);
    message += ",\"kind\":";
    jsonAppendQuoted(message, kind);
    message += '}';
  }
  message += '}';
  out += message;
  return true;
}

}  // namespace quarn
