// Guards the kernel's output against any change by faster internals (heap order, note-off
// tables, integer conversions, entry guards): a plain model of the interface layer and the
// randomizer (a sorted pending list with linear insertion, the hash, the velocity rule,
// both note-off rules, the 64-output cap, reset) runs side by side with the real kernel
// over generated event streams, and every status and every output field must agree.
// The streams reach full pending buffers, capped emits, overdue events, resets,
// parameter changes inside blocks, note-offs of waiting and of emitted notes, several
// channels, refused and out-of-order pushes and blocks the kernel refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"
#include "tests/support/seeded_random.h"

#ifndef TAVISK_DIFFERENTIAL_BLOCKS
// One seeded random stream decides everything: instance settings, the kind of traffic, each event
// and each block length. Differential hands every event first to the kernel and then to
// KernelModel, compares the two statuses, runs the same block on both and compares the outputs.
// Instances are replaced and reset along the way, always on both sides, because a single call made
// on one side alone would make all later blocks differ. The first disagreement ends the run and is
// returned as text. The block count can be set at build time.
#define TAVISK_DIFFERENTIAL_BLOCKS 1000000
#endif

namespace quarn::kernel_testing {
namespace {

using namespace kernel_abi;
using test::SeededRandom;

constexpr uint64_t kBlocks = TAVISK_DIFFERENTIAL_BLOCKS;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The model refuses an event at this length, so a kernel with another capacity would show up as a
// differing process status.
constexpr size_t kPendingCapacity = 1280;
constexpr size_t kEmitCap = 64;
// One counter for each pair of channel and note, indexed by the event's data minus
// kNoteChannelWord.
constexpr uint32_t kWords = kNoteChannelCount * kNotesPerChannel;

struct Output {
  double frame;
  double kind;
  double a;
  double b;
};

// halves up, as the randomizer rounds
double roundHalfUp(double x) {
  if (!std::isfinite(x) || x == 0) {
    return x;
  }
  const double down = std::floor(x);
  return x - down < 0.5 ? down : down + 1;
}

// Multiplication wraps modulo 2^32, and each step can be undone, so different inputs give
// different results. Input 0 gives 0, so with seed 0 the first note-on after a reset gets no delay
// whatever the timing.
uint32_t lowbias32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

bool isWord(uint32_t data) {
  return data >= kNoteChannelWord && data < kNoteChannelWord + kWords;
}

// One kernel instance as the rules describe it, written for clarity, not speed.
class KernelModel {
 public:
  // The rate is narrowed to single precision before use, because delays are computed from that
  // value. Until this has run, the block size is 0 and push refuses every frame.
  void prepare(uint32_t blockSize, double rate) {
    maximumBlockSize = blockSize;
    sampleRate = static_cast<float>(rate);
    reset();
  }

  // The order of the checks is part of the contract, since the first one that fails decides the
  // status. A refused event leaves the queue as it was.
  double push(uint32_t kind, uint32_t frame, uint32_t data, double value) {
    if (frame >= maximumBlockSize) {
      return kStatusInvalidHandle;
    }
    const bool note = data <= 127 || isWord(data);
    bool inRange = false;
    switch (kind) {
      case EVENT_PARAMETER:
        inRange = data < PARAMETER_COUNT;
        break;
      case EVENT_NOTE_ON:
        // Two separate ranges are accepted, 0 to 1 and 2 to 3, both with their ends. NaN fails all
        // four comparisons.
        inRange = note && ((value >= 0 && value <= 1) || (value >= 2 && value <= 3));
        break;
      case EVENT_NOTE_OFF:
        inRange = note && value == 0;
        break;
      case EVENT_CONTROL_CHANGE:
        inRange = data <= 127 && value >= 0 && value <= 1;
        break;
      default:
        break;
    }
    if (!inRange) {
      return kStatusRefused;
    }
    // Only a parameter can still be NaN or infinite here; the other kinds were bounded by their
    // range checks.
    if (!std::isfinite(value)) {
      return kStatusOverflow;
    }
    // Tested before the frame order, so a full queue answers overflow even to an event that is
    // also out of order.
    if (queue.size() >= MAX_EVENTS) {
      return kStatusOverflow;
    }
    if (!queue.empty() && frame < queue.back().frame) {
      return kStatusOutOfOrder;
    }
    // The range was checked on the double, but the queue keeps a float, so later arithmetic starts
    // from the rounded value.
    queue.push_back(Queued{frame, kind, data, static_cast<float>(value)});
    return kStatusOk;
  }

