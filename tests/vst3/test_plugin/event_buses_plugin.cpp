// A module of three audio module classes without controllers, for hosts that must tell classes
// apart and notice what a plug-in cannot do: "No Event Out" (an event input only; the first
// class), "No Event In" (an event output only) and "Pass Through" (both; it sends every event it
// receives back unchanged). None keeps a state.

#include <cstdint>

#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/sdk/audio_effect.h"
#include "vst3/sdk/plugin_factory.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

enum Buses : int { kEventInOnly = 1, kEventOutOnly = 2, kBothBuses = 3 };

class BusesProcessor : public AudioEffect {
 public:
  explicit BusesProcessor(int which) : buses(which) {}

  static FUnknown* createInstance(void* context) {
    return static_cast<IAudioProcessor*>(
        new BusesProcessor(static_cast<int>(reinterpret_cast<std::intptr_t>(context))));
  }

  // [main thread]
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) {
      return result;
    }
    if ((buses & kEventInOnly) != 0) {
      addEventInput(u"Event In", 16);
    }
    if ((buses & kEventOutOnly) != 0) {
      addEventOutput(u"Event Out", 16);
    }
    return kResultOk;
  }

  // [audio thread]
  tresult PLUGIN_API process(ProcessData& data) override {
    if (data.inputEvents == nullptr || data.outputEvents == nullptr || buses != kBothBuses) {
      return kResultOk;
    }
    for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
      Event event{};
      if (data.inputEvents->getEvent(i, event) == kResultTrue) {
        data.outputEvents->addEvent(event);
      }
    }
    return kResultOk;
  }

  OBJ_METHODS(BusesProcessor, AudioEffect)

 private:
  int buses;
};

const FUID kClasses[] = {FUID(0x6B1D0001, 0x11112222, 0x33334444, 0x55556666),
                         FUID(0x6B1D0002, 0x11112222, 0x33334444, 0x55556666),
                         FUID(0x6B1D0003, 0x11112222, 0x33334444, 0x55556666)};

}  // namespace

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
  return sharedLibraryHandle != nullptr;
}

SMTG_EXPORT_SYMBOL bool ModuleExit(void) {
  return true;
}

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
  if (gPluginFactory != nullptr) {
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  static const PFactoryInfo factoryInfo("Quarn Music", "https://quarn.example/test",
                                        "mailto:test@quarn.example", kDefaultFactoryFlags);
  gPluginFactory = new CPluginFactory(factoryInfo);
  const struct {
    const char* name;
    Buses buses;
  } classes[] = {
      {"No Event Out", kEventInOnly}, {"No Event In", kEventOutOnly}, {"Pass Through", kBothBuses}};
  for (int i = 0; i < 3; ++i) {
    const PClassInfo2 info(kClasses[i], PClassInfo::kManyInstances, kVstAudioEffectClass, classes[i].name, 0,
                           PlugType::kFx, "", "0.1.0", kVstVersionString);
    gPluginFactory->registerClass(&info, BusesProcessor::createInstance,
                                  reinterpret_cast<void*>(static_cast<std::intptr_t>(classes[i].buses)));
  }
  return gPluginFactory;
}
}
