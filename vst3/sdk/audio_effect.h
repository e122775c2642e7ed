// AudioEffect: the processor base. It answers IAudioProcessor and IProcessContextRequirements, stores
// the process setup and creates the buses.
#pragma once

#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/sdk/component.h"

namespace Steinberg {
namespace Vst {

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
 public:
  AudioEffect();
  ~AudioEffect() override;

  // [main thread] Bus creation, normally in initialize. The list owns the new bus.
  AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                          int32 flags = BusInfo::kDefaultActive);
  AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                           int32 flags = BusInfo::kDefaultActive);
  EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                          int32 flags = BusInfo::kDefaultActive);
  EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                           int32 flags = BusInfo::kDefaultActive);

  // Bus by index; null when out of range.
  AudioBus* getAudioInput(int32 index);
  AudioBus* getAudioOutput(int32 index);
  EventBus* getEventInput(int32 index);
  EventBus* getEventOutput(int32 index);

  // [main thread] Negative counts: kInvalidArgument; more arrangements than audio buses: kResultFalse;
  // otherwise the arrangements are copied onto the first buses in order.
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts) override;
  tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
  // [main thread] kResultTrue for kSample32 only.
  tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
  uint32 PLUGIN_API getLatencySamples() override;
  // [main thread] Stores the setup; an unsupported sample size answers kResultFalse and keeps the
  // previous one (the other fields are taken).
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
  tresult PLUGIN_API setProcessing(TBool state) override;
  // [audio thread] Must be overridden.
  tresult PLUGIN_API process(ProcessData& data) override;
  uint32 PLUGIN_API getTailSamples() override;

  uint32 PLUGIN_API getProcessContextRequirements() override;

  OBJ_METHODS(AudioEffect, Component)
  DEFINE_INTERFACES
  DEF_INTERFACE(IAudioProcessor)
  DEF_INTERFACE(IProcessContextRequirements)
  END_DEFINE_INTERFACES(Component)
  REFCOUNT_METHODS(Component)

 protected:
  ProcessSetup processSetup;
  // IProcessContextRequirements::Flags the plug-in asks for.
  uint32 processContextRequirements = 0;
};

}  // namespace Vst
}  // namespace Steinberg
