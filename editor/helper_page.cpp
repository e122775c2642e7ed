#include "editor/helper_page.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

extern char** environ;

namespace quarn {

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace {

// Spawns `program` with `childEnd` as descriptor kHelperLinkDescriptor; 0 with errno-style code in
// `error` when it cannot start.
pid_t spawnHelper(const std::string& program, int childEnd, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if ((error = posix_spawn_file_actions_init(&actions)) != 0) {
    return 0;
  }
  if ((error = posix_spawnattr_init(&attributes)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  // dup2 clears close-on-exec on the copy (and on the descriptor itself when the numbers are the
  // same); every descriptor above it, whatever the host left inheritable, is closed.
  error = posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperLinkDescriptor);
  if (error == 0) {
    error = posix_spawn_file_actions_addclosefrom_np(&actions, kHelperLinkDescriptor + 1);
  }
  // The host may block or ignore signals; the helper starts with the defaults and an empty mask,
  // in a process group of its own so that stop can end WebKit's processes with it.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) {
    error = posix_spawnattr_setsigmask(&attributes, &none);
  }
  if (error == 0) {
    error = posix_spawnattr_setsigdefault(&attributes, &all);
  }
  if (error == 0) {
    error = posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes,
                                     POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = 0;
  if (error == 0) {
    std::string descriptor = std::to_string(kHelperLinkDescriptor);
    char* argv[] = {const_cast<char*>(program.c_str()), descriptor.data(), nullptr};
    error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    if (error != 0) {
      pid = 0;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void sleepMilliseconds(long milliseconds) {
  timespec pause{0, milliseconds * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

IPtr<HelperPage> HelperPage::start(const HelperPageLaunch& launch, IRunLoop* runLoop, HelperPageEvents events,
                                   std::string& why) {
  if (runLoop == nullptr) {
    why = "no run loop from the host";
    return {};
  }
  if (launch.program.empty() || launch.program.front() != '/' || access(launch.program.c_str(), X_OK) != 0) {
    why = "editor helper not found: " + launch.program;
    return {};
  }
  const std::optional<std::string> load = encodeLinkLoad(
      {launch.parentWindow, launch.width, launch.height, launch.uiRoot, launch.pageAddress});
  if (!load) {
    why = "editor load request too long";
    return {};
  }
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    why = std::string("cannot make the editor link: ") + std::strerror(errno);
    return {};
  }
  // Only the plug-in's end is non-blocking: the flag belongs to the open file, and the helper sets
  // its own.
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  int error = 0;
  const pid_t pid = spawnHelper(launch.program, ends[1], error);
  close(ends[1]);
  if (pid == 0) {
    close(ends[0]);
    why = "cannot start the editor helper: " + std::string(std::strerror(error));
    return {};
  }

  IPtr<HelperPage> page = owned(new HelperPage());
  page->events = std::move(events);
  page->loop = runLoop;
  page->linkFd = ends[0];
  page->child = pid;
  page->outgoing.push(*load);
  page->handlerRegistered = runLoop->registerEventHandler(page.get(), page->linkFd) == kResultTrue;
  page->timerRegistered =
      page->handlerRegistered && runLoop->registerTimer(page.get(), kHelperPageTimerMilliseconds) == kResultTrue;
  if (!page->timerRegistered) {
    page->stop();
    why = "the host's run loop refused the editor link";
    return {};
  }
  page->flush();
  return page;
}

HelperPage::~HelperPage() {
  stop();
}

bool HelperPage::deliver(std::string_view text) {
  if (linkFd < 0) {
    return false;
  }
  const std::optional<std::string> frame = encodeLinkFrame(LinkFrameType::kDeliver, text);
  if (!frame || !outgoing.push(*frame)) {
    return false;
  }
  flush();
  return true;
}

void HelperPage::resize(uint32_t width, uint32_t height) {
  if (linkFd < 0) {
    return;
  }
  if (outgoing.push(encodeLinkResize({width, height}))) {
    flush();
  }
}

bool HelperPage::flush() {
  while (!outgoing.empty()) {
    const std::string_view bytes = outgoing.pending();
    const ssize_t written = send(linkFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      outgoing.consume(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;  // the timer writes the rest
    }
    return false;
  }
  return true;
}

void PLUGIN_API HelperPage::onFDIsSet(FileDescriptor fd) {
  if (fd != linkFd || linkFd < 0) {
    return;
  }
  // An event may make the view drop its page; the page lives until this call returns.
  IPtr<HelperPage> self(this);
  if (!readFrames()) {
    endLink();
  }
}

void PLUGIN_API HelperPage::onTimer() {
  if (linkFd < 0) {
    return;
  }
  IPtr<HelperPage> self(this);
  if (!flush() || reapIfExited()) {
    endLink();
  }
}

bool HelperPage::readFrames() {
  char buffer[64 * 1024];
  // Bounded per call, so a chatty page cannot hold the host's main thread.
  for (int round = 0; round < 64; ++round) {
    const ssize_t count = recv(linkFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    }
    if (count <= 0) {
      return false;
    }
    size_t used = 0;
    while (used < static_cast<size_t>(count)) {
      used += decoder.feed(buffer + used, static_cast<size_t>(count) - used);
      if (decoder.failed()) {
        if (auto error = events.error) {
          error(std::string("editor link refused: ") + decoder.error());
        }
        return false;
      }
      if (!decoder.hasFrame()) {
        continue;
      }
      const LinkFrame frame = decoder.takeFrame();
      switch (frame.type) {
        // Each event runs from a copy: it may stop the page, which forgets the events.
        case LinkFrameType::kMessage:
          if (auto message = events.message) {
            message(frame.payload);
          }
          break;
        case LinkFrameType::kLoaded:
          if (auto loaded = events.loaded) {
            loaded();
          }
          break;
        case LinkFrameType::kError:
          if (auto error = events.error) {
            error(frame.payload);
          }
          break;
        default:
          break;
      }
      if (linkFd < 0) {
        return true;  // an event stopped the page
      }
    }
  }
  return true;
}

void HelperPage::endLink() {
  if (linkFd < 0) {
    return;
  }
  unregister();
  close(linkFd);
  linkFd = -1;
  endProcess();
  if (auto ended = std::move(events.ended)) {
    events = {};
    ended();
  }
}

void HelperPage::stop() {
  if (linkFd < 0 && child == 0) {
    return;
  }
  unregister();
  if (linkFd >= 0) {
    if (const std::optional<std::string> quit = encodeLinkFrame(LinkFrameType::kQuit, {})) {
      // Best effort: the helper also quits when the socket closes.
      outgoing.push(*quit);
      flush();
    }
    close(linkFd);
    linkFd = -1;
  }
  endProcess();
  events = {};
}

void HelperPage::unregister() {
  if (!loop) {
    return;
  }
  if (handlerRegistered) {
    loop->unregisterEventHandler(this);
    handlerRegistered = false;
  }
  if (timerRegistered) {
    loop->unregisterTimer(this);
    timerRegistered = false;
  }
  loop = nullptr;
}

bool HelperPage::reapIfExited() {
  if (child == 0) {
    return true;
  }
  int status = 0;
  const pid_t result = waitpid(child, &status, WNOHANG);
  if (result == 0) {
    return false;
  }
  if (result < 0 && errno == EINTR) {
    return false;
  }
  // Reaped, or reaped by someone else (a host that reaps every child, or ignores SIGCHLD).
  const bool ours = result == child;
  const pid_t group = child;
  child = 0;
  if (ours) {
    // WebKit's processes are in the helper's group and normally follow it out; end any that stay.
    // The group id cannot be reused while a process of the group lives.
    kill(-group, SIGTERM);
  }
  return true;
}

void HelperPage::endProcess() {
  constexpr int kStepMilliseconds = 5;
  for (int waited = 0; child != 0 && waited < kHelperExitWaitMilliseconds; waited += kStepMilliseconds) {
    if (reapIfExited()) {
      return;
    }
    sleepMilliseconds(kStepMilliseconds);
  }
  if (child != 0) {
    const pid_t group = child;
    kill(-group, SIGKILL);
    int status = 0;
    while (waitpid(group, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
  }
}

}  // namespace quarn
