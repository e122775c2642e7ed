/*
 * Loads the built bundle and drives one processor of it as a host would. create must succeed
 * before activate or notify is called, since both use the pointers it fills in. The connection
 * runs through a proxy to the recorder, which collects what the processor sends. The destructor
 * checks which steps were reached before it undoes them.
 */
#include "tests/processor/support/bundle_host.h"

#include <gtest/gtest.h>

#include "vst3/hosting/host_application.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {

std::unique_ptr<quarn::hosting::Module> loadBundle(std::string& error) {
  return quarn::hosting::Module::load(TAVISK_BUNDLE_PATH, error);
}

bool HostedProcessor::create(const quarn::hosting::Module& module) {
  component = module.createInstance<IComponent>(kExpectedProcessorClass);
  if (!component) {
    ADD_FAILURE() << "the factory made no processor";
    return false;
  }
  if (component->initialize(host.get()) != kResultOk) {
    ADD_FAILURE() << "the processor's initialize failed";
    // Dropped here so that the destructor does not call terminate on a component whose initialize
    // failed.
    component = nullptr;
    return false;
  }
  void* audio = nullptr;
  void* point = nullptr;
  if (component->queryInterface(IAudioProcessor::iid.toTUID(), &audio) != kResultOk ||
      component->queryInterface(IConnectionPoint::iid.toTUID(), &point) != kResultOk) {
    ADD_FAILURE() << "the processor lacks IAudioProcessor or IConnectionPoint";
    return false;
  }
  // queryInterface hands over a reference that is already counted; owned takes it on without
  // counting again.
  processor = owned(static_cast<IAudioProcessor*>(audio));
  IPtr<IConnectionPoint> connection = owned(static_cast<IConnectionPoint*>(point));
  proxy = owned(new ConnectionProxy(connection));
  if (proxy->connect(recorder) != kResultTrue) {
    ADD_FAILURE() << "the processor refused the connection";
    return false;
  }
  return true;
}

HostedProcessor::~HostedProcessor() {
  // The order matters: the component is deactivated and disconnected while it is still
  // initialized, and terminate comes last.
  if (active) {
    component->setActive(false);
  }
  if (proxy) {
    proxy->disconnect();
  }
  processor = nullptr;
  if (component) {
    component->terminate();
  }
}

bool HostedProcessor::activate(double rate, int32 maxBlock) {
  ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
  // The chain stops at the first step refused, and `active` is set only when all of them
  // succeeded. The arrangement lists no audio buses, as the plug-in handles events only.
  const bool ok = processor->setBusArrangements(nullptr, 0, nullptr, 0) == kResultTrue &&
                  processor->setupProcessing(setup) == kResultOk &&
                  component->activateBus(kEvent, kInput, 0, true) == kResultTrue &&
                  component->activateBus(kEvent, kOutput, 0, true) == kResultTrue &&
                  component->setActive(true) == kResultOk;
  active = ok;
  if (ok) {
    processor->setProcessing(true);
  }
  return ok;
}

tresult HostedProcessor::notify(const char* id, const std::string* payload) {
  IPtr<HostMessage> message = owned(new HostMessage());
  message->setMessageID(id);
  if (payload != nullptr) {
    message->getAttributes()->setBinary("json", payload->data(), static_cast<uint32>(payload->size()));
  }
  void* point = nullptr;
  if (component->queryInterface(IConnectionPoint::iid.toTUID(), &point) != kResultOk) {
    ADD_FAILURE() << "the processor lacks IConnectionPoint";
    return kInternalError;
  }
  IPtr<IConnectionPoint> connection = owned(static_cast<IConnectionPoint*>(point));
  return connection->notify(message);
}

}  // namespace quarn::test
