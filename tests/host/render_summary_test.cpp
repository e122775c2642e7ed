// Guards the render summary: per-pitch pairing of input and output note-ons, its figures and the printed
// lines.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "tools/host/render_summary.h"

namespace quarn {
namespace {

TEST(RenderSummary, PairsNoteOnsPerPitchInTimeOrder) {
  const std::vector<SampledMidiEvent> input = {
      {0, 0x99, 60, 100},     {100, 0x89, 60, 0},  {24000, 0x90, 62, 80},
      {48000, 0x90, 60, 100}, {48000, 0xB0, 7, 1},
  };
  // Listed out of time order, on another channel, with one note more.
  const std::vector<SampledMidiEvent> output = {
      {48960, 0x90, 60, 110}, {480, 0x90, 60, 90},  {24000, 0x90, 62, 80},
      {500, 0x80, 60, 0},     {60000, 0x90, 64, 1},
  };
  const NoteRepairCounts repairs{.earlyNoteOffs = 2, .overlappingNotes = 1};
  const RenderSummary s = summarizeRender(input, output, 48000, repairs);
  EXPECT_EQ(s.notesIn, 3u);
  EXPECT_EQ(s.notesOut, 4u);
  EXPECT_EQ(s.compared, 3u);
  EXPECT_DOUBLE_EQ(s.shiftMeanMs, 10.0);
  EXPECT_DOUBLE_EQ(s.shiftMinMs, 0.0);
  EXPECT_DOUBLE_EQ(s.shiftMaxMs, 20.0);
  EXPECT_DOUBLE_EQ(s.velocityMean, 0.0);
  EXPECT_EQ(s.velocityMin, -10);
  EXPECT_EQ(s.velocityMax, 10);
  EXPECT_EQ(
      formatRenderSummary(s),
      "notes in: 3, notes out: 4, compared: 3 (note-ons paired per pitch in order of arrival: the plug-in "
      "sent "
      "every note on channel 1)\n"
      "timing shift: mean 10.00 ms, min 0.00 ms, max 20.00 ms\n"
      "velocity change: mean 0.00, min -10, max 10 (steps of 1/127)\n"
      "repaired: 2 note-offs before their note-on, 1 overlap of one pitch, 0 notes left sounding at the end, "
      "0 note-offs without a note, 0 zero-length notes\n");
}

// Guards against pairing across channels: one pitch on two channels, the loud note delayed past the
// soft one, read as velocity changes of -126 and +126 where the plug-in changed no velocity.
TEST(RenderSummary, PairsEachNoteWithItselfPerChannelAndPitch) {
  const std::vector<SampledMidiEvent> input = {{0, 0x90, 60, 127}, {10, 0x91, 60, 1}};
  const std::vector<SampledMidiEvent> output = {{10, 0x91, 60, 1}, {2000, 0x90, 60, 127}};
  const RenderSummary s = summarizeRender(input, output, 1000, {});
  EXPECT_FALSE(s.pairedByPitch);
  EXPECT_EQ(s.compared, 2u);
  EXPECT_EQ(s.velocityMin, 0);
  EXPECT_EQ(s.velocityMax, 0);
  EXPECT_DOUBLE_EQ(s.shiftMinMs, 0.0);
  EXPECT_DOUBLE_EQ(s.shiftMaxMs, 2000.0);
  // The same notes from a plug-in that merges channels into channel 0 pair per pitch in arrival order.
  const std::vector<SampledMidiEvent> merged = {{10, 0x90, 60, 1}, {2000, 0x90, 60, 127}};
  const RenderSummary m = summarizeRender(input, merged, 1000, {});
  EXPECT_TRUE(m.pairedByPitch);
  EXPECT_EQ(m.compared, 2u);
}

// Guards the plug-in fault counts: notes left sounding and note-offs with nothing sounding, per key in
// order of arrival, with overlapping notes of one key counted, not mistaken for faults.
TEST(NoteFaults, CountsWhatIsLeftSoundingAndStrayNoteOffsPerKey) {
  struct Case {
    const char* name;
    std::vector<SampledMidiEvent> events;
    NoteFaults faults;
  };
  const Case cases[] = {
      {"whole notes", {{0, 0x90, 60, 100}, {5, 0x80, 60, 0}, {5, 0x90, 60, 100}, {9, 0x90, 60, 0}}, {0, 0}},
      {"overlap of one key",
       {{0, 0x90, 60, 1}, {1, 0x90, 60, 1}, {2, 0x80, 60, 0}, {3, 0x80, 60, 0}},
       {0, 0}},
      {"note-off moved before its note-on", {{5, 0x90, 60, 100}, {3, 0x80, 60, 0}}, {1, 1}},
      {"another channel's note-off", {{0, 0x90, 60, 100}, {4, 0x81, 60, 0}}, {1, 1}},
      {"same sample, off listed first", {{0, 0x80, 61, 0}, {0, 0x90, 61, 9}}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noteFaultsOf(c.events), c.faults);
  }
}

TEST(RenderSummary, SaysSoWhenNothingCanBeCompared) {
  const std::vector<SampledMidiEvent> input = {{0, 0x90, 60, 100}};
  const std::vector<SampledMidiEvent> output = {{0, 0x90, 61, 100}, {10, 0x90, 62, 0}};
  const RenderSummary s = summarizeRender(input, output, 48000, {.notesClosedAtEnd = 1, .strayNoteOffs = 1});
  EXPECT_EQ(s.compared, 0u);
  EXPECT_EQ(
      formatRenderSummary(s),
      "notes in: 1, notes out: 1, compared: 0 (note-ons paired per channel and pitch in order of arrival)\n"
      "timing shift and velocity change: no note-ons to compare\n"
      "repaired: 0 note-offs before their note-on, 0 overlaps of one pitch, 1 note left sounding at the end, "
      "1 note-off without a note, 0 zero-length notes\n");
}

TEST(RenderSummary, NegativeShiftsAndFractionsPrintWithoutLocale) {
  const std::vector<SampledMidiEvent> input = {{1000, 0x90, 60, 64}, {2000, 0x90, 61, 64}};
  const std::vector<SampledMidiEvent> output = {{999, 0x90, 60, 63}, {2000, 0x90, 61, 65}};
  // A comma-decimal locale, where one is installed, must not change the text.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      break;
    }
  }
  const std::string text = formatRenderSummary(summarizeRender(input, output, 48000, {}));
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(text.find("timing shift: mean -0.01 ms, min -0.02 ms, max 0.00 ms\n"), std::string::npos) << text;
  EXPECT_NE(text.find("velocity change: mean 0.00, min -1, max 1"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn
