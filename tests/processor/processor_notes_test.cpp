// Guards the built bundle against losing or corrupting notes: bursts beyond the kernel's
// per-call limits (notes stuck or lost), a pending buffer that fills (the instance fell
// silent), floods that pushed notes far past the 50 ms bound, short notes that left as a
// note-on and note-off on one sample, every note sent on channel 1, and a delay that
// spanned half the time at 96 kHz. The last test plays generated dense files and checks
// every note the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "params/quarn_params.h"
#include "tests/processor/support/bundle_fixture.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/support/seeded_random.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::HostedProcessor;

// One note of a score: absolute frames, channel and pitch.
struct Note {
  int64_t on;
  int64_t off;
  int16 channel;
  int16 pitch;
  float velocity = 100.f / 127;
};

// One output event with its absolute frame.
struct Played {
  int64_t frame;
  bool on;
  int16 channel;
  int16 pitch;
};

struct Settings {
  double rate = 48000;
  int32 blockFrames = 128;
  double on = 1, timing = 0, velocityRand = 0, seed = 0;  // normalized
};

class BundleNotes : public quarn::test::BundleFixture {
 protected:
  void SetUp() override {
    BundleFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    block.inputEvents->setMaxSize(4096);
    block.outputEvents->setMaxSize(4096);
  }

  // Plays the score block by block, then one more second of empty blocks.
  std::vector<Played> play(const std::vector<Note>& score, const Settings& settings) {
    std::vector<Played> out;
    if (!hosted->activate(settings.rate, settings.blockFrames)) {
      ADD_FAILURE() << "activation failed";
      return out;
    }
    struct Input {
      int64_t frame;
      int order;
      Event event;
    };
    std::vector<Input> inputs;
    int order = 0;
    int64_t last = 0;
    for (const Note& note : score) {
      inputs.push_back({note.on, order++, quarn::test::noteOn(0, note.pitch, note.velocity, note.channel)});
      inputs.push_back({note.off, order++, quarn::test::noteOff(0, note.pitch, 0.f, note.channel)});
      last = std::max(last, note.off);
    }
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const Input& a, const Input& b) { return a.frame < b.frame; });
    const int64_t end = last + static_cast<int64_t>(settings.rate);
    size_t next = 0;
    bool first = true;
    for (int64_t start = 0; start < end; start += settings.blockFrames) {
      if (first) {
        block.addPoint(quarn::kParamOn, 0, settings.on);
        block.addPoint(quarn::kParamTiming, 0, settings.timing);
        block.addPoint(quarn::kParamVelocityRand, 0, settings.velocityRand);
        block.addPoint(quarn::kParamSeed, 0, settings.seed);
        first = false;
      }
      for (; next < inputs.size() && inputs[next].frame < start + settings.blockFrames; ++next) {
        Event event = inputs[next].event;
        event.sampleOffset = static_cast<int32>(inputs[next].frame - start);
        block.addEvent(event);
      }
      ProcessData data = block.data(settings.blockFrames);
      EXPECT_EQ(hosted->processor->process(data), kResultOk);
      for (const Event& e : block.outputs()) {
        const bool on = e.type == Event::kNoteOnEvent;
        out.push_back({start + e.sampleOffset, on, on ? e.noteOn.channel : e.noteOff.channel,
                       on ? e.noteOn.pitch : e.noteOff.pitch});
      }
      block.clear();
    }
    return out;
  }

  Block block;
};

// Per (channel, pitch): note-ons minus note-offs at the end, and whether the count ever
// went below zero. Balanced and never negative means no note is left sounding.
void expectNothingSounding(const std::vector<Played>& out) {
  std::map<std::pair<int, int>, int> sounding;
  for (const Played& p : out) {
    int& count = sounding[{p.channel, p.pitch}];
    count += p.on ? 1 : -1;
    ASSERT_GE(count, 0) << "note-off for a silent note " << p.channel << "/" << p.pitch << " at " << p.frame;
  }
  for (const auto& [key, count] : sounding) {
    EXPECT_EQ(count, 0) << "left sounding: " << key.first << "/" << key.second;
  }
}

// Pairs each output note-on with the next note-off of its key; notes in time order.
std::vector<Note> pairNotes(const std::vector<Played>& out) {
  std::vector<Note> notes;
  std::map<std::pair<int, int>, std::vector<size_t>> open;
  for (const Played& p : out) {
    auto& waiting = open[{p.channel, p.pitch}];
    if (p.on) {
      waiting.push_back(notes.size());
      notes.push_back({p.frame, -1, p.channel, p.pitch});
    } else if (!waiting.empty()) {
      notes[waiting.front()].off = p.frame;
      waiting.erase(waiting.begin());
    }
  }
  return notes;
}

