/*
 * Runs one editor session, from loading a bundle to unloading it. Page messages and typed commands
 * arrive on other threads as closures in a MainThreadQueue, and the loop in runEditorCommand runs
 * them between timer ticks. Texts from the plug-in take the opposite way, through relayToPage into
 * the page server. One flag, stopRequested, ends both the loop and the reader thread, whether a
 * signal or "quit" set it. Teardown has a fixed order, because the threads and the plug-in hold
 * pointers to locals of runEditorCommand.
 */
#include "tools/host/editor_command.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/host/editor_page_server.h"
#include "tools/host/hosted_plugin.h"
#include "tools/host/plugin_setup.h"
#include "vst3/hosting/run_loop.h"

namespace quarn {
namespace {

using namespace Steinberg;
using Call = hosting::RecordingComponentHandler::Call;
using SinkCallback = void (*)(void* context, const char* data, size_t length);

std::atomic<bool> stopRequested{false};

// Does no more than one atomic store, since a signal handler may interrupt code that holds a lock
// or is inside the allocator. The main loop sees the flag when runUntil next returns.
extern "C" void onStopSignal(int /*signal*/) {
  stopRequested.store(true);
}

// Work handed to the main thread, run in the order it came.
class MainThreadQueue {
 public:
  void post(std::function<void()> task) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }
  // Runs what is queued, waiting at most until `deadline` for the first task.
  void runUntil(std::chrono::steady_clock::time_point deadline) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait_until(lock, deadline, [this] { return !tasks.empty(); });
      // Taking the whole queue under the lock and running it after the lock is released lets other
      // threads post while a task runs, and lets a task post too. Such a late task waits for the
      // next call.
      batch.swap(tasks);
    }
    for (auto& task : batch) {
      task();
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
};

// The names go into the record file's JSON without escaping, so they must stay free of quotes and
// backslashes. A value outside the listed cases gives "unknown".
const char* callName(Call call) {
  switch (call) {
    case Call::beginEdit:
      return "beginEdit";
    case Call::performEdit:
      return "performEdit";
    case Call::endEdit:
      return "endEdit";
    case Call::restartComponent:
      return "restartComponent";
    case Call::setDirty:
      return "setDirty";
    case Call::requestOpenEditor:
      return "requestOpenEditor";
    case Call::startGroupEdit:
      return "startGroupEdit";
    case Call::finishGroupEdit:
      return "finishGroupEdit";
    case Call::notifyUnitSelection:
      return "notifyUnitSelection";
    case Call::notifyProgramListChange:
      return "notifyProgramListChange";
  }
  return "unknown";
}

// `context` is the EditorPageServer handed to installSink, so the sink has to be removed before
// that server is destroyed. The text is bounded by `length`, not by a terminating zero.
void relayToPage(void* context, const char* data, size_t length) {
  static_cast<EditorPageServer*>(context)->sendToPage(std::string(data, length));
}

// Reads standard input line by line until it ends or a stop is requested, handing each line over.
void readCommands(MainThreadQueue& queue, const std::function<void(const std::string&)>& run) {
  // Holds the unfinished end of the input between reads: after "set 7 0.5\nqu" the first command
  // is posted and "qu" waits here for the rest of its line.
  std::string pending;
  char buffer[4096];
  while (!stopRequested.load()) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // The 100 ms limit lets this thread notice stopRequested while nobody types; a blocking read
    // would hold up the join at shutdown.
    const int ready = poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) {
      return;
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      return;  // end of input: the editor keeps running
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // `run` is captured by reference and the line by value, so the caller's function must
      // outlive each posted task that still runs.
      queue.post([&run, line] { run(line); });
    }
  }
}

}  // namespace

