// A stand-in for the editor helper program that speaks the link without a display, so that the
// plug-in's side of the editor (starting, serving, reaping and ending the helper) can be tested
// anywhere, sanitizers included. Started like the real one, with the link's descriptor number as
// its one argument. The test steers it through the environment it passes on:
//   TAVISK_FAKE_HELPER_LOG   file to append one line per event to: "pid N" first, then
//                            "load PARENT WIDTH HEIGHT ADDRESS", "deliver TEXT", "resize W H",
//                            "quit", "eof"
//   TAVISK_FAKE_HELPER_MODE  "page" (the default): answers a load with a loaded frame, then sends
//                            TAVISK_FAKE_HELPER_SAY as a page message when it is set;
//                            "refuse-parent": answers a load with an error frame, as the real
//                            helper does for a parent that is not a window, and goes on reading;
//                            "exit-on-load": exits with status 3 when the load comes;
//                            "stall": never reads the link, and waits to be killed
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "editor/editor_link.h"

namespace {

FILE* logFile = nullptr;
int linkFd = -1;

void logLine(const std::string& line) {
  if (logFile != nullptr) {
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
  }
}

void sendFrame(quarn::LinkFrameType type, std::string_view payload) {
  const std::optional<std::string> frame = quarn::encodeLinkFrame(type, payload);
  size_t written = 0;
  while (frame && written < frame->size()) {
    const ssize_t n = send(linkFd, frame->data() + written, frame->size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::exit(4);
    }
    written += static_cast<size_t>(n);
  }
}

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  linkFd = std::atoi(argv[1]);
  const std::string logPath = environment("TAVISK_FAKE_HELPER_LOG", "");
  if (!logPath.empty()) {
    logFile = std::fopen(logPath.c_str(), "a");
  }
  logLine("pid " + std::to_string(getpid()));
  const std::string mode = environment("TAVISK_FAKE_HELPER_MODE", "page");
  if (mode == "stall") {
    for (;;) {
      pause();
    }
  }

  quarn::LinkFrameDecoder decoder(quarn::LinkReader::kHelper);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = read(linkFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      logLine("eof");
      return 0;
    }
    size_t used = 0;
    while (used < static_cast<size_t>(count)) {
      used += decoder.feed(buffer + used, static_cast<size_t>(count) - used);
      if (decoder.failed()) {
        logLine(std::string("refused ") + decoder.error());
        return 1;
      }
      if (!decoder.hasFrame()) {
        continue;
      }
      const quarn::LinkFrame frame = decoder.takeFrame();
      switch (frame.type) {
        case quarn::LinkFrameType::kLoad: {
          const std::optional<quarn::LinkLoad> load = quarn::parseLinkLoad(frame.payload);
          if (!load) {
            logLine("bad load");
            return 1;
          }
          logLine("load " + std::to_string(load->parentWindow) + " " + std::to_string(load->width) + " " +
                  std::to_string(load->height) + " " + load->pageAddress);
          if (mode == "exit-on-load") {
            return 3;
          }
          if (mode == "refuse-parent") {
            sendFrame(quarn::LinkFrameType::kError, "parent window not usable");
            break;
          }
          sendFrame(quarn::LinkFrameType::kLoaded, {});
          const std::string say = environment("TAVISK_FAKE_HELPER_SAY", "");
          if (!say.empty()) {
            sendFrame(quarn::LinkFrameType::kMessage, say);
          }
          break;
        }
        case quarn::LinkFrameType::kDeliver:
          logLine("deliver " + frame.payload);
          break;
        case quarn::LinkFrameType::kResize:
          if (const std::optional<quarn::LinkSize> size = quarn::parseLinkResize(frame.payload)) {
            logLine("resize " + std::to_string(size->width) + " " + std::to_string(size->height));
          }
          break;
        case quarn::LinkFrameType::kQuit:
          logLine("quit");
          return 0;
        default:
          break;
      }
    }
  }
}
