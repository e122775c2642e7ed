// Guards the randomizer's draws, rounding and pending buffer, and the stuck-note and 2^31-frame faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"
#include "kernel/tavisk_randomizer.h"
#include "kernel_test_support.h"

namespace quarn::kernel_testing {
namespace {

using namespace kernel_abi;

// Exercises the module at two levels: ModuleDriver calls the C++ interface and can look into the
// state, while play sends a whole timeline through the C interface. Both work block by block and
// give back OutputEvent lists, so one comparison covers order, frame, note and velocity. The
// module learns an event's time from how far it has been processed, so the driver must advance
// before it hands an event over and finish the block before it collects outputs. Many tests share
// one worked draw: at 48000 Hz with seed 1 and full timing, the first note-on leaves 1025 frames
// late.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kWorkedVelocity = 100.0 / 127;  // arrives as single precision

// Drives one module state block by block through its C++ interface.
class ModuleDriver {
 public:
  // The driver owns the state until its destructor runs. EXPECT is used because GoogleTest's
  // ASSERT macros return from the function and cannot be used in a constructor.
  explicit ModuleDriver(double sampleRate = 48000) : module(tavisk::createState()) {
    EXPECT_TRUE(tavisk::prepare(*module, tavisk::ModuleConfig{0, 128, 0, sampleRate}));
  }
  ~ModuleDriver() { tavisk::destroyState(module); }

  tavisk::State& state() { return *module; }

  // Each value must be one the module accepts; tests of refused values call setParameter
  // themselves.
  void set(double on, double timing, double velocityRand, double seed) {
    EXPECT_TRUE(tavisk::setParameter(*module, "tavisk.on", on));
    EXPECT_TRUE(tavisk::setParameter(*module, "tavisk.timing", timing));
    EXPECT_TRUE(tavisk::setParameter(*module, "tavisk.velocityRand", velocityRand));
    EXPECT_TRUE(tavisk::setParameter(*module, "tavisk.seed", seed));
  }

  // One event at frame within the current block.
  bool event(double frame, double kind, double note, double value) {
    // handleEvent takes no frame, so this advance alone places the event in time. Within a block,
    // events must come in rising or equal frame order, because advanceTo does nothing for a frame
    // already passed.
    advanceTo(frame);
    return tavisk::handleEvent(*module, kind, note, static_cast<float>(value));
  }

  // Processes the rest of the block and then emits, so events due at its end are counted in. The
  // frames returned are relative to the block's start. A length other than 128 lets a test run one
  // very long or very short block.
  std::vector<OutputEvent> endBlock(double frames = 128) {
    advanceTo(frames);
    // Room for 64 events and a count of 0, which emitEvents raises. Due events that do not fit
    // stay in the module for the next call.
    tavisk::OutputView view{noteSlots, valueSlots, 64, 0, frameSlots, kindSlots};
    tavisk::emitEvents(*module, view);
    // The next event or block counts its frames from zero again.
    advanced = 0;
    std::vector<OutputEvent> events;
    for (int i = 0; i < view.count; ++i) {
      events.push_back(OutputEvent{static_cast<double>(frameSlots[i]), static_cast<double>(kindSlots[i]),
                                   static_cast<double>(noteSlots[i]), valueSlots[i]});
    }
    return events;
  }

 private:
  void advanceTo(double frame) {
    // An equal frame processes nothing, which lets several events share one frame.
    if (advanced < frame) {
      // Only the part not yet processed is handed over: after an event at frame 5, one at frame 20
      // gives a record of 15 frames starting at 5.
      const tavisk::BlockRecord block{128, frame - advanced, advanced, nullptr, 0, nullptr, 0};
      EXPECT_TRUE(tavisk::process(*module, block));
      advanced = frame;
    }
  }

