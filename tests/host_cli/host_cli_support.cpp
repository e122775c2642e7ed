/*
 * Runs the host executable as a child process and collects its exit code and both output streams,
 * and gives the command-line tests helpers for paths, files and checks on a finished run. Failures
 * are reported through GoogleTest, and helpers that return a value still return one, possibly
 * empty, after a failure.
 */
#include "tests/host_cli/host_cli_support.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace quarn::hostcli {

HostRun runHost(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  HostRun run;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  // The argument array and folder name are built before fork, so the child only has to make system
  // calls. The strings must not change once their pointers are taken.
  std::vector<std::string> argvStrings = {TAVISK_HOST_EXECUTABLE};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  const std::string folder = cwd.string();
  const pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(folder.c_str()) != 0) {
      // _exit skips the exit handlers and stream buffers copied from the test process. 125 means
      // the folder could not be entered, 126 that the program could not be started.
      _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(126);
  }
  // While the parent kept a write end open, read would never report the end of the output and the
  // loop below would hang.
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    ADD_FAILURE() << "fork failed";
    return run;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int openPipes = 2;
  while (openPipes > 0) {
    // Both pipes are watched together: draining one first could block the child on the other once
    // that is full.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives 128 plus its number, such as 134 for SIGABRT (6).
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string testPluginBundle() {
  // The library sits in <bundle>/Contents/<machine>-linux/.
  return std::filesystem::path(TAVISK_TEST_PLUGIN_LIBRARY_DIR).parent_path().parent_path().string();
}

std::string eventBusesBundle() {
  return std::filesystem::path(TAVISK_EVENT_BUSES_LIBRARY_DIR).parent_path().parent_path().string();
}

std::string examplePath(const std::string& name) {
  return (std::filesystem::path(TAVISK_EXAMPLES_DIR) / name).string();
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> folderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

MidiFile loadMidi(const std::filesystem::path& path) {
  MidiFile file;
  std::string error;
  EXPECT_TRUE(loadMidiFile(path.string(), file, error)) << error;
  return file;
}

// Trailing newlines are dropped first: "a\nb\n\n" gives "b", and a text of newlines alone gives an
// empty string.
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') {
    trimmed.pop_back();
  }
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

void expectOneLineRefusal(const HostRun& run, int exitCode, const std::string& message) {
  EXPECT_EQ(run.exitCode, exitCode);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::StartsWith(message));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace quarn::hostcli
