// Guards the MIDI half of a render end to end: an example through a note-delaying plug-in stand-in, repaired,
// written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "examples/example_songs.h"
#include "tools/host/render_summary.h"

namespace quarn {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kSamplesPerTick = 50;  // at 120 bpm and 480 ticks per quarter
constexpr std::int64_t kMaxDelayTicks = 48;   // 50 ms

// Like the product: note-ons later by up to 50 ms (whole ticks at 120 bpm, so
// the expected ticks are plain) with another velocity, everything else on
// time, all on channel 0, collected in time order.
std::vector<SampledMidiEvent> delayNoteOns(const std::vector<SampledMidiEvent>& input) {
  std::vector<SampledMidiEvent> output;
  std::uint32_t noteCount = 0;
  for (SampledMidiEvent e : input) {
    e.status = static_cast<std::uint8_t>(e.status & 0xF0);
    if (e.status == 0x90 && e.data2 > 0) {
      const std::uint32_t hash = ++noteCount * 2654435761u;
      e.sample += static_cast<std::int64_t>(hash % (kMaxDelayTicks + 1)) * kSamplesPerTick;
      e.data2 =
          static_cast<std::uint8_t>(std::clamp(int{e.data2} + static_cast<int>(hash >> 28) - 8, 1, 127));
    }
    output.push_back(e);
  }
  std::stable_sort(output.begin(), output.end(),
                   [](const SampledMidiEvent& a, const SampledMidiEvent& b) { return a.sample < b.sample; });
  return output;
}

TEST(RenderPipeline, DelayedNotesComeOutWholeOnTheInputsTimingGrid) {
  for (const ExampleSong& song : exampleSongs()) {
    SCOPED_TRACE(song.fileName);
    const MidiFile& input = song.file;
    const std::vector<SampledMidiEvent> played = sampledEvents(input, kRate);
    const std::vector<SampledMidiEvent> rendered = delayNoteOns(played);

    std::vector<MidiEvent> events = tickedEvents(rendered, tempoMapOf(input), kRate, 1);
    const OriginalNoteLengths originals = noteLengthsOf(input.events);
    const NoteRepairCounts repairs = repairNotePairs(events, input.endTick, &originals);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(writeMidiFile(renderedMidiFile(input, events, "Tavisk"), bytes, error)) << error;
    MidiFile out;
    ASSERT_TRUE(readMidiFile(bytes, out, error)) << error;

    EXPECT_EQ(out.ticksPerQuarter, input.ticksPerQuarter);
    EXPECT_EQ(out.tempoMap, input.tempoMap);
    EXPECT_EQ(out.timeSignatures, input.timeSignatures);
    EXPECT_EQ(out.trackNames, (std::vector<std::string>{input.trackNames[0], "Tavisk"}));
    std::array<int, kMidiPitches> sounding{};
    std::size_t notes = 0;
    for (const MidiEvent& e : out.events) {
      if (isNoteOn(e)) {
        ASSERT_EQ(sounding[e.data1]++, 0) << "note-on while sounding at tick " << e.tick;
        ++notes;
      } else if (isNoteOff(e)) {
        ASSERT_EQ(sounding[e.data1]--, 1) << "note-off with nothing sounding at tick " << e.tick;
      }
    }
    EXPECT_EQ(sounding, (std::array<int, kMidiPitches>{}));
    EXPECT_EQ(repairs.strayNoteOffs, 0u);

    const RenderSummary summary = summarizeRender(played, rendered, kRate, repairs);
    EXPECT_EQ(summary.notesIn, notes);
    EXPECT_EQ(summary.notesOut, notes);
    EXPECT_EQ(summary.compared, notes);
    EXPECT_GE(summary.shiftMinMs, 0.0);
    EXPECT_LE(summary.shiftMaxMs, 50.0);
    EXPECT_GT(summary.shiftMeanMs, 10.0);
  }
}

TEST(RenderPipeline, ShortDrumHitsDelayedPastTheirEndKeepTheirLength) {
  const MidiFile input = drumGrooveSong();
  const std::vector<SampledMidiEvent> rendered = delayNoteOns(sampledEvents(input, kRate));
  std::vector<MidiEvent> events = tickedEvents(rendered, tempoMapOf(input), kRate, 1);
  const OriginalNoteLengths originals = noteLengthsOf(input.events);
  const NoteRepairCounts repairs = repairNotePairs(events, input.endTick, &originals);
  EXPECT_GT(repairs.earlyNoteOffs, 0u);

  // Closed hi-hats last 30 ticks. One that starts before its input end still
  // ends there; one that starts after it lasts its 30 ticks.
  constexpr std::uint8_t kClosedHat = 42;
  std::vector<std::uint64_t> inputStarts;
  for (const MidiEvent& e : input.events) {
    if (isNoteOn(e) && e.data1 == kClosedHat) {
      inputStarts.push_back(e.tick);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hats;  // start and end out
  for (const MidiEvent& e : events) {
    if (e.data1 == kClosedHat && isNoteOn(e)) {
      hats.push_back({e.tick, 0});
    } else if (e.data1 == kClosedHat && isNoteOff(e)) {
      ASSERT_FALSE(hats.empty());
      hats.back().second = e.tick;
    }
  }
  ASSERT_EQ(hats.size(), inputStarts.size());
  for (std::size_t k = 0; k < hats.size(); ++k) {
    SCOPED_TRACE(inputStarts[k]);
    const std::uint64_t inputEnd = inputStarts[k] + 30;
    const auto [start, end] = hats[k];
    const std::uint64_t expected = start < inputEnd ? inputEnd : start == inputEnd ? start + 1 : start + 30;
    EXPECT_EQ(end, expected);
  }
}

}  // namespace
}  // namespace quarn
