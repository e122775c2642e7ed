// A run loop driven by hand (ManualRunLoop) and a plug frame (PlugFrame) for editor views.
#pragma once

#include <vector>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/plug_view.h"

namespace quarn::hosting {

// Linux::IRunLoop whose timers and descriptors fire only when the test or tool says so.
class ManualRunLoop : public HostObject<Steinberg::Linux::IRunLoop> {
 public:
  ManualRunLoop();
  ~ManualRunLoop() override;

  Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                     Steinberg::Linux::FileDescriptor fd) override;
  Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
  Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                              Steinberg::Linux::TimerInterval milliseconds) override;
  Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

  // Calls onTimer once on every registered timer; returns how many fired.
  int fireTimers();
  // Calls onFDIsSet on every handler registered for `fd`; returns how many were called.
  int signalDescriptor(Steinberg::Linux::FileDescriptor fd);
  // Waits up to `milliseconds` for any registered descriptor to become readable (or to close) and
  // calls the handlers of those that did, as a host's event loop would; returns how many were
  // called (0 on timeout). Timers are not fired.
  int serveDescriptors(int milliseconds);

  int timerCount() const { return static_cast<int>(timers.size()); }
  int eventHandlerCount() const { return static_cast<int>(handlers.size()); }
  // Interval of the first timer of `handler`, or 0.
  Steinberg::Linux::TimerInterval intervalOf(Steinberg::Linux::ITimerHandler* handler) const;

 private:
  struct Timer {
    Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
    Steinberg::Linux::TimerInterval interval;
  };
  struct Handler {
    Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
    Steinberg::Linux::FileDescriptor fd;
  };

  std::vector<Timer> timers;
  std::vector<Handler> handlers;
};

// IPlugFrame that answers Linux::IRunLoop with its run loop and records resize requests. A request
// with a size that differs from the view's current one is answered with onSize, as hosts do.
class PlugFrame : public HostObject<Steinberg::IPlugFrame> {
 public:
  explicit PlugFrame(Steinberg::Linux::IRunLoop* runLoop = nullptr);
  ~PlugFrame() override;

  Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

  const std::vector<Steinberg::ViewRect>& resizeRequests() const { return requests; }

 protected:
  bool queryMore(const Steinberg::TUID _iid, void** obj) override;

 private:
  Steinberg::IPtr<Steinberg::Linux::IRunLoop> loop;
  std::vector<Steinberg::ViewRect> requests;
};

}  // namespace quarn::hosting
