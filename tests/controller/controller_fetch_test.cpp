// Guards the hosted download against a local HTTPS server: it runs off the main thread, the page
// hears of its progress, the load continues through the run loop once the bytes are in, a failure
// tells the user why, and a controller terminated mid-download adopts nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "banks/bank_files.h"
#include "platform/https_download.h"
#include "tests/banks/support/https_test_server.h"
#include "tests/banks/support/sound_pack.h"
#include "tests/controller/controller_support.h"
#include "tests/platform/support/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own document root, server files and data directory under one temporary
// folder. The environment variable is process-wide, so the destructor puts it back for the tests
// that run later in the same process.
class ControllerFetch : public testing::Test {
 protected:
  ControllerFetch() {
    if (const char* value = std::getenv("XDG_DATA_HOME")) {
      // Copied into a string because getenv returns a pointer into the environment, which the
      // setenv below may invalidate.
      savedDataHome = value;
    }
    fs::create_directories(dir / "docroot");
    fs::create_directories(dir / "server");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    server = std::make_unique<fixtures::LocalHttpsServer>(dir / "server", dir / "docroot");
    setHttpsTrustFileForTesting(server->caFile());
  }
  ~ControllerFetch() override {
    setHttpsTrustFileForTesting("");
    // An unset variable and an empty one are different states: a variable that existed is written
    // back, one that did not is removed again.
    if (savedDataHome) {
      setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // Returns the SHA-256 of the very bytes written to demo.zip, so a test can pass it as the pin of
  // that download.
  std::string serveDemo() {
    const std::vector<uint8_t> zip = fixtures::buildZip(fixtures::zipEntries("demo/", fixtures::demoPack()));
    fixtures::writeFile(dir / "docroot/demo.zip", zip);
    return sha256Hex(zip.data(), zip.size());
  }

  // Fires the run loop until the download came back; the worker needs real time for the transfer.
  void runUntilFetched(ControllerRig& rig) {
    // 6000 rounds of 5 ms give the worker at least 30 seconds; the loop ends early once nothing is
    // pending.
    for (int i = 0; i < 6000 && rig.controller->banks().hostedFetchPending(); ++i) {
      rig.loop->fireTimers();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion leaves only this helper, so after a timeout the calling test still runs
    // its own checks.
    ASSERT_FALSE(rig.controller->banks().hostedFetchPending()) << "the download never came back";
  }

  std::optional<std::string> savedDataHome;
  TempDir dir;
  // Declared after dir and so destroyed before it, while the folders handed to the server still
  // exist.
  std::unique_ptr<fixtures::LocalHttpsServer> server;
};

TEST_F(ControllerFetch, HostedLoadCompletesThroughTheRunLoopWithProgress) {
  const std::string pin = serveDemo();
  ControllerRig rig;
  const std::string url = server->httpsUrl("demo.zip");
  rig.controller->banks().handleRuntimeBank("hosted", "", "keys", url, pin);
  EXPECT_TRUE(rig.peer->withId("quarn.loadRuntimeBank").empty()) << "the request waits for the download";
  runUntilFetched(rig);
  const auto progress = rig.pageTexts("quarn.bankFetch");
  ASSERT_FALSE(progress.empty());
  // Only the start of the text is compared, because the received count depends on how the transfer
  // went.
  EXPECT_EQ(progress.back().rfind(R"({"type":"quarn.bankFetch","url":")" + url + R"(","received":)", 0), 0u)
      << progress.back();
  const auto requests = rig.peer->withId("quarn.loadRuntimeBank");
  ASSERT_EQ(requests.size(), 1u);
  // The request has four lines: the source, the local folder named after the pin, the pin itself
  // and the requested "keys".
  EXPECT_EQ(requests[0].payload,
            "hosted\n" + (dir / "data/Quarn/banks").string() + "/" + pin + "\n" + pin + "\nkeys");
  EXPECT_EQ(rig.controller->banks().currentLocator(), url);
}

TEST_F(ControllerFetch, AFailedDownloadTellsTheUserWhy) {
  ControllerRig rig;
  const std::string url = server->httpsUrl("absent.zip");
  // 64 characters is the length of a SHA-256 in hex, so the pin has the right form and the error
  // comes from the absent file.
  rig.controller->banks().handleRuntimeBank("hosted", "", "", url, std::string(64, 'a'));
  runUntilFetched(rig);
  EXPECT_TRUE(rig.peer->withId("quarn.loadRuntimeBank").empty());
  const auto states = rig.pageTexts("quarn.bankState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find(R"("error":{"code":"bank-fetch-failed","requestedId":")" + url +
                           R"(","message":"HTTP 404"})"),
            std::string::npos)
      << states[0];
}

TEST_F(ControllerFetch, TerminatingDuringADownloadAdoptsNothing) {
  const std::string pin = serveDemo();
  ControllerRig rig;
  rig.controller->banks().handleRuntimeBank("hosted", "", "", server->httpsUrl("demo.zip"), pin);
  // Makes sure the download is still outstanding; otherwise the checks below would say nothing
  // about terminating in the middle of one.
  ASSERT_TRUE(rig.controller->banks().hostedFetchPending());
  rig.controller->terminate();
  // Keeps the rig's destructor from disconnecting and terminating the controller a second time.
  rig.terminated = true;
  EXPECT_EQ(rig.loop->timerCount(), 0);
  EXPECT_TRUE(rig.peer->withId("quarn.loadRuntimeBank").empty());
  EXPECT_TRUE(rig.pageTexts("quarn.bankState").empty());
}

// With no run loop known nothing could bring the result back: the fetch runs in place.
TEST_F(ControllerFetch, WithoutARunLoopTheFetchBlocksInPlace) {
  const std::string pin = serveDemo();
  ControllerRig rig(false);
  rig.controller->banks().handleRuntimeBank("hosted", "", "", server->httpsUrl("demo.zip"), pin);
  // Checked straight after the call, with no timer fired: the request must already have gone out
  // when handleRuntimeBank returns.
  EXPECT_FALSE(rig.controller->banks().hostedFetchPending());
  EXPECT_EQ(rig.peer->withId("quarn.loadRuntimeBank").size(), 1u);
}

}  // namespace
}  // namespace quarn::test
