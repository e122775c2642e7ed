/*
 * Starts a python3 script as a child process with two pipes: its standard output brings back one
 * line with two ports, and its standard input stays open while the server is wanted. The
 * constructor returns after both ports are parsed, so the URL methods rely on them. requests()
 * rereads the log in the work folder on each call.
 */
#include "tests/banks/support/https_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarn::fixtures {

namespace {

constexpr int kStartTimeoutMs = 30000;

// Returns what has arrived at a newline, end of file, error or deadline, so the caller must check
// the text. The 30 seconds cover the whole line.
std::string readLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // The time left is tested first because a negative timeout makes poll wait without limit.
    if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      return line;
    }
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') {
      return line;
    }
    line += c;
  }
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(const std::string& workFolder, const std::string& docroot,
                                   const std::string& certName)
    : work(workFolder) {
  // Requests to the local server must never go through a proxy.
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);

  int toServer[2];
  int fromServer[2];
  // Without O_CLOEXEC the child would keep the write end of its own standard input and miss the
  // end of file that stops it.
  if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create pipes for the test server");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
  const std::string script = TAVISK_TEST_HTTPS_SERVER_SCRIPT;
  std::vector<std::string> args = {"python3",   script,  "--work", workFolder,
                                   "--docroot", docroot, "--name", certName};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toServer[0]);
  ::close(fromServer[1]);
  input = toServer[1];
  if (spawned != 0) {
    pid = -1;
    ::close(fromServer[0]);
    throw std::runtime_error("cannot start python3 for the test server");
  }
  // Our copy of the write end is closed by now, so a script that exits early ends this read at
  // once.
  const std::string ready = readLine(fromServer[0]);
  ::close(fromServer[0]);
  if (std::sscanf(ready.c_str(), "READY %d %d", &httpsPort, &httpPort) != 2) {
    // A constructor that throws gets no destructor call, so the child is stopped here.
    stop();
    throw std::runtime_error("the test server did not start: \"" + ready + "\"");
  }
}

LocalHttpsServer::~LocalHttpsServer() {
  stop();
}

// Allows 100 tries of 20 ms, about 2 seconds, for a normal exit before SIGKILL. Both fields go
// back to -1, which makes a second call do nothing.
void LocalHttpsServer::stop() {
  if (input >= 0) {
    ::close(input);
    input = -1;
  }
  if (pid <= 0) {
    return;
  }
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

std::string LocalHttpsServer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort) + "/" + path;
}

std::string LocalHttpsServer::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort) + "/" + path;
}

std::vector<std::string> LocalHttpsServer::requests() const {
  std::vector<std::string> lines;
  // A log that does not exist yields an empty list.
  std::ifstream in(work + "/requests.log");
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quarn::fixtures
