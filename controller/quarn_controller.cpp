/*
 * Connects the host, the processor and the editor page. Host calls and processor messages arrive
 * through the VST3 overrides, are checked and stored, and go on as JSON texts through sendToUi or
 * as messages through sendPayload. Two clocks drive the periodic work, one for transport and
 * feeds, one for a running download. The MIDI assignment query reads an atomically published table
 * instead of the main thread's CC map. After initialize has set up parameters, run loop and
 * cadence clock, terminate and the destructor each stop the clocks and the download.
 */
#include "controller/quarn_controller.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "banks/hosted_bank.h"
#include "bridge/diagnostic_feeds.h"
#include "controller/cadence_clock.h"
#include "controller/live_controllers.h"
#include "controller/quarn_parameter.h"
#include "json/json_primitives.h"
#include "params/quarn_params.h"
#include "state/state_document.h"
#include "vst3/pluginterfaces/vst_host_application.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

constexpr int32 kStateReadChunk = 4096;
constexpr double kCadenceSeconds = 1.0 / 30.0;
// The page hears of a running download a few times a second.
constexpr double kFetchPollSeconds = 0.25;

// Copies at most size - 1 characters and terminates.
void copyText(char* out, size_t size, const char* text) {
  // The size must be at least 1, as the terminator is written in any case. With size 4, "abcdef"
  // leaves "abc"; a null text leaves an empty string.
  size_t length = 0;
  if (text != nullptr) {
    for (; length + 1 < size && text[length] != '\0'; ++length) {
      out[length] = text[length];
    }
  }
  out[length] = '\0';
}

// Reads the whole stream in chunks of 4096 bytes, until a read fails, returns nothing or returns a
// short chunk. False when the stream reports an impossible count or holds more than the cap.
bool readStateStream(IBStream* stream, std::string& text) {
  text.clear();
  char chunk[kStateReadChunk];
  for (;;) {
    // A state of 5000 bytes comes as 4096 and then 904, and the short chunk ends the loop. One of
    // exactly 4096 needs a second read, which yields nothing or fails; a failed read therefore
    // counts as the end of the text, not as an error.
    int32 got = 0;
    if (stream->read(chunk, kStateReadChunk, &got) != kResultOk) {
      return true;
    }
    if (got < 0 || got > kStateReadChunk) {
      return false;
    }
    if (text.size() + static_cast<size_t>(got) > kControllerStateMaxBytes) {
      return false;
    }
    text.append(chunk, static_cast<size_t>(got));
    if (got < kStateReadChunk) {
      return true;
    }
  }
}

void tickThunk(void* context) {
  static_cast<QuarnController*>(context)->tickCadence();
}

}  // namespace

uint8_t validatorHostKind(const char* hostName) {
  if (hostName == nullptr) {
    return kValidatorNone;
  }
  // The order decides where names overlap: "clap-validator" also contains "validator" and has to
  // be tested before the general case. The search is case-sensitive, which is why some names are
  // listed in two spellings.
  const auto has = [hostName](const char* part) { return std::strstr(hostName, part) != nullptr; };
  if (has("pluginval") || has("Pluginval")) {
    return kValidatorPluginval;
  }
  if (has("auval")) {
    return kValidatorAuval;
  }
  if (has("clap-validator") || has("clap_validator")) {
    return kValidatorClapValidator;
  }
  if (has("Validator") || has("validator")) {
    return kValidatorSteinberg;
  }
  if (has("Quarn") || has("quarn")) {
    return kValidatorQuarnProbe;
  }
  return kValidatorNone;
}

// Turns a byte record from a message into a usable HostFacts: the length has to match the struct
// exactly, flags become 0 or 1, texts are terminated, the bus count is capped and rates that are
// not finite become 0. On a refusal `out` is left untouched.
bool normalizeHostFactsRecord(const void* data, size_t length, HostFacts& out) {
  if (data == nullptr || length != sizeof(HostFacts)) {
    return false;
  }
  // Fix the bool bytes in a raw copy before any of them is read as a bool.
  alignas(HostFacts) unsigned char raw[sizeof(HostFacts)];
  std::memcpy(raw, data, sizeof raw);
  const auto boolByte = [&raw](size_t offset) { raw[offset] = raw[offset] != 0 ? 1 : 0; };
  boolByte(offsetof(HostFacts, bypassKnown));
  boolByte(offsetof(HostFacts, bypassed));
  for (size_t i = 0; i < kHostFactsMaxBuses; ++i) {
    const size_t bus = offsetof(HostFacts, buses) + i * sizeof(HostFactsBus);
    boolByte(bus + offsetof(HostFactsBus, isInput));
    boolByte(bus + offsetof(HostFactsBus, active));
  }
  std::memcpy(static_cast<void*>(&out), raw, sizeof raw);
  out.hostName[sizeof out.hostName - 1] = '\0';
  out.hostVersion[sizeof out.hostVersion - 1] = '\0';
  out.hostPath[sizeof out.hostPath - 1] = '\0';
  for (HostFactsBus& bus : out.buses) {
    bus.id[sizeof bus.id - 1] = '\0';
    bus.layout[sizeof bus.layout - 1] = '\0';
  }
  if (out.busCount > kHostFactsMaxBuses) {
    out.busCount = kHostFactsMaxBuses;
  }
  if (!std::isfinite(out.sampleRate)) {
    out.sampleRate = 0;
  }
  if (!std::isfinite(out.internalSampleRate)) {
    out.internalSampleRate = 0;
  }
  return true;
}

