// PluginInstance: one processor with its edit controller, created, initialized and connected the way
// hosts do, and torn down in the reverse order.
//
// Creation: the processor class is created for IComponent and initialized with the host context;
// when it answers IEditController it is its own controller. Otherwise the controller class it names
// is created for IEditController and initialized, the component handler is set, the two are
// connected (through two ConnectionProxy objects, or directly) and the controller receives the
// processor's state. Teardown (also on destruction): disconnect, drop the handler, terminate the
// processor and then the controller, release both. Deactivating before teardown is the caller's job.
#pragma once

#include <memory>
#include <string>

#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/module.h"
#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

namespace quarn::hosting {

enum class ConnectionMode {
  proxies,  // a host proxy between the two, as most hosts do
  direct,   // processor.connect(controller) and controller.connect(processor)
};

class PluginInstance {
 public:
  // Null and a one-line reason in `error` when a step fails (everything made so far is undone).
  // `handler` may be null. A processor that names no controller class gets none.
  static std::unique_ptr<PluginInstance> create(const Module& module, const Steinberg::FUID& processorClass,
                                                Steinberg::FUnknown* hostContext,
                                                Steinberg::Vst::IComponentHandler* handler,
                                                ConnectionMode mode, std::string& error);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  Steinberg::Vst::IComponent* component() const { return componentPtr; }
  Steinberg::Vst::IAudioProcessor* processor() const { return processorPtr; }
  // Null when the processor names no controller.
  Steinberg::Vst::IEditController* controller() const { return controllerPtr; }
  bool isSingleComponent() const { return singleComponent; }

  // The proxy that carries processor -> controller messages (null with a direct connection).
  Steinberg::Vst::ConnectionProxy* processorToController() const { return processorProxy; }
  Steinberg::Vst::ConnectionProxy* controllerToProcessor() const { return controllerProxy; }

  // Copies the processor's state into the controller (getState, rewind, setComponentState); false
  // when the processor has no state to give.
  bool syncControllerState();

  // Idempotent.
  void teardown();

 private:
  PluginInstance() = default;
  bool connect(ConnectionMode mode, std::string& error);

  Steinberg::IPtr<Steinberg::Vst::IComponent> componentPtr;
  Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processorPtr;
  Steinberg::IPtr<Steinberg::Vst::IEditController> controllerPtr;
  Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> processorPoint;
  Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint;
  Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> processorProxy;
  Steinberg::IPtr<Steinberg::Vst::ConnectionProxy> controllerProxy;
  bool singleComponent = false;
  bool directlyConnected = false;
  bool componentInitialized = false;
  bool controllerInitialized = false;
  bool handlerSet = false;
};

}  // namespace quarn::hosting
