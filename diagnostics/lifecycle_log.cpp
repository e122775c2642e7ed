/*
 * Records the lifecycle events of one plug-in instance in a fixed ring and writes them as JSON.
 * record claims a slot, stamps it with a sequence number and the time since the log's creation,
 * and hands it back so that the add calls can fill its details through nextDetail. Both list
 * writers go through appendEvents, which reads either a plain array or the log itself, oldest
 * event first. The ring's state is the index of its oldest event and the number held, and both
 * record and at derive their slot from these two.
 */
#include "diagnostics/lifecycle_log.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "json/json_primitives.h"

namespace quarn {
namespace {

// Indexed by the enum's value, so names must stand in the enum's order. With a name too few, the
// last entry would be null and the name lookup would pass it to strcmp.
constexpr const char* kKindNames[kDiagnosticLifecycleKindCount] = {
    "created",
    "configured",
    "activated",
    "deactivated",
    "reset",
    "destroyed",
    "editorOpened",
    "editorClosed",
    "editorError",
    "stateSaved",
    "stateRestored",
    "presetLoaded",
    "presetSaved",
    "latencyChanged",
    "tailChanged",
    "tempoChanged",
    "timeSignatureChanged",
    "sampleRateChanged",
    "blockSizeChanged",
    "busLayoutChanged",
    "processModeChanged",
    "bypassChanged",
    "ccMapChanged",
    "stimulus",
    "runtimeDiagnostic",
};
// Catches a count that no longer matches the last enumerator; it does not check the order of the
// names.
static_assert(static_cast<size_t>(DiagnosticLifecycleKind::kRuntimeDiagnostic) + 1 ==
              kDiagnosticLifecycleKindCount);

// Copies `source` (null taken as empty) into a field of `size` bytes, cut to
// size - 1 characters and NUL-terminated.
void copyField(char* field, size_t size, const char* source) {
  // size must be at least 1, since size - 1 would otherwise wrap to a huge bound.
  size_t length = source ? strnlen(source, size - 1) : 0;
  if (length > 0) {
    std::memcpy(field, source, length);
  }
  field[length] = '\0';
}

// Reads the monotonic clock in nanoseconds; false when the clock fails.
bool monotonicNs(uint64_t& ns) {
  timespec now{};
  // Negative parts are refused because the casts below would turn them into huge unsigned values.
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || now.tv_sec < 0 || now.tv_nsec < 0) {
    return false;
  }
  ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  return true;
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Claims the next free slot, or returns null when all six are used, in which case the add calls do
// nothing. The slot is cleared, so the value members that the type does not name stay zero.
DiagnosticLifecycleDetail* nextDetail(DiagnosticLifecycleEvent& event, const char* name) {
  if (event.detailCount >= kDiagnosticLifecycleMaxDetails) {
    return nullptr;
  }
  DiagnosticLifecycleDetail& detail = event.details[event.detailCount++];
  detail = DiagnosticLifecycleDetail{};
  copyField(detail.name, sizeof detail.name, name);
  return &detail;
}

void appendDetailValue(std::string& out, const DiagnosticLifecycleDetail& detail) {
  switch (detail.type) {
    case DiagnosticDetailType::kNumber:
      jsonAppendNumber(out, detail.number);
      return;
    case DiagnosticDetailType::kString:
      // Read up to its NUL, which copyField stores when addString fills the text.
      jsonAppendQuoted(out, detail.text);
      return;
    case DiagnosticDetailType::kBool:
      out += detail.flag ? "true" : "false";
      return;
    case DiagnosticDetailType::kNull:
      break;
  }
  out += "null";
}

// With a log, events is ignored and may be null; without one, events must hold at least count
// entries.
void appendEvents(std::string& out, const DiagnosticLifecycleLog* log, const DiagnosticLifecycleEvent* events,
                  uint32_t count, uint32_t dropped) {
  out += "{\"type\":\"quarn.lifecycle\",\"events\":[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      out += ',';
    }
    writeDiagnosticLifecycleEventJson(out, log ? log->at(i) : events[i]);
  }
  out += ']';
  if (dropped > 0) {
    out += ",\"dropped\":";
    appendInteger(out, dropped);
  }
  out += '}';
}

}  // namespace

const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind) {
  // The kind may hold a value cast from a number, so the index is checked before the table is
  // read.
  auto index = static_cast<size_t>(kind);
  return index < kDiagnosticLifecycleKindCount ? kKindNames[index] : nullptr;
}

bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& kind) {
  if (!name) {
    return false;
  }
  for (size_t i = 0; i < kDiagnosticLifecycleKindCount; ++i) {
    if (std::strcmp(name, kKindNames[i]) == 0) {
      kind = static_cast<DiagnosticLifecycleKind>(i);
      return true;
    }
  }
  return false;
}

void DiagnosticLifecycleEvent::addNumber(const char* name, double value) {
  if (DiagnosticLifecycleDetail* detail = nextDetail(*this, name)) {
    detail->type = DiagnosticDetailType::kNumber;
    detail->number = value;
  }
}

