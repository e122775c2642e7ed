// QuarnProcessor: the product's VST3 audio processor component. It declares one event input and
// one event output and no audio, checks the host's processing setup through its KernelEngine,
// translates each block's parameter points and note events into the engine's queue, and turns the
// engine's MIDI output into VST3 output events. It reports the engine's runtime diagnostics and the
// processing half of the host facts to the controller as messages. It saves and restores its whole
// state as the state document, and answers the controller's messages: the CC map, pad overrides,
// the loaded preset and runtime bank loads.
//
// Threads: everything but process runs on the host's main thread. setupProcessing and setActive
// never run while process runs (the VST3 calling rules keep them apart); getState, setState and
// notify may, and reach the engine only through its thread-safe entry points. Some hosts save from
// another thread: getState then writes the state without sending anything. process runs on the
// audio thread and allocates, locks and formats nothing.
//
// The engine is held by value and its buffers are inline: the processor is created on the heap by
// the factory and must never live on a thread's stack.
#pragma once

#include <string>
#include <thread>

#include "banks/runtime_bank.h"
#include "ccmap/cc_map.h"
#include "diagnostics/host_facts.h"
#include "engine/kernel_engine.h"
#include "messages/message_ids.h"
#include "vst3/pluginterfaces/bstream.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"
#include "vst3/sdk/audio_effect.h"

namespace quarn {

// The most bytes setState reads from a stream: far above the largest real document (1 MiB of
// authored state in base64 plus 256 pads). A longer stream is refused.
inline constexpr size_t kStateStreamMaxBytes = 8u * 1024u * 1024u;
// The size of each read of a state stream.
inline constexpr int32_t kStateStreamReadBytes = 4096;

class QuarnProcessor : public Steinberg::Vst::AudioEffect {
 public:
  // [main thread] Names the controller class; the engine holds no kernel instance yet.
  QuarnProcessor();
  ~QuarnProcessor() override;

  // [main thread] The factory's creation function: a new processor as its IAudioProcessor.
  static Steinberg::FUnknown* createInstance(void* context);

  // [main thread] The SDK's initialisation, then the event buses "Event In" and "Event Out".
  // Remembers the calling thread as the host's main thread.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  // [main thread] Activation first sets the engine up again with the stored setup; a refused setup
  // answers kResultFalse and reports the diagnostics. Every accepted call re-sends the host facts.
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // [main thread] Only "no audio buses" is accepted; it re-sends the host facts.
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                   Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  // [main thread] kResultTrue for 32-bit samples only.
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  // [main thread] Always 0: the note effect adds no latency at any rate (notes are only ever
  // delayed on purpose, by the Timing amount).
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  // [main thread] Stores the setup and sets the engine up with it; a refused setup answers
  // kResultFalse and reports the diagnostics at once with the failed flag.
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  // [main thread] Reads the state document (at most kStateStreamMaxBytes) and applies it in a
  // fixed order: parameters, variation, CC map, pad overrides (a document without them clears
  // them), runtime bank. A read error, an over-long stream or an invalid document answer
  // kResultFalse and apply nothing; a bank that cannot be loaded from disk is reported and the rest
  // still applies. Never touches the network.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  // [main thread, or any thread the host saves from] Writes the state document whole; a stream that
  // takes less answers kResultFalse. On the main thread waiting audio-thread diagnostics are sent to
  // the controller first.
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
  // [main thread] Handles the controller's messages; unknown IDs go to the SDK base.
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
  // [audio thread] no allocation, no locks. Queues parameter points, then note events, runs the
  // engine over the block and drains its MIDI output. kResultFalse only for a sample size other
  // than 32 bits.
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

  // [main thread] Drains the engine's audio-thread diagnostics into its ring and sends the runtime
  // health report as "quarn.runtimeDiagnostics". Dropped when no peer is connected.
  void sendRuntimeDiagnostics(bool failed);
  // [main thread] Captures fresh host facts, keeps them and sends them as "quarn.diag.hostFacts"
  // (the raw record). Dropped when no peer is connected.
  void refreshHostFacts();
  // [main thread] Fills the processing fields of `facts` from the stored setup, the audio buses and
  // the engine; the host identity fields are the controller's and stay untouched.
  void captureHostFacts(HostFacts& facts) const;

  // [main thread] Loads the bank folder and offers it to the engine; any failure (the engine's
  // refusal included) is recorded and the diagnostics are sent at once. `message` receives the
  // reason, empty on success.
  RuntimeBankOutcome loadRuntimeBankFromPath(const std::string& folder, const std::string& source,
                                             const std::string& instrument, std::string& message);

  // [main thread] Readers for the component's own state.
  const KernelEngine& kernelEngine() const { return engine; }
  const HostFacts& lastHostFacts() const { return hostFacts; }

  OBJ_METHODS(QuarnProcessor, AudioEffect)

 protected:
  // [audio thread] The steps of process.
  void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void queueNoteEvents(Steinberg::Vst::IEventList* events);
  void drainMidiOutputEvents(Steinberg::Vst::IEventList* events);

  // [main thread] The state document of the current state.
  std::string stateDocument() const;
  // [main thread] The "quarn.loadRuntimeBank" procedure; the reply is sent when `request` is not null.
  void handleLoadRuntimeBank(const char* request, size_t length);

  // [main thread] getLatencySamples without the interface's non-const signature.
  Steinberg::uint32 latencySamples() const;
  // [main thread] Sends `length` bytes as the "json" attribute of a message `id`; false when no
  // message could be allocated or the peer refused it.
  bool sendPayload(const char* id, const void* data, size_t length) const;

  // The runtime bank last loaded successfully: its source ("user-folder", "hosted", ...), its
  // folder or locator as requested, its expected hash (the pin of a hosted bank) and instrument.
  // Set and cleared together.
  std::string bankSource;
  std::string bankLocator;
  std::string bankSha256;
  std::string bankInstrument;
  // The preset the controller last reported as loaded, cut to the state document's field size.
  std::string loadedPresetId;
  KernelEngine engine;
  // The last CC map received or restored; saved with the state once one was set.
  CcMap ccMap;
  bool ccMapSet = false;
  // Last snapshot sent to the controller.
  HostFacts hostFacts;
  // The thread that ran initialize: the host's main thread.
  std::thread::id mainThread;
};

}  // namespace quarn