  // Refused events stop the block where they are: what came before them stays done, the
  // queue stays for the next call and the outputs of the last good block stay readable.
  double process(uint32_t frames) {
    // Returns before anything changes: the queue, the time and the last outputs all stay for the
    // next call.
    if (frames > maximumBlockSize) {
      return kStatusInvalidHandle;
    }
    // Starts at 0 on each call, while currentFrame keeps its place after a refused block. If that
    // block stopped at frame 40, events at frame 0 of the next call are therefore handled at 40.
    uint32_t advanced = 0;
    size_t index = 0;
    while (index < queue.size()) {
      const uint32_t frame = queue[index].frame;
      // The queue is sorted by frame, so everything from here on is outside the block too. The
      // clear at the end of the call drops it.
      if (frame >= frames) {
        break;
      }
      if (advanced < frame) {
        currentFrame = frame;
        advanced = frame;
      }
      size_t end = index;
      // Collects the run of events that share one frame. Two passes follow, parameters first, so a
      // note sees a setting queued after it at the same frame.
      while (end < queue.size() && queue[end].frame == frame) {
        ++end;
      }
      for (size_t i = index; i < end; ++i) {
        if (queue[i].kind == EVENT_PARAMETER) {
          setParameter(queue[i].data, queue[i].value);
        }
      }
      for (size_t i = index; i < end; ++i) {
        // Leaves before emit and clear. As the queue stays, notes handled before the refusal are
        // handled again by the next call that reaches them.
        if (queue[i].kind != EVENT_PARAMETER && !handleEvent(queue[i].kind, queue[i].data, queue[i].value)) {
          return kStatusRefused;
        }
      }
      index = end;
    }
    // Moves time to the block's end even when the last event came earlier or there was none, since
    // emit releases what is due before that point.
    if (advanced < frames) {
      currentFrame = frames;
    }
    emit();
    queue.clear();
    return kStatusOk;
  }

  // Block size and sample rate survive. The note counters must be cleared together with the
  // pending list, or a new note-off would be paired with a note-on from before the reset.
  void reset() {
    blockStart = 0;
    currentFrame = 0;
    counter = 0;
    pending.clear();
    queue.clear();
    outputs.clear();
    notesOn.fill(0);
    notesOff.fill(0);
    enabled = true;
    timing = 0;
    velocityRand = 0;
    seed = 0;
  }

  const std::vector<Output>& lastOutputs() const { return outputs; }
  size_t pendingCount() const { return pending.size(); }

 private:
  struct Queued {
    uint32_t frame;
    uint32_t kind;
    uint32_t data;
    float value;
  };
  struct Pending {
    double frame;
    uint32_t kind;
    uint32_t data;
    float value;
    uint32_t sequence;  // a channel-word note-on's place among its word's note-ons
    // Kept apart from the frame so that the paired note-off can be moved by the same amount.
    double delay;
  };

  // Values outside a range are clamped, not refused: timing -0.5 becomes 0, and a seed of 70000
  // becomes 65535. The seed is also rounded, so 2.5 becomes 3.
  void setParameter(uint32_t index, double value) {
    switch (index) {
      case kParameterOn:
        enabled = value >= 0.5;
        break;
      case kParameterTiming:
        timing = std::clamp(value, 0.0, 1.0);
        break;
      case kParameterVelocityRand:
        velocityRand = std::clamp(value, 0.0, 1.0);
        break;
      default:
        seed = roundHalfUp(std::clamp(value, 0.0, 65535.0));
        break;
    }
  }