void DiagnosticLifecycleEvent::addString(const char* name, const char* text) {
  if (DiagnosticLifecycleDetail* detail = nextDetail(*this, name)) {
    detail->type = DiagnosticDetailType::kString;
    copyField(detail->text, sizeof detail->text, text);
  }
}

void DiagnosticLifecycleEvent::addBool(const char* name, bool value) {
  if (DiagnosticLifecycleDetail* detail = nextDetail(*this, name)) {
    detail->type = DiagnosticDetailType::kBool;
    detail->flag = value;
  }
}

void DiagnosticLifecycleEvent::addNull(const char* name) {
  if (DiagnosticLifecycleDetail* detail = nextDetail(*this, name)) {
    detail->type = DiagnosticDetailType::kNull;
  }
}

DiagnosticLifecycleLog::DiagnosticLifecycleLog() : events{} {
  if (!monotonicNs(startNs)) {
    startNs = 0;
  }
}

DiagnosticLifecycleEvent& DiagnosticLifecycleLog::record(DiagnosticLifecycleKind kind, int64_t atFrame) {
  // A full ring gives up its oldest slot. With head 5 and 256 events, head becomes 6 and the count
  // 255, so the new event lands at (6 + 255) % 256 = 5, the slot just freed.
  if (eventCount == kDiagnosticLifecycleCapacity) {
    // The cast wraps 255 to 0, which matches the ring only because the capacity is 256. Another
    // capacity needs an explicit modulo here.
    head = static_cast<uint8_t>(head + 1);
    eventCount = kDiagnosticLifecycleCapacity - 1;
    ++droppedCount;
  }
  DiagnosticLifecycleEvent& event = events[(head + eventCount) % kDiagnosticLifecycleCapacity];
  // Removes the details of the event that held this slot before; nextDetail relies on detailCount
  // starting at 0.
  event = DiagnosticLifecycleEvent{};
  event.seq = ++seqCounter;
  event.timeMs = nowMs();
  event.atFrame = atFrame;
  event.kind = kind;
  ++eventCount;
  // The reference points into the ring, so add details before 256 further events reuse the slot.
  return event;
}

const DiagnosticLifecycleEvent& DiagnosticLifecycleLog::at(uint32_t index) const {
  // On an empty log this falls back to slot 0, which the constructor cleared.
  if (index >= eventCount) {
    index = 0;
  }
  // With head 6 and a full ring, index 0 reads slot 6 and index 255 reads slot 5, the newest
  // event.
  return events[(head + index) % kDiagnosticLifecycleCapacity];
}

double DiagnosticLifecycleLog::nowMs() const {
  uint64_t now = 0;
  // The comparison also keeps the unsigned subtraction below from wrapping. A difference of
  // 2500000 ns gives 2.5 ms.
  if (!monotonicNs(now) || now <= startNs) {
    return 0;
  }
  return static_cast<double>(now - startNs) / 1e6;
}

void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event) {
  out += "{\"seq\":";
  appendInteger(out, event.seq);
  out += ",\"timeMs\":";
  jsonAppendNumber(out, event.timeMs);
  // Frame 0 is a real position and is written; a negative frame leaves the member out.
  if (event.atFrame >= 0) {
    out += ",\"atFrame\":";
    appendInteger(out, event.atFrame);
  }
  out += ",\"kind\":";
  const char* kindName = diagnosticLifecycleKindName(event.kind);
  // A kind outside the table still gets a name, so the member is a string for any event.
  jsonAppendQuoted(out, kindName ? kindName : "runtimeDiagnostic");
  // Keeps the loop inside the six slots whatever the event holds: a detailCount of 9 writes 6
  // details.
  uint32_t detailCount = event.detailCount < kDiagnosticLifecycleMaxDetails
                             ? event.detailCount
                             : static_cast<uint32_t>(kDiagnosticLifecycleMaxDetails);
  if (detailCount > 0) {
    out += ",\"detail\":{";
    for (uint32_t i = 0; i < detailCount; ++i) {
      const DiagnosticLifecycleDetail& detail = event.details[i];
      if (i > 0) {
        out += ',';
      }
      jsonAppendQuoted(out, detail.name);
      out += ':';
      appendDetailValue(out, detail);
    }
    out += '}';
  }
  out += '}';
}

bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped) {
  if (!events || count == 0) {
    return false;
  }
  // Entries past the first 256 are left out, and dropped is written as given, without counting
  // them.
  if (count > kDiagnosticLifecycleCapacity) {
    count = kDiagnosticLifecycleCapacity;
  }
  appendEvents(out, nullptr, events, count, dropped);
  return true;
}

bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log) {
  if (log.count() == 0) {
    return false;
  }
  // The log takes the place of the array, so at puts the events in age order even when the ring
  // has wrapped.
  appendEvents(out, &log, nullptr, log.count(), log.dropped());
  return true;
}

}  // namespace quarn
