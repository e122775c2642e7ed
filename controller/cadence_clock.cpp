/*
 * Runs repeating timers on the host's run loop and keeps two main-thread lists: the clocks that
 * were started and the run loops announced by their owners. Starting a clock registers it on a
 * loop at once or leaves it waiting in the list with a null loop; a later announcement registers
 * the waiting ones. Callers hold a raw address as handle, which counts only while the list still
 * contains it. Stopping clears the callback first, then unregisters the timer and drops it from
 * the list.
 */
#include "controller/cadence_clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "vst3/sdk/fobject.h"
#include "vst3/sdk/plugin_factory.h"

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace quarn {
namespace {

// The object registered with the run loop. It holds the callback only while the clock lives: a
// run loop that fires it after the stop (or a host that keeps a stale registration) reaches an
// object whose callback is already gone.
class CadenceTimer : public FObject, public ITimerHandler {
 public:
  CadenceTimer(CadenceCallback tickCallback, void* tickContext, TimerInterval timerInterval)
      : callback(tickCallback), context(tickContext), interval(timerInterval) {}

  void PLUGIN_API onTimer() override {
    // Nothing in the object is read after the call, so a callback may stop its own clock.
    if (callback != nullptr) {
      callback(context);
    }
  }

  void disarm() {
    callback = nullptr;
    context = nullptr;
  }

  OBJ_METHODS(CadenceTimer, FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(ITimerHandler)
  END_DEFINE_INTERFACES(FObject)
  REFCOUNT_METHODS(FObject)

  CadenceCallback callback;
  void* context;
  TimerInterval interval;
  IPtr<IRunLoop> loop;  // the run loop it is registered on; null while waiting
};

// The owner is only a key for comparison and is never dereferenced; the newest announcement sits
// at the back.
struct LoopSource {
  const void* owner;
  IPtr<IRunLoop> loop;
};

// Main thread only, like every caller.
std::vector<IPtr<CadenceTimer>>& clocks() {
  static std::vector<IPtr<CadenceTimer>> registry;
  return registry;
}

std::vector<LoopSource>& loopSources() {
  static std::vector<LoopSource> sources;
  return sources;
}

CadenceTimer* findClock(void* handle) {
  if (handle == nullptr) {
    return nullptr;
  }
  for (const IPtr<CadenceTimer>& clock : clocks()) {
    if (static_cast<void*>(clock.get()) == handle) {
      return clock.get();
    }
  }
  return nullptr;
}

TimerInterval intervalMilliseconds(double seconds) {
  // The negated test also catches NaN. 1/30 second gives 33.33 and rounds to 33 ms, 0.0001 rounds
  // to 0 and is raised to 1, and 3600000 caps the interval at one hour.
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    seconds = kCadenceDefaultIntervalSeconds;
  }
  // Some hosts refuse 0 ms timers.
  const double milliseconds = std::max(1.0, std::min(std::round(seconds * 1000.0), 3600000.0));
  return static_cast<TimerInterval>(milliseconds);
}

bool registerOn(CadenceTimer& clock, IRunLoop* loop) {
  if (loop == nullptr || loop->registerTimer(&clock, clock.interval) != kResultTrue) {
    return false;
  }
  // Recorded only after the host accepted the timer, because a null loop is what marks a clock as
  // waiting.
  clock.loop = loop;
  return true;
}

}  // namespace

IRunLoop* currentModuleRunLoop() {
  if (gPluginFactory != nullptr && gPluginFactory->getRunLoop() != nullptr) {
    return gPluginFactory->getRunLoop();
  }
  const std::vector<LoopSource>& sources = loopSources();
  return sources.empty() ? nullptr : sources.back().loop.get();
}

void* startCadenceClockOn(IRunLoop* runLoop, CadenceCallback callback, void* context,
                          double intervalSeconds) {
  if (callback == nullptr) {
    return nullptr;
  }
  IPtr<CadenceTimer> clock =
      owned(new CadenceTimer(callback, context, intervalMilliseconds(intervalSeconds)));
  if (!registerOn(*clock, runLoop != nullptr ? runLoop : currentModuleRunLoop())) {
    clock->loop = nullptr;  // waits for announceRunLoop
  }
  clocks().push_back(clock);
  return clock.get();
}

void stopCadenceClockHandle(void* handle) {
  CadenceTimer* clock = findClock(handle);
  if (clock == nullptr) {
    return;
  }
  // This reference keeps the timer alive while the run loop and the list let go of theirs.
  IPtr<CadenceTimer> keep(clock);
  clock->disarm();
  if (clock->loop) {
    clock->loop->unregisterTimer(clock);
    clock->loop = nullptr;
  }
  std::erase_if(clocks(), [clock](const IPtr<CadenceTimer>& entry) { return entry.get() == clock; });
}

bool cadenceClockKnown(void* handle) {
  return findClock(handle) != nullptr;
}

bool cadenceClockTicking(void* handle) {
  const CadenceTimer* clock = findClock(handle);
  return clock != nullptr && clock->loop;
}

void announceRunLoop(const void* owner, IRunLoop* runLoop) {
  if (runLoop == nullptr) {
    return;
  }
  std::vector<LoopSource>& sources = loopSources();
  std::erase_if(sources, [owner](const LoopSource& source) { return source.owner == owner; });
  sources.push_back({owner, IPtr<IRunLoop>(runLoop)});
  // Copy first: a registration may call back into the registry.
  const std::vector<IPtr<CadenceTimer>> current = clocks();
  for (const IPtr<CadenceTimer>& clock : current) {
    // The copy can still hold a clock that a nested call stopped; its null callback keeps it from
    // being registered again.
    if (!clock->loop && clock->callback != nullptr) {
      registerOn(*clock, runLoop);
    }
  }
}

void withdrawRunLoop(const void* owner) {
  std::erase_if(loopSources(), [owner](const LoopSource& source) { return source.owner == owner; });
}

}  // namespace quarn