  bool handleEvent(uint32_t kind, uint32_t data, double value) {
    // Refuses control changes and a full pending list before any counter moves, so a refused
    // note-on uses up no random number and no place in its word's count.
    if ((kind != EVENT_NOTE_ON && kind != EVENT_NOTE_OFF) || pending.size() >= kPendingCapacity) {
      return false;
    }
    // Times in the pending list count from the last reset, not from the block's start, so they
    // stay valid while blocks pass.
    double t = blockStart + currentFrame;
    double delay = 0;
    uint32_t sequence = 0;
    if (kind == EVENT_NOTE_OFF) {
      value = 0;
      if (isWord(data)) {
        // The n-th note-off of a word ends its n-th note-on; while that one has not left
        // before the note-off's frame, the note-off moves by the same delay.
        const uint32_t word = data - kNoteChannelWord;
        // Equal counts mean that no note-on of this word is still open. The note-off then keeps
        // its own frame and is not counted, so it cannot take the place of a later one.
        if (notesOff[word] != notesOn[word]) {
          const uint32_t paired = notesOff[word]++;
          for (const Pending& waiting : pending) {
            if (waiting.kind == EVENT_NOTE_ON && waiting.data == data && waiting.sequence == paired) {
              // A note-on at 10 delayed by 1025 waits at 1035. A note-off at 200 moves to 1225 and
              // keeps the length of 190; one at 1100 comes after the note-on anyway and stays.
              if (waiting.frame >= t) {
                t += waiting.delay;
              }
              break;
            }
          }
        }
      } else {
        // A note on channel 0 without a word waits for the latest waiting note-on of the
        // same note, with or without a word.
        for (size_t i = pending.size(); i > 0; --i) {
          const Pending& waiting = pending[i - 1];
          if (waiting.kind == EVENT_NOTE_ON &&
              (waiting.data == data || waiting.data == kNoteChannelWord + data)) {
            // A note-off at 200 whose note-on waits at 1025 moves to 1025. The insertion below
            // puts equal frames in order of arrival, so it still follows its note-on.
            t = std::max(t, waiting.frame);
            break;
          }
        }
      }
    } else {
      // With the effect off the counter stands still and the velocity stays as it came, neither
      // rounded nor lifted to 1.
      if (enabled) {
        const uint32_t base = static_cast<uint32_t>(counter) + static_cast<uint32_t>(seed) * 0x9E3779B1u;
        counter += 1;
        // The same base with some bits flipped gives a second number, so one step of the counter
        // serves both velocity and delay. Dividing by 2^32 puts it in 0 up to, but not including,
        // 1.
        const double rv = lowbias32(base ^ 0xDEADBEEFu) / 4294967296.0;
        double v = value * 127 + (rv * 2 - 1) * velocityRand * 32;
        // The result is a whole step from 1 to 127: velocity 0 without variation leaves as 1 /
        // 127, and an input of 2.5 is 317.5 and ends at 127. The random part moves it by at most
        // 32 steps.
        v = roundHalfUp(std::max(1.0, std::min(127.0, v)));
        const double rt = lowbias32(base) / 4294967296.0;
        // Whole frames from 0 to timing * 0.05 * sampleRate, so at most 2400 at 48000.
        delay = roundHalfUp(rt * timing * 0.05 * sampleRate);
        t += delay;
        value = v / 127;
      }
      if (isWord(data)) {
        // Counted with the effect off as well, because note-offs are paired by this number whether
        // or not the note-on was delayed.
        sequence = notesOn[data - kNoteChannelWord]++;
      }
    }
    // After every event with the same or an earlier frame: the first index whose frame is
    // later, found from the back, where new events mostly go.
    size_t at = pending.size();
    // The strict comparison stops at an equal frame: inserting 9 into 5, 9, 9, 12 puts it after
    // the second 9.
    while (at > 0 && t < pending[at - 1].frame) {
      --at;
    }
    pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(at),
                   Pending{t, kind, data, static_cast<float>(value), sequence, delay});
    return true;
  }

