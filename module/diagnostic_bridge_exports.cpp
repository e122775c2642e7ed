// The diagnostic harness's C interface: a tool that loaded the bundle drives a live controller of it
// without a web view, installing a sink for the controller's texts, delivering page messages and
// ticking its cadence. Every function first looks the given object up among this module's live
// controllers: anything else (another plug-in's controller, a processor, a released controller)
// answers 0 and is never read or called.
//
// Statuses: 1 done, 0 refused (nothing happened). Ownership: the caller keeps its reference to the
// controller; the functions take none. Threads: main thread only, like the controller itself.
#include <cstddef>
#include <string>

#include "controller/live_controllers.h"
#include "controller/quarn_controller.h"
#include "vst3/pluginterfaces/funknown.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

namespace {

using Steinberg::FUnknown;
using Steinberg::Vst::IEditController;

// The version of this C interface.
constexpr int kDiagnosticBridgeAbiVersion = 2;

// The controller behind `object` when it is one of this module's live controllers and answers
// IEditController (the extra reference is released at once); null otherwise.
quarn::QuarnController* liveController(FUnknown* object) {
  quarn::QuarnController* controller = quarn::findLiveController(object);
  if (controller == nullptr) {
    return nullptr;
  }
  void* editController = nullptr;
  if (object->queryInterface(IEditController::iid, &editController) != Steinberg::kResultOk ||
      editController == nullptr) {
    return nullptr;
  }
  static_cast<IEditController*>(editController)->release();
  return static_cast<IEditController*>(editController) == static_cast<IEditController*>(controller)
             ? controller
             : nullptr;
}

}  // namespace

extern "C" {

// [main thread] The version of this interface: 2.
SMTG_EXPORT_SYMBOL int quarnDiagnosticBridgeAbiVersion() {
  return kDiagnosticBridgeAbiVersion;
}

// [main thread] With a callback, every text the controller sends its page from now on goes to
// callback(context, bytes, length), the exact bytes of the text, valid during the call only; a null
// callback clears the sink. The controller keeps `context`
// without owning it. 1 when installed or cleared, 0 for an object that is not a live controller.
SMTG_EXPORT_SYMBOL int quarnInstallDiagnosticBridgeSink(
    FUnknown* controller, void (*callback)(void* context, const char* data, size_t length), void* context) {
  quarn::QuarnController* target = liveController(controller);
  if (target == nullptr) {
    return 0;
  }
  if (callback == nullptr) {
    target->setBridgeSink(nullptr);
  } else {
    target->setBridgeSink(
        [callback, context](const std::string& text) { callback(context, text.data(), text.size()); });
  }
  return 1;
}

// [main thread] Hands `length` bytes to the controller as one page message. The bytes are copied
// and terminated first and stay the caller's; a message over 4 MiB is refused by the controller
// unread, with its malformed-message line. 1 when delivered, 0 for null data or an object that is
// not a live controller.
SMTG_EXPORT_SYMBOL int quarnDeliverDiagnosticBridgeMessage(FUnknown* controller, const char* data,
                                                           size_t length) {
  if (data == nullptr) {
    return 0;
  }
  quarn::QuarnController* target = liveController(controller);
  if (target == nullptr) {
    return 0;
  }
  if (length > quarn::kBridgeMessageMaxBytes) {
    target->handleBridgeMessage(data, length);
    return 1;
  }
  const std::string copy(data, length);
  target->handleBridgeMessage(copy.c_str(), copy.size());
  return 1;
}

// [main thread] One cadence tick of the controller, as its clock would run it. 1 when ticked, 0 for
// an object that is not a live controller.
SMTG_EXPORT_SYMBOL int quarnTickDiagnosticCadence(FUnknown* controller) {
  quarn::QuarnController* target = liveController(controller);
  if (target == nullptr) {
    return 0;
  }
  target->tickCadence();
  return 1;
}

}  // extern "C"
