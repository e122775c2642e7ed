// IHostApplication, the host context handed to initialize, and IPlugInterfaceSupport.
#pragma once

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

class IHostApplication : public FUnknown {
 public:
  virtual tresult PLUGIN_API getName(String128 name) = 0;
  // Creates a host object with one reference for the caller. A message: the IMessage ID as both `cid`
  // and `_iid`; an attribute list: the IAttributeList ID as both.
  virtual tresult PLUGIN_API createInstance(TUID cid, TUID _iid, void** obj) = 0;

  static const FUID iid;

 protected:
  ~IHostApplication() = default;
};
DECLARE_CLASS_IID(IHostApplication, 0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5)

// Which plug-in interfaces the host makes use of.
class IPlugInterfaceSupport : public FUnknown {
 public:
  virtual tresult PLUGIN_API isPlugInterfaceSupported(const TUID _iid) = 0;

  static const FUID iid;

 protected:
  ~IPlugInterfaceSupport() = default;
};
DECLARE_CLASS_IID(IPlugInterfaceSupport, 0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA)

}  // namespace Vst
}  // namespace Steinberg
