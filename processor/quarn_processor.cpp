/*
 * Connects a VST3 host to a kernel engine that works on events alone: it accepts no audio buses
 * and runs each block without audio buffers. Within a block, parameter points and notes are
 * queued, the engine runs, and its MIDI output is turned into host events. The state is saved as
 * one JSON document and parsed completely before a restore changes anything. Incoming messages
 * load banks and set pad overrides, the CC map and the preset ID; replies, health reports and host
 * facts leave through one send helper.
 */
#include "processor/quarn_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "banks/pad_overrides.h"
#include "diagnostics/runtime_diagnostics.h"
#include "processor/quarn_ids.h"
#include "processor/runtime_bank_glue.h"
#include "state/state_document.h"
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
    // Realtime itself and any unknown mode end up here.
    default:
      return kHostProcessRealtime;
  }
}

// Null for any layout other than mono and stereo; captureHostFacts passes it on as it is.
const char* layoutName(SpeakerArrangement arrangement) {
  if (arrangement == SpeakerArr::kStereo) {
    return "stereo";
  }
  if (arrangement == SpeakerArr::kMono) {
    return "mono";
  }
  return nullptr;
}

// The bytes of the message's "json" attribute; false when it cannot be read or has no data.
bool readPayload(IMessage* message, const char*& data, size_t& length) {
  IAttributeList* attributes = message->getAttributes();
  const void* bytes = nullptr;
  uint32 size = 0;
  if (attributes == nullptr || attributes->getBinary(kMessagePayloadAttribute, bytes, size) != kResultOk ||
      bytes == nullptr) {
    return false;
  }
  // The bytes are not copied and need not end in a NUL, so use them with their length and only
  // while the message is at hand.
  data = static_cast<const char*>(bytes);
  length = size;
  return true;
}

// Field `index` (0-based) of a text whose fields are separated by line feeds; empty when missing.
std::string requestField(std::string_view text, int index) {
  // Skips `index` line feeds. In "a\n\nc" field 1 is empty, field 2 is "c" and field 3 is missing,
  // which looks the same as empty.
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      return {};
    }
    start = feed + 1;
  }
  const size_t end = text.find('\n', start);
  return std::string(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Reads the whole stream in pieces; false on a read error or beyond the cap.
bool readStateStream(IBStream* stream, std::vector<char>& text) {
  char piece[kStateStreamReadBytes];
  for (;;) {
    int32 got = 0;
    // The count comes from the host's stream. It is checked against the buffer before use, as a
    // larger one would make the insert below read past `piece`.
    if (stream->read(piece, kStateStreamReadBytes, &got) != kResultOk || got < 0 ||
        got > kStateStreamReadBytes) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    // Tested before the insert, so a text of exactly kStateStreamMaxBytes still passes.
    if (text.size() + static_cast<size_t>(got) > kStateStreamMaxBytes) {
      return false;
    }
    text.insert(text.end(), piece, piece + got);
    // A short read counts as the end of the stream. A text that exactly fills its last piece ends
    // with the zero read above instead.
    if (got < kStateStreamReadBytes) {
      return true;
    }
  }
}

}  // namespace

QuarnProcessor::QuarnProcessor() {
  setControllerClass(kControllerClassId);
}

QuarnProcessor::~QuarnProcessor() = default;

FUnknown* QuarnProcessor::createInstance(void* /*context*/) {
  // The cast picks one interface as the way to FUnknown, since a class with several interfaces can
  // have several such bases.
  return static_cast<IAudioProcessor*>(new QuarnProcessor());
}

