// KernelEngine: the shell's owner of one product kernel instance. It checks
// the host's processing format, starts the kernel runtime once per process,
// creates the instance at the host rate or at 48 kHz, keeps the per-block event
// queue and the MIDI output buffer, delivers queued events to the kernel in
// 128-frame chunks at their sample offsets, and records what went wrong.
//
// It is also where a runtime bank and a set of pad overrides are handed from
// the main thread to the audio thread. This product plays no samples: it
// accepts no bank, and the pad overrides are kept and saved but change nothing
// audible.
//
// Threads: setup, destruction, setParamValue, the bank and pad operations and
// the diagnostics drain run on the main thread, never while a block runs
// (the pad-override publication excepted, which is safe against a running
// block); the push functions and processBlock run on the audio thread and
// never allocate, lock or format text (trace writes aside, which happen only
// when tracing was asked for). Shared between the two: paramValues and
// paramsDirty (atomics), the realtime diagnostic queue (single producer,
// single consumer) and the published pad-override set (release/acquire).
//
// Every buffer is inline, so the engine is large: allocate it on the heap or
// inside its owner, never on a thread's stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "banks/pad_overrides.h"
#include "banks/runtime_bank.h"
#include "diagnostics/runtime_diagnostics.h"
#include "engine/realtime_diagnostic_queue.h"
#include "state/state_document.h"