bool runEditorCommand(const EditorRequest& request, std::string& error) {
  std::unique_ptr<HostedPlugin> plugin = HostedPlugin::load(request.bundlePath, error);
  if (!plugin) {
    return false;
  }
  IPtr<hosting::ManualRunLoop> loop = owned(new hosting::ManualRunLoop());
  plugin->setRunLoop(loop);
  const hosting::ClassInfo* audioModule = request.className
                                              ? findClassNamed(plugin->module(), *request.className, error)
                                              : plugin->firstAudioModule();
  if (audioModule == nullptr) {
    // findClassNamed gives its own reason; firstAudioModule has no way to give one, so the general
    // text fills in.
    if (error.empty()) {
      error = "the bundle has no audio module class";
    }
    return false;
  }
  if (!plugin->createInstance(*audioModule, error) || !plugin->setupOffline(48000, 512, error) ||
      !plugin->start(error)) {
    return false;
  }
  Vst::IEditController* controller = plugin->controller();
  if (controller == nullptr) {
    error = "the audio module has no edit controller";
    return false;
  }
  // The symbols come back untyped, so these three casts are the only statement of the signatures
  // here and must match what the bundle exports.
  const auto installSink = reinterpret_cast<int (*)(FUnknown*, SinkCallback, void*)>(
      plugin->module().symbol("quarnInstallDiagnosticBridgeSink"));
  const auto deliver = reinterpret_cast<int (*)(FUnknown*, const char*, size_t)>(
      plugin->module().symbol("quarnDeliverDiagnosticBridgeMessage"));
  const auto uiRootOf =
      reinterpret_cast<const char* (*)()>(plugin->module().symbol("quarnPluginUiRootForDiagnostics"));
  if (installSink == nullptr || deliver == nullptr || uiRootOf == nullptr) {
    error =
        "the bundle exports no editor bridge (quarnInstallDiagnosticBridgeSink, "
        "quarnDeliverDiagnosticBridgeMessage, quarnPluginUiRootForDiagnostics)";
    return false;
  }
  const std::string uiRoot = uiRootOf();
  if (uiRoot.empty()) {
    error = "the bundle has no editor page (no Resources/ui folder)";
    return false;
  }

  // Opened before the server starts, so that a path that cannot be written fails before an address
  // is printed.
  std::FILE* record = nullptr;
  if (request.recordPath) {
    record = std::fopen(request.recordPath->c_str(), "w");
    if (record == nullptr) {
      error = "cannot write " + *request.recordPath;
      return false;
    }
  }

  // Declared before the server, so it is destroyed after it and the server's threads never post to
  // a dead queue.
  MainThreadQueue mainThread;
  EditorPageServer server(uiRoot, newEditorToken(), [&mainThread, controller, deliver](std::string text) {
    mainThread.post(
        [controller, deliver, text = std::move(text)] { deliver(controller, text.data(), text.size()); });
  });
  // Installed before serving begins, so the first page message can already be answered. Until a
  // page connects, sendToPage drops what arrives.
  installSink(controller, &relayToPage, &server);
  if (!server.start(request.port, error)) {
    installSink(controller, nullptr, nullptr);
    if (record != nullptr) {
      std::fclose(record);
    }
    return false;
  }
  std::printf("editor: %s\n", server.address().c_str());
  // Standard output to a pipe is buffered in full, so without the flush a program waiting for the
  // address would not see it.
  std::fflush(stdout);

  stopRequested.store(false);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  // With SIGPIPE ignored, writing to a connection the browser has closed returns an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // "set ID VALUE": the host changes parameter ID to the normalized VALUE, as automation would.
  const std::function<void(const std::string&)> runCommand = [controller](const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "quit") {
      stopRequested.store(true);
    } else if (verb == "set") {
      Vst::ParamID id = 0;
      double value = 0;
      if (words >> id >> value) {
        controller->setParamNormalized(id, value);
      } else {
        std::fprintf(stderr, "tavisk-host: set needs ID VALUE\n");
      }
    } else if (!verb.empty()) {
      std::fprintf(stderr, "tavisk-host: unknown command \"%s\" (set ID VALUE, quit)\n", verb.c_str());
    }
  };
  std::thread reader([&mainThread, &runCommand] { readCommands(mainThread, runCommand); });

  size_t recorded = 0;
  auto nextTick = std::chrono::steady_clock::now();
  while (!stopRequested.load()) {
    mainThread.runUntil(nextTick);
    if (std::chrono::steady_clock::now() >= nextTick) {
      loop->fireTimers();
      nextTick += std::chrono::milliseconds(kEditorRunLoopMilliseconds);
      // After a long task the missed ticks are skipped rather than fired in a burst: with a tick
      // due at 0 ms that fires at 100 ms, the next would be due at 20 ms, so it is moved to 100
      // ms.
      if (nextTick < std::chrono::steady_clock::now()) {
        nextTick = std::chrono::steady_clock::now();
      }
    }
    const auto& calls = plugin->componentHandler().records();
    // `recorded` counts the calls already written, so each pass adds only the new ones. The flush
    // keeps the file current while the session runs.
    for (; record != nullptr && recorded < calls.size(); ++recorded) {
      const auto& call = calls[recorded];
      std::fprintf(record, "{\"call\":\"%s\",\"id\":%u,\"value\":%.17g,\"flags\":%d}\n", callName(call.call),
                   static_cast<unsigned>(call.id), call.value, static_cast<int>(call.flags));
      std::fflush(record);
    }
  }

  stopRequested.store(true);
  // The reader uses mainThread and runCommand by reference, so it must end before they go. The
  // sink is removed while the server object still exists.
  reader.join();
  server.stop();
  installSink(controller, nullptr, nullptr);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (record != nullptr) {
    std::fclose(record);
  }
  // Locals die in reverse order, so without this the plug-in would outlive the server, the queue
  // and this function's hold on the run loop.
  plugin.reset();
  return true;
}

}  // namespace quarn
