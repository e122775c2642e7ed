// Running the built tavisk-host in a temporary folder, and the bundles and
// files its tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/host/midi_file.h"

namespace quarn::hostcli {

struct HostRun {
  int exitCode = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs tavisk-host with `args` in the folder `cwd` and waits for it.
HostRun runHost(const std::vector<std::string>& args, const std::filesystem::path& cwd);

std::string testPluginBundle();
// Three controller-less classes: "No Event Out" (first), "No Event In", "Pass Through".
std::string eventBusesBundle();
std::string examplePath(const std::string& name);

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The file names in `folder`, sorted.
std::vector<std::string> folderListing(const std::filesystem::path& folder);
MidiFile loadMidi(const std::filesystem::path& path);

// A refused command: its exit status, nothing on standard output and exactly one
// line on standard error, beginning with `message`.
void expectOneLineRefusal(const HostRun& run, int exitCode, const std::string& message);

// The last line of `text` (without its newline).
std::string lastLine(const std::string& text);

// Each test runs in a fresh folder of its own.
class HostCliTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

}  // namespace quarn::hostcli