bool isSingleJsonObject(const char* data, size_t length) {
  if (data == nullptr || length < 2 || data[0] != '{') {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  Reader reader{data, data + length};
  // The value has to reach the very end: for "{}{}" the reader stops after two of four bytes and
  // the text is refused.
  return skipValue(reader, 0) && reader.pos == reader.end;
}

// ---------------------------------------------------------------------------------------------
// Life

QuarnController::QuarnController() : bankBridge(this), bankControl(&bankBridge) {
  registerLiveController(this);
}

QuarnController::~QuarnController() {
  // The address leaves the live list first, so findLiveController cannot return a controller that
  // is being taken apart. The clock and download steps repeat those of terminate; after it they
  // find null handles and no job, and do nothing.
  unregisterLiveController(this);
  // A host may release the controller without terminate: no timer may outlive it.
  stopCadenceClock();
  cancelHostedFetch();
  withdrawRunLoop(this);
  bridgeSink = nullptr;
  // The atomic holds an owning raw pointer, so the current table has to be deleted by hand; the
  // retired ones are owned by their list.
  delete assignmentTable.exchange(nullptr);
  retiredTables.clear();
}

FUnknown* QuarnController::createInstance(void* /*context*/) {
  void* memory = ::operator new(sizeof(QuarnController));
  std::memset(memory, 0, sizeof(QuarnController));
  QuarnController* controller = nullptr;
  try {
    controller = new (memory) QuarnController();
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
  return static_cast<IEditController*>(controller);
}

tresult PLUGIN_API QuarnController::initialize(FUnknown* context) {
  const tresult result = EditControllerEx1::initialize(context);
  if (result != kResultOk) {
    return result;
  }
  captureHostIdentity(context);
  for (const quarn_param_desc& row : QUARN_PARAMS) {
    parameters.addParameter(new QuarnParameter(row));
  }
  refreshPresetState();
  emitLifecycle(DiagnosticLifecycleKind::kCreated);

  // The loop from the host's context is preferred, then the factory's or the latest announced one.
  // This comes before startCadenceClock, which passes hostRunLoop on. With no loop at hand the
  // cadence clock waits for an announcement, and startHostedFetch refuses as long as hostRunLoop
  // is null.
  FUnknownPtr<Linux::IRunLoop> contextLoop(context);
  if (contextLoop) {
    adoptRunLoop(contextLoop.get());
  } else if (Linux::IRunLoop* moduleLoop = currentModuleRunLoop()) {
    adoptRunLoop(moduleLoop);
  }
  bankControl.setHostedFetchStarter([this](const std::string& url, const std::string& sha256,
                                           std::function<void(const HostedFetchResult&)> done) {
    return startHostedFetch(url, sha256, std::move(done));
  });
  startCadenceClock();
  return result;
}

tresult PLUGIN_API QuarnController::terminate() {
  // The event goes out before anything is torn down. Both clocks are stopped and the worker is
  // joined before the base class terminates, so no tick runs on a terminated controller.
  emitLifecycle(DiagnosticLifecycleKind::kDestroyed);
  stopCadenceClock();
  cancelHostedFetch();
  bankControl.setHostedFetchStarter(nullptr);
  withdrawRunLoop(this);
  hostRunLoop = nullptr;
  return EditControllerEx1::terminate();
}

void QuarnController::captureHostIdentity(FUnknown* context) {
  FUnknownPtr<IHostApplication> application(context);
  if (!application) {
    return;
  }
  String128 name = {};
  if (application->getName(name) != kResultOk) {
    return;
  }
  // Narrowed to printable ASCII: control bytes never reach a JSON text, and the name is cut at 127.
  char narrow[sizeof hostFacts.hostName] = {};
  size_t length = 0;
  for (size_t i = 0; i < 128 && name[i] != 0 && length + 1 < sizeof narrow; ++i) {
    const char16 unit = name[i];
    if (unit >= 0x20 && unit < 0x7F) {
      narrow[length++] = static_cast<char>(unit);
    }
  }
  copyText(hostFacts.hostName, sizeof hostFacts.hostName, narrow);
  hostFacts.validatorHost = validatorHostKind(hostFacts.hostName);
}

namespace {
EditorViewFactory editorViewFactory = nullptr;
}  // namespace

void setEditorViewFactory(EditorViewFactory factory) {
  editorViewFactory = factory;
}

IPlugView* PLUGIN_API QuarnController::createView(FIDString name) {
  if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0 || editorViewFactory == nullptr) {
    return nullptr;
  }
  return editorViewFactory(this, nullptr);
}

// ---------------------------------------------------------------------------------------------
// State

tresult PLUGIN_API QuarnController::setComponentState(IBStream* state) {
  if (state == nullptr) {
    return kResultFalse;
  }
  std::string text;
  if (!readStateStream(state, text)) {
    return kResultFalse;
  }
  // The text is parsed into a fresh chunk first, so a state that does not parse leaves the
  // controller as it was.
  auto chunk = std::make_unique<StateChunk>();
  if (!parseStateJson(text.data(), text.size(), *chunk)) {
    return kResultFalse;
  }
  presetState.lastStateBytes = static_cast<int64_t>(text.size());
  for (uint32_t id = 0; id < kParamCount; ++id) {
    if (!chunk->paramPresent[id]) {
      continue;
    }
    // The document holds plain values, while the parameters are set by normalized ones. The call
    // goes to this class's own override, so restored values also reach the page. Parameters
    // missing from the document keep their values.
    const double normalized = quarn_param_normalize(&QUARN_PARAMS[id], chunk->params[id]);
    setParamNormalized(id, normalized);
  }
  if (chunk->ccMapPresent) {
    adoptCcMap(chunk->ccMap, true);
  }
  // The two absent cases differ: without a CC map the current one stays, without pad overrides an
  // empty set is handed over in place of the earlier ones.
  bankControl.adoptRestoredPadOverrides(chunk->padOverridesPresent ? chunk->padOverrides
                                                                   : SamplerPadOverrides{});
  bankControl.sendBankState("restore", nullptr, nullptr);
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::kStateRestored);
  event.addNumber("stateBytes", static_cast<double>(text.size()));
  event.addString("source", "component");
  publishLastLifecycle();
  return kResultOk;
}

