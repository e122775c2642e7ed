// Cadence clocks: repeating timers on the host's own run loop (Linux::IRunLoop), so that every tick
// comes on the host's main thread. No thread of ours ever runs a tick: message proxies drop
// messages sent from other threads, and the controller's members are not synchronised.
//
// A clock may be started before any run loop is known (some hosts hand one over only with an
// editor's frame): it then waits, and starts on the first run loop announced to the module. Clock
// handles are checked against a registry, so an unknown or already stopped handle is ignored.
//
// Threads: everything here runs on the host's main thread; the registry takes no lock.
#pragma once

#include "vst3/pluginterfaces/plug_view.h"

namespace quarn {

using CadenceCallback = void (*)(void* context);

// Interval used when a clock is started with one that is not positive: 1/30 second.
inline constexpr double kCadenceDefaultIntervalSeconds = 1.0 / 30.0;

// [main thread] Starts a repeating clock calling callback(context) at the interval (rounded to whole
// milliseconds, at least 1). With a null `runLoop` the clock runs on the factory's run loop or the
// latest one announced; when none is known it waits. Null for a null callback.
void* startCadenceClockOn(Steinberg::Linux::IRunLoop* runLoop, CadenceCallback callback, void* context,
                          double intervalSeconds);
// [main thread] Unregisters and forgets the clock; its callback is never called again. Null, unknown
// and already stopped handles are ignored.
void stopCadenceClockHandle(void* clock);
// [main thread] Whether the handle names a live clock, and whether that clock is registered on a run loop.
bool cadenceClockKnown(void* clock);
bool cadenceClockTicking(void* clock);

// [main thread] A run loop became known through `owner` (a controller's context, a view's frame):
// every waiting clock starts on it, and later clocks without one of their own use it.
void announceRunLoop(const void* owner, Steinberg::Linux::IRunLoop* runLoop);
// [main thread] The owner's run loop is no longer to be used for new clocks. Running clocks stay.
void withdrawRunLoop(const void* owner);
// [main thread] The run loop new clocks would use now: the factory's, else the latest announced; null when
// none.
Steinberg::Linux::IRunLoop* currentModuleRunLoop();

}  // namespace quarn
