/*
 * Carries the kernel's failure path and its per-thread call record. A raised value is only stored
 * in the thread's record; the exception check later turns it into text and hands it to the trap
 * path, which builds a report, calls the sink and aborts the process. The first trap poisons the
 * process, after which the slow entry path aborts. Pins, the pending value and the callback depth
 * belong to the calling thread, while the sink, the poison flag and the reset hooks are shared.
 * Hooks must be registered before the reset that is to run them.
 */
#include "kernel/kernel_runtime.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kernel_test_hooks.h"

namespace quarn {
namespace {

using runtime_detail::CallState;
using runtime_detail::PendingKind;
using runtime_detail::PinEntry;
using runtime_detail::tCall;

// Frees the thread's heap storage when the thread ends; armed only where that
// storage is first made, so threads that never pin or raise register no destructor.
struct ThreadStorageOwner {
  // The write matters, not the value: the first use of a thread_local object with a destructor
  // registers that destructor for the thread.
  bool armed = false;
  ~ThreadStorageOwner() {
    std::free(tCall.pins);
    tCall.pins = nullptr;
    tCall.pinCount = 0;
    tCall.pinCapacity = 0;
    std::free(tCall.pendingText);
    tCall.pendingText = nullptr;
  }
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadStorageOwner tStorageOwner;

// Process-wide. Poisoned and the sink may be touched by any thread that traps.
std::atomic<bool> gPoisoned{false};
std::atomic<quarn_kernel_panic_sink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};
std::atomic<void (*)(const char*)> gEntryProbe{nullptr};
// Registered and run on the main thread only.
void (*gResetHooks[kResetHookCapacity])() = {};
size_t gResetHookCount = 0;

struct TrapCode {
  const char* prefix;
  const char* code;
};
// Searched from the top, and the first matching prefix wins. An index trap starting with "morlac:
// RangeError: " gets ML4014; a message with none of these prefixes gets the fallback code.
constexpr TrapCode kTrapCodes[] = {
    {"Uncaught ", "ML4013"},
    {"morlac: RangeError: ", "ML4014"},
    {"morlac: TypeError: ", "ML4015"},
    {"morlac: SyntaxError: ", "ML4016"},
    {"morlac: out of memory", "ML4017"},
    {"morlac: internal error: ", "ML4018"},
    {"morlac: library callback ", "ML4025"},
    {"morlac: library entry ", "ML4026"},
};
constexpr char kFallbackTrapCode[] = "ML4019";
constexpr unsigned char kReportStart = 0x01;
constexpr unsigned char kFieldSeparator = 0x1F;

const char* trapCodeFor(const char* message, size_t length) {
  for (const TrapCode& entry : kTrapCodes) {
    const size_t prefixLength = std::strlen(entry.prefix);
    // The length is tested first because the message need not be NUL-terminated and may be shorter
    // than the prefix.
    if (length >= prefixLength && std::memcmp(message, entry.prefix, prefixLength) == 0) {
      return entry.code;
    }
  }
  return kFallbackTrapCode;
}

uint64_t siteOf(void* address) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
}

[[noreturn]] void deliverTrap(const char* message, size_t length, uint64_t site) {
  // A trap raised while another is being delivered can report nothing more.
  runtime_detail::gSlowEntry.store(true, std::memory_order_release);
  // The exchange lets exactly one trap through. A second one, from another thread or from the sink
  // itself, aborts without a report.
  if (gPoisoned.exchange(true, std::memory_order_acq_rel)) {
    std::abort();
  }
  tCall.pendingKind = PendingKind::kNone;

  uint8_t built[kTrapReportCapacity];
  const uint8_t* report = built;
  size_t reportLength = 0;
  // A message that already begins with the start byte is a finished report and goes to the sink
  // unchanged and uncut.
  if (length > 0 && static_cast<unsigned char>(message[0]) == kReportStart) {
    report = reinterpret_cast<const uint8_t*>(message);
    reportLength = length;
  } else {
    const char* code = trapCodeFor(message, length);
    const char* entry = tCall.currentEntry != nullptr ? tCall.currentEntry : "";
    const size_t codeLength = std::strlen(code);
    // The 3 bytes are the start mark and two separators. Code and entry name get their room first,
    // so a long message is cut rather than the fields after it. An 11-byte message, a 6-byte code
    // and a 10-byte entry name make 1 + 11 + 1 + 6 + 1 + 10 = 30 bytes.
    const size_t entryLength = std::min(std::strlen(entry), kTrapReportCapacity - 3 - codeLength);
    const size_t kept = std::min(length, kTrapReportCapacity - 3 - codeLength - entryLength);
    built[reportLength++] = kReportStart;
    for (size_t i = 0; i < kept; ++i) {
      const unsigned char c = static_cast<unsigned char>(message[i]);
      // The separators stay unambiguous: a report always splits into three fields.
      built[reportLength++] = (c == kReportStart || c == kFieldSeparator) ? ' ' : c;
    }
    built[reportLength++] = kFieldSeparator;
    std::memcpy(built + reportLength, code, codeLength);
    reportLength += codeLength;
    built[reportLength++] = kFieldSeparator;
    std::memcpy(built + reportLength, entry, entryLength);
    reportLength += entryLength;
  }

  const quarn_kernel_panic_sink sink = gSink.load(std::memory_order_acquire);
  void* context = gSinkContext.load(std::memory_order_acquire);
  // The report lies in memory that is valid only during the call, so a sink must copy what it
  // keeps. A sink that returns does not stop the abort.
  if (sink != nullptr) {
    sink(context, report, reportLength, site);
  }
  std::abort();
}

[[noreturn]] void deliverFormatted(uint64_t site, const char* format, va_list arguments) {
  char message[kFormattedTrapMessageLimit + 1];
  const int written = std::vsnprintf(message, sizeof message, format, arguments);
  // vsnprintf returns the length of the full text, which can exceed the buffer, or a negative
  // number on error. The first is capped, the second gives an empty message.
  const size_t length = written < 0 ? 0 : std::min(static_cast<size_t>(written), kFormattedTrapMessageLimit);
  deliverTrap(message, length, site);
}

[[noreturn]] void trapFormattedAt(uint64_t site, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  deliverFormatted(site, format, arguments);
}

void guardCallback(const char* entryName, uint64_t site) {
  if (tCall.callbackDepth > 0) {
    // Cleared before the trap, so a sink that calls a guarded function does not trip this check
    // again.
    tCall.callbackDepth = 0;
    trapFormattedAt(site, "morlac: library entry '%s' invoked from a host callback\n", entryName);
  }
}

// Keeps the array and its capacity, so later pins reuse the memory.
void releasePins() {
  tCall.pinCount = 0;
}

int readCycleThreshold() {
  return parseCycleThreshold(std::getenv("MLR_CYCLE_THRESHOLD"));
}

// The collector's switch, read once, when the collector first needs it.
int collectorThreshold() {
  // A function-local static is initialised once, even with several threads, so later changes of
  // the environment variable have no effect.
  static const int threshold = readCycleThreshold();
  return threshold;
}

// One collection pass. The kernel keeps no values that could form cycles, so the pass
// has nothing to free; it only settles the collector's switch.
void runCollectionPass() {
  (void)collectorThreshold();
}

// Copies the text, so the caller's buffer may go away before the exception check reads it. Each
// thread makes one buffer of fixed size on first use and reuses it; longer text is cut.
void storePendingText(PendingKind kind, const char* text, size_t length) {
  if (tCall.pendingText == nullptr) {
    tCall.pendingText = static_cast<char*>(std::malloc(kFinishedReportLimit));
    if (tCall.pendingText == nullptr) {
      mlr_trap(kOutOfMemoryMessage);
    }
    tStorageOwner.armed = true;
  }
  tCall.pendingKind = kind;
  tCall.pendingLength = std::min(length, kFinishedReportLimit);
  if (tCall.pendingLength > 0) {
    std::memcpy(tCall.pendingText, text, tCall.pendingLength);
  }
}

// Cuts silently at the capacity and returns the new total length. `at` must not exceed `capacity`,
// or the subtraction would wrap.
size_t appendBytes(char* out, size_t at, size_t capacity, const char* bytes, size_t length) {
  const size_t copied = std::min(length, capacity - at);
  std::memcpy(out + at, bytes, copied);
  return at + copied;
}

// A number as its shortest decimal text.
size_t formatNumber(char* out, size_t capacity, double value) {
  // Named here because to_chars would write nan and inf. The function returns the number of bytes
  // written, or 0 when the text does not fit.
  const char* named = nullptr;
  if (std::isnan(value)) {
    named = "NaN";
  } else if (std::isinf(value)) {
    named = value > 0 ? "Infinity" : "-Infinity";
  }
  if (named != nullptr) {
    return appendBytes(out, 0, capacity, named, std::strlen(named));
  }
  const std::to_chars_result result = std::to_chars(out, out + capacity, value);
  return result.ec == std::errc() ? static_cast<size_t>(result.ptr - out) : 0;
}

}  // namespace

