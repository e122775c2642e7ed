// The controllers of this module that are alive now. The exported harness functions take a
// controller from outside as a plain FUnknown pointer; they compare it with this list before they
// call anything on it, so another plug-in's object, a processor or a freed controller is never
// touched.
//
// Threads: main thread only (controllers are created and released there); no lock.
#pragma once

#include "vst3/pluginterfaces/funknown.h"

namespace quarn {

class QuarnController;

// [main thread] Called by every controller as it is constructed and destroyed.
void registerLiveController(QuarnController* controller);
void unregisterLiveController(QuarnController* controller);

// [main thread] The live controller of which `object` is one of the interface pointers (its
// IEditController, IConnectionPoint, IMidiMapping, ...), or null for anything else. Only pointer
// values are compared: `object` itself is never read.
QuarnController* findLiveController(const Steinberg::FUnknown* object);

}  // namespace quarn
