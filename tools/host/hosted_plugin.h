// HostedPlugin: one loaded VST3 module and at most one plug-in instance made
// from it, as the command-line host holds them, with the lifecycle calls in
// the order hosts make them and the teardown in the reverse order.
//
// Everything runs on the calling thread, which plays the host's main thread
// and, during a render, its audio thread too (never both at once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/module.h"
#include "vst3/hosting/plugin_instance.h"

namespace quarn {

struct BusDescription {
  Steinberg::Vst::MediaType mediaType = 0;
  Steinberg::Vst::BusDirection direction = 0;
  Steinberg::int32 index = 0;
  std::string name;
  Steinberg::int32 channelCount = 0;
  Steinberg::Vst::BusType busType = 0;
  Steinberg::uint32 flags = 0;
};

struct ParameterDescription {
  Steinberg::Vst::ParamID id = 0;
  std::string title;
  std::string shortTitle;
  std::string units;
  Steinberg::int32 stepCount = 0;
  Steinberg::Vst::ParamValue defaultNormalized = 0;
  Steinberg::Vst::UnitID unitId = 0;
  Steinberg::int32 flags = 0;
  std::string defaultText;  // getParamStringByValue of the default; empty when refused
};

class HostedPlugin {
 public:
  // [main thread] Loads the bundle (or its shared object). Null with a one-line reason on failure.
  static std::unique_ptr<HostedPlugin> load(const std::string& bundlePath, std::string& error);
  // [main thread] Stops processing, deactivates, tears the instance down (disconnect, terminate,
  // release), releases the host's own objects and unloads the module, in that order.
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  const hosting::Module& module() const { return *loadedModule; }
  // The first class of the category "Audio Module Class", or null.
  const hosting::ClassInfo* firstAudioModule() const;

  // [main thread] The run loop the host context offers from now on (before createInstance).
  void setRunLoop(Steinberg::Linux::IRunLoop* loop) { hostContext->setRunLoop(loop); }
  // The host's component handler, with every call the controller made.
  hosting::RecordingComponentHandler& componentHandler() const { return *handler; }

  // [main thread] Creates, initializes and connects the processor of `audioModule` and its
  // controller, replacing any earlier instance.
  bool createInstance(const hosting::ClassInfo& audioModule, std::string& error);
  // [main thread] The teardown half of the destructor; the module stays loaded.
  void releaseInstance();

  // Valid between createInstance and releaseInstance; the controller may be null.
  Steinberg::Vst::IComponent* component() const;
  Steinberg::Vst::IAudioProcessor* processor() const;
  Steinberg::Vst::IEditController* controller() const;

  // [main thread] Every bus of the component: audio before event, inputs before outputs.
  std::vector<BusDescription> buses() const;
  // [main thread] The controller's parameters in its order (none without a controller).
  std::vector<ParameterDescription> parameters() const;

  // [main thread] Offline processing of 32-bit samples at `sampleRate` in blocks of at most
  // `maxBlock`: canProcessSampleSize, then setupProcessing.
  bool setupOffline(double sampleRate, Steinberg::int32 maxBlock, std::string& error);
  // [main thread] Activates the event buses and the main audio buses, then setActive(true) and
  // setProcessing(true).
  bool start(std::string& error);
  // [main thread] setProcessing(false) and setActive(false) when started; safe to call again.
  void stop();

 private:
  HostedPlugin() = default;

  std::unique_ptr<hosting::Module> loadedModule;
  Steinberg::IPtr<Steinberg::Vst::HostApplication> hostContext;
  Steinberg::IPtr<hosting::RecordingComponentHandler> handler;
  std::unique_ptr<hosting::PluginInstance> instance;
  bool active = false;
  bool processing = false;
};

}  // namespace quarn