  tavisk::State* module;
  // Frames of the current block already processed.
  double advanced = 0;
  // The four arrays run in parallel, one index per event, and are overwritten by each endBlock,
  // which is why it copies them into OutputEvents.
  int32_t noteSlots[64] = {};
  float valueSlots[64] = {};
  int32_t frameSlots[64] = {};
  int32_t kindSlots[64] = {};
};

// An input event on the absolute timeline of a run of 128-frame blocks.
struct TimedEvent {
  // Counted from the start of the run; play turns it into an offset within a block.
  double frame;
  uint32_t kind;
  // The parameter's number for EVENT_PARAMETER, the note for note events.
  uint32_t data;
  double value;
};

std::vector<TimedEvent> withParameters(double on, double timing, double velocityRand, double seed,
                                       std::vector<TimedEvent> notes) {
  // The parameters stand before the notes, so a note at frame 0 is pushed after them and already
  // meets the new settings.
  std::vector<TimedEvent> events = {{0, EVENT_PARAMETER, kParameterOn, on},
                                    {0, EVENT_PARAMETER, kParameterTiming, timing},
                                    {0, EVENT_PARAMETER, kParameterVelocityRand, velocityRand},
                                    {0, EVENT_PARAMETER, kParameterSeed, seed}};
  events.insert(events.end(), notes.begin(), notes.end());
  return events;
}

// Plays events (sorted by frame) through the C interface for blocks blocks; the outputs
// carry absolute frames.
std::vector<OutputEvent> play(uint32_t handle, const std::vector<TimedEvent>& events, int blocks) {
  std::vector<OutputEvent> outputs;
  // Never moves back, so the events have to be sorted; it carries over from block to block.
  size_t next = 0;
  for (int block = 0; block < blocks; ++block) {
    const double start = block * 128.0;
    // A block takes the frames from its start up to, but not including, the next start: frame 131
    // goes to block 1 at offset 3. Events at or after blocks * 128 are not pushed.
    for (; next < events.size() && events[next].frame < start + 128; ++next) {
      const TimedEvent& e = events[next];
      EXPECT_EQ(QUARN_KERNEL_FN(push_event)(handle, e.kind, static_cast<uint32_t>(e.frame - start), e.data,
                                            e.value),
                0);
    }
    EXPECT_EQ(QUARN_KERNEL_FN(process)(handle, 128), 0);
    // The getters show only the last successful block, so its events are read before the next
    // process call.
    for (OutputEvent out : readOutputs(handle)) {
      out.frame += start;
      outputs.push_back(out);
    }
  }
  return outputs;
}

TEST(TaviskIntegers, HashMultiplyConvertAndRound) {
  // The hash is a 32-bit integer scaled into 0 up to but not including 1: input 1 gives 0x688990C0
  // / 2^32, about 0.408. The last two inputs differ by exactly 2^32 and must therefore hash alike.
  const struct {
    double input;
    uint32_t hash;
  } hashes[] = {{0, 0}, {1, 0x688990C0u}, {0x9E3779B1u, 0x6D523710u}, {-1640531535.0, 0x6D523710u}};
  for (const auto& c : hashes) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tavisk::hashStep(c.input), c.hash / 4294967296.0);
  }

  // Both factors are cut to whole 32-bit integers and the product wraps to a signed one: 7.9 and
  // 3.9 give 7 * 3 = 21, 2^32 + 3 counts as 3, and 0xFFFFFFFF counts as -1, so its square is 1.
  // NaN and infinity count as 0.
  const struct {
    double a, b;
    int32_t product;
  } products[] = {{1, 0x9E3779B1u, -1640531535},
                  {65535, 0x9E3779B1u, -612792753},
                  {-1, 5, -5},
                  {4294967296.0 + 3, 7, 21},
                  {0xFFFFFFFFu, 0xFFFFFFFFu, 1},
                  {kNaN, 5, 0},
                  {kInf, 5, 0},
                  {7.9, 3.9, 21}};
  for (const auto& c : products) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(tavisk::imul32(c.a, c.b), c.product);
  }

  // The fraction is dropped towards zero and the rest taken modulo 2^32: 2^32 + 5.7 gives 5. The
  // two functions return the same bits, read as unsigned or signed. 1e300 gives 0 because a double
  // that large is a multiple of 2^32.
  const struct {
    double input;
    uint32_t unsignedValue;
    int32_t signedValue;
  } conversions[] = {{-1, 0xFFFFFFFFu, -1}, {4294967296.0 + 5.7, 5, 5},
                     {-0.5, 0, 0},          {2147483648.0, 0x80000000u, std::numeric_limits<int32_t>::min()},
                     {-kInf, 0, 0},         {1e300, 0, 0}};
  for (const auto& c : conversions) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tavisk::toUint32(c.input), c.unsignedValue);
    EXPECT_EQ(tavisk::toInt32(c.input), c.signedValue);
  }

  // Halves go towards positive infinity, unlike std::round, which takes -2.5 to -3.
  const struct {
    double input, rounded;
  } rounding[] = {
      {2.5, 3}, {-2.5, -2}, {2.49, 2}, {-2.51, -3}, {0.5, 1}, {-0.5, 0}, {124.70304735004902, 125}};
  for (const auto& c : rounding) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tavisk::roundHalfUp(c.input), c.rounded);
  }
  // NaN equals nothing, itself included, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(tavisk::roundHalfUp(kNaN)));
  EXPECT_EQ(tavisk::roundHalfUp(-kInf), -kInf);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the kept sign needs its own check.
  EXPECT_TRUE(std::signbit(tavisk::roundHalfUp(-0.0)));
}

