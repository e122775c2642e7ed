/*
 * Keeps a plain list of living controllers and finds the one behind an interface pointer by
 * comparing addresses; the list owns nothing, so each controller has to leave it before its memory
 * goes.
 */
#include "controller/live_controllers.h"

#include <algorithm>
#include <vector>

#include "controller/quarn_controller.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

// Main thread only.
std::vector<QuarnController*>& liveControllers() {
  static std::vector<QuarnController*> controllers;
  return controllers;
}

// Whether `object` is the address of one of the controller's FUnknown-derived bases.
bool isInterfaceOf(QuarnController* controller, const FUnknown* object) {
  // With multiple inheritance the bases can sit at different addresses, so one controller has
  // several valid FUnknown addresses. The casts go through a named base because a direct one to
  // FUnknown would be ambiguous. An interface missing from this list is not recognised.
  const FUnknown* const interfaces[] = {
      static_cast<IEditController*>(controller),
      static_cast<IEditController2*>(controller),
      static_cast<IPluginBase*>(static_cast<ComponentBase*>(controller)),
      static_cast<IConnectionPoint*>(controller),
      static_cast<IDependent*>(static_cast<FObject*>(controller)),
      static_cast<IUnitInfo*>(controller),
      static_cast<IMidiMapping*>(controller),
  };
  return std::find(std::begin(interfaces), std::end(interfaces), object) != std::end(interfaces);
}

}  // namespace

void registerLiveController(QuarnController* controller) {
  liveControllers().push_back(controller);
}

void unregisterLiveController(QuarnController* controller) {
  std::vector<QuarnController*>& controllers = liveControllers();
  controllers.erase(std::remove(controllers.begin(), controllers.end(), controller), controllers.end());
}

QuarnController* findLiveController(const FUnknown* object) {
  if (object == nullptr) {
    return nullptr;
  }
  for (QuarnController* controller : liveControllers()) {
    if (isInterfaceOf(controller, object)) {
      return controller;
    }
  }
  return nullptr;
}

}  // namespace quarn
