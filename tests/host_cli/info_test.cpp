// Guards `tavisk-host info` and the one-line errors and exit statuses of what cannot load or run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/host_cli/host_cli_support.h"

namespace quarn::hostcli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using InfoTest = HostCliTest;

// Compares the whole output, so any change to the wording, order or indentation of info has to be
// made here too. The default of 0.5 is shown as "0" because the parameter has 24 steps: 0.5 is
// step 12, the middle of -12 to 12. The controller class has no bus or parameter lines.
TEST_F(InfoTest, DescribesTheTestPluginsFactoryClassesBusesAndParameters) {
  const HostRun run = runHost({"info", testPluginBundle()}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "factory\n"
            "  vendor: Quarn Music\n"
            "  url: https://quarn.example/test\n"
            "  email: mailto:test@quarn.example\n"
            "  flags: 0x10 (unicode)\n"
            "classes: 2\n"
            "class 0: \"Layer Echo\"\n"
            "  category: Audio Module Class\n"
            "  sub-categories: Fx\n"
            "  vendor: Quarn Music\n"
            "  version: 0.1.0\n"
            "  sdk version: VST 3.8.1\n"
            "  cid: 1A2B3C4D5E6F708192A3B4C5D6E7F809\n"
            "  cardinality: many instances\n"
            "  class flags: 0x1 (distributable)\n"
            "  buses: 2\n"
            "    event input 0 \"Event In\": 16 channels, main, flags 0x1 (default-active)\n"
            "    event output 0 \"Event Out\": 16 channels, main, flags 0x1 (default-active)\n"
            "  parameters: 1\n"
            "    id 0 \"Transpose\": units \"st\", step count 24, default 0.5 shown as \"0\", flags 0x1 "
            "(can-automate)\n"
            "class 1: \"Layer Echo Controller\"\n"
            "  category: Component Controller Class\n"
            "  sub-categories: (none)\n"
            "  vendor: Quarn Music\n"
            "  version: 0.1.0\n"
            "  sdk version: VST 3.8.1\n"
            "  cid: 0F1E2D3C4B5A69788796A5B4C3D2E1F0\n"
            "  cardinality: many instances\n"
            "  class flags: 0x0 (none)\n");
  // The shared object itself loads like its bundle.
  EXPECT_EQ(
      runHost({"info", std::string(TAVISK_TEST_PLUGIN_LIBRARY_DIR) + "/vst3_test_plugin.so"}, dir.path()).out,
      run.out);
}

#ifdef TAVISK_PRODUCT_BUNDLE
// Looks for fragments instead of the whole text. A fragment of several lines still fixes the order
// of those lines, but nothing here checks the order of the fragments among themselves. The test
// exists only in builds that define the product's bundle path.
TEST_F(InfoTest, DescribesTheProductsClassesBusesAndParameters) {
  const HostRun run = runHost({"info", TAVISK_PRODUCT_BUNDLE}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = {
      "  vendor: Quarn Music\n",
      "classes: 2\n",
      "class 0: \"Tavisk\"\n  category: Audio Module Class\n",
      "  version: 0.1.0\n  sdk version: VST 3.8.1\n  cid: 67DFAB3068DFACC369DFAE566ADFAFE9\n",
      "  buses: 2\n"
      "    event input 0 \"Event In\": 1 channel, main, flags 0x1 (default-active)\n"
      "    event output 0 \"Event Out\": 1 channel, main, flags 0x1 (default-active)\n",
      "  parameters: 4\n"
      "    id 0 \"On\": units \"\", step count 0, default 1 shown as \"1\", flags 0x1 (can-automate)\n"
      "    id 1 \"Timing\": units \"\", step count 0, default 0 shown as \"0\", flags 0x1 (can-automate)\n"
      "    id 2 \"Velocity Rand\": units \"\", step count 0, default 0 shown as \"0\", flags 0x1 "
      "(can-automate)\n"
      "    id 3 \"Seed\": units \"\", step count 0, default 0 shown as \"0\", flags 0x1 (can-automate)\n",
      "class 1: \"Tavisk Controller\"\n  category: Component Controller Class\n",
      "  cid: 47DD610448DD629749DD642A4ADD65BD\n",
  };
  // Each fragment is an expectation of its own, so one run reports every one that is missing.
  for (const std::string& line : lines) {
    EXPECT_THAT(run.out, HasSubstr(line));
  }
}
#endif

// Two statuses are kept apart: 1 when the command line is valid but the work cannot be done, 2
// when the command line itself is refused.
TEST_F(InfoTest, RefusesWhatCannotLoadOrRunWithOneLineAndItsStatus) {
  // An ordinary file is tried as a library whatever its name, so this one gets as far as loading
  // and fails there.
  writeBytes(dir / "Fake.vst3.txt", {'n', 'o'});
  // A folder with the right ending but nothing inside passes the name check and fails at the
  // search for a library. The folder "plain" already fails at the name.
  std::filesystem::create_directories(dir / "Empty.vst3");
  std::filesystem::create_directories(dir / "plain");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // Matching only the start leaves open the parts that vary by machine, such as the loader's own
    // reason and the platform folder below Contents.
    std::string message;  // the start of the one line on standard error
  };
  // In the last row "Layer" begins both class names and still matches neither: a class is found by
  // its full name, and the refusal lists the names to choose from.
  const Case cases[] = {
      {{"info", "Missing.vst3"}, 1, "tavisk-host: no such bundle: Missing.vst3"},
      {{"info", "plain"}, 1, "tavisk-host: not a .vst3 bundle folder: plain"},
      {{"info", "Empty.vst3"},
       1,
       "tavisk-host: the bundle has no library for this machine: Empty.vst3/Contents/"},
      {{"info", "Fake.vst3.txt"}, 1, "tavisk-host: cannot load Fake.vst3.txt: "},
      {{}, 2, "tavisk-host: no command given (try --help)"},
      {{"scan", "x"}, 2, "tavisk-host: unknown command \"scan\""},
      {{"info", "a", "b"}, 2, "tavisk-host: info takes one BUNDLE, got 2 arguments"},
      {{"info", testPluginBundle(), "--class", "Layer"},
       1,
       "tavisk-host: --class \"Layer\": the bundle has no class of that name (its classes: \"Layer Echo\", "
       "\"Layer Echo Controller\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const HostRun run = runHost(c.args, dir.path());
    // Besides status and message this requires an empty standard output, so a script that reads
    // the output never takes an error for a result.
    expectOneLineRefusal(run, c.exitCode, c.message);
  }
}

// Asking for help succeeds with status 0 and prints to standard output, whereas giving no command
// at all is refused with status 2.
TEST_F(InfoTest, HelpExplainsTheParameterNameRule) {
  const HostRun run = runHost({"--help"}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, StartsWith("usage: tavisk-host info BUNDLE [--class NAME]\n"));
  EXPECT_THAT(run.out, HasSubstr("\"tavisk.velocityRand\" finds the parameter titled"));
}

}  // namespace
}  // namespace quarn::hostcli
