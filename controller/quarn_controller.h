// QuarnController: the product's VST3 edit controller. It owns the four host-visible parameters
// built from QUARN_PARAMS, the CC map the host's MIDI mapping and the editor see, the bank control,
// the lifecycle log and host facts, and the link to the editor page (BridgeHost). It turns the
// processor's reports into its own state and editor messages, and polls the processor on a cadence
// clock that runs on the host's run loop.
//
// Threads: every operation runs on the host's main thread, except getMidiControllerAssignment,
// which hosts call on their audio thread: it reads an immutable table published through an atomic
// pointer and never allocates or locks. A hosted bank download runs on a worker thread that never
// touches the controller; its result comes back through the run loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "banks/bank_control.h"
#include "ccmap/cc_map.h"
#include "controller/bridge_host.h"
#include "controller/hosted_fetch_worker.h"
#include "controller/midi_assignment.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/preset_state.h"
#include "messages/message_ids.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_message.h"
#include "vst3/sdk/edit_controller.h"

namespace quarn {

// Largest state stream the controller reads (8 MiB); a longer one is refused whole.
inline constexpr size_t kControllerStateMaxBytes = 8u * 1024u * 1024u;
// Largest runtime health report adopted.
inline constexpr size_t kRuntimeReportMaxBytes = 65536;
// The fastest diagnostic feed rate the page may ask for.
inline constexpr double kDiagnosticMaxHz = 30;

// Longest editor message handled (4 MiB); a longer one is refused as malformed, unread.
inline constexpr size_t kBridgeMessageMaxBytes = 4u * 1024u * 1024u;

struct BridgeMessage;
struct StateChunk;

// [any thread] The validator-host kind of a host name (0 none), by the first matching substring.
uint8_t validatorHostKind(const char* hostName);

// [any thread] The processor's raw host-facts record made safe to read: every bool byte 0 or 1,
// every text terminated, at most kHostFactsMaxBuses buses, non-finite rates 0. False when `length`
// is not one record.
bool normalizeHostFactsRecord(const void* data, size_t length, HostFacts& out);

// [any thread] True when the text is exactly one JSON object with nothing after it and no raw
// control bytes.
bool isSingleJsonObject(const char* data, size_t length);

class QuarnController;

// Makes the editor view of a controller (uiRoot null: the plug-in's own page folder); null when
// there is no editor.
using EditorViewFactory = Steinberg::IPlugView* (*)(QuarnController* controller, const char* uiRoot);
// [main thread] The factory createView("editor") uses; the module installs the editor's before it
// hands out its plug-in factory. Without one (controller-only tests) createView answers null.
void setEditorViewFactory(EditorViewFactory factory);

class QuarnController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping,
                        public BridgeHost {
 public:
  QuarnController();
  ~QuarnController() override;

  // [main thread] The factory's creation function: a new controller, built on zero-filled memory,
  // as its IEditController.
  static Steinberg::FUnknown* createInstance(void* context);

  // [main thread] IPluginBase. initialize: the SDK's (a failure is returned as is), the host's
  // identity, the parameters, "created", the cadence clock. terminate: "destroyed", the clock and
  // any hosted download stopped, then the SDK's.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // [main thread] The processor's reports; anything else goes to the SDK.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

  // [main thread] State. Reads stop at 8 MiB (refused), writes must be complete.
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  // [main thread] The SDK's, then the editor hears of the change unless it made it itself.
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                   Steinberg::Vst::ParamValue value) override;
  // [main thread] For "editor": a new editor view (one reference for the caller) from the installed
  // factory; null for any other name, without a factory, or when there is no page to show.
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  // [audio thread] (also any other thread) no allocation, no locks. Bus 0 and controller numbers
  // 0..127 only.
  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex,
                                                            Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

  // [main thread] BridgeHost. handleBridgeMessage parses one page message and runs it: "quarn.ready"
  // (the hello), the diagnostic commands, factory presets, the bank commands, then the controller's
  // own commands. A malformed or over-long text writes one line to standard error and changes
  // nothing.
  void handleBridgeMessage(const char* data, size_t length) override;
  uint64_t setBridgeSink(std::function<void(const std::string&)> sink) override;
  bool clearBridgeSink(uint64_t token) override;
  void onEditorOpened() override;
  void onEditorClosed() override;
  void onEditorError(const char* reason) override;

  // [main thread] Host facts from the processor: identity replaced by the controller's own, the
  // change recorded and, after a hello, sent to the page.
  void adoptHostFacts(const HostFacts& incoming);
  // [main thread] A new CC map: the host is asked to read the assignments again, the processor gets
  // it for its state, "ccMapChanged" is recorded and, with notifyUi, the page is told.
  void adoptCcMap(const CcMap& map, bool notifyUi);
  void sendCcMapToProcessor();

  // [main thread] The lifecycle log: record only, record and publish, publish the latest event.
  DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
  DiagnosticLifecycleEvent& emitLifecycle(DiagnosticLifecycleKind kind, int64_t atFrame = -1);
  void publishLastLifecycle();

  // [main thread] The page's diagnostic commands: 1 subscribe, 2 unsubscribe, 3 stimulus.
  void handleDiagnosticCommand(uint8_t command, uint32_t feeds, double hz);

  // [main thread] The cadence clock and what each tick sends the processor.
  void startCadenceClock();
  void stopCadenceClock();
  void tickCadence();
  void pollTransport();
  void drainProcessorFeeds();
  // [main thread] A run loop offered by the host later than initialize (an editor's frame): a
  // waiting clock starts on it, and hosted downloads can finish through it.
  void adoptRunLoop(Steinberg::Linux::IRunLoop* runLoop);

