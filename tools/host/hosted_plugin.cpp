/*
 * Loads a VST3 module, makes one plug-in instance from it and drives that instance through setup,
 * activation and teardown. After a successful load, createInstance supplies the component,
 * processor and controller that the other methods reach through null-checked accessors;
 * setupOffline then comes before start. Two flags, `active` and `processing`, record how far start
 * got, so that stop undoes just those steps. Without an instance the listing methods return empty
 * lists and the setup methods fail with a message.
 */
#include "tools/host/hosted_plugin.h"

#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/sdk/ustring.h"

namespace quarn {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::unique_ptr<HostedPlugin> HostedPlugin::load(const std::string& bundlePath, std::string& error) {
  std::unique_ptr<HostedPlugin> plugin(new HostedPlugin());
  plugin->loadedModule = hosting::Module::load(bundlePath, error);
  if (!plugin->loadedModule) {
    return nullptr;
  }
  plugin->hostContext = owned(new HostApplication(u"tavisk-host"));
  plugin->handler = owned(new hosting::RecordingComponentHandler());
  return plugin;
}

HostedPlugin::~HostedPlugin() {
  // The instance's code lives in the module, so the instance and the host objects it was given go
  // first and the module is unloaded last.
  releaseInstance();
  handler = nullptr;
  hostContext = nullptr;
  loadedModule.reset();
}

const hosting::ClassInfo* HostedPlugin::firstAudioModule() const {
  return loadedModule->findClass(kVstAudioEffectClass);
}

bool HostedPlugin::createInstance(const hosting::ClassInfo& audioModule, std::string& error) {
  // The earlier instance is gone before the new one is tried, so a failure leaves no instance at
  // all, not the old one.
  releaseInstance();
  instance = hosting::PluginInstance::create(*loadedModule, audioModule.cid, hostContext, handler,
                                             hosting::ConnectionMode::proxies, error);
  return instance != nullptr;
}

void HostedPlugin::releaseInstance() {
  // Stopping has to come first: it reaches the processor and component through `instance`, which
  // is reset below.
  stop();
  if (instance) {
    instance->teardown();
    instance.reset();
  }
}

IComponent* HostedPlugin::component() const {
  return instance ? instance->component() : nullptr;
}

IAudioProcessor* HostedPlugin::processor() const {
  return instance ? instance->processor() : nullptr;
}

IEditController* HostedPlugin::controller() const {
  return instance ? instance->controller() : nullptr;
}

std::vector<BusDescription> HostedPlugin::buses() const {
  std::vector<BusDescription> out;
  IComponent* owner = component();
  if (owner == nullptr) {
    return out;
  }
  for (MediaType media : {kAudio, kEvent}) {
    for (BusDirection direction : {kInput, kOutput}) {
      const int32 count = owner->getBusCount(media, direction);
      for (int32 index = 0; index < count; ++index) {
        BusInfo info{};
        // A bus that gives no information is left out, but the others keep their own index. Use
        // `index`, not the position in the list, when calling the component.
        if (owner->getBusInfo(media, direction, index, info) != kResultOk) {
          continue;
        }
        out.push_back({media, direction, index, utf16ToUtf8(info.name, 128), info.channelCount, info.busType,
                       info.flags});
      }
    }
  }
  return out;
}

std::vector<ParameterDescription> HostedPlugin::parameters() const {
  std::vector<ParameterDescription> out;
  IEditController* edit = controller();
  if (edit == nullptr) {
    return out;
  }
  const int32 count = edit->getParameterCount();
  for (int32 index = 0; index < count; ++index) {
    ParameterInfo info{};
    if (edit->getParameterInfo(index, info) != kResultOk) {
      continue;
    }
    ParameterDescription p;
    p.id = info.id;
    p.title = utf16ToUtf8(info.title, 128);
    p.shortTitle = utf16ToUtf8(info.shortTitle, 128);
    p.units = utf16ToUtf8(info.units, 128);
    p.stepCount = info.stepCount;
    p.defaultNormalized = info.defaultNormalizedValue;
    p.unitId = info.unitId;
    p.flags = info.flags;
    String128 text{};
    if (edit->getParamStringByValue(info.id, info.defaultNormalizedValue, text) == kResultOk) {
      // Guarantees a terminator even if the plug-in filled all 128 characters.
      text[127] = 0;
      p.defaultText = utf16ToUtf8(text, 128);
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool HostedPlugin::setupOffline(double sampleRate, int32 maxBlock, std::string& error) {
  IAudioProcessor* audio = processor();
  if (audio == nullptr) {
    error = "no plug-in instance";
    return false;
  }
  if (audio->canProcessSampleSize(kSample32) != kResultTrue) {
    error = "the plug-in cannot process 32-bit samples";
    return false;
  }
  // VST3 accepts a processing setup only while the component is inactive, so this has to run
  // before start.
  ProcessSetup setup{kOffline, kSample32, maxBlock, sampleRate};
  if (audio->setupProcessing(setup) != kResultOk) {
    error = "the plug-in refused the processing setup (offline, 32-bit samples, " + std::to_string(maxBlock) +
            "-sample blocks at " + std::to_string(static_cast<long long>(sampleRate)) + " Hz)";
    return false;
  }
  return true;
}

bool HostedPlugin::start(std::string& error) {
  IComponent* owner = component();
  IAudioProcessor* audio = processor();
  if (owner == nullptr || audio == nullptr) {
    error = "no plug-in instance";
    return false;
  }
  // A host activates the buses it uses; they start inactive. Audio buses are fed silence.
  for (const BusDescription& bus : buses()) {
    // For events this picks bus 0 of each direction, for audio each bus of the main type. An
    // auxiliary input such as a side chain stays inactive.
    if (bus.mediaType == kEvent ? bus.index == 0 : bus.busType == kMain) {
      owner->activateBus(bus.mediaType, bus.direction, bus.index, true);
    }
  }
  if (owner->setActive(true) != kResultOk) {
    error = "the plug-in refused to activate";
    return false;
  }
  // Set before setProcessing is tried: if that is refused, start returns false with the component
  // still active, and a later stop or the destructor deactivates it.
  active = true;
  const tresult started = audio->setProcessing(true);
  // A plug-in with nothing to do at this point may answer kNotImplemented, which counts as
  // started.
  if (started != kResultOk && started != kNotImplemented) {
    error = "the plug-in refused to start processing";
    return false;
  }
  processing = true;
  return true;
}

void HostedPlugin::stop() {
  // Undoes start in reverse. The flags are set only while an instance exists, and releaseInstance
  // calls this before dropping it, so the accessors need no null check here.
  if (processing) {
    processor()->setProcessing(false);
    processing = false;
  }
  if (active) {
    component()->setActive(false);
    active = false;
  }
}

}  // namespace quarn