TEST(TaviskParameters, ValuesAreClampedAndBadKeysRefused) {
  struct Case {
    const char* key;
    double value;
    bool accepted;
    double tavisk::State::*field;  // null for "tavisk.on"
    double expected;
  };
  // Out-of-range values, infinity included, are clamped and still accepted; NaN is refused. The
  // seed is also rounded, 2.5 to 3, and the switch turns on from 0.5. Keys must match in full and
  // in case.
  const Case cases[] = {
      {"tavisk.on", 0.5, true, nullptr, 1},
      {"tavisk.on", 0.49, true, nullptr, 0},
      {"tavisk.seed", 2.5, true, &tavisk::State::seed, 3},
      {"tavisk.seed", -7, true, &tavisk::State::seed, 0},
      {"tavisk.seed", 70000, true, &tavisk::State::seed, 65535},
      {"tavisk.seed", kInf, true, &tavisk::State::seed, 65535},
      {"tavisk.timing", 1.5, true, &tavisk::State::timing, 1},
      {"tavisk.timing", -0.25, true, &tavisk::State::timing, 0},
      {"tavisk.velocityRand", 0.3, true, &tavisk::State::velocityRand, 0.3},
      {"tavisk.velocityRand", 2, true, &tavisk::State::velocityRand, 1},
      {"tavisk.timing", kNaN, false, &tavisk::State::timing, 0.7},
      {"tavisk.Seed", 5, false, &tavisk::State::seed, 11},
      {"tavisk.seedx", 5, false, &tavisk::State::seed, 11},
      {"", 5, false, &tavisk::State::seed, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SCOPED_TRACE(c.value);
    ModuleDriver module;
    // Refused rows expect to find these values untouched: timing 0.7 and seed 11.
    module.set(1, 0.7, 0, 11);
    EXPECT_EQ(tavisk::setParameter(module.state(), c.key, c.value), c.accepted);
    if (c.field == nullptr) {
      EXPECT_EQ(module.state().enabled, c.expected == 1);
    } else {
      EXPECT_EQ(module.state().*c.field, c.expected);
    }
  }
}

TEST(TaviskModule, UnpreparedStateAndAudioChannelsAreRefused) {
  // Held without ModuleDriver, whose constructor would already prepare it.
  std::unique_ptr<tavisk::State, void (*)(tavisk::State*)> state(tavisk::createState(), tavisk::destroyState);
  ASSERT_NE(state, nullptr);
  const tavisk::BlockRecord block{128, 64, 0, nullptr, 0, nullptr, 0};
  EXPECT_FALSE(tavisk::process(*state, block));
  // A rate too high and a rate of zero are both refused, and the process call after them shows
  // that a failed prepare leaves the state unprepared.
  EXPECT_FALSE(tavisk::prepare(*state, tavisk::ModuleConfig{0, 128, 0, 48641}));
  EXPECT_FALSE(tavisk::prepare(*state, tavisk::ModuleConfig{0, 128, 0, 0}));
  EXPECT_FALSE(tavisk::process(*state, block));
  ASSERT_TRUE(tavisk::prepare(*state, tavisk::ModuleConfig{0, 128, 0, 44100}));
  EXPECT_EQ(state->sampleRate, 44100);
  EXPECT_TRUE(tavisk::process(*state, block));
  // A channel count other than zero is refused in either of its two places, even on a prepared
  // state.
  EXPECT_FALSE(tavisk::process(*state, tavisk::BlockRecord{128, 64, 0, nullptr, 1, nullptr, 0}));
  EXPECT_FALSE(tavisk::process(*state, tavisk::BlockRecord{128, 64, 0, nullptr, 0, nullptr, 2}));
  // The kinds used for notes here are 2, note-on, and 3, note-off; 4 and 1 stand for kinds the
  // module does not take.
  EXPECT_FALSE(tavisk::handleEvent(*state, 4, 60, 0.5));
  EXPECT_FALSE(tavisk::handleEvent(*state, 1, 60, 0.5));
}

TEST(TaviskRandomizer, WorkedExampleLeaves1025FramesLaterAt125) {
  const uint32_t handle = freshInstance(48000);
  // Twelve blocks cover 1536 frames. The note comes out in block 8, which starts at 1024, at
  // offset 1, and play adds the two up again.
  const std::vector<OutputEvent> outputs =
      play(handle, withParameters(1, 1, 1, 1, {{0, EVENT_NOTE_ON, 60, kWorkedVelocity}}), 12);
  EXPECT_EQ(outputs, std::vector<OutputEvent>({noteOn(1025, 60, 125)}));
}

TEST(TaviskRandomizer, TimingZeroKeepsFramesButVariesVelocity) {
  ModuleDriver module;
  module.set(1, 0, 1, 1);
  ASSERT_TRUE(module.event(0, 2, 60, kWorkedVelocity));
  ASSERT_TRUE(module.event(5, 2, 61, 0.5));
  // The first velocity is the worked example's 125 again, so the timing setting does not shift the
  // velocity draw.
  EXPECT_EQ(module.endBlock(), std::vector<OutputEvent>({noteOn(0, 60, 125), noteOn(5, 61, 90)}));
  // Each note-on moves the counter on, even when its delay is zero.
  EXPECT_EQ(module.state().noteOnCounter, 2);
}

TEST(TaviskRandomizer, WithoutVelocityRandomnessVelocityIsOnlyRounded) {
  const struct {
    double velocity;
    int steps;
  } cases[] = {{0, 1}, {0.001, 1}, {0.5, 64}, {kWorkedVelocity, 100}, {1, 127}, {2.5, 127}};
  // The velocity becomes the nearest step of 1/127, held to 1..127: 0.5 * 127 = 63.5 gives 64, and
  // 2.5 gives 127. Zero is raised to step 1, since MIDI reads a note-on with velocity 0 as a
  // note-off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velocity);
    ModuleDriver module;
    module.set(1, 0, 0, 9);
    ASSERT_TRUE(module.event(7, 2, 60, c.velocity));
    EXPECT_EQ(module.endBlock(), std::vector<OutputEvent>({noteOn(7, 60, c.steps)}));
  }
}

