// Guards rendering from a saved state: a state file gives exactly the file of the equivalent --set run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host_cli/host_cli_support.h"

namespace quarn::hostcli {
namespace {

class RenderState : public HostCliTest {
 protected:
  void render(const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"render", TAVISK_PRODUCT_BUNDLE, examplePath("drum_groove.mid"), output};
    args.insert(args.end(), options.begin(), options.end());
    const HostRun run = runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
};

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