tresult PLUGIN_API QuarnController::setState(IBStream* state) {
  if (state == nullptr) {
    return kResultFalse;
  }
  std::string text;
  if (!readStateStream(state, text)) {
    return kResultFalse;
  }
  // An empty controller state is accepted and changes nothing. From any other, only the CC map and
  // the pad overrides are taken; parameter values are restored through setComponentState.
  if (text.empty()) {
    return kResultOk;
  }
  auto chunk = std::make_unique<StateChunk>();
  if (!parseStateJson(text.data(), text.size(), *chunk)) {
    return kResultFalse;
  }
  if (chunk->ccMapPresent) {
    adoptCcMap(chunk->ccMap, true);
  }
  bankControl.adoptRestoredPadOverrides(chunk->padOverridesPresent ? chunk->padOverrides
                                                                   : SamplerPadOverrides{});
  bankControl.sendBankState("restore", nullptr, nullptr);
  return kResultOk;
}

tresult PLUGIN_API QuarnController::getState(IBStream* state) {
  if (state == nullptr) {
    return kResultFalse;
  }
  // The text is one object with up to two members: "{}" when there is neither a CC map nor a pad
  // override, and a comma only when both are written. setState reads the same form back.
  std::string text = "{";
  if (ccMapSet) {
    text += "\"ccMap\":";
    writeCcMapJson(text, ccMap);
  }
  if (!bankControl.currentPadOverrides().empty()) {
    if (ccMapSet) {
      text += ",";
    }
    text += "\"sampler\":{\"v\":1,\"pads\":";
    writeSamplerPadOverridesJson(text, bankControl.currentPadOverrides());
    text += "}";
  }
  text += "}";
  int32 written = 0;
  const tresult result = state->write(text.data(), static_cast<int32>(text.size()), &written);
  if (result != kResultOk) {
    return result;
  }
  return written == static_cast<int32>(text.size()) ? kResultOk : kResultFalse;
}

