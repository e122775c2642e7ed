// Module initialisation: functions registered (normally by static ModuleInitializer / ModuleTerminator
// objects) to run when the module is entered for the first time and left for the last time.
//
// The module's entry points keep the entry count and call InitModule at the first entry and
// DeinitModule at the last exit.
#pragma once

#include <functional>

#include "vst3/pluginterfaces/base_types.h"

namespace Steinberg {

using ModuleInitFunction = std::function<void()>;

// Registers a function for InitModule; lower `order` runs first, equal orders in registration order.
class ModuleInitializer {
 public:
  explicit ModuleInitializer(ModuleInitFunction function, uint32 order = 0x7FFFFFFF);
};

// Registers a function for DeinitModule, with the same ordering.
class ModuleTerminator {
 public:
  explicit ModuleTerminator(ModuleInitFunction function, uint32 order = 0x7FFFFFFF);
};

}  // namespace Steinberg

// Runs every registered initializer in order; true.
bool InitModule();
// Runs every registered terminator in order; true.
bool DeinitModule();