  void emit() {
    const double end = blockStart + currentFrame;
    outputs.clear();
    size_t moved = 0;
    // The block's end is exclusive, so an event exactly at it belongs to the next block. What the
    // cap holds back stays at the front of the list and leaves first next time.
    while (moved < pending.size() && moved < kEmitCap && pending[moved].frame < end) {
      const Pending& event = pending[moved];
      // An event held back from an earlier block has a frame before blockStart and would give a
      // negative offset, so it is reported at frame 0.
      outputs.push_back(Output{std::max(0.0, event.frame - blockStart), static_cast<double>(event.kind),
                               static_cast<double>(event.data), event.value});
      ++moved;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(moved));
    blockStart = end;
    currentFrame = 0;
  }

  uint32_t maximumBlockSize = 0;
  double sampleRate = 0;
  double blockStart = 0;
  double currentFrame = 0;
  double counter = 0;
  bool enabled = true;
  double timing = 0;
  double velocityRand = 0;
  double seed = 0;
  std::vector<Queued> queue;
  std::vector<Pending> pending;
  std::vector<Output> outputs;
  std::array<uint32_t, kWords> notesOn{};
  std::array<uint32_t, kWords> notesOff{};
};

// What a stretch of blocks is made of.
enum class Mode { kSparse, kSteady, kDense, kFlood, kJunk };

// The arguments exactly as they go to push_event, with the value still a double, so both sides do
// their own checking and narrowing.
struct Event {
  uint32_t kind;
  uint32_t frame;
  uint32_t data;
  double value;
};

// Generates the streams, drives kernel and model and keeps the first disagreement.
class Differential {
 public:
  explicit Differential(uint64_t seed) : random(seed) {}

  // An empty string means full agreement. The loop stops at the first failure, as the two sides
  // may no longer hold the same state after it.
  std::string run(uint64_t blocks) {
    if (QUARN_KERNEL_FN(runtime_init)() != 0) {
      return "runtime_init failed";
    }
    startInstance();
    while (processed < blocks && failure.empty()) {
      block();
    }
    return failure;
  }

  uint64_t processedBlocks() const { return processed; }
  uint64_t fullBlocks() const { return pendingFullBlocks; }
  uint64_t cappedBlocks() const { return cappedEmits; }
  uint64_t refusedBlocks() const { return refusals; }

 private:
  // Later failures are often only results of the first, so the first text is kept together with
  // the events that led to it.
  void fail(const std::string& what) {
    if (!failure.empty()) {
      return;
    }
    std::ostringstream text;
    text << "block " << processed << " (instance rate " << rate << ", block size " << blockSize
         << "): " << what << "\nevents of the block:";
    for (const Event& event : events) {
      text << " {kind " << event.kind << ", frame " << event.frame << ", data " << event.data << ", value "
           << event.value << "}";
    }
    failure = text.str();
  }

  // Some rates test the limit in single precision: 48640.002 lies beyond the midpoint to the next
  // float and is refused, as are 48640.01 and 96000. A refused rate makes the function call itself
  // for another draw.
  void startInstance() {
    static constexpr double kRates[] = {48000, 44100,   48640,     32000, 22050,
                                        8000,  47999.7, 48640.002, 96000, 48640.01};
    static constexpr uint32_t kSizes[] = {128, 128, 128, 64, 32, 1, 100};
    rate = kRates[random.below(std::size(kRates))];
    blockSize = random.chance(20) ? 1 + random.below(MAX_FRAMES) : kSizes[random.below(std::size(kSizes))];
    if (random.chance(5)) {
      // Refused arguments cost no generation.
      const double refused[] = {
          QUARN_KERNEL_FN(create)(0, 0, 0, 48000),   QUARN_KERNEL_FN(create)(129, 0, 0, 48000),
          QUARN_KERNEL_FN(create)(128, 1, 0, 48000), QUARN_KERNEL_FN(create)(128, 0, 1, 48000),
          QUARN_KERNEL_FN(create)(128, 0, 0, kNaN),  QUARN_KERNEL_FN(create)(128, 0, 0, 0)};
      for (double handleOut : refused) {
        if (handleOut != 0) {
          fail("create with refused arguments gave a handle");
        }
      }
    }
    // Counts each create that gets past the argument checks, also one refused for its rate. As one
    // instance lives at a time, all use slot 0, and generation 3 is expected to give 1 + 2 *
    // MAX_INSTANCES.
    ++generation;
    const double created = QUARN_KERNEL_FN(create)(blockSize, 0, 0, rate);
    const bool accepted = static_cast<float>(rate) <= 48640.0f;
    const double expected = accepted ? 1.0 + MAX_INSTANCES * (generation - 1.0) : 0.0;
    if (created != expected) {
      fail("create gave " + std::to_string(created) + ", expected " + std::to_string(expected));
    }
    handle = static_cast<uint32_t>(created);
    if (handle == 0) {
      startInstance();
      return;
    }
    model.prepare(blockSize, rate);
    blocksLeft = 200 + random.below(20000);
    openNotes.clear();
    nextMode();
  }

