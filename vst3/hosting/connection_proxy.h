// ConnectionProxy: the host's connection point between the processor and the controller. Messages
// are forwarded only on the thread that made the proxy (the UI thread); others are dropped.
//
// Wiring for a pair: proxyA(source = processor).connect(controller) and
// proxyB(source = controller).connect(processor); the processor's peer is then proxyA.
#pragma once

#include <string>
#include <thread>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/vst_message.h"

namespace Steinberg {
namespace Vst {

class ConnectionProxy : public quarn::hosting::HostObject<IConnectionPoint> {
 public:
  // Keeps a reference to `source`.
  explicit ConnectionProxy(IConnectionPoint* source);
  ~ConnectionProxy() override;

  // Stores `other` as destination and connects the source to this proxy; the source's result is
  // returned (the destination is dropped again unless it was kResultTrue).
  tresult PLUGIN_API connect(IConnectionPoint* other) override;
  // `other` must be the destination: disconnects the source from this proxy and drops it.
  tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
  tresult PLUGIN_API notify(IMessage* message) override;

  // Disconnects from the current destination, if any.
  bool disconnect();
  IConnectionPoint* getDestination() const { return destination; }

  // Messages forwarded so far and the ID of the last one.
  int32 forwardedCount() const { return forwarded; }
  const std::string& lastForwardedId() const { return lastId; }

 private:
  IPtr<IConnectionPoint> source;
  IPtr<IConnectionPoint> destination;
  std::thread::id owningThread;
  int32 forwarded = 0;
  std::string lastId;
};

}  // namespace Vst
}  // namespace Steinberg
