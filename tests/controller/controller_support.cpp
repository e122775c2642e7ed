/*
 * Drives a controller without a real processor or host. The rig builds the controller, connects it
 * to a scripted peer and collects the page texts; the peer records what the controller sends and
 * can answer a bank request while that request is still being delivered. Replies go through
 * sendToController, which calls the target directly, so their effects are visible as soon as the
 * triggering call returns. Setup and teardown run in mirrored order, and a test that terminates
 * the controller itself must set the rig's terminated flag.
 */
#include "tests/controller/controller_support.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {

tresult PLUGIN_API ScriptedProcessor::notify(IMessage* message) {
  if (message == nullptr || message->getMessageID() == nullptr) {
    return kInvalidArgument;
  }
  SentMessage sent;
  sent.id = message->getMessageID();
  if (IAttributeList* attributes = message->getAttributes()) {
    const void* data = nullptr;
    uint32 size = 0;
    if (attributes->getBinary("json", data, size) == kResultOk) {
      // Copied because the attribute list owns the bytes, and the record has to outlive the
      // message.
      sent.hasPayload = true;
      sent.payload.assign(static_cast<const char*>(data), size);
    }
    int64 reset = 0;
    if (attributes->getInt("reset", reset) == kResultOk) {
      sent.hasReset = true;
      sent.reset = reset;
    }
  }
  // Recorded before replying, because the reply runs controller code that may send further
  // messages. Working from the local copy also matters: such a message can make the vector
  // reallocate.
  received.push_back(sent);
  if (sent.id == "quarn.loadRuntimeBank" && bankReply && controller != nullptr) {
    const std::string reply = bankReply(sent.payload);
    if (!reply.empty()) {
      sendToController(controller, "quarn.runtimeBankResult", reply.data(), reply.size());
    }
  }
  // Independent of the reply above: a test can set kResultFalse to act as a peer that does not
  // accept messages.
  return answer;
}

std::vector<SentMessage> ScriptedProcessor::withId(const std::string& id) const {
  std::vector<SentMessage> matching;
  for (const SentMessage& message : received) {
    if (message.id == id) {
      matching.push_back(message);
    }
  }
  return matching;
}

tresult sendToController(IConnectionPoint* target, const char* id, const void* data, size_t length) {
  IPtr<HostMessage> message = owned(new HostMessage());
  message->setMessageID(id);
  // Null data sends a message with no "json" attribute at all, whereas a non-null pointer with
  // length 0 still sets one.
  if (data != nullptr) {
    message->getAttributes()->setBinary("json", data, static_cast<uint32>(length));
  }
  return target->notify(message);
}

ControllerRig::ControllerRig(bool withRunLoop, const char16_t* hostName)
    : host(owned(new HostApplication(hostName))) {
  if (withRunLoop) {
    host->setRunLoop(loop);
  }
  FUnknown* unknown = QuarnController::createInstance(nullptr);
  controller = owned(static_cast<QuarnController*>(static_cast<IEditController*>(unknown)));
  controller->initialize(host.get());
  controller->setComponentHandler(handler);
  controller->connect(peer);
  // A plain pointer that holds no reference; the destructor clears it before the controller is
  // released.
  peer->controller = controller;
  controller->setBridgeSink([this](const std::string& text) { page.push_back(text); });
}

ControllerRig::~ControllerRig() {
  // Skipped when the test has already terminated the controller or released it by setting the
  // pointer to null.
  if (controller && !terminated) {
    controller->setBridgeSink(nullptr);
    controller->disconnect(peer);
    controller->setComponentHandler(nullptr);
    controller->terminate();
  }
  peer->controller = nullptr;
  controller = nullptr;
}

tresult ControllerRig::setComponentState(const std::string& text) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  int32 written = 0;
  stream->write(const_cast<char*>(text.data()), static_cast<int32>(text.size()), &written);
  // Rewinds to the start, since the controller reads from the current position.
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  return controller->setComponentState(stream);
}

tresult ControllerRig::setState(const std::string& text) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  int32 written = 0;
  stream->write(const_cast<char*>(text.data()), static_cast<int32>(text.size()), &written);
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  return controller->setState(stream);
}

std::string ControllerRig::getState() {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  if (controller->getState(stream) != kResultOk) {
    return "<getState failed>";
  }
  // Built from the stream's size because its data need not end in a null character.
  return std::string(stream->getData(), static_cast<size_t>(stream->getSize()));
}

std::vector<std::string> ControllerRig::pageTexts(const std::string& type) const {
  // The closing quote makes the type match in full: "quarn.bank" does not find "quarn.bankState".
  // Texts whose first key is not "type" are not found.
  const std::string head = "{\"type\":\"" + type + "\"";
  std::vector<std::string> matching;
  for (const std::string& text : page) {
    if (text.rfind(head, 0) == 0) {
      matching.push_back(text);
    }
  }
  return matching;
}

}  // namespace quarn::test