  // Runs before the next startInstance, because that one expects slot 0 to be free. After the
  // destroy, the old handle must be refused by the calls that change state and read as empty by
  // the getters.
  void endInstance() {
    const uint32_t old = handle;
    if (QUARN_KERNEL_FN(destroy)(old) != kStatusOk) {
      fail("destroy refused a live handle");
    }
    if (QUARN_KERNEL_FN(push_event)(old, EVENT_NOTE_ON, 0, 60, 0.5) != kStatusInvalidHandle ||
        QUARN_KERNEL_FN(process)(old, 1) != kStatusInvalidHandle ||
        QUARN_KERNEL_FN(reset)(old) != kStatusInvalidHandle ||
        QUARN_KERNEL_FN(destroy)(old) != kStatusInvalidHandle ||
        QUARN_KERNEL_FN(event_output_count)(old) != 0 || QUARN_KERNEL_FN(event_output_frame)(old, 0) != 0) {
      fail("a destroyed handle still resolves");
    }
  }

  void nextMode() {
    const uint32_t pick = random.below(100);
    if (pick < 35) {
      mode = Mode::kSparse;
      modeLeft = 1 + random.below(600);
    } else if (pick < 65) {
      mode = Mode::kSteady;
      modeLeft = 1 + random.below(300);
    } else if (pick < 80) {
      mode = Mode::kDense;
      modeLeft = 1 + random.below(60);
    } else if (pick < 90) {
      mode = Mode::kFlood;
      modeLeft = 1 + random.below(40);
    } else {
      mode = Mode::kJunk;
      modeLeft = 1 + random.below(50);
    }
    // Each stretch plays with its own settings, sent in its first block.
    settingsDue = true;
  }

  // Most notes fall on a few neighbouring pitches and channels, so the same word often has several
  // note-ons waiting and the pairing by number is really tested.
  uint32_t noteData() {
    const uint32_t note = random.chance(80) ? 60 + random.below(6) : random.below(128);
    if (random.chance(10)) {
      return note;  // a note without a channel word
    }
    const uint32_t channel = random.chance(85) ? random.below(3) : random.below(kNoteChannelCount);
    return kNoteChannelWord + channel * kNotesPerChannel + note;
  }

  double velocity() {
    const uint32_t pick = random.below(100);
    if (pick < 90) {
      return random.unit();
    }
    static constexpr double kEdges[] = {0, 1, 2, 2.5, 3, 1.0 / 127, 126.5 / 127};
    return kEdges[random.below(std::size(kEdges))];
  }

  // Some values lie outside the range on purpose, such as a timing of up to 1.5 or a seed between
  // -5000 and 75000, to compare the clamping. Halves in the seed test the rounding.
  double parameterValue(uint32_t index) {
    switch (index) {
      case kParameterOn: {
        static constexpr double kOn[] = {0, 1, 1, 1, 0.5, 0.49, -3, 7};
        return kOn[random.below(std::size(kOn))];
      }
      case kParameterTiming:
      case kParameterVelocityRand:
        return random.chance(15) ? (random.chance(50) ? 1.0 : random.unit() * 2 - 0.5) : random.unit();
      default:
        return random.chance(10) ? random.unit() * 80000 - 5000
                                 : random.below(6) + (random.chance(20) ? 0.5 : 0);
    }
  }

