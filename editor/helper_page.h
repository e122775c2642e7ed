// HelperPage: the editor page as the plug-in sees it when the page runs in the helper program
// (tavisk-editor) — the child process, the plug-in's end of the link, and the two registrations on
// the host's run loop that serve it.
//
// start spawns the helper with posix_spawn (never fork inside a host) in a process group of its
// own, with one end of a socketpair as descriptor 3 and every other descriptor of the host closed,
// default signal dispositions and an empty signal mask; the first frame it gets is the load frame.
// The plug-in's end is non-blocking and is read only when the host's run loop says it is readable;
// a 1/30 s timer on the same run loop writes what the socket did not take at once and notices a
// helper that ended. Writes use MSG_NOSIGNAL, and nothing here touches the host's signal
// dispositions or installs a SIGCHLD handler: the helper is reaped with waitpid(WNOHANG).
//
// Faults are reported through the events, never thrown, and never end the host: a helper that
// ends (or a link that breaks) calls `ended` once and unregisters both handlers; a full outgoing
// queue refuses the text (deliver answers false).
//
// stop (also run by the destructor) sends quit, closes the link, unregisters from the run loop,
// waits a bounded time for the helper to exit, then kills what is left of its process group: no
// process, handler or timer outlives it.
//
// Threads: everything here runs on the host's main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "editor/editor_link.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/sdk/fobject.h"

namespace quarn {

// The descriptor number of the link inside the helper, and the interval of the link's timer.
inline constexpr int kHelperLinkDescriptor = 3;
inline constexpr Steinberg::Linux::TimerInterval kHelperPageTimerMilliseconds = 33;
// How long stop waits for the helper to exit by itself before it kills its process group.
inline constexpr int kHelperExitWaitMilliseconds = 2000;

struct HelperPageLaunch {
  std::string program;  // absolute path of the helper program
  uint64_t parentWindow = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string uiRoot;
  std::string pageAddress;
};

struct HelperPageEvents {
  std::function<void(std::string_view text)> message;  // a text the page posted
  std::function<void()> loaded;                        // the page finished loading
  std::function<void(std::string_view line)> error;    // an error frame from the helper
  std::function<void()> ended;                         // the helper ended or the link broke
};

class HelperPage : public Steinberg::FObject,
                   public Steinberg::Linux::IEventHandler,
                   public Steinberg::Linux::ITimerHandler {
 public:
  // [main thread] Starts the helper and registers the link on `runLoop`. Null, with `why` set to
  // one line, when the program cannot be started, the load frame cannot be made or the run loop
  // refuses a registration (nothing is left running then).
  static Steinberg::IPtr<HelperPage> start(const HelperPageLaunch& launch, Steinberg::Linux::IRunLoop* runLoop,
                                           HelperPageEvents events, std::string& why);

  ~HelperPage() override;

  // [main thread] Queues a deliver frame and writes what the socket takes. False when the text
  // does not fit in the outgoing queue (dropped whole) or the link is closed.
  bool deliver(std::string_view text);
  // [main thread] Queues a resize frame (dropped when the queue is full).
  void resize(uint32_t width, uint32_t height);
  // [main thread] Ends the helper and unregisters (see above). Idempotent; no event is called.
  void stop();

  // [main thread] True from start until stop or the end of the helper.
  bool running() const { return linkFd >= 0; }
  // [main thread] The helper's process id (its process group too); 0 once it was reaped.
  pid_t processId() const { return child; }
  // [main thread] True while the outgoing queue holds bytes the socket has not taken.
  bool sendPending() const { return !outgoing.empty(); }

  // [main thread] Linux::IEventHandler: the link is readable (or closed).
  void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
  // [main thread] Linux::ITimerHandler: writes what is queued and checks on the helper.
  void PLUGIN_API onTimer() override;

  OBJ_METHODS(HelperPage, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(Steinberg::Linux::IEventHandler)
  DEF_INTERFACE(Steinberg::Linux::ITimerHandler)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)

 private:
  HelperPage() = default;

  // Writes queued bytes until the socket would block; false when the link broke.
  bool flush();
  // Reads and handles every frame available; false when the link ended.
  bool readFrames();
  // The helper ended or the link broke: unregister, close, reap, then `ended` once.
  void endLink();
  void unregister();
  // Reaps the helper when it has exited; true when it is gone.
  bool reapIfExited();
  // Waits up to kHelperExitWaitMilliseconds for the helper to exit, then kills its group.
  void endProcess();

  HelperPageEvents events;
  Steinberg::IPtr<Steinberg::Linux::IRunLoop> loop;
  int linkFd = -1;
  pid_t child = 0;
  bool handlerRegistered = false;
  bool timerRegistered = false;
  LinkFrameDecoder decoder{LinkReader::kPlugin};
  LinkSendQueue outgoing;
};

}  // namespace quarn
