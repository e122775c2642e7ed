// Guards `tavisk-host state` (the processor's state after a state file and settings, and the same
// render from it), the choice of class, and the refusal of plug-ins that cannot carry notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host_cli/host_cli_support.h"

namespace quarn::hostcli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies the raw bytes of a double in the machine's own byte order, which is the form the test
// plug-in's state is expected to have. One value therefore gives 8 bytes, and comparisons with it
// are exact to the last bit.
std::vector<std::uint8_t> stateOf(double normalized) {
  std::vector<std::uint8_t> bytes(sizeof normalized);
  std::memcpy(bytes.data(), &normalized, sizeof normalized);
  return bytes;
}

// Goes by the string's length rather than by a terminator, so zero bytes in a captured binary
// state survive the conversion.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

using StateCommand = HostCliTest;

TEST_F(StateCommand, WritesTheProcessorsStateAfterTheStateFileAndTheSettings) {
  const std::string plugin = testPluginBundle();
  writeBytes(dir / "up5.state", stateOf(17.0 / 24));  // step 17 of 24: +5 semitones
  struct Case {
    std::vector<std::string> options;
    std::vector<std::uint8_t> state;
  };
  // Transpose runs from -12 to 12, so the normalized value is (semitones + 12) / 24: -3 gives
  // 9/24, -12 gives 0, and the default 0.5 is 0 semitones. The fourth case starts from +5 in the
  // file and must still end at 9/24.
  const Case cases[] = {
      {{}, stateOf(0.5)},  // the default
      {{"--set", "Transpose=5"}, stateOf(17.0 / 24)},
      {{"--state", "up5.state"}, stateOf(17.0 / 24)},
      {{"--state", "up5.state", "--set", "Transpose=-3"}, stateOf(9.0 / 24)},  // settings after the file
      {{"--class", "Layer Echo", "--set", "Transpose=-12"}, stateOf(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"state", plugin};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without -o the state itself goes to standard output, so the byte comparison below also fails
    // if any notice is mixed into it.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bytesOf(run.out), c.state);  // standard output without -o
  }

  // With -o the state goes to the file, and standard output carries the report instead.
  const HostRun saved = runHost({"state", plugin, "--set", "Transpose=5", "-o", "saved.state"}, dir.path());
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.out,
            "wrote the state of \"Layer Echo\" (8 bytes) into saved.state\nsettings: Transpose 5 st\n");
  EXPECT_EQ(fileBytes(dir / "saved.state"), stateOf(17.0 / 24));

  // A render from the saved state is the render with the settings.
  const std::string input = examplePath("chord_progression.mid");
  // Both renders use the same input and differ only in where the +5 comes from, the state file or
  // the setting.
  ASSERT_EQ(runHost({"render", plugin, input, "a.mid", "--state", "saved.state"}, dir.path()).exitCode, 0);
  ASSERT_EQ(runHost({"render", plugin, input, "b.mid", "--set", "Transpose=5"}, dir.path()).exitCode, 0);
  EXPECT_EQ(fileBytes(dir / "a.mid"), fileBytes(dir / "b.mid"));
}

TEST_F(StateCommand, AFailureSaysWhyInOneLineAndWritesNothing) {
  // An output file that already has content shows whether a failed run truncates or replaces it.
  const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
  writeBytes(dir / "out.state", previous);
  // Three bytes cannot hold the 8-byte double that makes up this plug-in's state.
  writeBytes(dir / "short.state", {1, 2, 3});
  // Opening a FIFO normally blocks until the other end is opened, so the host has to look at the
  // file type first or these cases would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Taken after the fixtures exist and before the first run, so a leftover temporary file shows up
  // as a difference.
  const std::vector<std::string> before = folderListing(dir.path());
  const std::string plugin = testPluginBundle();
  struct Case {
    std::vector<std::string> args;
    // A wrong number of arguments expects 2; the other six cases, which fail on a file, a class, a
    // setting or the plug-in, expect 1.
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"state", eventBusesBundle(), "--class", "Pass Through", "-o", "out.state"},
       1,
       "tavisk-host: \"Pass Through\" keeps no state: its getState is not implemented"},
      {{"state", plugin, "--state", "short.state", "-o", "out.state"},
       1,
       "tavisk-host: the plug-in refused the state in short.state"},
      {{"state", plugin, "--state", "fifo", "-o", "out.state"},
       1,
       "tavisk-host: cannot read fifo: not a regular file"},
      {{"state", plugin, "-o", "fifo"}, 1, "tavisk-host: cannot write fifo: not a regular file"},
      {{"state", plugin, "--set", "Transpose=20", "-o", "out.state"},
       1,
       "tavisk-host: --set Transpose=20: \"Transpose\" takes -12 to 12"},
      {{"state", plugin, "--class", "Layer Echo Controller", "-o", "out.state"},
       1,
       "tavisk-host: --class \"Layer Echo Controller\" is a Component Controller Class, not an Audio Module "
       "Class"},
      {{"state", plugin, "out.state"}, 2, "tavisk-host: state takes one BUNDLE, got 2 arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const HostRun run = runHost(c.args, dir.path());
    expectOneLineRefusal(run, c.exitCode, c.message);
    EXPECT_EQ(fileBytes(dir / "out.state"), previous);
    EXPECT_EQ(folderListing(dir.path()), before);
  }
}

using ClassChoice = HostCliTest;

// Guards against silent loss: a plug-in without an event input or output dropped every note and
// exited 0; and against a render that always took the first audio class.
TEST_F(ClassChoice, RendersThroughTheNamedClassAndRefusesOneThatCannotCarryNotes) {
  const std::string bundle = eventBusesBundle();
  const std::string input = examplePath("drum_groove.mid");
  struct Case {
    std::vector<std::string> options;
    std::string message;  // empty: the render succeeds
  };
  // The case without options also shows that the default does not search for a usable class: it
  // picks "No Event Out" and is refused, although "Pass Through" in the same bundle would work.
  // The successful case has to stay last, because the out.mid it writes would break the
  // empty-folder check of a refusal after it.
  const Case cases[] = {
      {{}, "tavisk-host: \"No Event Out\" has no event output bus, so every note it is given would be lost"},
      {{"--class", "No Event In"},
       "tavisk-host: \"No Event In\" has no event input bus, so no note can reach it"},
      {{"--class", "Pass Through"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"render", bundle, input, "out.mid"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = runHost(args, dir.path());
    if (c.message.empty()) {
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_THAT(run.out, StartsWith("rendered " + input + " through \"Pass Through\""));
      // Equal counts for in, out and compared mean that no note was lost or left unpaired.
      EXPECT_THAT(run.out,
                  HasSubstr("notes in: 54, notes out: 54, compared: 54 (note-ons paired by the note id"));
      EXPECT_THAT(run.out, HasSubstr("timing shift: mean 0.00 ms, min 0.00 ms, max 0.00 ms\n"));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      // Only the start of the message is fixed here; the newline count below still holds the whole
      // of it to one line.
      EXPECT_THAT(run.err, StartsWith(c.message));
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{});
    }
  }

  const HostRun info = runHost({"info", bundle, "--class", "Pass Through"}, dir.path());
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // Choosing a class keeps the bundle's total of 3 and the class's own number 2, while the names
  // of the other two must not appear.
  EXPECT_THAT(info.out, HasSubstr("classes: 3\nclass 2: \"Pass Through\"\n"));
  EXPECT_THAT(info.out, HasSubstr("  parameters: no edit controller\n"));
  EXPECT_EQ(info.out.find("No Event"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace quarn::hostcli
