// The product module: delays each note-on by up to 50 ms scaled by "tavisk.timing" and
// moves its velocity by up to +-32 steps of 1/127 scaled by "tavisk.velocityRand", both
// drawn from a 32-bit hash of the seed and a running note-on counter, so the same input
// and settings always give the same output. Note-offs are never delayed beyond their
// note's pending note-on. Events wait in a time-sorted pending buffer on an absolute
// timeline until the block they fall in.
//
// All arithmetic is in doubles; values stored as f32 are rounded to single precision.
// Nothing allocates after createState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernel/kernel_outputs.h"

namespace quarn::tavisk {

// Most events emitEvents moves out per call.
inline constexpr int CAPACITY = 64;
// Largest maximum block size that prepare accepts.
inline constexpr double MAX_BLOCK_FRAMES = 128;
// Delay in seconds at timing 1 and hash value 1.
inline constexpr double TIMING_SECONDS = 0.05;
// Size of the pending buffer: 20 blocks of the interface's 64 events.
inline constexpr int PENDING_CAPACITY = 1280;
// Highest sample rate, in Hz, that prepare accepts.
inline constexpr double MAX_SAMPLE_RATE = 48640;
inline constexpr int32_t KIND_NOTE_ON = 2;
inline constexpr int32_t KIND_NOTE_OFF = 3;
// Maps a 32-bit hash to [0, 1).
inline constexpr double TWO_POW_32 = 4294967296.0;
// XORed into the velocity draw's hash input; the timing draw hashes the input without it.
inline constexpr uint32_t VELOCITY_SALT = 0xDEADBEEFu;
// The seed is multiplied by it (32-bit wrapping) to form the hash input.
inline constexpr uint32_t SEED_MULTIPLIER = 0x9E3779B1u;

// What prepare is asked to accept.
struct ModuleConfig {
  double inputChannelCount;
  double maximumBlockSize;
  double outputChannelCount;
  double sampleRate;
};

// One segment of a block, as the interface layer hands it to process.
struct BlockRecord {
  double maximumFrames;
  double frameCount;
  double frameOffset;
  const float* inputView;
  double inputChannelCount;
  float* outputView;
  double outputChannelCount;
};

// A window on the interface layer's output tables; emitEvents appends at count.
struct OutputView {
  int32_t* a;  // note numbers
  float* b;    // normalized velocities
  double capacity;
  double count;
  int32_t* frames;  // frame within the block
  int32_t* kinds;
  // When set, the events land here instead, their four fields as doubles (the frame,
  // the kind, the note and the velocity), and the four tables above may be null.
  kernel_abi::EventOutput* records = nullptr;
};

// Distinct (channel, note) keys: 16 channels of 128 notes.
inline constexpr int KEY_COUNT = 16 * 128;

// One event waiting in the pending buffer.
struct PendingEvent {
  // Absolute frame as a double: exact for far longer than any host runs, where 32-bit
  // frame numbers would wrap after 2^31 frames.
  double frame;
  // Arrival number: among equal frames the earlier arrival leaves first.
  uint64_t order;
  int32_t kind;
  int32_t data;    // note number, or the channel word it arrived with
  float value;     // normalized velocity, 0 for note-offs
  int32_t record;  // the note-on's open record, or -1
};

// Frames the pending calendar spans: while it is in use every pending event lies in
// [ringStart, ringStart + RING_FRAMES), so each bucket holds the events of one frame.
// Delays stay below 2433 frames and an overdue event leaves within 20 capped emits of
// 128 frames, so the calendar covers every stream the interface can produce; an event
// outside it moves the buffer into the binary heap until the buffer next runs empty.
inline constexpr int RING_FRAMES = 8192;

// A waiting channel-word note-on, kept so that its note-off can find it. While listed it
// sits on its key's list, which holds exactly the key's waiting note-ons that no note-off
// has paired yet, in arrival order: the next note-off's note-on, if it still waits, is
// the first of the list.
struct OpenNoteOn {
  uint32_t sequence;  // its place among its key's note-ons
  double frame;       // the frame it leaves at
  double delay;
  int32_t next;      // next record of the same key's list, or of the free list; -1 ends a list
  int32_t previous;  // previous record of the key's list; -1 at the front
  bool listed;
};

// What the note-off rules need of one (channel, note) key.
struct KeyState {
  // The latest frame among the key's pending note-ons; meaningful while pendingNoteOns > 0.
  double latestNoteOn;
  int32_t pendingNoteOns;
  // Channel-word note-ons and the note-offs paired with them, counted since reset: the
  // n-th note-off of a key ends its n-th note-on.
  uint32_t noteOnsSeen;
  uint32_t noteOffsPaired;
  int32_t firstOpen;  // the key's listed records in arrival order
  int32_t lastOpen;
};

// One instance's state.
struct State {
  // Absolute frame at which the current block begins.
  double blockStartFrame = 0;
  // Randomized note-ons since creation or reset.
  double noteOnCounter = 0;
  // Frame within the current block up to which the state has advanced.
  double currentFrame = 0;
  bool enabled = true;
  // Events in the pending buffer. They leave in the order of a buffer sorted by frame
  // whose equal frames keep their arrival order. Each sits in a node of `pending`; the
  // nodes are chained through nextNode into the free list and into the calendar's
  // buckets (first in first out, one bucket per frame), or, in heap mode, indexed by
  // heapNodes, a binary min-heap of entries 0 .. pendingCount - 1 ordered by frame, then
  // arrival.
  double pendingCount = 0;
  std::array<PendingEvent, PENDING_CAPACITY> pending{};
  std::array<int16_t, PENDING_CAPACITY> nextNode{};
  int16_t freeNode = 0;
  bool heapMode = false;
  // Calendar: no pending event before ringStart, none at or after ringEnd, and
  // ringEnd - ringStart <= RING_FRAMES; meaningful while events are pending. In calendar
  // mode every pending frame is a whole number below 2^53, so the bounds are integers.
  uint64_t ringStart = 0;
  uint64_t ringEnd = 0;
  // In calendar mode while events are pending: the frame of the earliest of them, the
  // one the bucket search from ringStart finds. Kept on every push and emit, so that
  // emitEvents starts there without the search, and a block with nothing due costs one
  // comparison.
  uint64_t firstFrame = 0;
  std::array<uint64_t, RING_FRAMES / 64> bucketBits{};  // set: the bucket holds events
  // Bit w set: bucketBits[w] is not 0; finds the next bucket without a word-by-word scan.
  std::array<uint64_t, RING_FRAMES / 64 / 64> bucketWordBits{};
  // A bucket's first and last node side by side, one cache line for both; meaningful
  // while its bit is set.
  struct Bucket {
    int16_t first;
    int16_t last;
  };
  std::array<Bucket, RING_FRAMES> buckets{};
  std::array<int16_t, PENDING_CAPACITY> heapNodes{};
  uint64_t arrivals = 0;
  std::array<KeyState, KEY_COUNT> keys{};
  // Open records: at most one per pending note-on, so the pool never runs out.
  std::array<OpenNoteOn, PENDING_CAPACITY> openRecords{};
  int32_t freeRecord = 0;
  bool prepared = false;
  double sampleRate = 0;
  double seed = 0;  // integer 0 .. 65535
  double timing = 0;
  double velocityRand = 0;
  // The draws of the coming randomized note-ons, worked out DRAWS_AHEAD at a time so that
  // their hashes overlap instead of each note-on waiting for its own. A pure function of
  // the counters and of the parameters whose bits they keep: used only while those are bit
  // for bit the ones a note-on has, else worked out again.
  static constexpr int DRAWS_AHEAD = 8;
  struct Draws {
    // The draws of the counter nextCounter, taken out of the entries below, and the
    // entry that follows them (DRAWS_AHEAD: none).
    double nextCounter;
    double nextJitter;
    double nextDelay;
    int32_t next;
    uint64_t seed;  // seed, timing, velocityRand and sampleRate, as bits
    uint64_t timing;
    uint64_t velocityRand;
    uint64_t sampleRate;
    double jitter[DRAWS_AHEAD];  // (rv * 2 - 1) * velocityRand * 32
    double delay[DRAWS_AHEAD];   // roundHalfUp(rt * timing * TIMING_SECONDS * sampleRate)
    bool valid;
  };
  Draws draws{};
};

// A new state, or null when memory is short.
State* createState();
void destroyState(State* state);

// Accepts a sample rate in (0, MAX_SAMPLE_RATE], a maximum block size in 1 ..
// MAX_BLOCK_FRAMES and no audio channels; on refusal nothing changes.
bool prepare(State& state, const ModuleConfig& config);

// "tavisk.on", "tavisk.timing", "tavisk.velocityRand" or "tavisk.seed"; false for any
// other key or a NaN value.
bool setParameter(State& state, std::string_view key, double value);

// One note-on (kind 2) or note-off (kind 3) at the state's current frame; false for any
// other kind or when the pending buffer is full. note is a note number 0..127 on channel
// 0, or a channel word (kernel_abi::kNoteChannelWord + channel x 128 + note): then the
// note-off pairs with its key's note-ons first in first out and, while its note-on waits,
// is delayed by that note-on's delay.
bool handleEvent(State& state, double kind, double note, double value);

// handleEvent for a kind already known to be KIND_NOTE_ON or KIND_NOTE_OFF and the note
// as the 32-bit data word toInt32(note) gives: the same result and the same state.
bool handleNoteEvent(State& state, int32_t kind, int32_t data, double value);

// Advances the current frame to the end of the block segment; false when the state is
// not prepared or the block carries audio channels.
bool process(State& state, const BlockRecord& block);

// process, inline for the interface layer's event loop.
inline bool advance(State& state, const BlockRecord& block) {
  if (!state.prepared || block.inputChannelCount != 0 || block.outputChannelCount != 0) {
    return false;
  }
  state.currentFrame = block.frameOffset + block.frameCount;
  return true;
}

// Moves the pending events due before the end of the block into the output view, at most
// CAPACITY and at most its room, and starts the next block.
void emitEvents(State& state, OutputView& output);

// Empties the timeline and the pending buffer; parameters and preparation stay.
void reset(State& state);

// x truncated toward zero and reduced modulo 2^32 (NaN and infinities give 0), as
// unsigned and as signed 32-bit values.
uint32_t toUint32(double x);
int32_t toInt32(double x);

// floor(x) when x - floor(x) < 0.5, else floor(x) + 1; NaN, infinities and zeros stay.
double roundHalfUp(double x);

// Low 32 bits of toUint32(a) * toUint32(b), as a signed value.
int32_t imul32(double a, double b);

// The lowbias32 integer mix of toUint32(x), divided by 2^32: a number in [0, 1).
double hashStep(double x);

}  // namespace quarn::tavisk
