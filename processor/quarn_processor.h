// QuarnProcessor: the product's VST3 audio processor component. It declares one event input and
// one event output and no audio, checks the host's processing setup through its KernelEngine,
// translates each block's parameter points and note events into the engine's queue, and turns the
// engine's MIDI output into VST3 output events. It reports the engine's runtime diagnostics and the
// processing half of the host facts to the controller as messages.
//
// Threads: everything but process runs on the host's main thread, never while process runs (the
// VST3 calling rules keep setupProcessing and setActive away from a running block). process runs on
// the audio thread and allocates, locks and formats nothing.
//
// The engine is held by value and its buffers are inline: the processor is created on the heap by
// the factory and must never live on a thread's stack.
#pragma once

#include "diagnostics/host_facts.h"
#include "engine/kernel_engine.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"
#include "vst3/sdk/audio_effect.h"

namespace quarn {

// Message IDs the processor sends; the "json" binary attribute carries the payload.
inline constexpr const char* kRuntimeDiagnosticsMessageId = "quarn.runtimeDiagnostics";
inline constexpr const char* kHostFactsMessageId = "quarn.diag.hostFacts";
inline constexpr const char* kMessagePayloadAttribute = "json";

class QuarnProcessor : public Steinberg::Vst::AudioEffect {
 public:
  // [main thread] Names the controller class; the engine holds no kernel instance yet.
  QuarnProcessor();
  ~QuarnProcessor() override;

  // [main thread] The factory's creation function: a new processor as its IAudioProcessor.
  static Steinberg::FUnknown* createInstance(void* context);

  // [main thread] The SDK's initialisation, then the event buses "Event In" and "Event Out".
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

  // [main thread] Readers for the component's own state.
  const KernelEngine& kernelEngine() const { return engine; }
  const HostFacts& lastHostFacts() const { return hostFacts; }

  OBJ_METHODS(QuarnProcessor, AudioEffect)

 protected:
  // [audio thread] The steps of process.
  void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void queueNoteEvents(Steinberg::Vst::IEventList* events);
  void drainMidiOutputEvents(Steinberg::Vst::IEventList* events);

  // [main thread] getLatencySamples without the interface's non-const signature.
  Steinberg::uint32 latencySamples() const;
  // [main thread] Sends `length` bytes as the "json" attribute of a message `id`; false when no
  // message could be allocated or the peer refused it.
  bool sendPayload(const char* id, const void* data, size_t length) const;

  KernelEngine engine;
  // Last snapshot sent to the controller.
  HostFacts hostFacts;
};

}  // namespace quarn
