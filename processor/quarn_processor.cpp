#include "processor/quarn_processor.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "diagnostics/runtime_diagnostics.h"
#include "processor/quarn_ids.h"
#include "vst3/pluginterfaces/vst_message.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

uint8_t hostProcessMode(int32 mode) {
  switch (mode) {
    case kOffline:
      return kHostProcessOffline;
    case kPrefetch:
      return kHostProcessPrefetch;
    default:
      return kHostProcessRealtime;
  }
}

const char* layoutName(SpeakerArrangement arrangement) {
  if (arrangement == SpeakerArr::kStereo) {
    return "stereo";
  }
  if (arrangement == SpeakerArr::kMono) {
    return "mono";
  }
  return nullptr;
}

}  // namespace

QuarnProcessor::QuarnProcessor() {
  setControllerClass(kControllerClassId);
}

QuarnProcessor::~QuarnProcessor() = default;

FUnknown* QuarnProcessor::createInstance(void* /*context*/) {
  return static_cast<IAudioProcessor*>(new QuarnProcessor());
}

tresult PLUGIN_API QuarnProcessor::initialize(FUnknown* context) {
  const tresult result = AudioEffect::initialize(context);
  if (result != kResultOk) {
    return result;
  }
  for (uint32_t i = 0; i < KernelEngine::eventInputCount(); ++i) {
    addEventInput(u"Event In", 1, kMain, BusInfo::kDefaultActive);
  }
  for (uint32_t i = 0; i < KernelEngine::eventOutputCount(); ++i) {
    addEventOutput(u"Event Out", 1, kMain, BusInfo::kDefaultActive);
  }
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::setActive(TBool state) {
  if (state && !engine.setup(processSetup.sampleRate, processSetup.maxSamplesPerBlock)) {
    sendRuntimeDiagnostics(true);
    return kResultFalse;
  }
  const tresult result = AudioEffect::setActive(state);
  if (result != kResultOk) {
    return result;
  }
  refreshHostFacts();
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns != 0 || numOuts != 0) {
    return kResultFalse;
  }
  const tresult result = AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
  if (result != kResultOk) {
    return result;
  }
  refreshHostFacts();
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API QuarnProcessor::getLatencySamples() {
  return latencySamples();
}

uint32 QuarnProcessor::latencySamples() const {
  // At a converted rate the engine maps host frames onto the kernel's timeline and
  // back without buffering anything: no processing here adds latency.
  return 0;
}

tresult PLUGIN_API QuarnProcessor::setupProcessing(ProcessSetup& setup) {
  const tresult result = AudioEffect::setupProcessing(setup);
  if (result != kResultOk) {
    return result;
  }
  if (!engine.setup(setup.sampleRate, setup.maxSamplesPerBlock)) {
    sendRuntimeDiagnostics(true);
    return kResultFalse;
  }
  refreshHostFacts();
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::process(ProcessData& data) {
  if (data.symbolicSampleSize != kSample32) {
    return kResultFalse;
  }
  queueParameterChanges(data.inputParameterChanges);
  queueNoteEvents(data.inputEvents);
  engine.processBlock(nullptr, 0, nullptr, 0, std::max(data.numSamples, 0));
  drainMidiOutputEvents(data.outputEvents);
  return kResultOk;
}

void QuarnProcessor::queueParameterChanges(IParameterChanges* changes) {
  if (changes == nullptr) {
    return;
  }
  const int32 queueCount = changes->getParameterCount();
  for (int32 i = 0; i < queueCount; ++i) {
    IParamValueQueue* queue = changes->getParameterData(i);
    if (queue == nullptr) {
      continue;
    }
    const ParamID id = queue->getParameterId();
    const int32 pointCount = queue->getPointCount();
    if (pointCount <= 0) {
      continue;
    }
    for (int32 point = 0; point < pointCount; ++point) {
      int32 sampleOffset = 0;
      ParamValue value = 0;
      if (queue->getPoint(point, sampleOffset, value) != kResultTrue) {
        continue;
      }
      if (id < kEngineParamCount) {
        engine.pushParamNormalized(id, value, sampleOffset);
      }
    }
  }
}

void QuarnProcessor::queueNoteEvents(IEventList* events) {
  if (events == nullptr) {
    return;
  }
  const int32 eventCount = events->getEventCount();
  for (int32 i = 0; i < eventCount; ++i) {
    Event event{};
    if (events->getEvent(i, event) != kResultTrue) {
      continue;
    }
    const uint32_t route = KernelEngine::eventRouteForInput(std::max(event.busIndex, 0));
    if (event.type == Event::kNoteOnEvent) {
      const NoteOnEvent& note = event.noteOn;
      const auto channel = static_cast<uint32_t>(static_cast<uint16_t>(note.channel));
      if (note.velocity > 0) {
        engine.pushNoteOn(note.pitch, static_cast<double>(note.velocity), event.sampleOffset, route, channel);
      } else {
        engine.pushNoteOff(note.pitch, event.sampleOffset, route, channel);
      }
    } else if (event.type == Event::kNoteOffEvent) {
      const NoteOffEvent& note = event.noteOff;
      engine.pushNoteOff(note.pitch, event.sampleOffset, route,
                         static_cast<uint32_t>(static_cast<uint16_t>(note.channel)));
    }
  }
}

void QuarnProcessor::drainMidiOutputEvents(IEventList* events) {
  if (events == nullptr) {
    return;
  }
  const int32_t count = engine.midiOutputCount();
  const MidiOutputRecord* records = engine.midiOutputs();
  for (int32_t i = 0; i < count; ++i) {
    const MidiOutputRecord& record = records[i];
    const auto channel = static_cast<int16>(record.status & 0x0F);
    Event event{};
    event.busIndex = record.port;
    event.sampleOffset = record.frame;
    event.ppqPosition = 0;
    event.flags = Event::kIsLive;
    switch (record.status & 0xF0) {
      case 0x90:
        if (record.data2 > 0) {
          event.type = Event::kNoteOnEvent;
          event.noteOn =
              NoteOnEvent{channel, record.data1, 0.f, static_cast<float>(record.data2) / 127.f, 0, -1};
        } else {
          event.type = Event::kNoteOffEvent;
          event.noteOff = NoteOffEvent{channel, record.data1, 0.f, -1, 0.f};
        }
        break;
      case 0x80:
        event.type = Event::kNoteOffEvent;
        event.noteOff =
            NoteOffEvent{channel, record.data1, static_cast<float>(record.data2) / 127.f, -1, 0.f};
        break;
      case 0xB0:
        event.type = Event::kLegacyMIDICCOutEvent;
        event.midiCCOut = LegacyMIDICCOutEvent{record.data1, static_cast<int8>(channel),
                                               static_cast<int8>(record.data2), 0};
        break;
      default:
        continue;
    }
    if (events->addEvent(event) != kResultTrue) {
      return;
    }
  }
}

void QuarnProcessor::sendRuntimeDiagnostics(bool failed) {
  engine.drainRuntimeDiagnostics();
  const quarn_runtime_diagnostic_ring ring = engine.diagnosticRing();
  const std::string report = writeRuntimeHealthJson(ring, kBundleId, kVersionText, engine.status().sampleRate,
                                                    engine.status().maxBlockFrames, failed);
  sendPayload(kRuntimeDiagnosticsMessageId, report.data(), report.size());
}

void QuarnProcessor::refreshHostFacts() {
  HostFacts facts;
  captureHostFacts(facts);
  hostFacts = facts;
  sendPayload(kHostFactsMessageId, &hostFacts, sizeof(hostFacts));
}

void QuarnProcessor::captureHostFacts(HostFacts& facts) const {
  facts.sampleRate = processSetup.sampleRate;
  facts.maxBlockFrames = processSetup.maxSamplesPerBlock;
  facts.processMode = hostProcessMode(processSetup.processMode);
  facts.sampleSize = processSetup.symbolicSampleSize == kSample64 ? 64 : 32;
  facts.latencySamples = static_cast<int32_t>(latencySamples());
  facts.tailKind = kHostTailUnreported;
  facts.tailSamples = 0;
  facts.internalSampleRate = 0;

  facts.busCount = 0;
  for (HostFactsBus& bus : facts.buses) {
    bus = HostFactsBus{};
  }
  const auto addAudioBuses = [&facts](const BusList& list, bool isInput) {
    for (size_t index = 0; index < list.size(); ++index) {
      Bus* bus = list[index].get();
      if (bus == nullptr || !bus->isTypeOf(AudioBus::getFClassID())) {
        continue;
      }
      const auto* audio = static_cast<const AudioBus*>(bus);
      char id[32];
      std::snprintf(id, sizeof id, "%s%zu", isInput ? "in" : "out", index);
      facts.addBus(id, isInput, SpeakerArr::getChannelCount(audio->getArrangement()), audio->isActive() != 0,
                   layoutName(audio->getArrangement()));
    }
  };
  addAudioBuses(audioInputs, true);
  addAudioBuses(audioOutputs, false);
}

bool QuarnProcessor::sendPayload(const char* id, const void* data, size_t length) const {
  IPtr<IMessage> message = owned(allocateMessage());
  if (!message) {
    return false;
  }
  message->setMessageID(id);
  IAttributeList* attributes = message->getAttributes();
  if (attributes == nullptr ||
      attributes->setBinary(kMessagePayloadAttribute, data, static_cast<uint32>(length)) != kResultOk) {
    return false;
  }
  return sendMessage(message) == kResultOk;
}

}  // namespace quarn