namespace quarn {

namespace kernel_abi {
struct EventOutput;  // one output event of a kernel call (kernel/kernel_outputs.h)
}  // namespace kernel_abi

inline constexpr int32_t kEngineEventCapacity = 2048;
inline constexpr int32_t kEngineMidiOutputCapacity = 2048;
inline constexpr uint32_t kEngineParamCount = 4;
// Frames per kernel call; also the maximum block size every instance is created with.
inline constexpr int32_t kEngineChunkFrames = 128;
inline constexpr int32_t kEngineMaxBlockFrames = 16384;
inline constexpr double kEngineMinSampleRate = 0.000001;
inline constexpr double kEngineMaxSampleRate = 4000000.0;
// The rate offered to the kernel when it refuses the host's own.
inline constexpr double kEngineFallbackSampleRate = 48000.0;
inline constexpr uint64_t kEngineMaxAdapterCapacity = 1048576;
// Events the kernel accepts per process call, and output events it gives back per call.
inline constexpr int32_t kEngineEventsPerCall = 64;
inline constexpr int32_t kEngineOutputsPerCall = 64;
// Events the kernel can hold waiting for their frame (pushed and not yet emitted).
inline constexpr int32_t kEngineKernelPendingCapacity = 1280;
// Distinct (channel, note) pairs.
inline constexpr int32_t kEngineNoteKeys = 16 * 128;

// Keys a velocity sensitivity is kept for, one per MIDI note.
inline constexpr uint32_t kEngineSamplerKeyCount = 128;
// The velocity jitter generator's state after construction and every setup.
inline constexpr uint32_t kEngineSamplerRandomSeed = 0x6D2B79F5;

// Outcomes of recalling the bank a state document names: 0 nothing to recall,
// kBankRecallNotContained (2) a bank this build does not contain,
// kBankRecallHashMismatch (3) a compiled-in bank whose manifest hash differs.
using BankRecallOutcome = int;
inline constexpr BankRecallOutcome kBankRecallHashMismatch = 3;

// The message a refused staged bank is reported with.
inline constexpr const char* kEngineRefusedBankMessage =
    "the engine refused the staged bank (arena capacity)";

// Kinds of queued events.
inline constexpr int32_t kQueuedParameter = 0;
inline constexpr int32_t kQueuedNoteOn = 1;
inline constexpr int32_t kQueuedNoteOff = 2;
inline constexpr int32_t kQueuedController = 3;

// One event of the block being queued by the processor.
struct QueuedEvent {
  int32_t kind;     // kQueued*
  int32_t frame;    // sample offset inside the host block
  uint32_t index;   // parameter index 0..3, or controller number; 0 otherwise
  double value;     // plain parameter value, note-on velocity 0..1, controller value 0..127; 0 for a note-off
  int32_t pitch;    // note number for notes, else 0
  uint32_t route;   // input route; always 0 in this product
  int32_t channel;  // MIDI channel 0..15 for notes and controllers, else 0
};

// One MIDI event the kernel produced in the last block.
struct MidiOutputRecord {
  int32_t frame;   // sample offset inside the host block
  uint8_t status;  // 0x90 note on, 0x80 note off, 0xB0 control change; low nibble the channel
  uint8_t data1;
  uint8_t data2;
  uint8_t port;  // always 0
};

static_assert(sizeof(MidiOutputRecord) == 8);

// Bookkeeping of a sample-rate adapter sized at setup. This product converts no
// audio: only the capacity check and the reset of the counters take effect.
struct RateAdapterState {
  uint64_t capacity = 0;  // FIFO capacity in frames
  uint64_t inputFill = 0;
  uint64_t outputFill = 0;
  uint64_t inputBase = 0;
  uint64_t outputBase = 0;
  uint64_t inputProduced = 0;
  uint64_t inputConsumed = 0;
  uint64_t outputProduced = 0;
  uint64_t outputConsumed = 0;
};

// A snapshot of the engine's state between blocks.
struct KernelEngineStatus {
  uint32_t instanceHandle = 0;  // 0: no kernel instance
  double sampleRate = 0;        // accepted host rate, or 48000 before the first setup
  int32_t maxBlockFrames = 0;
  bool ready = false;         // an instance exists and blocks are processed
  bool blockFailed = false;   // the last block was refused or a kernel call failed in it
  bool outputSilent = false;  // the last block produced no audio
  bool adapterPrimed = false;
  bool rateConverted = false;  // the kernel runs at 48 kHz for another host rate
  uint64_t rateNumerator = 0;  // the host rate as a reduced fraction
  uint64_t rateDenominator = 0;
  RateAdapterState rateAdapter;
  double publishedValues[kEngineParamCount] = {};  // the values the kernel last accepted
  int32_t queuedEvents = 0;                        // events waiting for the coming block
  uint32_t realtimeWaiting = 0;                    // audio-thread records not yet drained
  uint32_t realtimeDropped = 0;                    // audio-thread records lost since the last drain
  bool runtimeBankHeld = false;                    // a runtime bank is published
  uint32_t padOverridesGeneration = 0;             // advanced at every pad-override publication
  size_t padOverrideCount = 0;                     // entries of the current set
  size_t retiredPadOverrideSets = 0;               // earlier sets still kept alive
  float padVelocitySensitivity[kEngineSamplerKeyCount] = {};
  uint32_t samplerRandom = 0;
  int32_t kernelPending = 0;  // note events pushed to the kernel and not yet out
  int32_t carriedEvents = 0;  // events waiting for the next kernel call
  int32_t heldOutputs = 0;    // outputs waiting for room in the next block
  uint64_t droppedNotes = 0;  // note-ons dropped whole under a flood since setup
};

class KernelEngine {
 public:
  // [main thread] Initial state; creates no kernel instance.
  KernelEngine();
  // [main thread] Destroys the kernel instance, if any.
  ~KernelEngine();
  KernelEngine(const KernelEngine&) = delete;
  KernelEngine& operator=(const KernelEngine&) = delete;

  // [main thread] Checks the host format and replaces the kernel instance with
  // a new one, at the host rate or else at 48 kHz. False, with the reasons
  // recorded as diagnostics, when the format is refused or no instance could
  // be created; blocks are refused until a later setup succeeds.
  bool setup(double sampleRate, int maxBlockFrames);

  // Handle of the kernel instance; 0 for none.
  uint32_t instanceToken() const { return instanceHandle; }
  // Whether kernel code trapped anywhere in the process; never cleared.
  static bool kernelTrapped();
  static uint32_t eventInputCount() { return 1; }
  static uint32_t eventOutputCount() { return 1; }
  static uint32_t eventRouteForInput(int32_t /*bus*/) { return 0; }