// ---------------------------------------------------------------------------------------------
// Parameters and MIDI mapping

tresult PLUGIN_API QuarnController::setParamNormalized(ParamID tag, ParamValue value) {
  const tresult result = EditControllerEx1::setParamNormalized(tag, value);
  if (result != kResultOk) {
    lastUiEditParam = -1;  // a refused value must not swallow a later echo
    return result;
  }
  // When the host sends back exactly the remembered parameter and value of a page edit, nothing
  // goes to the page. The mark works once, and a different value for the same parameter is still
  // sent.
  if (lastUiEditParam >= 0 && static_cast<ParamID>(lastUiEditParam) == tag && lastUiEditValue == value) {
    lastUiEditParam = -1;  // the page made this change and already shows it
    return result;
  }
  // The stored value is read back, so the page shows what the controller kept rather than the raw
  // argument.
  sendParamChanged(tag, getParamNormalized(tag));
  return result;
}

tresult PLUGIN_API QuarnController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                CtrlNumber midiControllerNumber,
                                                                ParamID& id) {
  // Only bus 0 and the plain controllers 0 to 127 are mapped; VST3 numbers aftertouch 128 and
  // pitch bend 129, and these are refused.
  if (busIndex != 0 || midiControllerNumber < 0 || midiControllerNumber > 127) {
    return kResultFalse;
  }
  // The count goes up before the pointer is loaded and down after the last use of the table. This
  // depends on the default sequentially consistent order: if the load could move ahead of the
  // increment, reclaimAssignmentTables might see no reader and delete a table still in use.
  assignmentReaders.fetch_add(1);
  const MidiAssignmentTable* table = assignmentTable.load();
  const int param = table != nullptr ? lookupMidiAssignment(*table, channel, midiControllerNumber) : -1;
  assignmentReaders.fetch_sub(1);
  if (param < 0) {
    return kResultFalse;
  }
  id = static_cast<ParamID>(param);
  return kResultOk;
}

// Builds the whole table aside and swaps it in with one atomic exchange, so a query sees either
// the old mapping or the new one. The replaced table goes to the retired list because a query may
// still be reading it; if it cannot be freed now, tickCadence tries again.
void QuarnController::publishAssignmentTable() {
  auto fresh = std::make_unique<MidiAssignmentTable>();
  buildMidiAssignmentTable(ccMap, *fresh);
  const MidiAssignmentTable* old = assignmentTable.exchange(fresh.release());
  if (old != nullptr) {
    retiredTables.emplace_back(old);
  }
  reclaimAssignmentTables();
}

void QuarnController::reclaimAssignmentTables() {
  // A query that started after the exchange reads the new table; once no query is in flight,
  // none can still hold a retired one.
  if (!retiredTables.empty() && assignmentReaders.load() == 0) {
    retiredTables.clear();
  }
}

void QuarnController::sendParamChanged(ParamID id, double normalized) {
  if (id >= kParamCount || !bridgeSink) {
    return;
  }
  const quarn_param_desc& row = QUARN_PARAMS[id];
  std::string text = "{\"type\":\"quarn.paramChanged\",\"path\":";
  jsonAppendQuoted(text, row.path);
  text += ",\"value\":";
  jsonAppendNumber(text, paramPlainForEditor(row, normalized));
  text += ",\"normalized\":";
  jsonAppendNumber(text, normalized);
  text += "}";
  sendToUi(text);
}

void QuarnController::applyFactoryPreset(int32_t /*index*/) {}

void QuarnController::refreshPresetState() {
  presetState.factoryCount = 0;
  presetState.dirty = false;
  presetState.userPresetsSupported = false;
}

// ---------------------------------------------------------------------------------------------
// Messages from the processor

