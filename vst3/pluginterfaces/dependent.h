// IDependent: change notification between objects of one module.
#pragma once

#include "vst3/pluginterfaces/funknown.h"

namespace Steinberg {

class IDependent : public FUnknown {
 public:
  enum ChangeMessage {
    kWillChange = 0,
    kChanged = 1,
    kDestroyed = 2,
    kWillDestroy = 3,
  };

  // `changedUnknown` changed; `message` is a ChangeMessage.
  virtual void PLUGIN_API update(FUnknown* changedUnknown, int32 message) = 0;

  static const FUID iid;

 protected:
  ~IDependent() = default;
};
DECLARE_CLASS_IID(IDependent, 0xF52B7AAE, 0xDE72416D, 0x8AF18ACE, 0x9DD7BD5E)

}  // namespace Steinberg