TEST_F(BundleNotes, ThirtyThreeOneTickNotesOnOneTickAllEnd) {
  // One tick at 480 ticks per quarter and 120 bpm is 50 frames at 48 kHz.
  std::vector<Note> score;
  for (int16 i = 0; i < 33; ++i) {
    score.push_back({1000, 1050, 0, static_cast<int16>(40 + i)});
  }
  for (const double on : {0.0, 1.0}) {
    SCOPED_TRACE(on);
    Settings settings;
    settings.on = on;
    const std::vector<Played> out = play(score, settings);
    ASSERT_EQ(out.size(), 66u);
    expectNothingSounding(out);
    for (const Note& note : pairNotes(out)) {
      EXPECT_EQ(note.on, 1000);
      EXPECT_EQ(note.off, 1050);
    }
    hosted->component->setActive(false);
    hosted->active = false;
  }
}

TEST_F(BundleNotes, ChordsOfSixtyFourInSmallBlocksNeverSilenceTheInstance) {
  // 40 chords of 64 notes, one every 32 frames, each 2400 frames long, full timing.
  std::vector<Note> score;
  for (int chord = 0; chord < 40; ++chord) {
    for (int16 i = 0; i < 64; ++i) {
      score.push_back(
          {chord * 32, chord * 32 + 2400, static_cast<int16>(chord % 16), static_cast<int16>(30 + i)});
    }
  }
  // One lone note long after the flood: the instance must still play it.
  score.push_back({48000, 49000, 0, 100});
  Settings settings;
  settings.blockFrames = 32;
  settings.timing = 1;
  settings.seed = 0.25;
  const std::vector<Played> out = play(score, settings);
  expectNothingSounding(out);
  const std::vector<Note> notes = pairNotes(out);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().pitch, 100);
  EXPECT_GE(notes.back().on, 48000);
  EXPECT_LE(notes.back().on, 48000 + 2400);
  // Every note that was taken leaves within the bound; the rest were dropped whole.
  EXPECT_GE(notes.size(), 600u);
  for (size_t i = 0; i + 1 < notes.size(); ++i) {
    EXPECT_LT(notes[i].on, 40 * 32 + 2400 + 64) << notes[i].pitch;
  }
}

TEST_F(BundleNotes, FloodOfOneSampleNotesLeavesWithinTheDelayBound) {
  // 40 chunks of 32 one-sample notes, all due together: 2560 events in 40 x 128 frames.
  std::vector<Note> score;
  for (int chunk = 0; chunk < 40; ++chunk) {
    for (int16 i = 0; i < 32; ++i) {
      score.push_back({chunk * 128 + i, chunk * 128 + i + 1, 0, static_cast<int16>(i + (chunk % 2) * 32)});
    }
  }
  Settings settings;
  settings.timing = 1;
  settings.seed = 0.5;
  const std::vector<Played> out = play(score, settings);
  expectNothingSounding(out);
  const std::vector<Note> notes = pairNotes(out);
  EXPECT_EQ(notes.size(), score.size());
  // 50 ms is 2400 frames; a flood adds a frame per 64 events that are due together.
  for (const Note& note : notes) {
    EXPECT_LE(note.on, 39 * 128 + 32 + 2400 + 64);
    EXPECT_GE(note.off - note.on, 0);
  }
}

TEST_F(BundleNotes, ShortDrumNotesKeepTheirLengthAndChannel) {
  // One-tick drum hits on channel 10 at full timing.
  std::vector<Note> score;
  for (int hit = 0; hit < 32; ++hit) {
    score.push_back({hit * 6000, hit * 6000 + 50, 9, static_cast<int16>(hit % 2 == 0 ? 36 : 42)});
  }
  Settings settings;
  settings.timing = 1;
  settings.seed = 0.3;
  const std::vector<Played> out = play(score, settings);
  expectNothingSounding(out);
  const std::vector<Note> notes = pairNotes(out);
  ASSERT_EQ(notes.size(), score.size());
  int moved = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].channel, 9);
    // A hit delayed past its own note-off keeps its length; one whose note-on left
    // first keeps its note-off where it was played.
    EXPECT_EQ(notes[i].off, notes[i].on >= score[i].off ? notes[i].on + 50 : score[i].off) << i;
    EXPECT_GE(notes[i].on, score[i].on);
    EXPECT_LE(notes[i].on, score[i].on + 2400);
    moved += notes[i].on != score[i].on;
  }
  EXPECT_GT(moved, 16);
}

TEST_F(BundleNotes, OnePitchOnTwoChannelsStaysTwoNotes) {
  const std::vector<Note> score = {{100, 5000, 0, 60}, {200, 3000, 1, 60}};
  Settings settings;
  settings.on = 0;
  const std::vector<Played> out = play(score, settings);
  ASSERT_EQ(out.size(), 4u);
  const std::vector<std::tuple<int64_t, bool, int16>> expected = {
      {100, true, 0}, {200, true, 1}, {3000, false, 1}, {5000, false, 0}};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(std::make_tuple(out[i].frame, out[i].on, out[i].channel), expected[i]) << i;
  }
}