namespace runtime_detail {

__attribute__((tls_model("initial-exec"))) thread_local CallState tCall{};
static_assert(sizeof(CallState) <= 128, "the per-thread record must stay small enough for static TLS");
std::atomic<bool> gSlowEntry{false};

// Records the entry name first, so a trap raised by the guard already names this entry. It must
// not be inlined, as the return address would then belong to a different call.
__attribute__((noinline)) void libraryEntrySlow(bool clearPins, const char* entryName) {
  tCall.currentEntry = entryName;
  guardCallback(entryName, siteOf(__builtin_return_address(0)));
  // After a trap no further entry runs; it aborts without a second report.
  if (gPoisoned.load(std::memory_order_acquire)) {
    std::abort();
  }
  if (clearPins) {
    releasePins();
  }
  if (void (*probe)(const char*) = gEntryProbe.load(std::memory_order_relaxed)) {
    probe(entryName);
  }
}

}  // namespace runtime_detail

__attribute__((noinline)) void mlr_library_callback_guard(const char* entryName) {
  guardCallback(entryName, siteOf(__builtin_return_address(0)));
}

namespace runtime_detail {

// Takes the pending value, builds its message and traps, so it does not return. A raised 5 becomes
// "Uncaught 5" with a line feed, which trapCodeFor maps to ML4013.
__attribute__((noinline)) void libraryCheckExcSlow() {
  const uint64_t site = siteOf(__builtin_return_address(0));
  const PendingKind kind = tCall.pendingKind;
  tCall.pendingKind = PendingKind::kNone;

  // Only these two kinds fill the text buffer; for the others it may be null or hold older text.
  const bool carriesText = kind == PendingKind::kText || kind == PendingKind::kErrorObject;
  if (carriesText && tCall.pendingLength > 0 &&
      static_cast<unsigned char>(tCall.pendingText[0]) == kReportStart) {
    char finished[kFinishedReportLimit];
    const size_t length = std::min(tCall.pendingLength, kFinishedReportLimit);
    std::memcpy(finished, tCall.pendingText, length);
    deliverTrap(finished, length, site);
  }

  constexpr char kPrefix[] = "Uncaught ";
  char message[kFinishedReportLimit];
  constexpr size_t kBodyEnd = sizeof message - 1;  // room kept for the line feed
  size_t length = appendBytes(message, 0, kBodyEnd, kPrefix, sizeof kPrefix - 1);
  switch (kind) {
    case PendingKind::kNumber:
      // Added rather than assigned, since formatNumber returns a count while appendBytes returns
      // the new length.
      length += formatNumber(message + length, kBodyEnd - length, tCall.pendingNumber);
      break;
    case PendingKind::kBoolean: {
      const char* text = tCall.pendingBoolean ? "true" : "false";
      length = appendBytes(message, length, kBodyEnd, text, std::strlen(text));
      break;
    }
    case PendingKind::kText:
    case PendingKind::kErrorObject:
      length = appendBytes(message, length, kBodyEnd, tCall.pendingText,
                           std::min(tCall.pendingLength, kUncaughtTextLimit));
      break;
    case PendingKind::kObject:
      length = appendBytes(message, length, kBodyEnd, "[object]", 8);
      break;
    case PendingKind::kNoValue:
    case PendingKind::kNone:
      length = appendBytes(message, length, kBodyEnd, "(no exception)", 14);
      break;
  }
  message[length++] = '\n';
  deliverTrap(message, length, site);
}

}  // namespace runtime_detail