TEST(TaviskRandomizer, EffectOffPassesNotesAndKeepsTheDrawSequence) {
  ModuleDriver module;
  module.set(0, 1, 1, 1);
  ASSERT_TRUE(module.event(3, 2, 60, 0.3));
  // The velocity passes through as it came; with the effect on, 0.3 * 127 = 38.1 would have become
  // 38 / 127.
  EXPECT_EQ(module.endBlock(), std::vector<OutputEvent>({OutputEvent{3, 2, 60, 0.3f}}));
  // A note that merely passes through uses up no draw.
  EXPECT_EQ(module.state().noteOnCounter, 0);

  // Switched on again, the next note-on gets the first draw: the worked example.
  ASSERT_TRUE(tavisk::setParameter(module.state(), "tavisk.on", 1));
  ASSERT_TRUE(module.event(0, 2, 61, kWorkedVelocity));
  std::vector<OutputEvent> outputs;
  // Ten blocks reach frame 1280, beyond the expected 1025. Frames count from the block in which
  // the note arrived.
  for (int block = 0; block < 10; ++block) {
    for (const OutputEvent& out : module.endBlock()) {
      outputs.push_back(OutputEvent{out.frame + block * 128, out.kind, out.note, out.velocity});
    }
  }
  EXPECT_EQ(outputs, std::vector<OutputEvent>({noteOn(1025, 61, 125)}));
}

TEST(TaviskRandomizer, EventsOfOneFrameLeaveInArrivalOrder) {
  ModuleDriver module;
  module.set(1, 0, 0, 0);
  ASSERT_TRUE(module.event(4, 2, 62, 0.5));
  ASSERT_TRUE(module.event(4, 3, 61, 0));
  ASSERT_TRUE(module.event(4, 2, 60, 0.5));
  ASSERT_TRUE(module.event(9, 3, 62, 0));
  // The three events at frame 4 are sorted neither by pitch nor by kind: 62 on, 61 off, 60 on,
  // just as they came in.
  EXPECT_EQ(module.endBlock(),
            std::vector<OutputEvent>({noteOn(4, 62, 64), noteOff(4, 61), noteOn(4, 60, 64), noteOff(9, 62)}));
}