tresult PLUGIN_API QuarnProcessor::initialize(FUnknown* context) {
  const tresult result = AudioEffect::initialize(context);
  if (result != kResultOk) {
    return result;
  }
  // The thread that initializes the component counts as the main thread; getState compares against
  // it before sending.
  mainThread = std::this_thread::get_id();
  // Bus numbers follow the kernel's event ports: queueNoteEvents maps an input bus to a route, and
  // drainMidiOutputEvents uses a record's port as the output bus.
  for (uint32_t i = 0; i < KernelEngine::eventInputCount(); ++i) {
    addEventInput(u"Event In", 1, kMain, BusInfo::kDefaultActive);
  }
  for (uint32_t i = 0; i < KernelEngine::eventOutputCount(); ++i) {
    addEventOutput(u"Event Out", 1, kMain, BusInfo::kDefaultActive);
  }
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::setActive(TBool state) {
  // Activation sets the engine up again from the last stored setup. When that fails, the base
  // class is not told of the activation; a deactivation skips the step.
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
  // Both counts are audio buses, and this component accepts none. Event buses are not part of this
  // call.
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
  // process repeats this test for each block and refuses anything but 32-bit samples.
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
  // The base class goes first: it stores the setup in processSetup, which setActive and
  // refreshHostFacts read later.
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
  // Changes and notes must be queued before processBlock, and the output can be collected only
  // after it.
  queueParameterChanges(data.inputParameterChanges);
  queueNoteEvents(data.inputEvents);
  // No audio goes in or out. A host may send a block of 0 samples just to deliver parameter
  // changes; the engine still runs then, and a negative count is treated as 0.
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
    // Every point is queued with its own sample offset, not just the last one, so changes within a
    // block keep their positions.
    for (int32 point = 0; point < pointCount; ++point) {
      int32 sampleOffset = 0;
      ParamValue value = 0;
      if (queue->getPoint(point, sampleOffset, value) != kResultTrue) {
        continue;
      }
      // The host's parameter IDs serve directly as engine indices; an ID at or above the count is
      // dropped.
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
    // A negative bus index is treated as bus 0.
    const uint32_t route = KernelEngine::eventRouteForInput(std::max(event.busIndex, 0));
    if (event.type == Event::kNoteOnEvent) {
      const NoteOnEvent& note = event.noteOn;
      // Going through 16 bits turns a channel of -1 into 65535 instead of 4294967295.
      const auto channel = static_cast<uint32_t>(static_cast<uint16_t>(note.channel));
      // As in MIDI, a note-on with velocity 0 is a note-off.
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
    // The status byte holds the message type in its high half and the channel in the low one: 0x93
    // is a note-on for channel 3, counted from 0.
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
          // MIDI velocities 1 to 127 are scaled to the host's range, so 127 becomes 1.0 and 64
          // about 0.504. The final -1 means that the note has no ID.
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
        // data1 is the controller number and data2 its value, passed on unscaled.
        event.midiCCOut = LegacyMIDICCOutEvent{record.data1, static_cast<int8>(channel),
                                               static_cast<int8>(record.data2), 0};
        break;
      default:
        // Continues the loop over the records, so a message of another type, such as a program
        // change (0xC0), adds no event.
        continue;
    }
    // Once the host's list refuses an event, the remaining records of this block are dropped.
    if (events->addEvent(event) != kResultTrue) {
      return;
    }
  }
}

std::string QuarnProcessor::stateDocument() const {
  // Read from the engine, not from a copy kept here, so the document holds the values in force at
  // the time of saving.
  double params[kEngineParamCount];
  for (uint32_t i = 0; i < kEngineParamCount; ++i) {
    params[i] = engine.paramValue(i);
  }
  BankStateRefOut bank;
  std::string instrument;
  const bool hasBank =
      fillBankStateRef(engine, bankSource, bankLocator, bankSha256, loadedPresetId, bank, instrument);
  // A null map or bank stands for "not set": the CC map is passed only after a message or a
  // restored state has supplied one.
  return writeStateJson(params, engine.variation(), ccMapSet ? &ccMap : nullptr, SamplerAssetDiagnostic::none,
                        SamplerZoneProgram::legacySingleZone, hasBank ? &bank : nullptr,
                        engine.currentPadOverrides(), nullptr);
}

tresult PLUGIN_API QuarnProcessor::getState(IBStream* state) {
  if (state == nullptr) {
    return kResultFalse;
  }
  // Sending is the main thread's: a host that saves from another thread gets the state only.
  if (std::this_thread::get_id() == mainThread) {
    const KernelEngineStatus status = engine.status();
    // A report goes out only when diagnostics are waiting or were dropped, so an ordinary save
    // sends nothing.
    if (status.realtimeWaiting != 0 || status.realtimeDropped != 0) {
      sendRuntimeDiagnostics(false);
    }
  }
  std::string text = stateDocument();
  size_t done = 0;
  while (done < text.size()) {
    const size_t rest = text.size() - done;
    // The stream counts in int32, so a longer document is written in several pieces.
    const auto chunk = static_cast<int32>(std::min<size_t>(rest, 0x7FFFFFFF));
    int32 written = 0;
    const tresult result = state->write(text.data() + done, chunk, &written);
    if (result != kResultOk) {
      return result;
    }
    // A stream that takes nothing more would leave a cut document behind.
    if (written <= 0 || written > chunk) {
      return kResultFalse;
    }
    // The stream may take less than offered; the next round continues after the bytes it took.
    done += static_cast<size_t>(written);
  }
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::setState(IBStream* state) {
  if (state == nullptr) {
    return kResultFalse;
  }
  std::vector<char> text;
  if (!readStateStream(state, text)) {
    return kResultFalse;
  }
  StateChunk chunk;
  // Nothing has been changed up to here, so an unreadable document leaves the current state as it
  // was.
  if (!parseStateJson(text.data(), text.size(), chunk)) {
    return kResultFalse;
  }

  // A parameter missing from the document keeps its current value.
  for (uint32_t i = 0; i < kEngineParamCount; ++i) {
    if (chunk.paramPresent[i]) {
      engine.setParamValue(i, chunk.params[i]);
    }
  }
  if (chunk.variation >= 0) {
    engine.setVariation(chunk.variation);
  }
  if (chunk.ccMapPresent) {
    ccMap = chunk.ccMap;
    ccMapSet = true;
  }
  // Unlike parameters, missing overrides are replaced by an empty set, so those of the previous
  // state do not carry over to the restored one.
  engine.publishSamplerPadOverrides(chunk.padOverridesPresent ? chunk.padOverrides : SamplerPadOverrides{});

  const BankStateRef& ref = chunk.bank;
  // Only a bank with a non-empty locator and a source other than "embedded" is loaded from disk;
  // the others go straight to the steps below.
  const bool bankNamed = ref.present && ref.locatorPresent && ref.locator[0] != '\0' &&
                         std::string_view(ref.source) != "embedded";
  if (bankNamed) {
    // Loads only what is on disk: a hosted bank comes from the cache, never from the network.
    if (recallRuntimeBankFromChunk(engine, chunk, bankSource, bankLocator, bankSha256, bankInstrument)) {
      return kResultOk;
    }
    sendRuntimeDiagnostics(false);
  }
  // Withdraws the runtime bank before the engine's own recall when a locator is held from earlier
  // or the document carries one. With neither, no null bank is published.
  if (!bankLocator.empty() || ref.locatorPresent) {
    engine.publishRuntimeBank(nullptr);
  }
  engine.recallSampleBank(chunk);
  return kResultOk;
}

tresult PLUGIN_API QuarnProcessor::notify(IMessage* message) {
  if (message == nullptr) {
    return AudioEffect::notify(message);
  }
  const char* id = message->getMessageID();
  if (id == nullptr) {
    return AudioEffect::notify(message);
  }
  const std::string_view name(id);
  const char* data = nullptr;
  size_t length = 0;
  // Acknowledged without any action, and not passed on to the base class.
  if (name == kTransportPollMessageId || name == kFeedDrainMessageId || name == kResetCountersMessageId) {
    return kResultOk;
  }
  if (name == kPresetLoadedMessageId) {
    if (readPayload(message, data, length)) {
      // Cut to what the state document keeps of it.
      const size_t kept = std::min(length, sizeof(BankStateRef::presetId) - 1);
      loadedPresetId.assign(data, kept);
    } else {
      // A message without a payload clears the ID, so later saves no longer name the earlier
      // preset.
      loadedPresetId.clear();
    }
    return kResultOk;
  }
  if (name == kLoadRuntimeBankMessageId) {
    if (readPayload(message, data, length)) {
      handleLoadRuntimeBank(data, length);
    }
    return kResultOk;
  }
  if (name == kPadOverridesMessageId) {
    SamplerPadOverrides overrides;
    // Parsed into a local first, so a malformed payload changes nothing, although the message is
    // still answered with kResultOk.
    if (readPayload(message, data, length) && parseSamplerPadOverridesJson(data, length, overrides)) {
      engine.publishSamplerPadOverrides(overrides);
    }
    return kResultOk;
  }
  if (name == kStageResourceSlotMessageId) {
    // Refused here instead of being left to the base class.
    return kResultFalse;
  }
  if (name == kCcMapMessageId) {
    CcMap map;
    // ccMap is replaced only by a map that parsed; the flag then makes stateDocument include it.
    if (readPayload(message, data, length) && parseCcMapJson(data, length, map)) {
      ccMap = map;
      ccMapSet = true;
    }
    return kResultOk;
  }
  return AudioEffect::notify(message);
}

void QuarnProcessor::handleLoadRuntimeBank(const char* request, size_t length) {
  const std::string_view text(request, length);
  // The request is text in up to four lines: source, folder, pin and instrument. "\n/banks/kit"
  // gives the source "user-folder" and the folder "/banks/kit", with the other two empty.
  std::string source = requestField(text, 0);
  if (source.empty()) {
    source = "user-folder";
  }
  const std::string folder = requestField(text, 1);
  const std::string pin = requestField(text, 2);
  const std::string instrument = requestField(text, 3);

  // Stays in place when no folder is named, so that case is answered as a missing bank without
  // trying a load.
  RuntimeBankOutcome outcome = RuntimeBankOutcome::kBankMissing;
  std::string reason;
  if (!folder.empty()) {
    outcome = loadRuntimeBankFromPath(folder, source, instrument, reason);
  }
  const StagedBank* bank = outcome == RuntimeBankOutcome::kOk ? engine.heldRuntimeBank() : nullptr;
  // The stored bank details change only on success; after a failed load, saves go on using the
  // earlier ones.
  if (outcome == RuntimeBankOutcome::kOk) {
    bankSource = source;
    bankLocator = folder;
    bankSha256 = pin;
    // The staged bank's own instrument is preferred to the requested one, which may be empty.
    bankInstrument = bank != nullptr ? bank->instrument : instrument;
  }
  // A reply is sent for failures too, with the outcome's name and the reason.
  const std::string reply = encodeRuntimeBankReply(runtimeBankOutcomeName(outcome), reason, bank);
  sendPayload(kRuntimeBankResultMessageId, reply.data(), reply.size());
}

RuntimeBankOutcome QuarnProcessor::loadRuntimeBankFromPath(const std::string& folder,
                                                           const std::string& source,
                                                           const std::string& instrument,
                                                           std::string& message) {
  const RuntimeBankOutcome outcome = stageRuntimeBank(engine, folder, source, instrument, message);
  // This report leaves before the reply that handleLoadRuntimeBank sends for the same failure.
  if (outcome != RuntimeBankOutcome::kOk) {
    sendRuntimeDiagnostics(false);
  }
  return outcome;
}

void QuarnProcessor::sendRuntimeDiagnostics(bool failed) {
  // Drained before the ring is copied, so that the report includes what the drain brought in.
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
  // Sent as the raw bytes of the struct, so the receiver must use the same HostFacts layout.
  sendPayload(kHostFactsMessageId, &hostFacts, sizeof(hostFacts));
}

void QuarnProcessor::captureHostFacts(HostFacts& facts) const {
  facts.sampleRate = processSetup.sampleRate;
  facts.maxBlockFrames = processSetup.maxSamplesPerBlock;
  facts.processMode = hostProcessMode(processSetup.processMode);
  // Any size other than kSample64 is reported as 32.
  facts.sampleSize = processSetup.symbolicSampleSize == kSample64 ? 64 : 32;
  facts.latencySamples = static_cast<int32_t>(latencySamples());
  facts.tailKind = kHostTailUnreported;
  facts.tailSamples = 0;
  facts.internalSampleRate = 0;

  // The count and every slot are reset before addBus fills them, so no entry of an earlier capture
  // remains.
  facts.busCount = 0;
  for (HostFactsBus& bus : facts.buses) {
    bus = HostFactsBus{};
  }
  const auto addAudioBuses = [&facts](const BusList& list, bool isInput) {
    for (size_t index = 0; index < list.size(); ++index) {
      Bus* bus = list[index].get();
      // The type is checked before the static_cast below, which would not notice a bus of another
      // kind.
      if (bus == nullptr || !bus->isTypeOf(AudioBus::getFClassID())) {
        continue;
      }
      const auto* audio = static_cast<const AudioBus*>(bus);
      char id[32];
      // The number is the position in the bus list, as in "in0" or "out1"; a skipped bus therefore
      // leaves a gap.
      std::snprintf(id, sizeof id, "%s%zu", isInput ? "in" : "out", index);
      facts.addBus(id, isInput, SpeakerArr::getChannelCount(audio->getArrangement()), audio->isActive() != 0,
                   layoutName(audio->getArrangement()));
    }
  };
  addAudioBuses(audioInputs, true);
  addAudioBuses(audioOutputs, false);
}

bool QuarnProcessor::sendPayload(const char* id, const void* data, size_t length) const {
  // owned takes over the reference that came with the new message, so it is released on every
  // return.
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
  // The callers here ignore the result, so a message that cannot be delivered does not make the
  // host's call fail.
  return sendMessage(message) == kResultOk;
}

}  // namespace quarn
