/*
 * Holds a component's link to its host and to its peer, and carries messages to and from that
 * peer. Outgoing text gets a host-created message from allocateMessage, is stored as a UTF-16
 * attribute and goes through sendMessage to the peer's notify; incoming text runs from notify to
 * receiveText. initialize must come before sending text or IDs, since the message is created
 * through the host context, and connect must have supplied a peer.
 */
#include "vst3/sdk/component_base.h"

#include <string>

#include "vst3/pluginterfaces/vst_host_application.h"
#include "vst3/sdk/ustring.h"

namespace Steinberg {
namespace Vst {
namespace {

constexpr const char8* kTextMessageId = "TextMessage";
constexpr const char8* kTextAttribute = "Text";
// Counts UTF-16 units including the terminating zero, so at most 255 units of text fit.
constexpr int32 kTextUnits = 256;

}  // namespace

ComponentBase::ComponentBase() = default;

ComponentBase::~ComponentBase() = default;

tresult PLUGIN_API ComponentBase::initialize(FUnknown* context) {
  if (hostContext) {
    return kResultFalse;
  }
  hostContext = context;
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::terminate() {
  hostContext = nullptr;
  if (peerConnection) {
    // Keep the peer alive through its own disconnect call.
    IPtr<IConnectionPoint> peer = peerConnection;
    // Cleared before the call out, so that if the peer answers by calling disconnect on this
    // object, the pointer no longer matches and that call simply returns kResultFalse.
    peerConnection = nullptr;
    peer->disconnect(this);
  }
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::connect(IConnectionPoint* other) {
  if (other == nullptr) {
    return kInvalidArgument;
  }
  if (peerConnection) {
    return kResultFalse;
  }
  peerConnection = other;
  return kResultOk;
}

tresult PLUGIN_API ComponentBase::disconnect(IConnectionPoint* other) {
  if (peerConnection && other == peerConnection.get()) {
    peerConnection = nullptr;
    return kResultOk;
  }
  return kResultFalse;
}

tresult PLUGIN_API ComponentBase::notify(IMessage* message) {
  if (message == nullptr) {
    return kInvalidArgument;
  }
  const FIDString id = message->getMessageID();
  if (id == nullptr || std::strcmp(id, kTextMessageId) != 0) {
    return kResultFalse;
  }
  IAttributeList* attributes = message->getAttributes();
  if (attributes == nullptr) {
    return kResultFalse;
  }
  char16 text[kTextUnits] = {};
  // The size is passed in bytes: 256 units of 2 bytes make 512.
  if (attributes->getString(kTextAttribute, text, sizeof(text)) != kResultOk) {
    return kResultFalse;
  }
  // Ends the text even if the whole buffer was filled, so the conversion finds a zero within
  // bounds.
  text[kTextUnits - 1] = 0;
  const std::string utf8 = quarn::utf16ToUtf8(text, kTextUnits);
  return receiveText(utf8.c_str());
}

IMessage* ComponentBase::allocateMessage() const {
  FUnknownPtr<IHostApplication> application(hostContext);
  if (!application) {
    return nullptr;
  }
  TUID classId;
  TUID interfaceId;
  IMessage::iid.toTUID(classId);
  IMessage::iid.toTUID(interfaceId);
  void* obj = nullptr;
  if (application->createInstance(classId, interfaceId, &obj) == kResultOk && obj != nullptr) {
    return static_cast<IMessage*>(obj);
  }
  return nullptr;
}

tresult ComponentBase::sendMessage(IMessage* message) const {
  if (message == nullptr || !peerConnection) {
    return kResultFalse;
  }
  return peerConnection->notify(message);
}

tresult ComponentBase::sendTextMessage(const char8* text) const {
  // owned takes over the single reference from allocateMessage, so the message is released
  // whichever return is taken; a peer that needs it longer must add its own reference.
  IPtr<IMessage> message = owned(allocateMessage());
  if (!message) {
    return kResultFalse;
  }
  message->setMessageID(kTextMessageId);
  char16 units[kTextUnits];
  quarn::copyUtf16(units, kTextUnits, quarn::utf8ToUtf16(text != nullptr ? text : ""));
  if (IAttributeList* attributes = message->getAttributes()) {
    attributes->setString(kTextAttribute, units);
  }
  return sendMessage(message);
}

tresult ComponentBase::sendMessageID(const char8* messageID) const {
  IPtr<IMessage> message = owned(allocateMessage());
  if (!message) {
    return kResultFalse;
  }
  message->setMessageID(messageID);
  return sendMessage(message);
}

tresult ComponentBase::receiveText(const char8* /*text*/) {
  return kResultOk;
}

}  // namespace Vst
}  // namespace Steinberg