TEST(TaviskRandomizer, DueEventsBeyondSixtyFourLeaveInLaterBlocksAtFrameZero) {
  ModuleDriver module;
  module.set(0, 0, 0, 0);
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(module.event(10, 2, i % 128, 0.5));
  }
  // 150 events split into 64 + 64 + 22, and the fourth block shows that nothing is sent twice.
  const size_t expectedSizes[] = {64, 64, 22, 0};
  for (int block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    const std::vector<OutputEvent> outputs = module.endBlock();
    ASSERT_EQ(outputs.size(), expectedSizes[block]);
    for (size_t i = 0; i < outputs.size(); ++i) {
      // Frame 10 belongs to the first block; events left over are already late, so they go out at
      // the first frame there is.
      EXPECT_EQ(outputs[i].frame, block == 0 ? 10 : 0);
      // Notes were numbered i % 128, so arrival order continues across blocks: the third block
      // begins with event 128, note 0.
      EXPECT_EQ(outputs[i].note, (block * 64 + i) % 128);
    }
  }
}

// The output fills just as one frame's events run out, so the next event waiting is
// found further on; blocks pass with nothing due; notes arrive due before others that
// already wait. Every event leaves at its own frame, in frame then arrival order.
TEST(TaviskRandomizer, WaitingEventsLeaveEarliestFirstAcrossFullAndEmptyBlocks) {
  ModuleDriver full;
  full.set(0, 0, 0, 0);
  // Exactly as many events as one block can emit, all at frame 10, so the output is full when that
  // frame has nothing left.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(full.event(10, EVENT_NOTE_ON, i, 0.5));
  }
  ASSERT_TRUE(full.event(20, EVENT_NOTE_ON, 100, 0.5));
  ASSERT_TRUE(full.event(30, EVENT_NOTE_ON, 101, 0.5));
  EXPECT_EQ(full.endBlock().size(), 64u);
  // Both were due in the first block, at 20 and 30, and so leave at frame 0 of the second, still
  // in order.
  EXPECT_EQ(full.endBlock(),
            (std::vector<OutputEvent>{{0, EVENT_NOTE_ON, 100, 0.5}, {0, EVENT_NOTE_ON, 101, 0.5}}));
  EXPECT_TRUE(full.endBlock().empty());

  // Delays of up to 2400 frames: three note-ons at frame 5 of each of the first ten
  // blocks, each leaving at 5 + roundHalfUp(hash(k) * 0.05 * 48000) for its counter k.
  ModuleDriver delayed;
  delayed.set(1, 1, 0, 0);
  struct Expected {
    double frame;
    double note;
  };
  std::vector<Expected> expected;
  std::vector<Expected> seen;
  // The last note-on arrives at 9 * 128 + 5 = 1157 and waits at most 2400 frames, so it is out by
  // 3557, well inside the 5120 frames run here.
  for (int block = 0; block < 40; ++block) {
    const double blockStart = 128.0 * block;
    if (block < 10) {
      for (int i = 0; i < 3; ++i) {
        // Serves both as the note number and as the module's counter, which starts at 0 and goes
        // up by one per note-on, so each output tells which draw it had.
        const int k = block * 3 + i;
        ASSERT_TRUE(delayed.event(5, EVENT_NOTE_ON, k, 0.5));
        const double delay = tavisk::roundHalfUp(tavisk::hashStep(k) * tavisk::TIMING_SECONDS * 48000);
        expected.push_back(Expected{blockStart + 5 + delay, static_cast<double>(k)});
      }
    }
    for (const OutputEvent& event : delayed.endBlock()) {
      EXPECT_EQ(event.kind, EVENT_NOTE_ON);
      seen.push_back(Expected{blockStart + event.frame, event.note});
    }
  }
  // Must be stable: notes due at the same frame have to stay in arrival order, as the module keeps
  // them.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Expected& left, const Expected& right) { return left.frame < right.frame; });
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].frame, expected[i].frame);
    EXPECT_EQ(seen[i].note, expected[i].note);
  }
}

