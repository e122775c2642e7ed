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
      "notes in: 3, notes out: 4, compared: 3 (note-ons paired per pitch in order)\n"
      "timing shift: mean 10.00 ms, min 0.00 ms, max 20.00 ms\n"
      "velocity change: mean 0.00, min -10, max 10 (steps of 1/127)\n"
      "repaired: 2 note-offs before their note-on, 1 overlap of one pitch, 0 notes left sounding at the end, "
      "0 note-offs without a note, 0 zero-length notes\n");
}

TEST(RenderSummary, SaysSoWhenNothingCanBeCompared) {
  const std::vector<SampledMidiEvent> input = {{0, 0x90, 60, 100}};
  const std::vector<SampledMidiEvent> output = {{0, 0x90, 61, 100}, {10, 0x90, 62, 0}};
  const RenderSummary s = summarizeRender(input, output, 48000, {.notesClosedAtEnd = 1, .strayNoteOffs = 1});
  EXPECT_EQ(s.compared, 0u);
  EXPECT_EQ(
      formatRenderSummary(s),
      "notes in: 1, notes out: 1, compared: 0 (note-ons paired per pitch in order)\n"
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
