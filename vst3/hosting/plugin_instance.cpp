/*
 * Builds a processor and its controller step by step and takes them apart again. The flags record
 * which steps succeeded, and teardown reads them to undo just those steps. Because the destructor
 * calls teardown, an early return from create cleans up a half-built instance. State flows once
 * from processor to controller at the end of creation, and syncControllerState can repeat it
 * later.
 */
#include "vst3/hosting/plugin_instance.h"

#include "vst3/hosting/memory_stream.h"

namespace quarn::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The instance keeps no hold on the module, so the caller must destroy the instance before the
// module is unloaded.
std::unique_ptr<PluginInstance> PluginInstance::create(const Module& module, const FUID& processorClass,
                                                       FUnknown* hostContext, IComponentHandler* handler,
                                                       ConnectionMode mode, std::string& error) {
  std::unique_ptr<PluginInstance> instance(new PluginInstance());
  instance->componentPtr = module.createInstance<IComponent>(processorClass);
  if (!instance->componentPtr) {
    error = "the factory could not create the processor class as IComponent";
    return nullptr;
  }
  if (instance->componentPtr->initialize(hostContext) != kResultOk) {
    // A component whose initialize failed is released without terminate.
    instance->componentPtr = nullptr;
    error = "the processor's initialize failed";
    return nullptr;
  }
  // From here on, a failing step makes teardown call terminate on the component.
  instance->componentInitialized = true;
  instance->processorPtr = FUnknownPtr<IAudioProcessor>(instance->componentPtr);
  if (!instance->processorPtr) {
    error = "the processor does not answer IAudioProcessor";
    return nullptr;
  }

  FUnknownPtr<IEditController> sameObject(instance->componentPtr);
  if (sameObject) {
    instance->controllerPtr = sameObject;
    // controllerInitialized stays false here, so teardown terminates the shared object once,
    // through componentPtr, and not a second time as controller.
    instance->singleComponent = true;
  } else {
    TUID controllerClass = {};
    // Any other answer means there is no separate controller: controllerPtr stays null and
    // creation still succeeds.
    if (instance->componentPtr->getControllerClassId(controllerClass) == kResultTrue) {
      instance->controllerPtr = module.createInstance<IEditController>(FUID(controllerClass));
      if (!instance->controllerPtr) {
        error = "the factory could not create the controller class as IEditController";
        return nullptr;
      }
      if (instance->controllerPtr->initialize(hostContext) != kResultOk) {
        // Dropped here without terminate, like a processor that fails to initialize; the processor
        // itself is terminated by teardown.
        instance->controllerPtr = nullptr;
        error = "the controller's initialize failed";
        return nullptr;
      }
      instance->controllerInitialized = true;
    }
  }

  if (instance->controllerPtr) {
    // The handler is in place before connecting and the state transfer, so the controller can
    // already report to it during those steps.
    if (handler != nullptr) {
      instance->controllerPtr->setComponentHandler(handler);
      instance->handlerSet = true;
    }
    if (!instance->singleComponent && !instance->connect(mode, error)) {
      return nullptr;
    }
    // The result is ignored, so a processor without state does not make creation fail.
    instance->syncControllerState();
  }
  return instance;
}

bool PluginInstance::connect(ConnectionMode mode, std::string& error) {
  processorPoint = FUnknownPtr<IConnectionPoint>(componentPtr);
  controllerPoint = FUnknownPtr<IConnectionPoint>(controllerPtr);
  if (!processorPoint || !controllerPoint) {
    // Connection points are optional; such a pair simply exchanges no messages.
    processorPoint = nullptr;
    controllerPoint = nullptr;
    return true;
  }
  if (mode == ConnectionMode::direct) {
    if (processorPoint->connect(controllerPoint) != kResultTrue ||
        controllerPoint->connect(processorPoint) != kResultTrue) {
      error = "the processor and the controller refused to connect";
      // Set on failure too, because the first connect may have succeeded before the second was
      // refused; teardown then disconnects both sides.
      directlyConnected = true;
      return false;
    }
    directlyConnected = true;
    return true;
  }
  // Each proxy wraps the sending side and is connected to the receiving side, so two are needed
  // for messages both ways.
  processorProxy = owned(new ConnectionProxy(processorPoint));
  controllerProxy = owned(new ConnectionProxy(controllerPoint));
  if (processorProxy->connect(controllerPoint) != kResultTrue ||
      controllerProxy->connect(processorPoint) != kResultTrue) {
    error = "the processor and the controller refused to connect";
    return false;
  }
  return true;
}

bool PluginInstance::syncControllerState() {
  if (!componentPtr || !controllerPtr || singleComponent) {
    return false;
  }
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  if (componentPtr->getState(stream) != kResultTrue) {
    return false;
  }
  // getState leaves the position after the data it wrote; without the rewind the controller would
  // start reading at the end.
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  return controllerPtr->setComponentState(stream) == kResultTrue;
}

void PluginInstance::teardown() {
  // Connections go first, while both objects are still initialized. Clearing each pointer and flag
  // along the way makes a second call do nothing.
  if (processorProxy) {
    processorProxy->disconnect();
  }
  if (controllerProxy) {
    controllerProxy->disconnect();
  }
  processorProxy = nullptr;
  controllerProxy = nullptr;
  if (directlyConnected) {
    processorPoint->disconnect(controllerPoint);
    controllerPoint->disconnect(processorPoint);
    directlyConnected = false;
  }
  processorPoint = nullptr;
  controllerPoint = nullptr;
  if (controllerPtr && handlerSet) {
    controllerPtr->setComponentHandler(nullptr);
    handlerSet = false;
  }
  if (componentPtr && componentInitialized) {
    componentPtr->terminate();
    componentInitialized = false;
  }
  if (controllerPtr && controllerInitialized) {
    controllerPtr->terminate();
    controllerInitialized = false;
  }
  controllerPtr = nullptr;
  processorPtr = nullptr;
  componentPtr = nullptr;
}

PluginInstance::~PluginInstance() {
  teardown();
}

}  // namespace quarn::hosting