  // [main thread] Stores the wanted plain value of parameter `index` (0..3;
  // others are ignored); the audio thread sends it at its next chunk.
  void setParamValue(uint32_t index, double plain);
  // [any thread] The wanted plain value; 0 for an index above 3.
  double paramValue(uint32_t index) const;
  // [any thread] The wanted value normalized by its parameter's row; 0 for an index above 3.
  double paramNormalized(uint32_t index) const;
  // [main thread] A number kept for the state document, clamped to 0..19.
  void setVariation(int value);
  int variation() const { return storedVariation; }
  // [main thread] Marks the kernel as holding the parameter defaults.
  void resetProductParameterShadow();

  // [audio thread] Queue one event of the coming block; false when the queue
  // holds kEngineEventCapacity events (or, for a parameter, the index is above 3).
  bool pushParamNormalized(uint32_t index, double normalized, int32_t sampleOffset);
  bool pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route, uint32_t channel) {
    return queueEvent(QueuedEvent{kQueuedNoteOn, sampleOffset, 0, velocity, pitch, route,
                                  static_cast<int32_t>(channel % 16)});
  }
  bool pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) {
    return queueEvent(
        QueuedEvent{kQueuedNoteOff, sampleOffset, 0, 0.0, pitch, route, static_cast<int32_t>(channel % 16)});
  }
  // [audio thread] Stable sort of the queue by frame.
  void sortEventsInPlace();

  // [audio thread] Sends one parameter value to the kernel at `frame`. True
  // when the kernel took it; otherwise the value is offered again at the next chunk.
  bool pushProductParameter(uint32_t index, uint32_t frame, double value, const char* source);
  // [audio thread] Resends every wanted value that differs from the one the
  // kernel holds, at frame 0, except the indices marked in `skip`.
  void publishDirtyProductParameters(const bool skip[kEngineParamCount]);

  // [audio thread] Runs the queued events of one block of `frames` frames
  // through the kernel and fills the MIDI output buffer; empties the queue.
  // This product has no audio: any requested output channel refuses the block.
  void processBlock(const float* const* inputs, int32_t numInputs, float* const* outputs, int32_t numOutputs,
                    int32_t frames);

  // [audio thread] Queues a compact diagnostic for the next drain.
  void recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase) {
    realtimeDiagnostics.push(code, severity, phase);
  }
  // [main thread] Records a diagnostic straight into the ring.
  void recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                        const char* detail);
  // [main thread] Moves the audio thread's records into the ring with their
  // texts, then one overflow record when some were dropped.
  void drainRuntimeDiagnostics();

  // [main thread] Offers a staged bank to the audio thread. This product plays
  // no samples: always false, with or without a bank, and no bank is kept.
  bool publishRuntimeBank(std::shared_ptr<const StagedBank> bank);
  // [main thread] Selects a compiled-in bank; false, this build has none.
  bool requestSampleBankIndex(uint32_t index);
  // [main thread] Releases compiled-in bank content; there is none.
  void unloadSampleBankContent();
  // [main thread] The bank the engine plays; null in this product.
  const StagedBank* heldRuntimeBank() const { return runtimeBank.get(); }
  // [main thread] Records the bank-recall diagnostic when the chunk names a
  // bank (present with an id): none is contained here. Returns the outcome.
  BankRecallOutcome recallSampleBank(const StateChunk& chunk);
  // [main thread] Records the state-phase diagnostic of a failed recall
  // (outcomes 2 and 3; others record nothing). The id is escaped in the detail.
  void recordBankRecallFailure(BankRecallOutcome outcome, const char* bankId);
  // [main thread] Records the load-phase diagnostic of a refused runtime bank;
  // outcome 0 records nothing.
  void recordRuntimeBankFailure(RuntimeBankOutcome outcome, const char* message, const char* source);

  // [main thread] Publishes an immutable copy of `overrides` for the audio
  // thread and releases the earlier copies it no longer uses. False, and
  // nothing changes, for more than 256 entries or an entry with an empty pad
  // key, a key above 160 bytes or no setting. An empty set clears the overrides.
  bool publishSamplerPadOverrides(const SamplerPadOverrides& overrides);
  // [main thread] The current set; null before the first publication.
  const SamplerPadOverrides* currentPadOverrides() const { return padOverrides.get(); }

  // [main thread, between blocks] A copy of the engine's state, for tests
  // and reports; it allocates nothing.
  KernelEngineStatus status() const;
  // [main thread] The ring the drain fills; what the health report is made from.
  const quarn_runtime_diagnostic_ring& diagnosticRing() const { return diagnostics; }

  // [audio thread] The queue of the coming block and the output of the last one.
  int32_t queuedEventCount() const { return eventCount; }
  const QueuedEvent* queuedEvents() const { return events; }
  int32_t midiOutputCount() const { return midiOutCount; }
  // Whether the last block was refused or a kernel call failed in it; cheap
  // enough to ask after every block.
  bool lastBlockFailed() const { return blockFailed; }
  const MidiOutputRecord* midiOutputs() const { return midiOut; }

 private:
  // What became of a note event offered to the kernel.
  enum class Delivery { kSent, kDropped, kDeferred };

  bool queueEvent(const QueuedEvent& event) {
    if (eventCount >= kEngineEventCapacity) {
      return false;
    }
    events[eventCount++] = event;
    return true;
  }
  void refuseBlock();
  Delivery deliverEvent(const QueuedEvent& event, int32_t relativeFrame);
  // deliverEvent's common case: a note in range, which the kernel has room for and which
  // is no note-off of a dropped note, joins the batch. False, with nothing done, otherwise.
  bool batchNote(const QueuedEvent& event, int32_t relativeFrame);
  // [audio thread] Pushes the batched note events to the kernel, then settles each in
  // order as if it had been pushed alone: the counts, the open notes, the trace line
  // and the diagnostic of a refusal.
  void flushPushes();
  // Settles the count batched pushes in order with the kernel's answers.
  void settlePushes(int32_t count, const double* statuses);
  // callEvents >= kEngineEventsPerCall and kernelPending >= kEngineKernelPendingCapacity,
  // as they would be with every batched push settled. A batched push can only lower
  // them by being refused, so the batch is settled first only when counting each batched
  // push as taken reaches the limit.
  bool callIsFull();
  bool kernelIsFull();
  // Turns the kernel's output of the last call into records. `first` holds the first
  // min(count, kEngineOutputsPerCall) outputs; the rest are read from the kernel.
  void collectOutputs(int32_t offset, int32_t chunk, const kernel_abi::EventOutput* first, int32_t count);
  void replaceKernelInstance();
  void refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* overrides, const StagedBank* bank);
  void resetFlowState();
  // [audio thread] Frees one carry entry for a note-off by dropping the newest carried note-on.
  void makeRoomForNoteOff();
  // [audio thread] Moves held outputs into this block's records, at its first frame.
  void releaseHeldOutputs();
  // Kernel frames of host frame `frame` of the current block (identity unless converted).
  int64_t kernelFrameOf(int64_t frame) const;
  // Host frame of the block for kernel frame `frame` of the block.
  int32_t hostFrameOf(int64_t frame) const;

  double sampleRate = 48000.0;
  int32_t maxBlockFrames = 0;
  bool ready = false;
  bool blockFailed = false;
  bool outputSilent = false;
  bool adapterPrimed = false;
  bool rateConverted = false;
  quarn_runtime_diagnostic_ring diagnostics;  // main thread only
  RealtimeDiagnosticQueue realtimeDiagnostics;
  uint64_t rateNumerator = 48000;
  uint64_t rateDenominator = 1;
  RateAdapterState rateAdapter;
  QueuedEvent events[kEngineEventCapacity];  // audio thread only
  int32_t eventCount = 0;
  MidiOutputRecord midiOut[kEngineMidiOutputCapacity];  // audio thread only
  int32_t midiOutCount = 0;
  // Wanted plain values: written by the main thread (setParamValue) and the
  // audio thread (queued changes), each entry whole, relaxed.
  std::atomic<double> paramValues[kEngineParamCount];
  // Set by either thread (release) when paramValues may differ from what the
  // kernel holds; taken by the audio thread with an exchange (acquire).
  std::atomic<bool> paramsDirty{true};
  int32_t storedVariation = 16;
  uint32_t instanceHandle = 0;
  double publishedValues[kEngineParamCount] = {};  // values the kernel accepted; audio thread
  float* inputView = nullptr;
  size_t inputViewLength = 0;
  float* outputView = nullptr;
  size_t outputViewLength = 0;

  // Bank and pad state; main thread unless said otherwise.
  std::shared_ptr<const StagedBank> runtimeBank;  // stays empty in this product
  // The set the audio thread should use. Owner: the main thread, which stores
  // with release ordering; a sampler's audio thread loads it with acquire.
  std::atomic<const SamplerPadOverrides*> publishedPadOverrides{nullptr};
  // The set the audio thread is using. Owner: a sampler's audio thread, which
  // stores with release ordering; the main thread loads it with acquire before
  // releasing retired sets. Never written in this product.
  std::atomic<const SamplerPadOverrides*> padOverridesInUse{nullptr};
  // Advanced by the main thread at every publication (release), so that a
  // reader (acquire) notices a new set; never 0 after the first.
  std::atomic<uint32_t> padOverridesGeneration{0};
  std::shared_ptr<const SamplerPadOverrides> padOverrides;
  std::vector<std::shared_ptr<const SamplerPadOverrides>> retiredPadOverrides;
  float padVelocitySensitivity[kEngineSamplerKeyCount];
  uint32_t samplerRandom = kEngineSamplerRandomSeed;  // reset by setup

  // Flow state of the kernel instance, audio thread only; reset by setup.
  // Events that missed their kernel call (the call's event limit, or no room in the
  // kernel for a note-off): they go first, at frame 0, into the next call.
  QueuedEvent carried[kEngineEventCapacity];
  int32_t carriedCount = 0;
  // Outputs a block had no room for, in order; they open the next block.
  MidiOutputRecord heldOut[kEngineMidiOutputCapacity];
  int32_t heldOutCount = 0;
  int32_t kernelPending = 0;   // note events pushed minus note events emitted
  int32_t callEvents = 0;      // events pushed into the current call
  // Note events decided for the current call and not yet pushed: they go to the kernel in
  // one batch before the next call of any other kind. kernelPending and callEvents do not
  // count them until they are settled.
  // push_event's arguments, by batch entry.
  uint32_t batchKinds[kEngineEventsPerCall];
  uint32_t batchFrames[kEngineEventsPerCall];
  uint32_t batchData[kEngineEventsPerCall];
  double batchValues[kEngineEventsPerCall];
  // What settling an entry needs besides.
  struct BatchedNote {
    int32_t key;         // channel x 128 + note
    uint32_t pitch;      // the queued pitch, for the trace
    double queuedValue;  // the queued value, for the trace
  };
  BatchedNote batchNotes[kEngineEventsPerCall];
  int32_t batchCount = 0;
  // Appends one entry; the caller has made sure the batch has room.
  void appendToBatch(uint32_t kind, uint32_t frame, uint32_t data, double value, const BatchedNote& note) {
    const int32_t at = batchCount++;
    batchKinds[at] = kind;
    batchFrames[at] = frame;
    batchData[at] = data;
    batchValues[at] = value;
    batchNotes[at] = note;
  }
  // The trace file, read at setup (the file is chosen once per process); null: no trace.
  FILE* traceFile = nullptr;
  bool outputWasFull = false;  // the last call gave back as many events as a call can
  // Per (channel, note): note-ons taken and dropped whose note-off has not come yet.
  int32_t takenOpen[kEngineNoteKeys] = {};
  int32_t droppedOpen[kEngineNoteKeys] = {};
  uint64_t droppedNotes = 0;
  bool droppedInLastBlock = false;
  // Host frames since setup, and the kernel frames where the current block starts; the
  // kernel runs at kEngineFallbackSampleRate when rateConverted.
  uint64_t hostFrames = 0;
  int64_t blockKernelStart = 0;
};

}  // namespace quarn
