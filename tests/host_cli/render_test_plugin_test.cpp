// Guards rendering through the test plug-in: events round-trip on their ticks; failures write nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/host_cli/host_cli_support.h"
#include "tools/host/midi_file.h"

namespace quarn::hostcli {
namespace {

using ::testing::HasSubstr;

using Message = std::tuple<std::uint64_t, std::uint8_t, std::uint8_t, std::uint8_t>;

// Every channel message of `file` as (tick, status, data1, data2), notes moved by `shift`, sorted.
std::vector<Message> messagesOf(const MidiFile& file, int shift = 0) {
  std::vector<Message> out;
  for (const MidiEvent& e : file.events) {
    const bool note = isNoteOn(e) || isNoteOff(e);
    // Only notes are shifted, as `data1` of other messages is not a pitch. With a shift of 5,
    // pitch 60 is expected as 65 while controller 64 stays 64.
    out.emplace_back(e.tick, e.status, note ? static_cast<std::uint8_t>(e.data1 + shift) : e.data1, e.data2);
  }
  // Events of one tick may stand in a different order after a render, so both sides are sorted
  // before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// The test plug-in's state is one normalized value stored as the plain bytes of a double, in the
// byte order of the machine that runs the test.
std::vector<std::uint8_t> stateOf(double normalized) {
  std::vector<std::uint8_t> bytes(sizeof normalized);
  std::memcpy(bytes.data(), &normalized, sizeof normalized);
  return bytes;
}

using RenderTestPlugin = HostCliTest;

// Every row arrives at Transpose 5 by another way of naming the parameter, another rate or another
// block size, and all of them must produce the same file.
TEST_F(RenderTestPlugin, TransposesEveryNoteAndKeepsItsTickAtAnyRateAndBlockSize) {
  const std::string input = examplePath("chord_progression.mid");
  const MidiFile in = loadMidi(input);
  struct Case {
    std::vector<std::string> options;
  };
  // The names cover the title, the id 0 and a folded path. A block of one sample puts each event
  // at offset 0 of its own block, while 4096 puts many events into one block.
  const Case cases[] = {
      {{"--set", "Transpose=5"}},
      {{"--rate", "44100", "--block", "100", "--set", "0=5"}},
      {{"--rate=96000", "--block=4096", "--set", "echo.TRANSPOSE=5"}},
      {{"--block", "1", "--set", "Transpose=-12", "--set", "transpose=5"}},  // the later --set wins
  };
  // Keeps the bytes of the first row. The other rows are compared with it, so neither rate nor
  // block size may leave a trace in the file.
  std::vector<std::uint8_t> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"render", testPluginBundle(), input, "out.mid"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("settings: Transpose 5 st\n"));
    EXPECT_THAT(run.out, HasSubstr("notes in: 34, notes out: 34,"));
    EXPECT_THAT(run.out, HasSubstr("passed around the plug-in: 8 other channel messages\n"));

    const MidiFile out = loadMidi(dir / "out.mid");
    EXPECT_EQ(out.format, 1);
    EXPECT_EQ(out.ticksPerQuarter, in.ticksPerQuarter);
    EXPECT_EQ(out.tempoMap, in.tempoMap);
    EXPECT_EQ(out.timeSignatures, in.timeSignatures);
    // The output has two tracks: the first keeps the input's name and the second is named after
    // the plug-in's class.
    EXPECT_EQ(out.trackNames, (std::vector<std::string>{in.trackNames[0], "Layer Echo"}));
    EXPECT_EQ(messagesOf(out), messagesOf(in, 5));
    const std::vector<std::uint8_t> bytes = fileBytes(dir / "out.mid");
    if (first.empty()) {
      first = bytes;
    }
    EXPECT_EQ(bytes, first);
  }
  // All rows wrote to the same name, so anything else in the folder would be a leftover of a
  // render.
  EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"out.mid"}));
}