void mlr_library_set_sink(quarn_kernel_panic_sink sink, void* context) {
  // The context is stored before the sink, and deliverTrap loads them the other way round, so a
  // trap that sees a new sink also sees the context stored with it.
  gSinkContext.store(context, std::memory_order_release);
  gSink.store(sink, std::memory_order_release);
}

void mlr_library_collect() {
  releasePins();
  runCollectionPass();
}

void mlr_library_reset() {
  tCall.pendingKind = PendingKind::kNone;
  releasePins();
  // Hooks run in the order of registration and stay registered, so they run again at the next
  // reset.
  for (size_t i = 0; i < gResetHookCount; ++i) {
    gResetHooks[i]();
  }
  // The runtime caches no process facts (arguments, platform, version texts) to drop.
  runCollectionPass();
}

void mlr_library_register_reset_hook(void (*hook)()) {
  if (hook == nullptr) {
    return;
  }
  // Duplicates are dropped before the capacity test, so runtime_init can register its hook on
  // every call without filling the table.
  for (size_t i = 0; i < gResetHookCount; ++i) {
    if (gResetHooks[i] == hook) {
      return;
    }
  }
  if (gResetHookCount == kResetHookCapacity) {
    mlr_trap(kResetRegistryOverflowMessage);
  }
  gResetHooks[gResetHookCount++] = hook;
}

