// The audio thread's diagnostic queue: a fixed ring of compact records with a
// single producer (the audio thread) and a single consumer (the main thread).
// A full queue refuses the record and counts it; it never overwrites an unread
// record and never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace quarn {

// What the audio thread knows of a problem: numbers only, no text.
struct RealtimeDiagnostic {
  uint32_t code;
  uint8_t severity;
  uint8_t phase;
  uint8_t reserved[2];
};

static_assert(std::is_trivially_copyable_v<RealtimeDiagnostic>);
static_assert(sizeof(RealtimeDiagnostic) == 8);

class RealtimeDiagnosticQueue {
 public:
  static constexpr uint32_t kCapacity = 32;

  // [audio thread] no allocation, no locks. Stores one record, or counts it as
  // dropped when kCapacity records are waiting.
  void push(uint32_t code, uint8_t severity, uint8_t phase) {
    const uint32_t write = writeIndex.load(std::memory_order_relaxed);
    const uint32_t read = readIndex.load(std::memory_order_acquire);
    if (write - read < kCapacity) {
      slots[write % kCapacity] = RealtimeDiagnostic{code, severity, phase, {0, 0}};
      writeIndex.store(write + 1, std::memory_order_release);
    } else {
      droppedCount.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // [main thread] Hands every waiting record, oldest first, to `sink`, then
  // frees their slots. Returns the count of records dropped since the last
  // drain and resets it to 0.
  template <typename Sink>
  uint32_t drain(Sink&& sink) {
    const uint32_t write = writeIndex.load(std::memory_order_acquire);
    for (uint32_t read = readIndex.load(std::memory_order_relaxed); read != write; ++read) {
      const RealtimeDiagnostic record = slots[read % kCapacity];
      sink(record);
    }
    readIndex.store(write, std::memory_order_release);
    return droppedCount.exchange(0, std::memory_order_acq_rel);
  }

  // Records waiting and records dropped; exact only while the audio thread is idle.
  uint32_t waiting() const {
    return writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire);
  }
  uint32_t dropped() const { return droppedCount.load(std::memory_order_acquire); }

 private:
  RealtimeDiagnostic slots[kCapacity] = {};
  // Written by the audio thread only (release); read by the main thread (acquire).
  std::atomic<uint32_t> writeIndex{0};
  // Written by the main thread only (release), after it copied the slots; read
  // by the audio thread (acquire) before it reuses one.
  std::atomic<uint32_t> readIndex{0};
  // Incremented by the audio thread, exchanged with 0 by the main thread.
  std::atomic<uint32_t> droppedCount{0};
};

}  // namespace quarn