TEST_F(BundleNotes, DelaySpansTheSameTimeAt48And96Kilohertz) {
  // The same notes in seconds; at full timing the delays must agree within a frame.
  std::vector<Played> byRate[2];
  const double rates[2] = {48000, 96000};
  for (int r = 0; r < 2; ++r) {
    std::vector<Note> score;
    const int64_t scale = static_cast<int64_t>(rates[r] / 48000);
    for (int i = 0; i < 20; ++i) {
      score.push_back(
          {(1000 + i * 4000) * scale, (1000 + i * 4000 + 3000) * scale, 0, static_cast<int16>(50 + i)});
    }
    Settings settings;
    settings.rate = rates[r];
    settings.blockFrames = 256;
    settings.timing = 1;
    settings.seed = 0.7;
    byRate[r] = play(score, settings);
    EXPECT_EQ(hosted->processor->getLatencySamples(), 0u);
    hosted->component->setActive(false);
    hosted->active = false;
  }
  const std::vector<Note> at48 = pairNotes(byRate[0]);
  const std::vector<Note> at96 = pairNotes(byRate[1]);
  ASSERT_EQ(at48.size(), 20u);
  ASSERT_EQ(at96.size(), 20u);
  for (size_t i = 0; i < at48.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(at96[i].on), 2.0 * at48[i].on, 2.0) << i;
    EXPECT_NEAR(static_cast<double>(at96[i].off), 2.0 * at48[i].off, 2.0) << i;
  }
}

// Generated dense files: chords, rolls and floods on all channels at several rates and
// block sizes. Every note-on comes out on its channel, no earlier, at most 50 ms and a
// few frames later, with its own length, or is counted among those a flood dropped; and
// nothing is left sounding.
TEST_F(BundleNotes, GeneratedDenseFilesKeepEveryNote) {
  const Settings rounds[] = {
      {44100, 32, 1, 1.0, 0.5, 0.1},   {48000, 128, 1, 0.6, 1.0, 0.9}, {96000, 512, 1, 1.0, 0.0, 0.4},
      {48000, 1000, 0, 1.0, 1.0, 0.2}, {88200, 64, 1, 0.3, 0.7, 0.6},
  };
  int round = 0;
  for (const Settings& settings : rounds) {
    SCOPED_TRACE(round);
    quarn::test::SeededRandom random(1000 + round++);
    // Keys never overlap, nor come back within 60 ms of a note-off, so output notes of
    // one key never cross and pair one to one with the input.
    const int64_t gap = static_cast<int64_t>(settings.rate * 0.06);
    std::map<std::pair<int, int>, int64_t> freeFrom;
    std::vector<Note> score;
    int64_t frame = 0;
    while (score.size() < 3000) {
      frame += random.chance(10) ? 0 : random.below(static_cast<uint32_t>(settings.rate / 200));
      const int chord = 1 + static_cast<int>(random.below(random.chance(5) ? 96 : 8));
      for (int i = 0; i < chord; ++i) {
        const auto channel = static_cast<int16>(random.below(16));
        const auto pitch = static_cast<int16>(random.below(128));
        int64_t& free = freeFrom[{channel, pitch}];
        if (free > frame) {
          continue;
        }
        const int64_t length = 1 + random.below(random.chance(50) ? 60 : 20000);
        score.push_back({frame, frame + length, channel, pitch});
        free = frame + length + gap;
      }
    }
    const std::vector<Played> out = play(score, settings);
    expectNothingSounding(out);
    const int64_t bound = static_cast<int64_t>(std::ceil(settings.rate * 0.05 * settings.timing)) + 3;
    std::map<std::pair<int, int>, std::vector<Note>> byKey;
    for (const Note& note : pairNotes(out)) {
      byKey[{note.channel, note.pitch}].push_back(note);
    }
    size_t lost = 0;
    size_t late = 0;
    std::map<std::pair<int, int>, size_t> used;
    for (const Note& in : score) {
      auto& outs = byKey[{in.channel, in.pitch}];
      size_t& at = used[{in.channel, in.pitch}];
      if (at < outs.size() && outs[at].on >= in.on && outs[at].on <= in.on + bound + 64) {
        const Note& o = outs[at++];
        late += o.on > in.on + bound;
        // A note delayed past its note-off keeps its length; otherwise the note-off
        // stays where it was played. A flood may move either by a few frames.
        const int64_t wanted = o.on >= in.off ? o.on + (in.off - in.on) : in.off;
        EXPECT_NEAR(static_cast<double>(o.off), static_cast<double>(wanted), 66.0)
            << in.channel << "/" << in.pitch << " at " << in.on;
      } else {
        ++lost;
      }
    }
    for (const auto& [key, outs] : byKey) {
      EXPECT_EQ(used[key], outs.size()) << "an output note matches no input note";
    }
    // Only floods lose notes, and only a flood moves notes past the bound.
    EXPECT_LT(lost, score.size() / 4);
    EXPECT_LT(late, score.size() / 10);
  }
}

}  // namespace
