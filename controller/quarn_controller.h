// QuarnController: the product's VST3 edit controller. It holds the four host-visible parameters
// built from QUARN_PARAMS; the host reads their infos, texts and conversions through the SDK's
// EditControllerEx1.
//
// Threads: every operation runs on the host's main thread.
#pragma once

#include "vst3/sdk/edit_controller.h"

namespace quarn {

class QuarnController : public Steinberg::Vst::EditControllerEx1 {
 public:
  QuarnController();
  ~QuarnController() override;

  // [main thread] The factory's creation function: a new controller, built on zero-filled memory,
  // as its IEditController.
  static Steinberg::FUnknown* createInstance(void* context);

  // [main thread] The SDK's initialisation (a failure is returned as is), then one QuarnParameter
  // per QUARN_PARAMS row, in row order.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  // [main thread] The SDK's termination, which removes the parameters.
  Steinberg::tresult PLUGIN_API terminate() override;

  OBJ_METHODS(QuarnController, EditControllerEx1)
};

}  // namespace quarn
