// Guards rendering from a saved state: a state file gives exactly the file of the equivalent --set run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host_cli/host_cli_support.h"

namespace quarn::hostcli {
namespace {

// Unlike a helper that returns the output, this `render` is void and can use ASSERT. A failure
// there leaves only the helper, and the test that called it carries on.
class RenderState : public HostCliTest {
 protected:
  void render(const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"render", TAVISK_PRODUCT_BUNDLE, examplePath("drum_groove.mid"), output};
    args.insert(args.end(), options.begin(), options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
};

// The state files are written by hand, so this fixes the JSON form the product reads, not merely
// that it can read back what it wrote itself.
TEST_F(RenderState, AStateFileRendersLikeTheSameSettings) {
  const struct {
    const char* name;
    std::string state;
    std::vector<std::string> settings;
  } cases[] = {
      {"every parameter",
       R"({"params":{"tavisk.on":1,"tavisk.timing":1,"tavisk.velocityRand":1,"tavisk.seed":7}})",
       {"--set", "tavisk.timing=1", "--set", "tavisk.velocityRand=1", "--set", "tavisk.seed=7"}},
      {"some parameters, a variation and a CC map",
       R"({"params":{"tavisk.timing":0.4,"tavisk.seed":123},"variation":2,)"
       R"("ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]}})",
       {"--set", "tavisk.timing=0.4", "--set", "tavisk.seed=123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir / "state.json", std::vector<std::uint8_t>(c.state.begin(), c.state.end()));
    render("set.mid", c.settings);
    render("state.mid", {"--state", (dir / "state.json").string()});
    const std::vector<std::uint8_t> expected = fileBytes(dir / "set.mid");
    EXPECT_EQ(fileBytes(dir / "state.mid"), expected);
    EXPECT_NE(expected, fileBytes(examplePath("drum_groove.mid")));
  }
}

}  // namespace
}  // namespace quarn::hostcli

namespace quarn::hostcli {
namespace {

// Guards the MIDI mapping of a render: a CC map in the state must let CC 74 in
// the song drive Timing as a real host does (a mapped controller becomes a
// parameter change at its place), so notes after CC 74 = 0 pass undelayed and
// notes after CC 74 = 127 move exactly as at Timing 1.
TEST_F(RenderState, ControllerMovesDriveTimingThroughTheStatesCcMap) {
  // Eight beats of 480 ticks, each with one note from tick 10 to tick 300 of its beat. CC 74 is 0
  // from the start and turns to 127 at tick 1920, ten ticks ahead of the fifth note, so each value
  // is in place before the first note it should affect.
  MidiFile song;
  song.format = 0;
  song.trackNames = {"song"};
  auto add = [&song](std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    song.events.push_back(MidiEvent{tick, 0, status, data1, data2});
  };
  add(0, 0xB0, 74, 0);
  for (std::uint64_t beat = 0; beat < 8; ++beat) {
    if (beat == 4) {
      add(beat * 480, 0xB0, 74, 127);
    }
    add(beat * 480 + 10, 0x90, 60, 100);
    add(beat * 480 + 300, 0x80, 60, 0);
  }
  song.endTick = 8 * 480;
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(writeMidiFile(song, bytes, error)) << error;
  writeBytes(dir / "cc.mid", bytes);
  // Binds the controller but sets no parameter, so any Timing above its default of 0 must have
  // come through CC 74.
  const std::string state = R"({"ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]}})";
  writeBytes(dir / "state.json", std::vector<std::uint8_t>(state.begin(), state.end()));

  // Hides the fixture's `render`, which always plays the drum groove and returns nothing. This one
  // plays the song above and hands back the run, so the summary can be read.
  const auto render = [this](const std::string& output, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", TAVISK_PRODUCT_BUNDLE, (dir / "cc.mid").string(), output};
    args.insert(args.end(), options.begin(), options.end());
    const HostRun run = runHost(args, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run;
  };
  const HostRun mapped = render("mapped.mid", {"--state", (dir / "state.json").string()});
  // Both CC 74 messages must be counted as parameter changes. A count of 0 would point to the map
  // itself, before any note is compared.
  EXPECT_NE(mapped.out.find("MIDI mapping: 2 of 2"), std::string::npos) << mapped.out;
  // The reference run, with Timing held at 1 throughout. Neither run sets a seed, so both use the
  // default one and their delays can be compared note by note.
  render("full.mid", {"--set", "tavisk.timing=1"});

  const auto noteOnTicks = [](const MidiFile& file) {
    std::vector<std::uint64_t> ticks;
    for (const MidiEvent& event : file.events) {
      if (isNoteOn(event)) {
        ticks.push_back(event.tick);
      }
    }
    return ticks;
  };
  const std::vector<std::uint64_t> withMap = noteOnTicks(loadMidi(dir / "mapped.mid"));
  const std::vector<std::uint64_t> atFull = noteOnTicks(loadMidi(dir / "full.mid"));
  // The loop below indexes both lists up to 7, so a lost or extra note has to stop the test here.
  ASSERT_EQ(withMap.size(), 8u);
  ASSERT_EQ(atFull.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      EXPECT_EQ(withMap[i], i * 480 + 10) << "CC 74 = 0 leaves the note where it was played";
    } else {
      // Equal ticks also require that the fifth note gets the same random delay in both runs,
      // although the first four were played at Timing 0 in one and Timing 1 in the other. Timing
      // may scale a note's delay but must not alter which one is drawn.
      EXPECT_EQ(withMap[i], atFull[i]) << "CC 74 = 127 moves the note as Timing 1 does";
    }
  }
  EXPECT_NE(std::vector<std::uint64_t>(atFull.begin() + 4, atFull.end()),
            std::vector<std::uint64_t>(withMap.begin(), withMap.begin() + 4))
      << "the reference run must delay notes for the comparison to mean anything";
}

}  // namespace
}  // namespace quarn::hostcli