// The rows without options set the baseline at shift 0, so the +5 of the third row can only come
// from the state file.
TEST_F(RenderTestPlugin, StateReachesTheProcessorAndASetOverridesIt) {
  const std::string input = examplePath("drum_groove.mid");
  const MidiFile in = loadMidi(input);
  writeBytes(dir / "up5.state", stateOf(17.0 / 24));  // step 17 of 24: +5 semitones
  struct Case {
    std::vector<std::string> options;
    int shift;
  };
  // In the last row the state asks for +5 and --set for -3. The result must be -3 and not +2: the
  // setting is applied after the state and replaces its value.
  const Case cases[] = {
      {{}, 0},
      {{"--rate", "44100", "--block", "100"}, 0},
      {{"--state", "up5.state"}, 5},
      {{"--state=up5.state", "--set", "Transpose=-3"}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::vector<std::string> args = {"render", testPluginBundle(), input, "out.mid"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(messagesOf(loadMidi(dir / "out.mid")), messagesOf(in, c.shift));
    if (c.shift == 0) {
      // Measured in samples: every note came back at its own sample.
      EXPECT_THAT(run.out, HasSubstr("\ntiming shift: mean 0.00 ms, min 0.00 ms, max 0.00 ms\n"
                                     "velocity change: mean 0.00, min 0, max 0 (steps of 1/127)\n"));
    }
  }
}

// An output file already exists here, so "writes nothing" also means that a failed render leaves
// the earlier result untouched.
TEST_F(RenderTestPlugin, AFailedRenderSaysWhyInOneLineAndWritesNothing) {
  const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
  writeBytes(dir / "out.mid", previous);
  // Holds only the four letters that open a MIDI file, enough to be recognized but cut off inside
  // the header.
  writeBytes(dir / "bad.mid", {'M', 'T', 'h', 'd'});
  // Three bytes are fewer than the double that the test plug-in reads as its state.
  writeBytes(dir / "short.state", {1, 2, 3});
  std::filesystem::copy_file(examplePath("drum_groove.mid"), dir / "in.mid");
  // Taken once all the input files are in place, so that later only files made by a render can
  // change it.
  const std::vector<std::string> before = folderListing(dir.path());
  const std::string plugin = testPluginBundle();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // the start of the last line on standard error
  };
  // Failures that need the files or the plug-in end with status 1, and a wrong command line with
  // status 2. The two devices are refused for what they are, before any data moves: reading
  // /dev/zero would never come to an end.
  const Case cases[] = {
      {{"render", "Missing.vst3", "in.mid", "out.mid"}, 1, "tavisk-host: no such bundle: Missing.vst3"},
      {{"render", plugin, "missing.mid", "out.mid"},
       1,
       "tavisk-host: cannot read missing.mid: No such file or directory"},
      {{"render", plugin, "bad.mid", "out.mid"},
       1,
       "tavisk-host: bad.mid is not a usable MIDI file: truncated MThd header at byte offset 0"},
      {{"render", plugin, "in.mid", "out.mid", "--set", "Detune=3"},
       1,
       "tavisk-host: --set Detune=3: no parameter has the id, title or name \"Detune\""},
      {{"render", plugin, "in.mid", "out.mid", "--set", "Transpose=13"},
       1,
       "tavisk-host: --set Transpose=13: \"Transpose\" takes -12 to 12"},
      {{"render", plugin, "in.mid", "out.mid", "--state", "short.state"},
       1,
       "tavisk-host: the plug-in refused the state in short.state"},
      {{"render", plugin, "in.mid", "out.mid", "--state", "none.state"},
       1,
       "tavisk-host: cannot read none.state: No such file or directory"},
      {{"render", plugin, "/dev/zero", "out.mid"},
       1,
       "tavisk-host: cannot read /dev/zero: not a regular file"},
      {{"render", plugin, "in.mid", "/dev/full"},
       1,
       "tavisk-host: cannot write /dev/full: not a regular file"},
      {{"render", plugin, "in.mid", "no/out.mid"},
       1,
       "tavisk-host: cannot write no/out.mid: No such file or directory"},
      {{"render", plugin, "in.mid", "out.mid", "--set", "Transpose=up"},
       2,
       "tavisk-host: --set Transpose=up: the value must be a plain number"},
      {{"render", plugin, "in.mid"}, 2, "tavisk-host: render takes BUNDLE IN.mid OUT.mid, got 2 arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const HostRun run = runHost(c.args, dir.path());
    expectOneLineRefusal(run, c.exitCode, c.message);
    // Checked after every row, so the first command to touch the old file or leave a new one is
    // the one reported.
    EXPECT_EQ(fileBytes(dir / "out.mid"), previous);
    EXPECT_EQ(folderListing(dir.path()), before);
  }
}

// At 120 bpm and 480 ticks a quarter, one tick is 50 samples at 48 kHz: blocks of 512 samples hold
// about 10 ticks.
MidiFile songOf(std::vector<MidiEvent> events) {
  // Sets no tempo, so the MIDI default of 120 bpm applies. The end at tick 4000 lies beyond the
  // last event of the songs built here.
  MidiFile file;
  file.format = 0;
  file.trackNames = {"song"};
  file.events = std::move(events);
  file.endTick = 4000;
  return file;
}

// Guards the MIDI mapping: a mapped controller (the test plug-in maps CC 1 on every channel to
// Transpose) becomes a parameter change at its place and leaves the file; unmapped ones pass around
// the plug-in, or are dropped as real hosts drop them with --drop-unmapped.
TEST_F(RenderTestPlugin, MappedControllersBecomeParameterChangesAndTheRestPassOrDrop) {
  // Every note is played at pitch 60, so the pitch that comes out shows the transposition in
  // force: 72, then 48, then 60. CC value 64 is 64/127 of 24 steps, about 12.1, which rounds to
  // step 12 and no shift. The first controller shares tick 0 with the first note and must take
  // effect before it. The changes fall between notes, so each note-off is shifted like its
  // note-on.
  const MidiFile song = songOf({
      {0, 0, 0xB0, 1, 127},  // +12
      {0, 0, 0x90, 60, 100},
      {100, 0, 0x80, 60, 0},
      {480, 0, 0xB0, 1, 0},     // -12
      {960, 0, 0xB0, 64, 127},  // sustain: not mapped
      {960, 0, 0x90, 60, 90},
      {1060, 0, 0x80, 60, 0},
      {1440, 0, 0xB3, 1, 64},  // 0, on channel 4
      {1440, 0, 0xE0, 0, 80},  // pitch bend: not mapped
      {1920, 0, 0x93, 60, 80},
      {2020, 0, 0x83, 60, 0},
  });
  std::string error;
  ASSERT_TRUE(saveMidiFile((dir / "in.mid").string(), song, error)) << error;
  using Note = std::tuple<std::uint64_t, std::uint8_t, std::uint8_t>;
  // Leaves out the velocity, as this test is about ticks, channels and pitches only.
  const std::vector<Note> notes = {{0, 0x90, 72},    {100, 0x80, 72},  {960, 0x90, 48},
                                   {1060, 0x80, 48}, {1920, 0x93, 60}, {2020, 0x83, 60}};
  struct Case {
    std::vector<std::string> options;
    std::vector<Message> others;
    std::string mapping;
  };
  // Of the five controller messages the three CC 1 become parameter changes and must not appear in
  // either row's output. Sustain and pitch bend are the other two, and only they depend on
  // --drop-unmapped.
  const Case cases[] = {
      {{},
       {{960, 0xB0, 64, 127}, {1440, 0xE0, 0, 80}},
       "MIDI mapping: 3 of 5 controller messages became parameter changes; the unmapped ones passed around "
       "the "
       "plug-in\npassed around the plug-in: 2 other channel messages\n"},
      {{"--drop-unmapped"},
       {},
       "MIDI mapping: 3 of 5 controller messages became parameter changes; the unmapped ones were dropped "
       "(--drop-unmapped)\nfrom the plug-in: 0 messages other than notes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"render", testPluginBundle(), "in.mid", "out.mid"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr(c.mapping));
    std::vector<Note> outNotes;
    std::vector<Message> others;
    // The loop refers to a member of the temporary file, which keeps the whole file alive until
    // the loop ends.
    for (const MidiEvent& e : loadMidi(dir / "out.mid").events) {
      if (isNoteOn(e) || isNoteOff(e)) {
        outNotes.emplace_back(e.tick, e.status, e.data1);
      } else {
        others.emplace_back(e.tick, e.status, e.data1, e.data2);
      }
    }
    EXPECT_EQ(outNotes, notes);
    EXPECT_EQ(others, c.others);
  }
}

// Guards against the repair pass hiding the plug-in's faults: a transpose moved while a note sounds
// leaves the note-on's pitch sounding and ends another; the input's own stuck note and stray
// note-off pass through a faithful plug-in without a word.
TEST_F(RenderTestPlugin, SaysSoWhenThePluginsOwnOutputLeavesNotesSoundingOrEndsNoNote) {
  std::string error;
  // The note-on leaves as pitch 60. CC 1 then moves Transpose to +12, so the note-off leaves as
  // 72: pitch 60 is never ended, and 72 is ended without having sounded.
  ASSERT_TRUE(saveMidiFile((dir / "moved.mid").string(),
                           songOf({{0, 0, 0x90, 60, 100}, {240, 0, 0xB0, 1, 127}, {480, 0, 0x80, 60, 0}}),
                           error))
      << error;
  // The same two faults, but already in the input: the note-off for pitch 50 has no note, and
  // pitch 60 is never released. Pitch 62 is a complete note beside them.
  ASSERT_TRUE(saveMidiFile(
      (dir / "own.mid").string(),
      songOf({{0, 0, 0x80, 50, 0}, {0, 0, 0x90, 60, 100}, {480, 0, 0x90, 62, 100}, {960, 0, 0x80, 62, 0}}),
      error))
      << error;
  const HostRun moved = runHost({"render", testPluginBundle(), "moved.mid", "out.mid"}, dir.path());
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  // The render still succeeds with status 0, since the output was mended. The warning is what
  // tells the user that the plug-in caused the damage.
  EXPECT_EQ(
      moved.err,
      "tavisk-host: warning: the plug-in's output left 1 note sounding at the end and sent 1 note-off for "
      "a note that was not sounding; the repair pass mended out.mid (see \"repaired:\")\n");
  EXPECT_THAT(moved.out, HasSubstr("1 note left sounding at the end, 1 note-off without a note"));

  const HostRun own = runHost({"render", testPluginBundle(), "own.mid", "out.mid"}, dir.path());
  ASSERT_EQ(own.exitCode, 0) << own.err;
  // The repair counts are the same as in the first run, yet there is no warning, because the
  // plug-in only passed on what it was given.
  EXPECT_EQ(own.err, "");
  EXPECT_THAT(own.out, HasSubstr("1 note left sounding at the end, 1 note-off without a note"));
}

}  // namespace
}  // namespace quarn::hostcli
