// Guards the note-pairing repair pass: no stuck and no lost note in a written file, whatever order a plug-in
// put note-ons and note-offs in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/seeded_random.h"
#include "tools/host/note_repair.h"

namespace quarn {
namespace {

// Runs broken note sequences through repairNotePairs and compares the result as short text, as
// events, or by replaying it. These small builders put events on track 1, with pitch 60 and
// channel 0 unless told otherwise, and show turns a repaired list into the notation of the table.
// The table pins down each kind of repair and its count, two tests cover channel, track and
// original lengths, and the last one checks the general rule on random input.
MidiEvent on(std::uint64_t tick, std::uint8_t pitch = 60, std::uint8_t channel = 0) {
  return {tick, 1, static_cast<std::uint8_t>(0x90 | channel), pitch, 100};
}
MidiEvent off(std::uint64_t tick, std::uint8_t pitch = 60, std::uint8_t channel = 0) {
  return {tick, 1, static_cast<std::uint8_t>(0x80 | channel), pitch, 64};
}
// By MIDI convention a note-on of velocity 0 ends a note, so the repair must treat it as a
// note-off.
MidiEvent onZero(std::uint64_t tick) {
  return {tick, 1, 0x90, 60, 0};
}
MidiEvent control(std::uint64_t tick) {
  return {tick, 1, 0xB0, 7, 90};
}

// "+tick:pitch" for a note-on, "-tick:pitch" for a note-off, "/channel" when
// not 0, "ctick" for anything else.
std::string show(const std::vector<MidiEvent>& events) {
  std::string text;
  for (const MidiEvent& e : events) {
    if (!text.empty()) {
      text += ' ';
    }
    if (!isNoteOn(e) && !isNoteOff(e)) {
      text += "c" + std::to_string(e.tick);
      continue;
    }
    text += (isNoteOn(e) ? "+" : "-") + std::to_string(e.tick) + ":" + std::to_string(e.data1);
    if (channelOf(e) != 0) {
      text += "/" + std::to_string(channelOf(e));
    }
  }
  return text;
}

TEST(NoteRepair, MendsEachKindOfBrokenPairing) {
  // A note-off that came too early is moved behind its note-on by the original length, 30 + 25 =
  // 55, or by one tick if that is unknown. A note still sounding at the next note-on of its key is
  // cut there: 20 + 40 = 60 lies past 45, so it ends at 45. Each note keeps its own note-off in
  // order, which is why the overlapping pair with note-offs at 100 and 150 ends at 150, and 100 is
  // used up without counting as stray.
  struct Case {
    const char* name;
    std::vector<MidiEvent> events;
    std::uint64_t endTick;
    std::vector<std::uint64_t> originalLengths60;  // empty: no originals given
    const char* expected;
    NoteRepairCounts counts;
  } cases[] = {
      {"clean notes pass through",
       {on(0), off(100), on(100), off(200)},
       200,
       {},
       "+0:60 -100:60 +100:60 -200:60",
       {}},
      {"note-off before its note-on keeps the original length",
       {off(10), on(30)},
       100,
       {25},
       "+30:60 -55:60",
       {.earlyNoteOffs = 1}},
      {"note-off before its note-on of unknown length",
       {off(10), on(30)},
       100,
       {},
       "+30:60 -31:60",
       {.earlyNoteOffs = 1}},
      {"note-on order restored before sorting",
       {on(30), off(10)},
       100,
       {},
       "+30:60 -31:60",
       {.earlyNoteOffs = 1}},
      {"note-on moved past the next note-on",
       {off(10), on(20), on(45), off(300)},
       300,
       {40, 280},
       "+20:60 -45:60 +45:60 -300:60",
       {.earlyNoteOffs = 1, .overlappingNotes = 1}},
      {"overlapping notes of one pitch",
       {on(0), on(50), off(100), off(150)},
       150,
       {},
       "+0:60 -50:60 +50:60 -150:60",
       {.overlappingNotes = 1}},
      {"two note-ons on one tick",
       {on(5), on(5), off(20), off(30)},
       30,
       {},
       "+5:60 -5:60 +5:60 -30:60",
       {.overlappingNotes = 1}},
      {"note ending on its note-on's tick lasts one tick",
       {on(10), off(10), control(10), control(11)},
       20,
       {},
       "+10:60 c10 -11:60 c11",
       {.zeroLengthNotes = 1}},
      {"note left sounding at the end", {on(0)}, 480, {}, "+0:60 -480:60", {.notesClosedAtEnd = 1}},
      {"note-on after the end closes a tick later",
       {on(500)},
       480,
       {},
       "+500:60 -501:60",
       {.notesClosedAtEnd = 1}},
      {"note-ons without note-offs",
       {on(0), on(10)},
       100,
       {},
       "+0:60 -10:60 +10:60 -100:60",
       {.overlappingNotes = 1, .notesClosedAtEnd = 1}},
      {"note-offs without a note are dropped",
       {on(0), off(5), off(8), off(9, 61)},
       10,
       {},
       "+0:60 -5:60",
       {.strayNoteOffs = 2}},
      {"keys are per channel",
       {on(0, 60, 0), on(10, 60, 1), off(20, 60, 0), off(30, 60, 1)},
       30,
       {},
       "+0:60 +10:60/1 -20:60 -30:60/1",
       {}},
      {"velocity 0 note-on ends a note",
       {on(0), onZero(40), on(40)},
       80,
       {},
       "+0:60 -40:60 +40:60 -80:60",
       {.notesClosedAtEnd = 1}},
      {"other events keep their place",
       {off(10), control(20), on(30), control(30)},
       100,
       {},
       "c20 +30:60 c30 -31:60",
       {.earlyNoteOffs = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MidiEvent> events = c.events;
    OriginalNoteLengths originals;
    originals.byPitch[60] = c.originalLengths60;
    const NoteRepairCounts counts =
        repairNotePairs(events, c.endTick, c.originalLengths60.empty() ? nullptr : &originals);
    EXPECT_EQ(show(events), c.expected);
    EXPECT_EQ(counts, c.counts);
  }
}

// The end tick is 0, yet the note starting at 30 still gets its note-off at 31. That note-off is
// new: it has velocity 0 and not the 70 of the early one it replaces.
TEST(NoteRepair, AddedNoteOffsTakeTheNotesChannelAndTrack) {
  std::vector<MidiEvent> events = {{10, 2, 0x83, 64, 70}, {30, 2, 0x93, 64, 99}};
  repairNotePairs(events, 0);
  EXPECT_EQ(events, (std::vector<MidiEvent>{{30, 2, 0x93, 64, 99}, {31, 2, 0x83, 64, 0}}));
}

// Note-ons pair with note-offs by channel and pitch, but the lengths are listed by pitch alone, in
// note-on order. Pitch 60 gives 50 on channel 0, 30 - 10 = 20 on channel 9, and 0 for the last
// note, which never ends.
TEST(NoteRepair, OriginalLengthsPairPerKeyAndListPerPitch) {
  const std::vector<MidiEvent> timeline = {on(0, 60, 0),   on(0, 62),      off(0, 62),   on(10, 60, 9),
                                           off(30, 60, 9), off(50, 60, 0), on(60, 60, 0)};
  const OriginalNoteLengths lengths = noteLengthsOf(timeline);
  EXPECT_EQ(lengths.byPitch[60], (std::vector<std::uint64_t>{50, 20, 0}));
  EXPECT_EQ(lengths.byPitch[62], (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(lengths.byPitch[61].empty());
}

// Any order of note events comes out with every key alternating note-on,
// note-off, in time order, with every note-on kept.
TEST(NoteRepair, AnyEventOrderLeavesNoStuckOrLostNote) {
  // The fixed seed makes a failing round repeatable.
  test::SeededRandom random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::vector<MidiEvent> events;
    const int count = 1 + static_cast<int>(random.below(40));
    std::size_t noteOns = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t tick = random.below(100);
      // Three pitches on two channels make only six keys, so overlaps and stray note-offs are
      // frequent among up to 40 events.
      const auto pitch = static_cast<std::uint8_t>(60 + random.below(3));
      const auto channel = static_cast<std::uint8_t>(random.below(2));
      switch (random.below(5)) {
        case 0:
        case 1:
          events.push_back(on(tick, pitch, channel));
          ++noteOns;
          break;
        case 4:
          events.push_back(control(tick));
          break;
        default:
          events.push_back(off(tick, pitch, channel));
      }
    }
    std::vector<MidiEvent> repaired = events;
    // Ticks go up to 99 but the end is 50, so notes that start after the end are covered too.
    const NoteRepairCounts counts = repairNotePairs(repaired, 50);
    // Shows the input of the failing round, not its repaired form.
    SCOPED_TRACE(show(events));
    std::array<int, kMidiChannels * kMidiPitches> sounding{};
    std::size_t repairedOns = 0;
    for (std::size_t i = 0; i < repaired.size(); ++i) {
      const MidiEvent& e = repaired[i];
      ASSERT_TRUE(i == 0 || repaired[i - 1].tick <= e.tick);
      // One slot per channel and pitch. It is a reference, so the assignments below update the
      // array.
      int& key = sounding[std::size_t{channelOf(e)} * kMidiPitches + e.data1];
      if (isNoteOn(e)) {
        ASSERT_EQ(key, 0) << "note-on while sounding at " << i;
        key = 1;
        ++repairedOns;
      } else if (isNoteOff(e)) {
        ASSERT_EQ(key, 1) << "note-off with nothing sounding at " << i;
        key = 0;
      }
    }
    // A slot still at 1 would be a stuck note.
    for (int key : sounding) {
      ASSERT_EQ(key, 0);
    }
    EXPECT_EQ(repairedOns, noteOns);
    // No note can be counted both as ended early and as closed at the end.
    EXPECT_LE(counts.earlyNoteOffs + counts.notesClosedAtEnd, noteOns);
  }
}

}  // namespace
}  // namespace quarn