// Events more than the pending calendar's span apart, or at a fraction of a frame, wait in
// the binary heap instead: they leave exactly as the same events would from the calendar.
TEST(TaviskRandomizer, EventsBeyondTheCalendarLeaveInTheSameOrder) {
  // Further from frame 0 than the calendar reaches, so an event at each end cannot share it.
  const double far = tavisk::RING_FRAMES + 1000;
  // Sends 30 pairs of note-on and note-off one frame apart, given in absolute frames less the
  // start of the driver's current block. Five words take turns, so each returns after ten frames
  // while delays reach 2400, and note-offs meet note-ons still waiting.
  auto notes = [far](ModuleDriver& driver, double blockStart) {
    for (uint32_t i = 0; i < 30; ++i) {
      const double word = kNoteChannelWord + 3 * 128 + 60 + i % 5;
      EXPECT_TRUE(driver.event(far + 2 * i - blockStart, EVENT_NOTE_ON, word, 0.5));
      EXPECT_TRUE(driver.event(far + 2 * i + 1 - blockStart, EVENT_NOTE_OFF, word, 0));
    }
  };
  // A note-off waiting at frame 0 holds the calendar there, so the notes do not fit it.
  ModuleDriver heap;
  heap.set(1, 1, 0.5, 7);
  EXPECT_TRUE(heap.event(0, EVENT_NOTE_OFF, 40, 0));
  // Advancing to the notes does not release the note-off at frame 0, since only endBlock emits.
  notes(heap, 0);
  EXPECT_TRUE(heap.state().heapMode);
  // The last note-on arrives at far + 58 and waits at most 2400 frames, so this one long block
  // makes everything due. The 60 note events and the first note-off make 61, which fits the 64
  // places.
  std::vector<OutputEvent> fromHeap = heap.endBlock(far + 3000);
  ASSERT_EQ(fromHeap.size(), 61u);
  EXPECT_EQ(fromHeap.front(), (OutputEvent{0, EVENT_NOTE_OFF, 40, 0}));
  // The other run emits this note-off in a block of its own, so it is left out of the comparison.
  fromHeap.erase(fromHeap.begin());

  // The same timeline with that note-off gone first: the notes go into the calendar.
  ModuleDriver calendar;
  // Same settings and seed, and the same note-ons in the same order, so both runs take the same
  // draws and can differ only in how events wait.
  calendar.set(1, 1, 0.5, 7);
  EXPECT_TRUE(calendar.event(0, EVENT_NOTE_OFF, 40, 0));
  EXPECT_EQ(calendar.endBlock(128).size(), 1u);
  notes(calendar, 128);
  EXPECT_FALSE(calendar.state().heapMode);
  // Ends at the same absolute frame as the heap run, 128 frames having gone by already.
  std::vector<OutputEvent> fromCalendar = calendar.endBlock(far + 3000 - 128);
  ASSERT_EQ(fromCalendar.size(), 60u);
  // Back to the absolute frames that fromHeap holds.
  for (OutputEvent& event : fromCalendar) {
    event.frame += 128;
  }
  EXPECT_EQ(fromHeap, fromCalendar);

  // A fraction of a frame, then whole frames again once the buffer ran empty.
  ModuleDriver fraction;
  const double velocity = static_cast<float>(100.0 / 127);  // output velocities are single precision
  fraction.set(1, 0, 0, 0);
  EXPECT_TRUE(fraction.event(0.5, EVENT_NOTE_ON, 61, kWorkedVelocity));
  EXPECT_TRUE(fraction.event(0.5, EVENT_NOTE_OFF, 61, 0));
  EXPECT_TRUE(fraction.state().heapMode);
  // Output frames are whole numbers, so 0.5 comes out as 0; the two events still leave in arrival
  // order.
  EXPECT_EQ(fraction.endBlock(1),
            (std::vector<OutputEvent>{{0, EVENT_NOTE_ON, 61, velocity}, {0, EVENT_NOTE_OFF, 61, 0}}));
  EXPECT_TRUE(fraction.event(10, EVENT_NOTE_ON, 62, kWorkedVelocity));
  EXPECT_EQ(fraction.endBlock(), (std::vector<OutputEvent>{{10, EVENT_NOTE_ON, 62, velocity}}));
}

TEST(TaviskRandomizer, FullPendingBufferRefusesEvents) {
  ModuleDriver module;
  module.set(0, 0, 0, 0);
  // All at frame 0 without an endBlock, so nothing leaves while the buffer fills up.
  for (int i = 0; i < tavisk::PENDING_CAPACITY; ++i) {
    ASSERT_TRUE(module.event(0, 3, 1, 0)) << i;
  }
  EXPECT_FALSE(module.event(0, 2, 1, 0.5));
  EXPECT_FALSE(module.event(0, 3, 1, 0));
  EXPECT_EQ(module.endBlock().size(), 64u);
  // The block just emitted freed 64 places.
  EXPECT_TRUE(module.event(0, 3, 1, 0));
}