  Event noteEvent(uint32_t frame, uint32_t noteOnPercent) {
    if (random.chance(noteOnPercent) || openNotes.empty()) {
      const uint32_t data = noteData();
      // Bounds the list when note-ons outnumber note-offs; a note-on beyond the limit is still
      // sent but not remembered.
      if (openNotes.size() < 4096) {
        openNotes.push_back(data);
      }
      return Event{EVENT_NOTE_ON, frame, data, velocity()};
    }
    if (random.chance(90)) {
      // Ends a note the stream began: often while its note-on still waits.
      const size_t pick =
          random.chance(70) ? openNotes.size() - 1 -
                                  random.below(std::min<uint32_t>(4, static_cast<uint32_t>(openNotes.size())))
                            : random.below(static_cast<uint32_t>(openNotes.size()));
      const uint32_t data = openNotes[pick];
      openNotes.erase(openNotes.begin() + static_cast<std::ptrdiff_t>(pick));
      return Event{EVENT_NOTE_OFF, frame, data, 0};
    }
    return Event{EVENT_NOTE_OFF, frame, noteData(), 0};  // often a note that is not playing
  }

  // Most cases break one rule of push: an unknown kind, data just outside a valid range, a value
  // out of range or not finite, or a frame past the block. The default case mixes in good notes,
  // so the queue also has content around the refusals.
  Event junkEvent(uint32_t frame) {
    switch (random.below(12)) {
      case 0:
        return Event{random.chance(50) ? 0u : 5u + random.below(100), frame, 60, 0.5};
      case 1:
        return Event{EVENT_NOTE_ON, frame, 128 + random.below(kNoteChannelWord - 128), 0.5};
      case 2:
        return Event{EVENT_NOTE_OFF, frame, kNoteChannelWord + kWords + random.below(1000), 0};
      case 3: {
        static constexpr double kBad[] = {1.5, -0.25, 3.5, 1.0000001, 1.9999, kNaN, kInf, -kInf};
        return Event{EVENT_NOTE_ON, frame, noteData(), kBad[random.below(std::size(kBad))]};
      }
      case 4:
        return Event{EVENT_NOTE_OFF, frame, noteData(), random.chance(50) ? 0.5 : kNaN};
      case 5:
        return Event{EVENT_PARAMETER, frame, PARAMETER_COUNT + random.below(10), 0.5};
      case 6:
        return Event{EVENT_PARAMETER, frame, random.below(PARAMETER_COUNT), random.chance(50) ? kNaN : kInf};
      case 7:
        // Taken by the queue, refused by the product when the block runs.
        return Event{EVENT_CONTROL_CHANGE, frame, random.below(128), random.unit()};
      case 8:
        return Event{EVENT_CONTROL_CHANGE, frame, random.chance(50) ? 128u : 7u,
                     random.chance(50) ? 1.5 : kNaN};
      case 9:
        return Event{EVENT_NOTE_ON, blockSize + random.below(3), noteData(), 0.5};
      default:
        return noteEvent(frame, 60);
    }
  }

  // Sorted frames below `frames`, or bunched on a few frames.
  std::vector<uint32_t> framesFor(size_t count, uint32_t frames, bool bunched) {
    std::vector<uint32_t> result(count);
    // At least 1, so a block of zero frames still gets events, all at frame 0.
    const uint32_t span = std::max<uint32_t>(frames, 1);
    const uint32_t first = random.below(span);
    for (uint32_t& frame : result) {
      frame = bunched ? std::min(span - 1, first + random.below(3)) : random.below(span);
    }
    // Pushes must not go back in frame, so unsorted frames would mostly test the refusal.
    std::sort(result.begin(), result.end());
    return result;
  }

