// ComponentBase: the common base of the processor and the controller. It keeps the host context and
// the connection peer, allocates and sends messages, and handles "TextMessage".
#pragma once

#include "vst3/pluginterfaces/plugin_base.h"
#include "vst3/pluginterfaces/vst_message.h"
#include "vst3/sdk/fobject.h"

namespace Steinberg {
namespace Vst {

class ComponentBase : public FObject, public IPluginBase, public IConnectionPoint {
 public:
  ComponentBase();
  ~ComponentBase() override;

  // [main thread] Stores the host context; a second call without terminate answers kResultFalse.
  tresult PLUGIN_API initialize(FUnknown* context) override;
  // [main thread] Drops the host context and disconnects a still-connected peer.
  tresult PLUGIN_API terminate() override;

  // [main thread] Null: kInvalidArgument; already connected: kResultFalse.
  tresult PLUGIN_API connect(IConnectionPoint* other) override;
  // [main thread] kResultOk when `other` is the peer, else kResultFalse.
  tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
  // [main thread] Null: kInvalidArgument. "TextMessage" with a "Text" attribute goes to receiveText;
  // anything else answers kResultFalse.
  tresult PLUGIN_API notify(IMessage* message) override;

  // Accessors without reference; the peer may be a host proxy (only call notify on it).
  FUnknown* getHostContext() const { return hostContext; }
  IConnectionPoint* getPeer() const { return peerConnection; }

  // [main thread] A new message from the host (one reference for the caller), or null.
  IMessage* allocateMessage() const;
  // [main thread] peer->notify(message); kResultFalse without message or peer.
  tresult sendMessage(IMessage* message) const;
  // [main thread] Sends "TextMessage" with the UTF-8 text (cut to 255 UTF-16 units) as "Text".
  tresult sendTextMessage(const char8* text) const;
  // [main thread] Sends a message with only an ID.
  tresult sendMessageID(const char8* messageID) const;
  // [main thread] The UTF-8 text of a received "TextMessage"; does nothing by default.
  virtual tresult receiveText(const char8* text);

  OBJ_METHODS(ComponentBase, FObject)
  REFCOUNT_METHODS(FObject)
  DEFINE_INTERFACES
  DEF_INTERFACE(IPluginBase)
  DEF_INTERFACE(IConnectionPoint)
  END_DEFINE_INTERFACES(FObject)

 protected:
  IPtr<FUnknown> hostContext;
  IPtr<IConnectionPoint> peerConnection;
};

}  // namespace Vst
}  // namespace Steinberg