TEST(TaviskRandomizer, ProductRefusalStopsTheBlockAndKeepsTheQueue) {
  const uint32_t handle = freshInstance();
  ASSERT_EQ(QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_ON, 2, 60, 0.5), 0);
  ASSERT_EQ(QUARN_KERNEL_FN(process)(handle, 128), 0);
  ASSERT_EQ(QUARN_KERNEL_FN(event_output_count)(handle), 1);

  ASSERT_EQ(QUARN_KERNEL_FN(push_event)(handle, EVENT_CONTROL_CHANGE, 5, 7, 0.5), 0);
  // The module refuses the control change, and process reports that as 2.
  EXPECT_EQ(QUARN_KERNEL_FN(process)(handle, 128), 2);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_count)(handle), 1) << "the previous block's output stays";
  // Frame 4 lies before the control change still queued at frame 5, so the push is turned down as
  // out of order; an empty queue would have nothing to conflict with it.
  EXPECT_EQ(QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_ON, 4, 60, 0.5), 4) << "the queue was kept";
}

// A fixed scenario with the effect fully on; the outputs are frozen so that any change
// to the draws, the rounding or the buffer order shows.
std::vector<TimedEvent> goldenScenario() {
  // Sums are written as block start plus offset. The seed change at 768 is listed after the last
  // note-on, which shares its frame.
  return withParameters(1, 0.6, 0.8, 4242,
                        {{0, EVENT_NOTE_ON, 60, 0.8},
                         {17, EVENT_NOTE_ON, 64, 0.5},
                         {128 + 3, EVENT_NOTE_OFF, 60, 0},
                         {128 + 40, EVENT_NOTE_ON, 67, 0.9},
                         {256, EVENT_NOTE_OFF, 64, 0},
                         {256 + 100, EVENT_NOTE_ON, 72, 0.3},
                         {384 + 10, EVENT_NOTE_OFF, 67, 0},
                         {384 + 11, EVENT_NOTE_OFF, 72, 0},
                         {384 + 64, EVENT_NOTE_ON, 60, 1.0},
                         {640 + 5, EVENT_NOTE_OFF, 60, 0},
                         {640 + 127, EVENT_NOTE_ON, 48, 0.05},
                         {768, EVENT_NOTE_ON, 50, 0.6},
                         {768, EVENT_PARAMETER, kParameterSeed, 7},
                         {1152, EVENT_NOTE_OFF, 48, 0},
                         {1152 + 1, EVENT_NOTE_OFF, 50, 0}});
}

// Note 60 arrives at 0 and leaves at 58, before its note-off, which keeps its own frame 131. Note
// 64 arrives at 17 but leaves at 768 + 54 = 822, so its note-off from frame 256 is held until 822
// as well.
const std::vector<OutputEvent> kGoldenOutputs = {
    noteOn(58, 60, 93),         noteOff(128 + 3, 60),   noteOn(768 + 54, 64, 70),   noteOff(768 + 54, 64),
    noteOn(1152 + 96, 60, 122), noteOff(1152 + 96, 60), noteOn(1152 + 119, 50, 60), noteOff(1152 + 119, 50),
    noteOn(1280 + 51, 72, 49),  noteOff(1280 + 51, 72), noteOn(1408 + 11, 67, 127), noteOff(1408 + 11, 67),
    noteOn(1408 + 58, 48, 29),  noteOff(1408 + 58, 48),
};

TEST(TaviskRandomizer, GoldenSequenceAt44100) {
  const uint32_t handle = freshInstance(44100);
  // The last output is at 1408 + 58 = 1466; running on to 3840 would also show any event that came
  // out late or twice.
  EXPECT_EQ(play(handle, goldenScenario(), 30), kGoldenOutputs);
}

TEST(TaviskRandomizer, ResetReproducesTheSameOutput) {
  const uint32_t handle = freshInstance(44100);
  ASSERT_EQ(play(handle, goldenScenario(), 30), kGoldenOutputs);
  // Leave notes pending and the counter advanced, then reset.
  play(handle, goldenScenario(), 3);
  ASSERT_EQ(QUARN_KERNEL_FN(reset)(handle), 0);
  // A counter that survived the reset would change the draws, and notes that survived it would add
  // outputs; either breaks this comparison.
  EXPECT_EQ(play(handle, goldenScenario(), 30), kGoldenOutputs);
}

