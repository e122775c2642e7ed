// Guards the host's translations: --set names to parameters, command lines, output events to MIDI.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/host_arguments.h"
#include "tools/host/parameter_names.h"
#include "tools/host/plugin_render.h"
#include "vst3/pluginterfaces/vst_midi_controllers.h"

namespace quarn {
namespace {

using Steinberg::Vst::Event;

// Matches are tried from strict to loose: a numeric id, then the exact title, then the folded
// name. Folding drops case and spaces and looks only at what follows the last dot, so
// "tavisk.velocityRand" becomes "velocityRand" and meets "Velocity Rand". The parameter titled
// "11" is here to show that the id 11 of "Timing" is taken before it.
TEST(ParameterNames, IdsTitlesAndFoldedNamesFindOneParameterOrSayWhyNot) {
  // Ids deliberately differ from positions; "Mix" and "M I X" fold alike.
  const std::vector<NamedParameter> parameters = {
      {10, "On"}, {11, "Timing"}, {12, "Velocity Rand"}, {13, "Seed"}, {14, "Mix"}, {15, "M I X"}, {16, "11"},
  };
  struct Case {
    std::string name;
    // The position in `parameters`, not the id: "12" gives 2 because id 12 stands third. No value
    // means the lookup must fail with `error`.
    std::optional<std::size_t> index;
    std::string error;
  };
  // The failing rows mark the limits of the folded match. "mix" fits two titles and must name both
  // instead of picking one, "tavisk.velocity" shows that the beginning of a title is not enough,
  // and "tavisk." leaves nothing after its dot to look for.
  const Case cases[] = {
      {"12", 2, ""},
      {"11", 1, ""},  // an id comes before a title
      {"Velocity Rand", 2, ""},
      {"tavisk.velocityRand", 2, ""},
      {"velocity rand", 2, ""},
      {"tavisk.on", 0, ""},
      {"a.b.SEED", 3, ""},
      {"Mix", 4, ""},  // the exact title wins over the folded one
      {"mix", std::nullopt, "\"mix\" names several parameters: \"Mix\" (id 14), \"M I X\" (id 15)"},
      {"99", std::nullopt, "no parameter has the id, title or name \"99\""},
      {"tavisk.", std::nullopt, "no parameter has the id, title or name \"tavisk.\""},
      {"tavisk.velocity", std::nullopt, "no parameter has the id, title or name \"tavisk.velocity\""},
      {"", std::nullopt, "an empty parameter name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh string for each row, so a row that finds its parameter also checks that no message
    // was written.
    std::string error;
    EXPECT_EQ(findParameterByName(parameters, c.name, error), c.index);
    EXPECT_EQ(error, c.error);
  }
}

// One `command` and one `error` serve all the calls below. Each successful parse therefore also
// shows that it replaces what the parse before it left behind, such as settings, rate and block
// size.
TEST(HostArguments, ParsesEachCommandsOptionsAndRefusesWhatCannotRun) {
  HostCommand command;
  std::string error;
  // Mixes both spellings of an option, "--rate=44100" and "--block" followed by "64". In
  // "--set=0=0.5" the first equals sign ends the option and the next one ends the name, which
  // leaves the name "0" and the value 0.5.
  const std::vector<std::string_view> full = {"render",         "B.vst3",      "in.mid",  "out.mid",
                                              "--rate=44100",   "--block",     "64",      "--set",
                                              "tavisk.seed=42", "--set=0=0.5", "--state", "s.bin"};
  ASSERT_TRUE(parseHostArguments(full, command, error)) << error;
  ASSERT_EQ(command.kind, HostCommand::Kind::render);
  // Refers into `command`, so it has to be read before the next parse writes there.
  const RenderRequest& r = command.render;
  EXPECT_EQ(r.bundlePath, "B.vst3");
  EXPECT_EQ(r.inputPath, "in.mid");
  EXPECT_EQ(r.outputPath, "out.mid");
  EXPECT_EQ(r.sampleRate, 44100u);
  EXPECT_EQ(r.blockSize, 64);
  ASSERT_EQ(r.settings.size(), 2u);
  EXPECT_EQ(r.settings[0].name, "tavisk.seed");
  EXPECT_EQ(r.settings[0].plainValue, 42.0);
  EXPECT_EQ(r.settings[1].name, "0");
  EXPECT_EQ(r.settings[1].plainValue, 0.5);
  EXPECT_EQ(r.statePath, "s.bin");

  EXPECT_EQ(r.className, std::nullopt);
  EXPECT_FALSE(r.dropUnmapped);

  // Gives neither rate nor block size, so the defaults of 48000 and 512 must come back in place of
  // the 44100 and 64 from the first parse.
  ASSERT_TRUE(parseHostArguments(
      std::vector<std::string_view>{"render", "B", "i", "o", "--class", "Echo Two", "--drop-unmapped"},
      command, error));
  EXPECT_EQ(command.render.sampleRate, 48000u);
  EXPECT_EQ(command.render.blockSize, 512);
  EXPECT_EQ(command.render.className, "Echo Two");
  EXPECT_TRUE(command.render.dropUnmapped);

  // Options may stand in any order after the bundle, and the settings must hold just this
  // command's one entry, not the two of the first render.
  ASSERT_TRUE(parseHostArguments(
      std::vector<std::string_view>{"state", "B", "--set", "a=1", "--state", "in", "-o", "out", "--class=C"},
      command, error))
      << error;
  ASSERT_EQ(command.kind, HostCommand::Kind::state);
  EXPECT_EQ(command.state.bundlePath, "B");
  ASSERT_EQ(command.state.settings.size(), 1u);
  EXPECT_EQ(command.state.statePath, "in");
  EXPECT_EQ(command.state.outputPath, "out");
  EXPECT_EQ(command.state.className, "C");
  ASSERT_TRUE(parseHostArguments(std::vector<std::string_view>{"state", "B"}, command, error));
  EXPECT_EQ(command.state.outputPath, std::nullopt);  // standard output

  // For info the class name sits on the command itself, while render and state carry it in their
  // own requests.
  ASSERT_TRUE(parseHostArguments(std::vector<std::string_view>{"info", "B", "--class", "C"}, command, error));
  EXPECT_EQ(command.kind, HostCommand::Kind::info);
  EXPECT_EQ(command.className, "C");

  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // Each row breaks one rule. Options are checked per command, so --rate is unknown to state and
  // -o to render. "-5" after --block is taken as its value and refused as a number, not read as
  // another option, and "nan" is refused although common number parsers accept it.
  const Case refused[] = {
      {{}, "no command given (try --help)"},
      {{"play", "B"}, "unknown command \"play\" (commands: info, render, state, editor; try --help)"},
      {{"info"}, "info takes one BUNDLE, got 0 arguments"},
      {{"info", "B", "--set", "a=1"}, "info: unknown option --set"},
      {{"info", "B", "--class"}, "--class needs a class name (tavisk-host info lists them)"},
      {{"state", "B", "o"}, "state takes one BUNDLE, got 2 arguments"},
      {{"state", "B", "--rate", "44100"}, "state: unknown option --rate"},
      {{"state", "B", "-o", "a", "-o", "b"}, "-o is given more than once"},
      {{"render", "B", "i", "o", "-o", "x"}, "render: unknown option -o"},
      {{"render", "B", "i", "o", "--class", "a", "--class", "b"}, "--class is given more than once"},
      {{"render", "B", "i"}, "render takes BUNDLE IN.mid OUT.mid, got 2 arguments"},
      {{"render", "B", "i", "o", "--rate", "0"},
       "--rate 0: the sample rate must be a whole number of Hz above 0"},
      {{"render", "B", "i", "o", "--rate", "44.1"},
       "--rate 44.1: the sample rate must be a whole number of Hz above 0"},
      {{"render", "B", "i", "o", "--block", "-5"},
       "--block -5: the block size must be a whole number of samples above 0"},
      {{"render", "B", "i", "o", "--block"}, "--block needs a block size in samples"},
      {{"render", "B", "i", "o", "--set", "seed"}, "--set seed: expected PATH=VALUE"},
      {{"render", "B", "i", "o", "--set", "seed=high"},
       "--set seed=high: the value must be a plain number such as 0.6 or 42"},
      {{"render", "B", "i", "o", "--set", "seed=nan"},
       "--set seed=nan: the value must be a plain number such as 0.6 or 42"},
      {{"render", "B", "i", "o", "--state", "a", "--state", "b"}, "--state is given more than once"},
      {{"render", "B", "i", "o", "--seed", "7"}, "render: unknown option --seed"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(parseHostArguments(c.args, command, error));
    // Compared in full. The messages all differ, so one left in `error` by an earlier row cannot
    // pass for this row's.
    EXPECT_EQ(error, c.error);
  }
}

// The braces fill the SDK struct in its declared order: channel, pitch, tuning, velocity, length,
// note id. An id of -1 means that the host gets none. The sample offset stays 0 until the test
// sets it.
Event noteOn(Steinberg::int16 channel, Steinberg::int16 pitch, float velocity) {
  Event e{};
  e.type = Event::kNoteOnEvent;
  e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
  return e;
}

// The order differs from a note-on: here velocity comes straight after pitch, and tuning is last.
Event noteOff(Steinberg::int16 channel, Steinberg::int16 pitch, float velocity) {
  Event e{};
  e.type = Event::kNoteOffEvent;
  e.noteOff = {channel, pitch, velocity, -1, 0.0f};
  return e;
}

// Both values are signed bytes, so an event can carry a negative one, which MIDI cannot express;
// one row below sends -4.
Event legacy(Steinberg::uint8 control, Steinberg::int8 channel, Steinberg::int8 value,
             Steinberg::int8 value2) {
  Event e{};
  e.type = Event::kLegacyMIDICCOutEvent;
  e.midiCCOut = {control, channel, value, value2};
  return e;
}

// Each event is placed at block start plus offset, and its channel goes into the low four bits of
// the status: channel 3 at offset 5 gives sample 1005 and status 0x93.
TEST(OutputEvents, BecomeMidiMessagesInsideTheirBlock) {
  struct Case {
    const char* what;
    Event event;
    Steinberg::int32 offset;
    std::optional<SampledMidiEvent> midi;  // at block start 1000, block size 64
  };
  // A velocity of 0.001 scales to about 0.13 of 127 and would round to 0, which MIDI reads as a
  // note-off, so it is raised to 1. Offsets are held inside the block: 64 becomes 63 and -3
  // becomes 0. A pitch or channel outside MIDI's range has no message at all, because clamping it
  // would sound a different note.
  const Case cases[] = {
      {"note-on", noteOn(3, 60, 100 / 127.0f), 5, SampledMidiEvent{1005, 0x93, 60, 100}},
      {"a tiny velocity stays a note-on", noteOn(0, 60, 0.001f), 0, SampledMidiEvent{1000, 0x90, 60, 1}},
      {"velocity 0 ends the note", noteOn(0, 60, 0.0f), 0, SampledMidiEvent{1000, 0x80, 60, 0}},
      {"velocity above 1 is clamped", noteOn(0, 60, 3.0f), 0, SampledMidiEvent{1000, 0x90, 60, 127}},
      {"note-off", noteOff(15, 127, 64 / 127.0f), 63, SampledMidiEvent{1063, 0x8F, 127, 64}},
      {"an offset past the block", noteOff(0, 1, 0.0f), 64, SampledMidiEvent{1063, 0x80, 1, 0}},
      {"a negative offset", noteOff(0, 1, 0.0f), -3, SampledMidiEvent{1000, 0x80, 1, 0}},
      {"pitch above 127", noteOn(0, 128, 0.5f), 0, std::nullopt},
      {"channel 16", noteOff(16, 60, 0.5f), 0, std::nullopt},
      {"controller", legacy(64, 2, 127, 0), 1, SampledMidiEvent{1001, 0xB2, 64, 127}},
      {"negative controller value", legacy(7, 0, -4, 0), 0, SampledMidiEvent{1000, 0xB0, 7, 0}},
      {"channel pressure", legacy(Steinberg::Vst::kAfterTouch, 1, 90, 0), 0,
       SampledMidiEvent{1000, 0xD1, 90, 0}},
      {"pitch bend", legacy(Steinberg::Vst::kPitchBend, 0, 0, 64), 0, SampledMidiEvent{1000, 0xE0, 0, 64}},
      {"program change", legacy(Steinberg::Vst::kCtrlProgramChange, 9, 5, 0), 0,
       SampledMidiEvent{1000, 0xC9, 5, 0}},
      {"quarter frame", legacy(Steinberg::Vst::kCtrlQuarterFrame, 0, 1, 0), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so the offset is set on a copy.
    Event event = c.event;
    event.sampleOffset = c.offset;
    EXPECT_EQ(midiOfOutputEvent(event, 1000, 64), c.midi);
  }
}

}  // namespace
}  // namespace quarn
