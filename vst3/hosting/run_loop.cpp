/*
 * Keeps timers and descriptor handlers in two lists and calls them back only from inside
 * fireTimers, signalDescriptor or serveDescriptors, on the calling thread. serveDescriptors polls
 * the registered descriptors and passes the ready ones to signalDescriptor. The frame hands its
 * run loop to a view through queryMore and logs resize requests before answering them.
 */
#include "vst3/hosting/run_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace quarn::hosting {

using namespace Steinberg;
using namespace Steinberg::Linux;

ManualRunLoop::ManualRunLoop() = default;

ManualRunLoop::~ManualRunLoop() = default;

tresult PLUGIN_API ManualRunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
  if (handler == nullptr || fd < 0) {
    return kInvalidArgument;
  }
  // Duplicates are not rejected: one handler may watch several descriptors, and unregistering it
  // drops all its entries and their references.
  handlers.push_back({IPtr<IEventHandler>(handler), fd});
  return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterEventHandler(IEventHandler* handler) {
  if (handler == nullptr) {
    return kInvalidArgument;
  }
  const auto before = handlers.size();
  std::erase_if(handlers, [handler](const Handler& entry) { return entry.handler.get() == handler; });
  return handlers.size() != before ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ManualRunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
  if (handler == nullptr) {
    return kInvalidArgument;
  }
  timers.push_back({IPtr<ITimerHandler>(handler), milliseconds});
  return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterTimer(ITimerHandler* handler) {
  if (handler == nullptr) {
    return kInvalidArgument;
  }
  const auto before = timers.size();
  std::erase_if(timers, [handler](const Timer& entry) { return entry.handler.get() == handler; });
  return timers.size() != before ? kResultTrue : kResultFalse;
}

int ManualRunLoop::fireTimers() {
  // A handler may unregister itself or others while firing; fire a snapshot that keeps them alive.
  const std::vector<Timer> current = timers;
  int fired = 0;
  for (const Timer& timer : current) {
    // Checked against the live list before each call: if A's onTimer unregisters B, B is skipped
    // and the result is 1. Intervals play no part here.
    const bool stillRegistered = std::any_of(timers.begin(), timers.end(), [&timer](const Timer& entry) {
      return entry.handler.get() == timer.handler.get();
    });
    if (stillRegistered) {
      timer.handler->onTimer();
      ++fired;
    }
  }
  return fired;
}

int ManualRunLoop::signalDescriptor(FileDescriptor fd) {
  // The copy holds references and keeps the iteration valid when a callback registers or
  // unregisters handlers.
  const std::vector<Handler> current = handlers;
  int called = 0;
  for (const Handler& entry : current) {
    if (entry.fd == fd) {
      entry.handler->onFDIsSet(fd);
      ++called;
    }
  }
  return called;
}

int ManualRunLoop::serveDescriptors(int milliseconds) {
  std::vector<pollfd> watched;
  for (const Handler& entry : handlers) {
    watched.push_back({entry.fd, POLLIN, 0});
  }
  int ready = 0;
  do {
    ready = poll(watched.data(), watched.size(), milliseconds);
  } while (ready < 0 && errno == EINTR);
  int called = 0;
  for (const pollfd& entry : watched) {
    // poll also reports hang-ups and errors that were not requested, so any nonzero revents
    // counts. A timeout or failed poll calls nobody.
    if (ready > 0 && entry.revents != 0) {
      called += signalDescriptor(entry.fd);
    }
  }
  return called;
}

TimerInterval ManualRunLoop::intervalOf(ITimerHandler* handler) const {
  for (const Timer& timer : timers) {
    if (timer.handler.get() == handler) {
      return timer.interval;
    }
  }
  return 0;
}

PlugFrame::PlugFrame(IRunLoop* runLoop) : loop(runLoop) {}

PlugFrame::~PlugFrame() = default;

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  if (view == nullptr || newSize == nullptr) {
    return kInvalidArgument;
  }
  requests.push_back(*newSize);
  ViewRect current;
  // Only the dimensions are compared: moving a view from (0,0,800,600) to (10,10,810,610) is
  // logged but brings no onSize. A failed getSize counts as a difference.
  if (view->getSize(&current) != kResultTrue || current.getWidth() != newSize->getWidth() ||
      current.getHeight() != newSize->getHeight()) {
    view->onSize(newSize);
  }
  return kResultTrue;
}

bool PlugFrame::queryMore(const TUID _iid, void** obj) {
  if (loop && FUnknownPrivate::iidEqual(_iid, IRunLoop::iid)) {
    // The caller receives its own reference and must release it.
    loop->addRef();
    *obj = loop.get();
    return true;
  }
  return false;
}

}  // namespace quarn::hosting
