// IParameterFinder: optional on a view, the parameter under the mouse.
#pragma once

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

class IParameterFinder : public FUnknown {
 public:
  virtual tresult PLUGIN_API findParameter(int32 xPos, int32 yPos, ParamID& resultTag) = 0;

  static const FUID iid;

 protected:
  ~IParameterFinder() = default;
};
DECLARE_CLASS_IID(IParameterFinder, 0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383)

}  // namespace Vst
}  // namespace Steinberg