// A note-off whose pitch still has a note-on waiting is held until that one leaves. With two
// waiting, both note-offs go with the later: the repeated pitch leaves at 1025 and 20 + 415 = 435,
// and both note-offs at 1025. The rule still holds once the effect is switched off, although new
// note-ons then pass at once.
TEST(TaviskStuckNotes, NoteOffNeverLeavesBeforeItsPendingNoteOn) {
  struct Case {
    const char* name;
    std::vector<TimedEvent> notes;
    std::vector<OutputEvent> expected;
  };
  // With seed 1 and timing 1 the first note-on waits 1025 frames, the second 415.
  const Case cases[] = {
      {"short note",
       {{0, EVENT_NOTE_ON, 60, kWorkedVelocity}, {10, EVENT_NOTE_OFF, 60, 0}},
       {noteOn(1025, 60, 125), noteOff(1025, 60)}},
      {"other notes' note-offs stay undelayed",
       {{0, EVENT_NOTE_ON, 60, kWorkedVelocity}, {5, EVENT_NOTE_OFF, 61, 0}, {6, EVENT_NOTE_OFF, 60, 0}},
       {noteOff(5, 61), noteOn(1025, 60, 125), noteOff(1025, 60)}},
      {"same pitch repeated",
       {{0, EVENT_NOTE_ON, 60, kWorkedVelocity},
        {20, EVENT_NOTE_ON, 60, 0.5},
        {30, EVENT_NOTE_OFF, 60, 0},
        {40, EVENT_NOTE_OFF, 60, 0}},
       {noteOn(435, 60, 90), noteOn(1025, 60, 125), noteOff(1025, 60), noteOff(1025, 60)}},
      {"note-off after its note-on left",
       {{0, EVENT_NOTE_ON, 60, kWorkedVelocity}, {1100, EVENT_NOTE_OFF, 60, 0}},
       {noteOn(1025, 60, 125), noteOff(1100, 60)}},
      {"effect switched off while pending",
       {{0, EVENT_NOTE_ON, 60, kWorkedVelocity},
        {128, EVENT_PARAMETER, kParameterOn, 0},
        {133, EVENT_NOTE_OFF, 60, 0},
        {138, EVENT_NOTE_ON, 60, 0.5},
        {148, EVENT_NOTE_OFF, 60, 0}},
       {OutputEvent{138, 2, 60, 0.5}, noteOn(1025, 60, 125), noteOff(1025, 60), noteOff(1025, 60)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t handle = freshInstance();
    // Twelve blocks end at frame 1536, past the latest expected event at 1100.
    EXPECT_EQ(play(handle, withParameters(1, 1, 1, 1, c.notes), 12), c.expected);
  }
}

TEST(TaviskTimeline, FramesPast2Pow31KeepTheirDelay) {
  // The start 1000 frames short of 2^31 makes the timeline cross it while the note waits its 1025
  // frames; the others begin just before it, on it or far beyond.
  const double starts[] = {
      0, 2147483648.0 - 1000, 2147483648.0 - 1, 2147483648.0, 4294967296.0 + 5, 1099511627776.0};
  for (double start : starts) {
    SCOPED_TRACE(start);
    ModuleDriver module;
    module.set(1, 1, 1, 1);
    // Moves the clock directly; getting to 2^31 by processing would take over twelve hours of
    // audio at 48000 Hz.
    module.state().blockStartFrame = start;
    ASSERT_TRUE(module.event(0, 2, 60, kWorkedVelocity));
    ASSERT_TRUE(module.event(10, 3, 60, 0));
    ASSERT_TRUE(module.event(20, 3, 61, 0));
    std::vector<OutputEvent> outputs;
    for (int block = 0; block < 12; ++block) {
      for (const OutputEvent& out : module.endBlock()) {
        outputs.push_back(OutputEvent{out.frame + block * 128, out.kind, out.note, out.velocity});
      }
    }
    // Frames are relative to the start, so one list holds for every start. The note-off for 61
    // goes out at once, and that for 60 waits for its note-on.
    EXPECT_EQ(outputs, std::vector<OutputEvent>({noteOff(20, 61), noteOn(1025, 60, 125), noteOff(1025, 60)}));
    // The clock must stay exact to the frame at these sizes, 2^40 included.
    EXPECT_EQ(module.state().blockStartFrame, start + 12 * 128);
  }
}

}  // namespace
}  // namespace quarn::kernel_testing
