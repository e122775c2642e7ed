/*
 * Implements default behaviour for an audio processor: it builds the bus lists, hands out buses by
 * index and remembers the host's processing setup. The add methods append to the lists inherited
 * from Component, and the arrangement calls later read or change the audio buses through the
 * checked getters. setupProcessing consults canProcessSampleSize before it takes a sample size, so
 * a subclass that overrides the latter changes both answers. process does no rendering here and
 * reports kNotImplemented.
 */
#include "vst3/sdk/audio_effect.h"

namespace Steinberg {
namespace Vst {
namespace {

// The static_cast has no runtime check. It holds because the add methods put AudioBus objects into
// the audio lists and EventBus objects into the event lists; code that fills a list directly must
// keep to that.
template <class BusClass>
BusClass* busAt(BusList& list, int32 index) {
  if (index < 0 || index >= static_cast<int32>(list.size())) {
    return nullptr;
  }
  return static_cast<BusClass*>(list[static_cast<std::size_t>(index)].get());
}

// owned takes over the reference that new created, so the list becomes the owner and the returned
// pointer carries no reference of its own.
template <class BusClass>
BusClass* append(BusList& list, BusClass* bus) {
  list.push_back(owned<Bus>(bus));
  return bus;
}

}  // namespace

// Gives the setup usable values before the host has called setupProcessing.
AudioEffect::AudioEffect() {
  processSetup.maxSamplesPerBlock = 1024;
  processSetup.processMode = kRealtime;
  processSetup.sampleRate = 44100.0;
  processSetup.symbolicSampleSize = kSample32;
}

AudioEffect::~AudioEffect() = default;

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                     int32 flags) {
  return append(audioInputs, new AudioBus(name, busType, flags, arrangement));
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                      int32 flags) {
  return append(audioOutputs, new AudioBus(name, busType, flags, arrangement));
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags) {
  return append(eventInputs, new EventBus(name, busType, flags, channels));
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags) {
  return append(eventOutputs, new EventBus(name, busType, flags, channels));
}

AudioBus* AudioEffect::getAudioInput(int32 index) {
  return busAt<AudioBus>(audioInputs, index);
}

AudioBus* AudioEffect::getAudioOutput(int32 index) {
  return busAt<AudioBus>(audioOutputs, index);
}

EventBus* AudioEffect::getEventInput(int32 index) {
  return busAt<EventBus>(eventInputs, index);
}

EventBus* AudioEffect::getEventOutput(int32 index) {
  return busAt<EventBus>(eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0) {
    return kInvalidArgument;
  }
  if (numIns > static_cast<int32>(audioInputs.size()) || numOuts > static_cast<int32>(audioOutputs.size())) {
    return kResultFalse;
  }
  if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) {
    return kInvalidArgument;
  }
  // The checks above have passed, so the getter can't return null here, and a refused call has
  // changed nothing. Buses beyond the count keep their arrangement: with two inputs and numIns 1,
  // just bus 0 is set.
  for (int32 i = 0; i < numIns; ++i) {
    getAudioInput(i)->setArrangement(inputs[i]);
  }
  for (int32 i = 0; i < numOuts; ++i) {
    getAudioOutput(i)->setArrangement(outputs[i]);
  }
  return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  // A direction other than kInput or kOutput yields null and so the same kInvalidArgument as a bad
  // index.
  AudioBus* bus = dir == kInput ? getAudioInput(index) : dir == kOutput ? getAudioOutput(index) : nullptr;
  if (bus == nullptr) {
    return kInvalidArgument;
  }
  arr = bus->getArrangement();
  return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() {
  return 0;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup) {
  processSetup.maxSamplesPerBlock = setup.maxSamplesPerBlock;
  processSetup.processMode = setup.processMode;
  processSetup.sampleRate = setup.sampleRate;
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) {
    return kResultFalse;
  }
  processSetup.symbolicSampleSize = setup.symbolicSampleSize;
  return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool /*state*/) {
  return kNotImplemented;
}

tresult PLUGIN_API AudioEffect::process(ProcessData& /*data*/) {
  return kNotImplemented;
}

uint32 PLUGIN_API AudioEffect::getTailSamples() {
  return kNoTail;
}

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements() {
  return processContextRequirements;
}

}  // namespace Vst
}  // namespace Steinberg