  void block() {
    if (blocksLeft-- == 0) {
      endInstance();
      startInstance();
    }
    if (modeLeft-- == 0) {
      nextMode();
    }
    // A refused event stays in the queue and stops each later block that reaches it. Waiting for a
    // reset by chance, not at once, lets several such blocks be compared.
    if (random.below(3000) == 0 || (wedged && random.chance(10))) {
      resetBoth();
    }

    // The frames of the coming call.
    uint32_t frames = blockSize;
    size_t count = 0;
    uint32_t noteOnPercent = 55;
    bool bunched = false;
    switch (mode) {
      case Mode::kSparse:
        count = random.below(5);
        frames = random.chance(90) ? blockSize : random.below(blockSize + 1);
        break;
      case Mode::kSteady:
        count = 8 + random.below(40);
        frames = random.chance(80) ? blockSize : 1 + random.below(blockSize);
        break;
      case Mode::kDense:
        count = 40 + random.below(25);
        // Many notes but at most 8 frames of progress per block, while delays can reach 2400
        // frames: this is what fills the pending list.
        frames = 1 + random.below(std::min<uint32_t>(blockSize, 8));
        noteOnPercent = 70;
        break;
      case Mode::kFlood:
        count = 60 + random.below(5);
        frames = random.chance(50) ? 1 : blockSize;
        bunched = true;
        noteOnPercent = 65;
        break;
      case Mode::kJunk:
        count = random.below(70);
        frames = random.chance(90) ? blockSize : random.below(blockSize + 10);
        break;
    }
    if (random.below(200) == 0) {
      frames = 0;
    }

    events.clear();
    if (settingsDue) {
      settingsDue = false;
      for (uint32_t index = 0; index < PARAMETER_COUNT; ++index) {
        if (random.chance(80)) {
          double value = parameterValue(index);
          if (index == kParameterOn && random.chance(70)) {
            value = 1;
          }
          // Full timing gives the longest delays and so the longest pending list.
          if (index == kParameterTiming && mode != Mode::kSparse && random.chance(60)) {
            value = 1;
          }
          events.push_back(Event{EVENT_PARAMETER, 0, index, value});
        }
      }
    }
    const std::vector<uint32_t> at = framesFor(count, frames, bunched);
    for (uint32_t frame : at) {
      if (random.chance(3)) {
        const uint32_t index = random.below(PARAMETER_COUNT);
        events.push_back(Event{EVENT_PARAMETER, frame, index, parameterValue(index)});
      } else if (mode == Mode::kJunk && random.chance(25)) {
        events.push_back(junkEvent(frame));
      } else {
        events.push_back(noteEvent(frame, noteOnPercent));
      }
    }
    if (mode == Mode::kJunk && events.size() > 1 && random.chance(20)) {
      const size_t i = random.below(static_cast<uint32_t>(events.size() - 1));
      // If the two frames differ, the second push now goes back in time and must be refused by
      // both sides.
      std::swap(events[i], events[i + 1]);  // out of order
    }
    if (random.below(2000) == 0) {
      // Set after the events are drawn, so their frames are still normal ones. Both sides refuse
      // the call and keep the queue, and the next block's pushes meet these leftovers.
      frames = blockSize + 1 + random.below(5);  // more frames than the instance takes
    }

    for (const Event& event : events) {
      const double got =
          QUARN_KERNEL_FN(push_event)(handle, event.kind, event.frame, event.data, event.value);
      const double want = model.push(event.kind, event.frame, event.data, event.value);
      if (got != want) {
        std::ostringstream text;
        text << "push_event(kind " << event.kind << ", frame " << event.frame << ", data " << event.data
             << ", value " << event.value << ") gave status " << got << ", the model " << want;
        fail(text.str());
        return;
      }
    }
    // Looked at before process, since the emit in it can make room again and hide that the list
    // was full.
    if (model.pendingCount() == kPendingCapacity) {
      ++pendingFullBlocks;
    }
    const double got = QUARN_KERNEL_FN(process)(handle, frames);
    const double want = model.process(frames);
    ++processed;
    if (got != want) {
      fail("process(" + std::to_string(frames) + ") gave status " + std::to_string(got) + ", the model " +
           std::to_string(want));
      return;
    }
    wedged = got == kStatusRefused;
    refusals += wedged ? 1 : 0;
    // Runs after a refused block too, where the outputs of the last good block must still be
    // readable on both sides.
    compareOutputs();
  }

