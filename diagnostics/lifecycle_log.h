// The lifecycle log: a bounded record of what happened to one plug-in instance
// (created, editor opened, state restored, host facts changed...), each event
// with a monotonic time, an optional audio frame and up to six named details,
// and its JSON forms for the editor's diagnostic view.
//
// The log is a fixed block of events with fixed-size texts: recording never
// allocates. It is owned and used by one thread (the controller's main
// thread) and takes no lock.
//
// Threads: the log itself has no synchronisation: every member runs on the
// thread that owns it, the main thread. The kind-name lookups are pure and
// safe on any thread; the add* calls write only their own event and never
// allocate or lock. The JSON writers append to a std::string and allocate:
// main thread only, never the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

// Event kinds, in their fixed order; each has the name used in JSON.
enum class DiagnosticLifecycleKind : uint8_t {
  kCreated,
  kConfigured,
  kActivated,
  kDeactivated,
  kReset,
  kDestroyed,
  kEditorOpened,
  kEditorClosed,
  kEditorError,
  kStateSaved,
  kStateRestored,
  kPresetLoaded,
  kPresetSaved,
  kLatencyChanged,
  kTailChanged,
  kTempoChanged,
  kTimeSignatureChanged,
  kSampleRateChanged,
  kBlockSizeChanged,
  kBusLayoutChanged,
  kProcessModeChanged,
  kBypassChanged,
  kCcMapChanged,
  kStimulus,
  kRuntimeDiagnostic,
};

inline constexpr size_t kDiagnosticLifecycleKindCount = 25;
inline constexpr size_t kDiagnosticLifecycleMaxDetails = 6;
inline constexpr size_t kDiagnosticLifecycleCapacity = 256;
inline constexpr size_t kDiagnosticDetailNameSize = 24;  // 23 characters and the NUL
inline constexpr size_t kDiagnosticDetailTextSize = 64;  // 63 characters and the NUL

// [any thread] The JSON name of `kind` ("created", ...), or null for a value outside the table.
const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind);

// [any thread] Exact, case-sensitive lookup of a kind by its name; false for null or an unknown name.
bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& kind);

// Value type of one detail slot.
enum class DiagnosticDetailType : uint8_t { kNull = 0, kNumber = 1, kString = 2, kBool = 3 };

// One named detail; only the member that `type` names is meaningful.
struct DiagnosticLifecycleDetail {
  char name[kDiagnosticDetailNameSize];
  DiagnosticDetailType type;
  double number;
  bool flag;
  char text[kDiagnosticDetailTextSize];
};

// One logged event.
struct DiagnosticLifecycleEvent {
  uint32_t seq;     // 1 for the first event of the log, then increasing by 1
  double timeMs;    // milliseconds since the log was created
  int64_t atFrame;  // audio frame the event refers to; -1 for none
  DiagnosticLifecycleKind kind;
  DiagnosticLifecycleDetail details[kDiagnosticLifecycleMaxDetails];
  uint32_t detailCount;  // used detail slots, 0..6

  // [any thread] Append one detail, writing only this event. A seventh and later detail is ignored; a null
  // name or text is stored as empty; names are cut to 23 and texts to 63 characters.
  void addNumber(const char* name, double value);
  void addString(const char* name, const char* text);
  void addBool(const char* name, bool value);
  void addNull(const char* name);
};

// A ring of the last 256 events. When full, a new event overwrites the
// oldest and counts it as dropped. Sequence numbers never restart, so a
// reader can tell from a gap that it missed events. About 180 KB: keep it
// inside its owner or on the heap, not on a thread's stack.
class DiagnosticLifecycleLog {
 public:
  // [main thread] Reads the monotonic clock as the log's time origin.
  DiagnosticLifecycleLog();

  // [main thread] Appends a cleared event of `kind` at `atFrame` (-1 for none) and returns it
  // so that details can be added. Reads the clock; allocates nothing.
  DiagnosticLifecycleEvent& record(DiagnosticLifecycleKind kind, int64_t atFrame);

  // [main thread] The index-th oldest event when index < count(), else the oldest slot.
  const DiagnosticLifecycleEvent& at(uint32_t index) const;

  // [main thread] Milliseconds since creation; 0 when the clock fails or has not advanced.
  double nowMs() const;

  // [main thread] Events held (at most 256) and events overwritten so far.
  uint32_t count() const { return eventCount; }
  uint32_t dropped() const { return droppedCount; }

 private:
  DiagnosticLifecycleEvent events[kDiagnosticLifecycleCapacity];
  uint8_t head = 0;  // index of the oldest event; wraps at 256
  uint32_t eventCount = 0;
  uint32_t droppedCount = 0;
  uint32_t seqCounter = 0;
  uint64_t startNs = 0;
};

// [main thread] Appends one event as a JSON object; allocates.
void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event);

// [main thread] Appends {"type":"quarn.lifecycle","events":[...]} with the first
// min(count, 256) events of the array, and "dropped" when it is above 0.
// False, with nothing written, for a null array or a count of 0.
bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped);

// [main thread] Appends the whole log, oldest event first, in the form above with the log's
// own dropped count. False, with nothing written, for an empty log.
bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log);

}  // namespace quarn