void mlr_pin(const void* value, uint32_t kind) {
  // Grows by doubling. The record changes only after realloc has succeeded, and a value pinned
  // twice takes two entries.
  if (tCall.pinCount == tCall.pinCapacity) {
    const size_t capacity = tCall.pinCapacity == 0 ? kInitialPinCapacity : tCall.pinCapacity * 2;
    void* grown = std::realloc(tCall.pins, capacity * sizeof(PinEntry));
    if (grown == nullptr) {
      mlr_trap(kOutOfMemoryMessage);
    }
    tStorageOwner.armed = true;
    tCall.pins = static_cast<PinEntry*>(grown);
    tCall.pinCapacity = capacity;
  }
  tCall.pins[tCall.pinCount++] = PinEntry{value, kind};
}

void mlr_callback_enter() {
  ++tCall.callbackDepth;
}

void mlr_callback_leave() {
  // An unmatched leave is ignored, so the depth cannot drop below zero.
  if (tCall.callbackDepth > 0) {
    --tCall.callbackDepth;
  }
}

// Raising only records the value and returns to the caller; the exception check reports it. A
// later raise replaces an earlier one.
void mlr_raise_number(double value) {
  tCall.pendingKind = PendingKind::kNumber;
  tCall.pendingNumber = value;
}

void mlr_raise_boolean(bool value) {
  tCall.pendingKind = PendingKind::kBoolean;
  tCall.pendingBoolean = value;
}

void mlr_raise_text(const char* text, size_t length) {
  storePendingText(PendingKind::kText, text, length);
}

void mlr_raise_error_object(const char* textForm, size_t length) {
  storePendingText(PendingKind::kErrorObject, textForm, length);
}

void mlr_raise_object() {
  tCall.pendingKind = PendingKind::kObject;
}

void mlr_raise_no_value() {
  tCall.pendingKind = PendingKind::kNoValue;
}

// Kept out of line so that the return address is the place that raised the trap, which the sink
// receives as the site.
__attribute__((noinline)) void mlr_trap(const char* message) {
  deliverTrap(message, std::strlen(message), siteOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void mlr_trap_len(const char* message, size_t length) {
  deliverTrap(message, length, siteOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void mlr_trapf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  deliverFormatted(siteOf(__builtin_return_address(0)), format, arguments);
}

__attribute__((noinline)) void mlr_trap_index_out_of_bounds(size_t index, size_t length) {
  // The largest 64-bit index has 20 digits, so 24 bytes hold it and the NUL.
  char indexText[24];
  const std::to_chars_result result = std::to_chars(indexText, indexText + sizeof indexText, index);
  *result.ptr = '\0';
  trapFormattedAt(siteOf(__builtin_return_address(0)),
                  "morlac: RangeError: typed array index %s out of bounds (length %zu)\n", indexText, length);
}

int parseCycleThreshold(const char* text) {
  if (text == nullptr) {
    return kDefaultCycleThreshold;
  }
  const char* end = text + std::strlen(text);
  int value = 0;
  const std::from_chars_result result = std::from_chars(text, end, value);
  // The whole text must be one positive int: "500" gives 500, while "500x", " 500", "0", "-5" and
  // a number too large for int give the default.
  if (result.ec != std::errc() || result.ptr != end || value <= 0) {
    return kDefaultCycleThreshold;
  }
  return value;
}

namespace kernel_test {

HostCallbackScope::HostCallbackScope() {
  mlr_callback_enter();
}
HostCallbackScope::~HostCallbackScope() {
  mlr_callback_leave();
}

void setEntryProbe(void (*probe)(const char* entryName)) {
  gEntryProbe.store(probe, std::memory_order_relaxed);
  // The probe is called from the slow entry path, so setting one switches that path on. Removing
  // it leaves the path on in a poisoned process, which still has to abort at entry.
  runtime_detail::gSlowEntry.store(probe != nullptr || gPoisoned.load(std::memory_order_acquire),
                                   std::memory_order_release);
}

// Counts only the calling thread's pins.
size_t pinnedCount() {
  return tCall.pinCount;
}
size_t pinCapacity() {
  return tCall.pinCapacity;
}
size_t resetHookCount() {
  return gResetHookCount;
}
// Reads the environment variable if nothing has needed the threshold before.
int cycleThreshold() {
  return collectorThreshold();
}

}  // namespace kernel_test
}  // namespace quarn