  void resetBoth() {
    const double got = QUARN_KERNEL_FN(reset)(handle);
    if (got != kStatusOk) {
      fail("reset gave status " + std::to_string(got));
    }
    model.reset();
    openNotes.clear();
    // Both sides are back at their defaults, so the next block sends settings again; otherwise the
    // rest of the stretch would run without delays.
    settingsDue = true;
    wedged = false;
    if (QUARN_KERNEL_FN(event_output_count)(handle) != 0) {
      fail("outputs survive a reset");
    }
  }

  void compareOutputs() {
    const std::vector<Output>& want = model.lastOutputs();
    const double count = QUARN_KERNEL_FN(event_output_count)(handle);
    if (count != static_cast<double>(want.size())) {
      fail("event_output_count " + std::to_string(count) + ", the model " + std::to_string(want.size()));
      return;
    }
    cappedEmits += want.size() == kEmitCap ? 1 : 0;
    // Goes one index past the last output, where all four getters must give 0. The fields are
    // compared exactly, with no tolerance.
    for (uint32_t i = 0; i <= want.size(); ++i) {
      const Output got{
          QUARN_KERNEL_FN(event_output_frame)(handle, i), QUARN_KERNEL_FN(event_output_kind)(handle, i),
          QUARN_KERNEL_FN(event_output_a)(handle, i), QUARN_KERNEL_FN(event_output_b)(handle, i)};
      const Output expected = i < want.size() ? want[i] : Output{0, 0, 0, 0};
      if (got.frame != expected.frame || got.kind != expected.kind || got.a != expected.a ||
          got.b != expected.b) {
        std::ostringstream text;
        // 17 digits tell any two different doubles apart, so a mismatch in the last bit is visible
        // in the text.
        text.precision(17);
        text << "output " << i << " of " << want.size() << ": kernel {frame " << got.frame << ", kind "
             << got.kind << ", a " << got.a << ", b " << got.b << "}, model {frame " << expected.frame
             << ", kind " << expected.kind << ", a " << expected.a << ", b " << expected.b << "}";
        fail(text.str());
        return;
      }
    }
  }

  SeededRandom random;
  KernelModel model;
  uint32_t handle = 0;
  double rate = 48000;
  uint32_t blockSize = 128;
  uint32_t generation = 0;
  uint64_t processed = 0;
  uint64_t blocksLeft = 0;
  Mode mode = Mode::kSparse;
  uint32_t modeLeft = 0;
  bool settingsDue = true;
  bool wedged = false;
  std::vector<uint32_t> openNotes;
  std::vector<Event> events;
  std::string failure;
  uint64_t pendingFullBlocks = 0;
  uint64_t cappedEmits = 0;
  uint64_t refusals = 0;
};

TEST(KernelDifferential, KernelMatchesTheModelOverGeneratedBlocks) {
  Differential differential(0x7A715C0FFEEull);
  EXPECT_EQ(differential.run(kBlocks), "");
  // The streams must have reached the hard cases, or the agreement proves little.
  EXPECT_GT(differential.fullBlocks(), kBlocks / 1000);
  EXPECT_GT(differential.cappedBlocks(), kBlocks / 1000);
  EXPECT_GT(differential.refusedBlocks(), kBlocks / 10000);
  std::printf("blocks %llu: pending full before %llu, 64 outputs in %llu, refused %llu\n",
              static_cast<unsigned long long>(kBlocks),
              static_cast<unsigned long long>(differential.fullBlocks()),
              static_cast<unsigned long long>(differential.cappedBlocks()),
              static_cast<unsigned long long>(differential.refusedBlocks()));
}

}  // namespace
}  // namespace quarn::kernel_testing
