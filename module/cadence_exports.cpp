// quarnStartCadenceClock / quarnStopCadenceClock: the cadence clock as exported C functions, for a
// diagnostic harness or an editor that has no controller at hand. The clock runs on the host's run
// loop (the factory's host context or the latest run loop the plug-in learnt of) and waits for one
// when none is known yet. Main thread only.
#include "controller/cadence_clock.h"
#include "vst3/pluginterfaces/funknown.h"

extern "C" {

// [main thread] A repeating clock calling callback(context); null for a null callback.
SMTG_EXPORT_SYMBOL void* quarnStartCadenceClock(void (*callback)(void* context), void* context,
                                                double intervalSeconds) {
  return quarn::startCadenceClockOn(nullptr, callback, context, intervalSeconds);
}

// [main thread] Stops a clock; null, unknown and already stopped handles are ignored.
SMTG_EXPORT_SYMBOL void quarnStopCadenceClock(void* clock) {
  quarn::stopCadenceClockHandle(clock);
}

}  // extern "C"
