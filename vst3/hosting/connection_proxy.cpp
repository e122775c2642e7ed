/*
 * Sits between two connection points and passes messages from the source on to the destination.
 * connect must succeed before notify forwards anything, and disconnect ends the forwarding.
 */
#include "vst3/hosting/connection_proxy.h"

namespace Steinberg {
namespace Vst {

ConnectionProxy::ConnectionProxy(IConnectionPoint* sourcePoint)
    : source(sourcePoint), owningThread(std::this_thread::get_id()) {}

ConnectionProxy::~ConnectionProxy() = default;

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
  if (other == nullptr) {
    return kInvalidArgument;
  }
  if (destination) {
    return kResultFalse;
  }
  if (!source) {
    return kNotInitialized;
  }
  // Stored before the source is told, so a message the source sends from inside its own connect
  // call already finds a destination. A refusal undoes it below.
  destination = other;
  const tresult result = source->connect(this);
  if (result != kResultTrue) {
    destination = nullptr;
  }
  return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
  if (other == nullptr) {
    return kInvalidArgument;
  }
  if (!destination || other != destination.get()) {
    return kInvalidArgument;
  }
  if (source) {
    source->disconnect(this);
  }
  destination = nullptr;
  return kResultTrue;
}

bool ConnectionProxy::disconnect() {
  return destination && disconnect(destination) == kResultTrue;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
  if (message == nullptr) {
    return kInvalidArgument;
  }
  if (!destination || std::this_thread::get_id() != owningThread) {
    return kResultFalse;
  }
  // Counts attempts: the message is included whatever the destination answers.
  ++forwarded;
  const FIDString id = message->getMessageID();
  lastId = id != nullptr ? id : "";
  return destination->notify(message);
}

}  // namespace Vst
}  // namespace Steinberg
