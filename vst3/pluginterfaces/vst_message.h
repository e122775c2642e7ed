// Messages between the processor and the controller: IMessage and IConnectionPoint.
#pragma once

#include "vst3/pluginterfaces/vst_attributes.h"

namespace Steinberg {
namespace Vst {

// Host-implemented; created through IHostApplication::createInstance.
class IMessage : public FUnknown {
 public:
  virtual FIDString PLUGIN_API getMessageID() = 0;
  // The host copies the text.
  virtual void PLUGIN_API setMessageID(FIDString id) = 0;
  // Borrowed pointer: not reference-added, never released by the caller.
  virtual IAttributeList* PLUGIN_API getAttributes() = 0;

  static const FUID iid;

 protected:
  ~IMessage() = default;
};
DECLARE_CLASS_IID(IMessage, 0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613)

// Implemented by both plug-in objects and by host proxies between them. UI thread only.
class IConnectionPoint : public FUnknown {
 public:
  virtual tresult PLUGIN_API connect(IConnectionPoint* other) = 0;
  virtual tresult PLUGIN_API disconnect(IConnectionPoint* other) = 0;
  virtual tresult PLUGIN_API notify(IMessage* message) = 0;

  static const FUID iid;

 protected:
  ~IConnectionPoint() = default;
};
DECLARE_CLASS_IID(IConnectionPoint, 0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1)

}  // namespace Vst
}  // namespace Steinberg
