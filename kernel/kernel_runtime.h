// The kernel's support runtime: the entry guard every operation runs first, the
// pending-error check it runs last, trap delivery to the panic sink, the pin list of
// values handed to the caller, and the reset hooks. Internal to the kernel.
//
// Threads: the per-call state (current entry, callback depth, pin list, pending error)
// belongs to the calling thread, so instances processed on different threads never
// share it. The poisoned flag and the sink are process-wide atomics; the reset hooks
// are process-wide and registered and run on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/quarn_kernel.h"

namespace quarn {

// Largest trap report handed to the sink, in bytes.
inline constexpr size_t kTrapReportCapacity = 2048;
// Formatted trap messages are cut to this many bytes.
inline constexpr size_t kFormattedTrapMessageLimit = 511;
// Bytes of a finished report that the pending-error check passes on.
inline constexpr size_t kFinishedReportLimit = 1024;
// Bytes of a thrown text or an error's text form kept in an "Uncaught " message.
inline constexpr size_t kUncaughtTextLimit = 1013;
// Distinct reset hooks the runtime can hold.
inline constexpr size_t kResetHookCapacity = 32;
// First capacity of the pin list; it doubles from there.
inline constexpr size_t kInitialPinCapacity = 16;
// Collection checks before a forced pass when MLR_CYCLE_THRESHOLD gives no valid number.
inline constexpr int kDefaultCycleThreshold = 256;

// Kinds of pinned values.
inline constexpr uint32_t kPinText = 1;
inline constexpr uint32_t kPinArray = 2;

// The runtime's own trap messages.
inline constexpr char kOutOfMemoryMessage[] = "morlac: out of memory\n";
inline constexpr char kResetRegistryOverflowMessage[] =
    "morlac: internal error: library reset registry overflow\n";

namespace runtime_detail {

enum class PendingKind : uint8_t { kNone, kNumber, kBoolean, kText, kErrorObject, kObject, kNoValue };

struct PinEntry {
  const void* value;
  uint32_t kind;
};

// The calling thread's share of the runtime. Constant-initialised and trivially
// destructible, and kept small: in a plug-in loaded with dlopen it lives in the
// static TLS block (initial-exec), so the first kernel call on a new audio thread
// allocates nothing. The pending error's text and the pin list are heap storage
// made on the rare paths that need them.
struct CallState {
  const char* currentEntry;
  uint32_t callbackDepth;
  PinEntry* pins;
  size_t pinCount;
  size_t pinCapacity;
  PendingKind pendingKind;
  bool pendingBoolean;
  double pendingNumber;
  size_t pendingLength;
  char* pendingText;  // kFinishedReportLimit bytes once a text was raised on this thread
};
extern __attribute__((tls_model("initial-exec"))) thread_local CallState tCall;

// Set (release) by a trap and by installing a test entry probe, never cleared by a
// trap; read (acquire) by every entry: while set, entries take the full path.
extern std::atomic<bool> gSlowEntry;

void libraryEntrySlow(bool clearPins, const char* entryName);
void libraryCheckExcSlow();

}  // namespace runtime_detail

// [any thread] First step of every operation except set_panic_sink: records entryName
// (a full exported name, static storage) as the current entry, traps when entered from
// a host callback, aborts without a report once the runtime is poisoned, and, when
// clearPins, releases the values pinned by the previous call. The common case (no
// callback, healthy runtime, no probe) is a few loads and stores inline.
inline void mlr_library_entry(bool clearPins, const char* entryName) {
  runtime_detail::CallState& call = runtime_detail::tCall;
  if (call.callbackDepth == 0 && !runtime_detail::gSlowEntry.load(std::memory_order_acquire)) {
    call.currentEntry = entryName;
    if (clearPins) {
      call.pinCount = 0;
    }
    return;
  }
  runtime_detail::libraryEntrySlow(clearPins, entryName);
}

// [any thread] Last step of every operation except set_panic_sink and collect: turns an
// error still pending into a trap.
inline void mlr_library_check_exc() {
  if (runtime_detail::tCall.pendingKind != runtime_detail::PendingKind::kNone) {
    runtime_detail::libraryCheckExcSlow();
  }
}

// The callback guard of set_panic_sink: traps when the calling thread is inside a host
// callback, naming entryName; records nothing.
void mlr_library_callback_guard(const char* entryName);

// Stores the sink and its context (behind set_panic_sink, after the callback guard).
void mlr_library_set_sink(quarn_kernel_panic_sink sink, void* context);

// Releases the pin list and runs one collection pass (behind collect).
void mlr_library_collect();

// Clears the pending error and the pin list, runs the reset hooks in registration
// order, then one collection pass. Run by runtime_init before it rebuilds its tables.
void mlr_library_reset();

// Registers a hook run by every runtime reset; the same hook twice keeps one entry. A
// hook beyond kResetHookCapacity distinct ones traps. [main thread]
void mlr_library_register_reset_hook(void (*hook)());

// Records a value handed to the caller through an out-parameter; it stays valid until
// the next clearing entry, collect or runtime reset. Traps when the list cannot grow.
void mlr_pin(const void* value, uint32_t kind);

// Host callbacks: the depth is above 0 while kernel code calls out to the host, and any
// kernel entry in that time traps.
void mlr_callback_enter();
void mlr_callback_leave();

// Raising an error that the current operation leaves pending; the operation's
// pending-error check turns it into an "Uncaught " trap. A later raise replaces an
// earlier one.
void mlr_raise_number(double value);
void mlr_raise_boolean(bool value);
void mlr_raise_text(const char* text, size_t length);              // a thrown text
void mlr_raise_error_object(const char* textForm, size_t length);  // an error object, by its text form
void mlr_raise_object();                                           // any other object
void mlr_raise_no_value();                                         // a pending error without a value

// Trap delivery: poisons the runtime, hands the report to the sink, aborts. The message
// selects the trap code by its prefix; a message starting with 0x01 is a finished
// report and goes to the sink unchanged.
[[noreturn]] void mlr_trap(const char* message);
[[noreturn]] void mlr_trap_len(const char* message, size_t length);
[[noreturn]] void mlr_trapf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The RangeError trap of a kernel table read at index beyond its length.
[[noreturn]] void mlr_trap_index_out_of_bounds(size_t index, size_t length);

// MLR_CYCLE_THRESHOLD's meaning: a positive decimal integer, else kDefaultCycleThreshold.
int parseCycleThreshold(const char* text);

}  // namespace quarn