tresult PLUGIN_API QuarnController::notify(IMessage* message) {
  if (message == nullptr || message->getMessageID() == nullptr) {
    return EditControllerEx1::notify(message);
  }
  // The three known messages are handled here and others go to the base class. A known message
  // with a missing payload, a size over its cap or a record that fails its check is dropped, yet
  // answered with kResultOk.
  const char* id = message->getMessageID();
  const bool bankResult = std::strcmp(id, kRuntimeBankResultMessageId) == 0;
  const bool hostFactsReport = std::strcmp(id, kHostFactsMessageId) == 0;
  const bool runtimeReport = std::strcmp(id, kRuntimeDiagnosticsMessageId) == 0;
  if (!bankResult && !hostFactsReport && !runtimeReport) {
    return EditControllerEx1::notify(message);
  }
  IAttributeList* attributes = message->getAttributes();
  const void* data = nullptr;
  uint32 size = 0;
  if (attributes == nullptr || attributes->getBinary(kMessagePayloadAttribute, data, size) != kResultOk ||
      (data == nullptr && size != 0)) {
    return kResultOk;
  }
  const char* bytes = static_cast<const char*>(data);
  if (bankResult) {
    if (size <= kBankReplyMaxBytes) {
      // Counted before the reply is adopted: requestRuntimeBank compares this count to learn
      // whether an answer arrived while its message was being sent.
      ++bankRepliesSeen;
      bankControl.adoptRuntimeBankReply(std::string(bytes, size));
    }
  } else if (hostFactsReport) {
    HostFacts incoming;
    if (normalizeHostFactsRecord(data, size, incoming)) {
      adoptHostFacts(incoming);
    }
  } else if (size >= 1 && size <= kRuntimeReportMaxBytes && isSingleJsonObject(bytes, size)) {
    // The report is later inserted into texts the page evaluates: only one checked object passes.
    runtimeHealthJson.assign(bytes, size);
    recordLifecycle(DiagnosticLifecycleKind::kRuntimeDiagnostic)
        .addNumber("reportBytes", static_cast<double>(size));
    publishLastLifecycle();
    if (bridgeSink) {
      sendToUi("{\"type\":\"quarn.runtimeDiagnostics\",\"report\":" + runtimeHealthJson + "}");
    }
  }
  return kResultOk;
}

void QuarnController::adoptHostFacts(const HostFacts& incoming) {
  // The processor's record does not decide who the host is: name, version, path and validator kind
  // stay as this controller holds them, the name and kind coming from captureHostIdentity.
  HostFacts current = incoming;
  std::memcpy(current.hostName, hostFacts.hostName, sizeof current.hostName);
  std::memcpy(current.hostVersion, hostFacts.hostVersion, sizeof current.hostVersion);
  std::memcpy(current.hostPath, hostFacts.hostPath, sizeof current.hostPath);
  current.validatorHost = hostFacts.validatorHost;
  const HostFacts previous = hostFacts;
  hostFacts = current;

  // One report yields at most one lifecycle event, of the kind the comparison names; without a
  // named change nothing is logged. Old and new facts are kept side by side so that an event can
  // carry both values.
  const char* kindName = diagnosticHostChangeKind(previous, current);
  DiagnosticLifecycleKind kind;
  if (kindName != nullptr && diagnosticLifecycleKindFromName(kindName, kind)) {
    DiagnosticLifecycleEvent& event = recordLifecycle(kind);
    switch (kind) {
      case DiagnosticLifecycleKind::kLatencyChanged:
        event.addNumber("latencySamples", current.latencySamples);
        event.addNumber("previous", previous.latencySamples);
        event.addBool("reported", true);
        break;
      case DiagnosticLifecycleKind::kSampleRateChanged:
        event.addNumber("sampleRate", current.sampleRate);
        event.addNumber("previous", previous.sampleRate);
        break;
      case DiagnosticLifecycleKind::kBlockSizeChanged:
        event.addNumber("maxBlockFrames", current.maxBlockFrames);
        event.addNumber("previous", previous.maxBlockFrames);
        break;
      case DiagnosticLifecycleKind::kBusLayoutChanged:
        event.addNumber("buses", current.busCount);
        event.addString("layout", current.busCount > 0 ? current.buses[0].layout : "");
        break;
      case DiagnosticLifecycleKind::kProcessModeChanged:
        event.addNumber("processMode", current.processMode);
        break;
      case DiagnosticLifecycleKind::kBypassChanged:
        event.addBool("bypassed", current.bypassed);
        break;
      default:
        break;
    }
    publishLastLifecycle();
  }

  if (helloSent && bridgeSink) {
    // The number is raised before writing because the text is given it, and taken back when
    // nothing was written, so the page sees no gap: after 4, a failed attempt leaves 5 for the
    // next text.
    ++hostChangedSeq;
    std::string text;
    if (writeDiagnosticHostChangedJson(text, previous, current, hostChangedSeq, 0)) {
      sendToUi(text);
    } else {
      --hostChangedSeq;
    }
  }
}