  // [main thread] Texts to the page (dropped without a sink). sendToUi runs a copy of the sink, so
  // a sink may install, clear or deliver while it runs.
  void sendToUi(const std::string& text);
  // [main thread] The hello: plug-in, parameters, CC map, health report and the diagnostic blocks;
  // sets helloSent also when no sink takes it.
  void sendHello();
  void sendParamChanged(Steinberg::Vst::ParamID id, double normalized);
  void sendPresetLoadedToProcessor(const std::string& text);
  void applyFactoryPreset(int32_t index);
  // [main thread] Marks a value the page itself set, so that the echo of it is not sent back.
  void noteUiEdit(Steinberg::Vst::ParamID id, double normalized) {
    lastUiEditParam = static_cast<int32_t>(id);
    lastUiEditValue = normalized;
  }
  void refreshPresetState();

  // [main thread] Readers for the bridge and for tests.
  const CcMap& currentCcMap() const { return ccMap; }
  bool hasCcMap() const { return ccMapSet; }
  const HostFacts& currentHostFacts() const { return hostFacts; }
  const DiagnosticLifecycleLog& lifecycle() const { return lifecycleLog; }
  const PresetStateFacts& currentPresetState() const { return presetState; }
  const std::string& runtimeHealth() const { return runtimeHealthJson; }
  uint32_t subscribedFeeds() const { return diagFeeds; }
  double subscribedHz() const { return diagHz; }
  BankControl& banks() { return bankControl; }
  Steinberg::Linux::IRunLoop* runLoop() const { return hostRunLoop; }
  void* cadenceClockHandle() const { return cadenceClock; }
  void setHelloSent(bool sent) { helloSent = sent; }

  OBJ_METHODS(QuarnController, EditControllerEx1)
  DEFINE_INTERFACES
  DEF_INTERFACE(Steinberg::Vst::IMidiMapping)
  DEF_INTERFACE(Steinberg::Vst::IUnitInfo)
  END_DEFINE_INTERFACES(EditControllerEx1)
  REFCOUNT_METHODS(EditControllerEx1)

 private:
  // The controller's side of BankControlHost.
  class BankBridge : public BankControlHost {
   public:
    explicit BankBridge(QuarnController* owner) : controller(owner) {}
    void sendBankJson(const std::string& json) override;
    void editParam(uint32_t id, double plain) override;
    double readParam(uint32_t id) override;
    void requestRuntimeBank(const std::string& source, const std::string& bankFolder,
                            const std::string& sha256, const std::string& instrument) override;
    bool applyPadOverrides(const SamplerPadOverrides& overrides) override;
    bool pickFolder(std::string& path, std::string& error) override;
    void notePresetSelected(const std::string& id, const std::string& name) override;

   private:
    QuarnController* controller;
  };

  void captureHostIdentity(Steinberg::FUnknown* context);
  // The branches of handleBridgeMessage after parsing; `length` is the whole message's.
  void runBridgeMessage(const BridgeMessage& message, size_t length);
  void runOwnBridgeCommand(const BridgeMessage& message, size_t length);
  // "quarn.getState" and "quarn.setState" from the page.
  void sendStateToUi();
  void applyUiState(const StateChunk& chunk, size_t messageBytes);
  // Parameters, CC map and pad overrides of a parsed state document.
  void adoptStateDocument(const std::string& text, bool withParams);
  // Sends a message with an optional "json" payload; false when none could be allocated or sent.
  bool sendPayload(const char* id, const void* data, size_t length) const;
  // Publishes the assignment table of `ccMap` and frees tables no reader can still hold.
  void publishAssignmentTable();
  void reclaimAssignmentTables();
  // Hosted downloads on a worker thread, finished through the run loop.
  bool startHostedFetch(const std::string& url, const std::string& sha256,
                        std::function<void(const HostedFetchResult&)> done);
  void pollHostedFetch();
  void cancelHostedFetch();

  BankBridge bankBridge;
  BankControl bankControl;
  std::function<void(const std::string&)> bridgeSink;
  // The token of the installed sink (0 when none) and the last one handed out.
  uint64_t bridgeSinkToken = 0;
  uint64_t lastBridgeSinkToken = 0;
  int32_t lastUiEditParam = -1;
  double lastUiEditValue = -1.0;
  CcMap ccMap;
  bool ccMapSet = false;
  std::string runtimeHealthJson;
  HostFacts hostFacts;
  bool helloSent = false;
  uint32_t hostChangedSeq = 0;
  PresetStateFacts presetState;
  uint32_t diagFeeds = 0;
  double diagHz = 0;
  uint32_t openEditors = 0;  // views attached and not yet closed
  DiagnosticLifecycleLog lifecycleLog;
  bool transportResetPending = false;
  void* cadenceClock = nullptr;

  // The host's run loop, once known (from the host context, the factory or an editor's frame).
  Steinberg::IPtr<Steinberg::Linux::IRunLoop> hostRunLoop;
  // Bank replies seen so far: tells a request that was answered inside its own send.
  uint64_t bankRepliesSeen = 0;

  // Published by the main thread (release), read by the audio thread (acquire in the query).
  std::atomic<const MidiAssignmentTable*> assignmentTable{nullptr};
  // Queries in flight; incremented and decremented by the reading thread (seq_cst), read by the
  // main thread (seq_cst) before it frees a retired table.
  mutable std::atomic<uint32_t> assignmentReaders{0};
  // Tables replaced but perhaps still being read; main thread only.
  std::vector<std::unique_ptr<const MidiAssignmentTable>> retiredTables;

  // The hosted download in flight and the run-loop clock that watches it; main thread only.
  std::unique_ptr<HostedFetchJob> fetchJob;
  std::function<void(const HostedFetchResult&)> fetchDone;
  void* fetchClock = nullptr;
  uint64_t lastReportedReceived = UINT64_MAX;
};

}  // namespace quarn
