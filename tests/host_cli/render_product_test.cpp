// Guards rendering through the product: repeatable, seed-dependent, within its bounds, notes whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tests/host_cli/host_cli_support.h"
#include "tools/host/hosted_plugin.h"
#include "tools/host/tempo_map.h"
#include "vst3/hosting/memory_stream.h"

namespace quarn::hostcli {
namespace {

using ::testing::HasSubstr;

// Both amounts are turned up to 1 because their defaults are 0, and at Timing 0 the notes stay
// where they were played, which would leave the seed nothing to move.
const std::vector<std::string> kAudible = {"--set", "tavisk.timing=1", "--set", "tavisk.velocityRand=1"};

// The host runs in the test's own folder, so a plain name such as "a.mid" given as `output` is
// found again as dir / "a.mid".
class RenderProduct : public HostCliTest {
 protected:
  // Renders `example` into `output` with `options`; the run's standard output.
  std::string render(const std::string& example, const std::string& output,
                     const std::vector<std::string>& options) {
    std::vector<std::string> args = {"render", TAVISK_PRODUCT_BUNDLE, examplePath(example), output};
    args.insert(args.end(), options.begin(), options.end());
    const HostRun run = runHost(args, dir.path());
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The test goes on after a failed run.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  // Takes `options` by value and adds to that copy, so kAudible stays as it is for the next call.
  static std::vector<std::string> with(std::vector<std::string> options,
                                       const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }
};

// The number that follows the first `label` (after `skip`, when given) in `text`; NaN when none does.
double numberAfter(const std::string& text, const std::string& label, const std::string& skip = "") {
  // The summary has ", min " and ", max " on both the timing and the velocity line. Starting at
  // `skip` picks the line, so "velocity change: " leads to the velocity figures and not to the
  // timing ones above them.
  const std::size_t from = skip.empty() ? 0 : text.find(skip);
  const std::size_t at = text.find(label, from == std::string::npos ? 0 : from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << label << "\" in " << text;
    // NaN makes every comparison false, so the caller's bound check fails as well and no made-up
    // number can pass it.
    return std::nan("");
  }
  // strtod stops at the first character that is not part of a number, so "0.00 ms" reads as 0.
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Note-on ticks of a file in time order.
std::vector<std::uint64_t> noteOnTicks(const MidiFile& file) {
  std::vector<std::uint64_t> ticks;
  for (const MidiEvent& e : file.events) {
    if (isNoteOn(e)) {
      ticks.push_back(e.tick);
    }
  }
  return ticks;
}

// Three renders of each example: `a` and `b` share a seed but not a block size, and `c` differs
// from `a` in the seed alone.
TEST_F(RenderProduct, TheSameSeedRepeatsByteForByteAndAnotherSeedMovesTheNotes) {
  for (const std::string example : {"drum_groove.mid", "chord_progression.mid"}) {
    SCOPED_TRACE(example);
    render(example, "a.mid", with(kAudible, {"--set", "tavisk.seed=7"}));
    render(example, "b.mid", with(kAudible, {"--set", "tavisk.seed=7", "--block", "100"}));
    render(example, "c.mid", with(kAudible, {"--set", "tavisk.seed=8"}));
    const std::vector<std::uint8_t> a = fileBytes(dir / "a.mid");
    EXPECT_EQ(fileBytes(dir / "b.mid"), a);  // the block size does not matter either
    // Compares note-on ticks and not bytes, because a change of velocities alone would make the
    // files differ without a single note having moved.
    EXPECT_NE(noteOnTicks(loadMidi(dir / "c.mid")), noteOnTicks(loadMidi(dir / "a.mid")));
    // Without this, two equal files could also come from a render that moved nothing.
    EXPECT_NE(noteOnTicks(loadMidi(dir / "a.mid")), noteOnTicks(loadMidi(examplePath(example))));
  }
}

TEST_F(RenderProduct, SwitchedOffItPassesEveryNoteAsItCame) {
  const MidiFile in = loadMidi(examplePath("drum_groove.mid"));
  // Timing and velocity stay at full strength, so only the On switch can be the reason that
  // nothing changes.
  const std::string summary = render("drum_groove.mid", "off.mid",
                                     with(kAudible, {"--set", "tavisk.on=0", "--set", "tavisk.seed=7"}));
  EXPECT_THAT(summary, HasSubstr("\ntiming shift: mean 0.00 ms, min 0.00 ms, max 0.00 ms\n"
                                 "velocity change: mean 0.00, min 0, max 0 (steps of 1/127)\n"));
  // The product sends on MIDI channel 1 and note-offs without velocity: compare the rest.
  using Note = std::tuple<std::uint64_t, bool, std::uint8_t, std::uint8_t>;
  auto notesOf = [](const MidiFile& file) {
    std::vector<Note> notes;
    for (const MidiEvent& e : file.events) {
      if (isNoteOn(e) || isNoteOff(e)) {
        notes.emplace_back(e.tick, isNoteOn(e), e.data1, isNoteOn(e) ? e.data2 : 0);
      }
    }
    // Sorting makes the comparison independent of the order in which events of the same tick stand
    // in the two files.
    std::sort(notes.begin(), notes.end());
    return notes;
  };
  EXPECT_EQ(notesOf(loadMidi(dir / "off.mid")), notesOf(in));
}

// Checks the bounds twice: first in the figures the host prints, then by measuring the written
// file against the input, so an error in the host's own statistics cannot hide a note out of
// bounds.
TEST_F(RenderProduct, NotesComeNoEarlierAndAtMost50msLaterWithin32StepsAndWhole) {
  for (const std::string example : {"drum_groove.mid", "chord_progression.mid"}) {
    for (const std::string seed : {"0", "7", "65535"}) {
      SCOPED_TRACE(example + " seed " + seed);
      const std::string summary =
          render(example, "out.mid", with(kAudible, {"--set", "tavisk.seed=" + seed}));
      EXPECT_THAT(summary, HasSubstr("settings: Timing 1, Velocity Rand 1, Seed " + seed + "\n"));
      EXPECT_GE(numberAfter(summary, ", min ", "timing shift: "), 0.0);
      EXPECT_LE(numberAfter(summary, ", max ", "timing shift: "), 50.0);
      EXPECT_GE(numberAfter(summary, ", min ", "velocity change: "), -32.0);
      EXPECT_LE(numberAfter(summary, ", max ", "velocity change: "), 32.0);
      EXPECT_THAT(summary, HasSubstr("\nrepaired: "));

      const MidiFile in = loadMidi(examplePath(example));
      const MidiFile out = loadMidi(dir / "out.mid");
      // The ticks of both files are turned into seconds through the input's tempo map, so a shift
      // is measured in real time even across a tempo change.
      const TempoMap map = tempoMapOf(in);
      // Starts at the default tempo, which holds until a file sets one. Faster tempos leave it
      // unchanged, which can only widen the tolerance.
      std::uint32_t slowest = kDefaultMicrosPerQuarter;
      for (const TempoChange& t : in.tempoMap) {
        slowest = std::max(slowest, t.microsPerQuarter);
      }
      // At 500000 microseconds and 480 ticks a quarter, for example, a tick lasts about 1.04 ms,
      // so a note delayed by the full 50 ms may read as up to 51.04 ms.
      const double tick = slowest / 1e6 / in.ticksPerQuarter;  // the longest tick: output ticks are rounded
      // Grouped by pitch alone, because the product sends everything on one channel whatever the
      // input used. The pointers refer into `in` and `out`, whose events must not change while
      // they are in use.
      std::array<std::vector<const MidiEvent*>, 128> ins;
      std::array<std::vector<const MidiEvent*>, 128> outs;
      for (const MidiEvent& e : in.events) {
        if (isNoteOn(e)) {
          ins[e.data1].push_back(&e);
        }
      }
      // Counts the sounding notes of each pitch. The checks below compare the count before it
      // changes: 0 ahead of a note-on and 1 ahead of a note-off, so notes of one pitch never
      // overlap.
      std::array<int, 128> sounding{};
      for (const MidiEvent& e : out.events) {
        if (isNoteOn(e)) {
          outs[e.data1].push_back(&e);
          ASSERT_EQ(sounding[e.data1]++, 0) << "a second note-on while sounding at tick " << e.tick;
        } else if (isNoteOff(e)) {
          ASSERT_EQ(sounding[e.data1]--, 1) << "a note-off with nothing sounding at tick " << e.tick;
        }
      }
      // Every count has to be back at 0, or a note would sound on after the end.
      EXPECT_EQ(sounding, (std::array<int, 128>{}));
      for (std::size_t pitch = 0; pitch < 128; ++pitch) {
        // Stops the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(outs[pitch].size(), ins[pitch].size()) << "pitch " << pitch;
        for (std::size_t n = 0; n < ins[pitch].size(); ++n) {
          // Pairs the n-th note-on of a pitch with the n-th in the output. That holds only as long
          // as notes of the same pitch keep their order.
          const double shift = map.secondsAt(outs[pitch][n]->tick) - map.secondsAt(ins[pitch][n]->tick);
          EXPECT_GE(shift, 0.0);
          EXPECT_LE(shift, 0.050 + tick);
          // Allows 32 steps either way, so an input velocity of 100 may come out anywhere from 68
          // up to MIDI's top value of 127.
          EXPECT_LE(std::abs(int{outs[pitch][n]->data2} - int{ins[pitch][n]->data2}), 32);
        }
      }
    }
  }
}

TEST_F(RenderProduct, ARefusedSetupFailsWithItsReasonAndWritesNothing) {
  const std::vector<std::string> args = {
      "render", TAVISK_PRODUCT_BUNDLE, examplePath("drum_groove.mid"), "out.mid", "--block", "16385"};
  const HostRun run = runHost(args, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Looks at the last line only, so anything printed to standard error ahead of the reason does
  // not matter here.
  EXPECT_EQ(lastLine(run.err),
            "tavisk-host: the plug-in refused the processing setup (offline, 32-bit samples, 16385-sample "
            "blocks at "
            "48000 Hz)");
  // The folder started empty and must still be empty, which rules out a partial or temporary file
  // as well as out.mid.
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{});
}

// Whether the product's processor writes a state yet (getState answering kResultOk).
bool productKeepsState() {
  // Loads the product into the test process itself, not through the host command, to ask its
  // component directly. The checks run in order and each needs the one before it: a loaded
  // plug-in, then an audio class, then an instance of that class.
  std::string error;
  std::unique_ptr<HostedPlugin> plugin = HostedPlugin::load(TAVISK_PRODUCT_BUNDLE, error);
  if (!plugin || plugin->firstAudioModule() == nullptr ||
      !plugin->createInstance(*plugin->firstAudioModule(), error)) {
    ADD_FAILURE() << error;
    return false;
  }
  // `owned` takes over the reference that `new` created without adding another, so the stream is
  // freed once. Being declared after `plugin`, it is released before the plug-in goes away.
  Steinberg::IPtr<Steinberg::MemoryStream> stream = Steinberg::owned(new Steinberg::MemoryStream());
  return plugin->component()->getState(stream) == Steinberg::kResultOk;
}

// Guards the preset round trip without a host application: the state written after settings, handed
// back with --state, renders the same file as the settings themselves.
TEST_F(RenderProduct, AStateWrittenAfterSettingsRendersLikeTheSettings) {
  if (!productKeepsState()) {
    GTEST_SKIP() << "the product's getState does not write a state yet";
  }
  const std::vector<std::string> settings = with(kAudible, {"--set", "tavisk.seed=7"});
  std::vector<std::string> args = {"state", TAVISK_PRODUCT_BUNDLE, "-o", "preset.state"};
  args.insert(args.end(), settings.begin(), settings.end());
  const HostRun saved = runHost(args, dir.path());
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  // Loads the preset into a new instance and writes it straight out again. Without -o the state
  // goes to standard output, so `out` has to equal the file byte for byte.
  const HostRun again = runHost({"state", TAVISK_PRODUCT_BUNDLE, "--state", "preset.state"}, dir.path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const std::vector<std::uint8_t> preset = fileBytes(dir / "preset.state");
  EXPECT_EQ(std::vector<std::uint8_t>(again.out.begin(), again.out.end()), preset);

  // One render gets the settings and the other only the preset, so a setting missing from the
  // state shows up as a difference in the notes.
  render("chord_progression.mid", "set.mid", settings);
  render("chord_progression.mid", "state.mid", {"--state", "preset.state"});
  EXPECT_EQ(fileBytes(dir / "state.mid"), fileBytes(dir / "set.mid"));
}

}  // namespace
}  // namespace quarn::hostcli