void QuarnController::adoptCcMap(const CcMap& map, bool notifyUi) {
  ccMap = map;
  ccMapSet = true;
  // The new table is published before restartComponent, since the host may ask for the assignments
  // again from within that call and would otherwise get the old ones. The processor is sent the
  // map as JSON afterwards, and the page only when the caller asks for it.
  publishAssignmentTable();
  if (componentHandler) {
    componentHandler->restartComponent(kMidiCCAssignmentChanged);
  }
  sendCcMapToProcessor();
  recordLifecycle(DiagnosticLifecycleKind::kCcMapChanged).addNumber("bindings", ccMap.count);
  publishLastLifecycle();
  if (notifyUi && bridgeSink) {
    std::string text;
    writeCcMapChangedJson(text, ccMap);
    sendToUi(text);
  }
}

void QuarnController::sendCcMapToProcessor() {
  std::string text;
  writeCcMapJson(text, ccMap);
  sendPayload(kCcMapMessageId, text.data(), text.size());
}

bool QuarnController::sendPayload(const char* id, const void* data, size_t length) const {
  // `owned` takes over the reference that allocateMessage gives. Null data sends the bare message
  // ID, as drainProcessorFeeds does. False means there was no message, the payload could not be
  // attached or the send did not answer ok.
  IPtr<IMessage> message = owned(allocateMessage());
  if (!message) {
    return false;
  }
  message->setMessageID(id);
  if (data != nullptr) {
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr ||
        attributes->setBinary(kMessagePayloadAttribute, data, static_cast<uint32>(length)) != kResultOk) {
      return false;
    }
  }
  return sendMessage(message) == kResultOk;
}

void QuarnController::sendPresetLoadedToProcessor(const std::string& text) {
  sendPayload(kPresetLoadedMessageId, text.data(), text.size());
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and diagnostic feeds

DiagnosticLifecycleEvent& QuarnController::recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame) {
  return lifecycleLog.record(kind, atFrame);
}

// Fits events without further fields: the event is published before the caller gets it back, so
// fields added to the returned reference would miss the page. Callers with fields use
// recordLifecycle, fill the event and then call publishLastLifecycle.
DiagnosticLifecycleEvent& QuarnController::emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame) {
  DiagnosticLifecycleEvent& event = recordLifecycle(kind, atFrame);
  publishLastLifecycle();
  return event;
}

void QuarnController::publishLastLifecycle() {
  if (!bridgeSink || (diagFeeds & kDiagFeedLifecycle) == 0 || lifecycleLog.count() == 0) {
    return;
  }
  std::string text;
  if (writeDiagnosticLifecycleJson(text, &lifecycleLog.at(lifecycleLog.count() - 1), 1, 0)) {
    sendToUi(text);
  }
}

