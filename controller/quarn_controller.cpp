#include "controller/quarn_controller.h"

#include <cstring>
#include <new>

#include "controller/quarn_parameter.h"
#include "params/quarn_params.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {

QuarnController::QuarnController() = default;

QuarnController::~QuarnController() = default;

FUnknown* QuarnController::createInstance(void* /*context*/) {
  void* memory = ::operator new(sizeof(QuarnController));
  std::memset(memory, 0, sizeof(QuarnController));
  QuarnController* controller = nullptr;
  try {
    controller = new (memory) QuarnController();
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
  return static_cast<IEditController*>(controller);
}

tresult PLUGIN_API QuarnController::initialize(FUnknown* context) {
  const tresult result = EditControllerEx1::initialize(context);
  if (result != kResultOk) {
    return result;
  }
  for (const quarn_param_desc& row : QUARN_PARAMS) {
    parameters.addParameter(new QuarnParameter(row));
  }
  return result;
}

tresult PLUGIN_API QuarnController::terminate() {
  return EditControllerEx1::terminate();
}

}  // namespace quarn