void QuarnController::handleDiagnosticCommand(uint8_t command, uint32_t feeds, double hz) {
  // Command 1 sets the feed mask and rate, 2 turns the feeds off, and other values change nothing.
  // A page that subscribes to lifecycle events first gets the log replayed, as those events
  // happened before it listened.
  if (command == 1) {
    diagFeeds = feeds;
    diagHz = hz > 0 ? (hz < kDiagnosticMaxHz ? hz : kDiagnosticMaxHz) : 0;  // NaN and negatives: 0
    if (bridgeSink && (diagFeeds & kDiagFeedLifecycle) != 0 && lifecycleLog.count() > 0) {
      std::string text;
      if (writeDiagnosticLifecycleReplayJson(text, lifecycleLog)) {
        sendToUi(text);
      }
    }
    transportResetPending = true;
    pollTransport();
  } else if (command == 2) {
    diagFeeds = 0;
    diagHz = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// The editor's side

uint64_t QuarnController::setBridgeSink(std::function<void(const std::string&)> sink) {
  bridgeSink = nullptr;
  bridgeSinkToken = 0;
  if (!sink) {
    return 0;
  }
  bridgeSink = std::move(sink);
  bridgeSinkToken = ++lastBridgeSinkToken;
  return bridgeSinkToken;
}

bool QuarnController::clearBridgeSink(uint64_t token) {
  if (token == 0 || token != bridgeSinkToken) {
    return false;
  }
  bridgeSink = nullptr;
  bridgeSinkToken = 0;
  return true;
}

void QuarnController::onEditorOpened() {
  ++openEditors;
  emitLifecycle(DiagnosticLifecycleKind::kEditorOpened);
}

void QuarnController::onEditorClosed() {
  // Emitted first, while diagFeeds may still have the lifecycle bit: once it is cleared below,
  // publishLastLifecycle would keep the event from the page.
  emitLifecycle(DiagnosticLifecycleKind::kEditorClosed);
  if (openEditors > 0) {
    --openEditors;
  }
  // A host may open a second view before it closes the first: the page of the
  // view still open keeps its hello and its feeds.
  if (openEditors == 0) {
    diagFeeds = 0;
    diagHz = 0;
    helloSent = false;
  }
}

void QuarnController::onEditorError(const char* reason) {
  recordLifecycle(DiagnosticLifecycleKind::kEditorError)
      .addString("reason", reason != nullptr ? reason : "unknown");
  publishLastLifecycle();
}

void QuarnController::sendToUi(const std::string& text) {
  if (!bridgeSink) {
    return;
  }
  // The sink may replace or clear itself while it runs: the copy keeps the running one alive.
  const std::function<void(const std::string&)> sink = bridgeSink;
  sink(text);
}

// ---------------------------------------------------------------------------------------------
// Cadence clock

void QuarnController::startCadenceClock() {
  // A second call keeps a clock that is running or still waiting, so the controller never has two
  // of them ticking. With a null hostRunLoop the module's current loop is used, if there is one.
  if (cadenceClock != nullptr && cadenceClockKnown(cadenceClock)) {
    return;
  }
  cadenceClock = startCadenceClockOn(hostRunLoop.get(), &tickThunk, this, kCadenceSeconds);
}

void QuarnController::stopCadenceClock() {
  stopCadenceClockHandle(cadenceClock);
  cadenceClock = nullptr;
}

// Runs about every 33 ms. The last step frees tables that publishAssignmentTable had to keep
// because a query was in flight.
void QuarnController::tickCadence() {
  pollTransport();
  drainProcessorFeeds();
  reclaimAssignmentTables();
}

void QuarnController::pollTransport() {
  IPtr<IMessage> message = owned(allocateMessage());
  if (!message) {
    return;  // skipped this tick; a pending reset waits for the next
  }
  message->setMessageID(kTransportPollMessageId);
  if (IAttributeList* attributes = message->getAttributes()) {
    attributes->setInt(kResetAttribute, transportResetPending ? 1 : 0);
  }
  sendMessage(message);
  transportResetPending = false;
}

void QuarnController::drainProcessorFeeds() {
  sendPayload(kFeedDrainMessageId, nullptr, 0);
}

void QuarnController::adoptRunLoop(Linux::IRunLoop* loop) {
  if (loop == nullptr) {
    return;
  }
  // The first loop adopted stays this controller's own until terminate clears it. Later ones are
  // still announced to the module under this controller as owner, which also starts clocks that
  // were waiting.
  if (!hostRunLoop) {
    hostRunLoop = loop;
  }
  announceRunLoop(this, loop);
}

// ---------------------------------------------------------------------------------------------
// Hosted downloads

bool QuarnController::startHostedFetch(const std::string& url, const std::string& sha256,
                                       std::function<void(const HostedFetchResult&)> done) {
  if (!hostRunLoop) {
    return false;  // nothing would bring the result back: the caller fetches in place
  }
  // One download at a time: an earlier job is cancelled and its worker joined here, and its `done`
  // is dropped without being called.
  cancelHostedFetch();
  fetchJob = std::make_unique<HostedFetchJob>(url, sha256);
  fetchDone = std::move(done);
  // No real byte count reaches this value, so the first poll sends a progress text even when 0
  // bytes have arrived.
  lastReportedReceived = UINT64_MAX;
  fetchClock = startCadenceClockOn(
      hostRunLoop.get(), [](void* context) { static_cast<QuarnController*>(context)->pollHostedFetch(); },
      this, kFetchPollSeconds);
  // A clock that merely waits for a run loop is no use here, because nothing would pick up the
  // finished result. The new job is cancelled, `done` is not called, and false tells the caller to
  // fetch in place.
  if (fetchClock == nullptr || !cadenceClockTicking(fetchClock)) {
    cancelHostedFetch();
    return false;
  }
  return true;
}

void QuarnController::pollHostedFetch() {
  if (!fetchJob) {
    return;
  }
  // The flag is read before the counters: once it is true they have their last values, so the
  // final progress text goes out before the result. Read the other way round, bytes arriving in
  // between could go unreported.
  const bool finished = fetchJob->isFinished();
  const uint64_t received = fetchJob->receivedBytes();
  if (received != lastReportedReceived) {
    lastReportedReceived = received;
    std::string text = "{\"type\":\"quarn.bankFetch\",\"url\":";
    jsonAppendQuoted(text, fetchJob->address().c_str());
    text += ",\"received\":";
    jsonAppendNumber(text, static_cast<double>(received));
    text += ",\"total\":";
    jsonAppendNumber(text, static_cast<double>(fetchJob->totalBytes()));
    text += "}";
    sendToUi(text);
  }
  if (!finished) {
    return;
  }
  // The result is copied and the callback moved out because cancelHostedFetch destroys the job and
  // clears fetchDone. Cleaning up before the call also lets `done` start another download, which a
  // later cleanup would cancel.
  const HostedFetchResult result = fetchJob->result();
  std::function<void(const HostedFetchResult&)> done = std::move(fetchDone);
  cancelHostedFetch();
  if (done) {
    done(result);
  }
}

void QuarnController::cancelHostedFetch() {
  // When called from pollHostedFetch this stops the very clock whose tick is running, which
  // CadenceTimer allows. Resetting the job blocks the main thread until the worker has ended, and
  // a callback still waiting in fetchDone is dropped uncalled.
  stopCadenceClockHandle(fetchClock);
  fetchClock = nullptr;
  fetchJob.reset();  // cancels and waits for the worker
  fetchDone = nullptr;
}

// ---------------------------------------------------------------------------------------------
// BankBridge

void QuarnController::BankBridge::sendBankJson(const std::string& json) {
  controller->sendToUi(json);
}

void QuarnController::BankBridge::editParam(uint32_t id, double plain) {
  if (id >= kParamCount) {
    return;
  }
  // The change goes to the host as one complete gesture of begin, perform and end. The value is
  // stored through the base class, not through this class's override, which could take it for an
  // echo of a page edit and leave the page uninformed; the explicit sendParamChanged tells the
  // page exactly once.
  const double normalized = quarn_param_normalize(&QUARN_PARAMS[id], plain);
  controller->beginEdit(id);
  controller->EditControllerEx1::setParamNormalized(id, normalized);
  controller->sendParamChanged(id, normalized);
  controller->performEdit(id, normalized);
  controller->endEdit(id);
}

double QuarnController::BankBridge::readParam(uint32_t id) {
  if (id >= kParamCount) {
    return 0;
  }
  return paramPlainForEditor(QUARN_PARAMS[id], controller->getParamNormalized(id));
}

void QuarnController::BankBridge::requestRuntimeBank(const std::string& source, const std::string& bankFolder,
                                                     const std::string& sha256,
                                                     const std::string& instrument) {
  const std::string missing = "missing\n" + bankFolder;
  const std::string text = source + "\n" + bankFolder + "\n" + sha256 + "\n" + instrument;
  IPtr<IMessage> message = owned(controller->allocateMessage());
  if (!message) {
    controller->bankControl.adoptRuntimeBankReply(missing);
    return;
  }
  message->setMessageID(kLoadRuntimeBankMessageId);
  IAttributeList* attributes = message->getAttributes();
  // The processor may answer inside sendMessage, through notify, which raises this count. If the
  // send then reports a failure, the comparison below keeps a second, contradicting answer from
  // being adopted.
  const uint64_t repliesBefore = controller->bankRepliesSeen;
  const bool sent = attributes != nullptr &&
                    attributes->setBinary(kMessagePayloadAttribute, text.data(),
                                          static_cast<uint32>(text.size())) == kResultOk &&
                    controller->sendMessage(message) == kResultOk;
  // A request that never reached the processor is answered here, so the editor never waits forever.
  if (!sent && controller->bankRepliesSeen == repliesBefore) {
    controller->bankControl.adoptRuntimeBankReply(missing);
  }
}

bool QuarnController::BankBridge::applyPadOverrides(const SamplerPadOverrides& overrides) {
  std::string text;
  writeSamplerPadOverridesJson(text, overrides);
  return controller->sendPayload(kPadOverridesMessageId, text.data(), text.size());
}

bool QuarnController::BankBridge::pickFolder(std::string& path, std::string& error) {
  return pickBankFolder(path, error);
}

void QuarnController::BankBridge::notePresetSelected(const std::string& id, const std::string& name) {
  PresetStateFacts& preset = controller->presetState;
  // The preset facts keep copies cut to their buffers, while the processor is sent the uncut id
  // alone, without the name.
  copyText(preset.currentId, sizeof preset.currentId, id.c_str());
  copyText(preset.currentName, sizeof preset.currentName, name.c_str());
  DiagnosticLifecycleEvent& event = controller->recordLifecycle(DiagnosticLifecycleKind::kPresetLoaded);
  event.addString("id", id.c_str());
  event.addString("name", name.c_str());
  event.addString("origin", "bank");
  controller->publishLastLifecycle();
  controller->sendPresetLoadedToProcessor(id);
}

}  // namespace quarn
