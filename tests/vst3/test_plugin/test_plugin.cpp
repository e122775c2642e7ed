// A small plug-in built on the layer: one event input, one event output, one transpose parameter, a
// controller with MIDI mapping and an editor view. It transposes the notes it receives.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/vst3/test_plugin/test_plugin_ids.h"
#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"
#include "vst3/sdk/audio_effect.h"
#include "vst3/sdk/edit_controller.h"
#include "vst3/sdk/plugin_factory.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::testplugin {
namespace {

// Reads one double as eight raw bytes, the layout EchoProcessor::getState writes. A short read,
// such as 4 of 8 bytes, fails and leaves value untouched. The number itself is not checked, so
// range limits are up to the caller.
bool readDouble(IBStream* stream, double& value) {
  unsigned char bytes[8];
  int32 got = 0;
  if (stream == nullptr || stream->read(bytes, 8, &got) != kResultTrue || got != 8) {
    return false;
  }
  std::memcpy(&value, bytes, 8);
  return true;
}

// Splits 0 to 1 into 25 equal bins, one for each semitone from -12 to +12. For 0.5, 0.5 * 25 =
// 12.5 truncates to 12, and 12 - 12 gives no shift.
int transposeSemitones(double normalized) {
  const double clamped = normalized < 0 ? 0 : normalized > 1 ? 1 : normalized;
  const int step = static_cast<int>(clamped * (kTransposeSteps + 1));
  // Exactly 1.0 gives step 25, one past the last bin, so it is capped to 24, which is +12.
  return (step > kTransposeSteps ? kTransposeSteps : step) + kTransposeMin;
}

class EchoProcessor : public AudioEffect {
 public:
  // Names the controller that belongs to this processor. It must be the ID under which
  // GetPluginFactory registers EchoController.
  EchoProcessor() { setControllerClass(kControllerClass); }

  static FUnknown* createInstance(void*) { return static_cast<IAudioProcessor*>(new EchoProcessor()); }

  // [main thread]
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) {
      return result;
    }
    addEventInput(u"Event In", 16);
    addEventOutput(u"Event Out", 16);
    return kResultOk;
  }

  // [main thread]
  tresult PLUGIN_API setActive(TBool state) override {
    if (state) {
      char text[64];
      // The rate is cut to a whole number, so 44100.0 gives "active 44100". It comes from
      // processSetup, so the processing setup has to be made before activation.
      std::snprintf(text, sizeof(text), "%s%d", kActiveTextPrefix, static_cast<int>(processSetup.sampleRate));
      sendTextMessage(text);
    } else {
      sendTextMessage(kInactiveText);
    }
    return AudioEffect::setActive(state);
  }

  // [main thread]
  tresult PLUGIN_API setState(IBStream* state) override {
    double value = 0;
    // Written as a negated range test so that NaN is refused as well: every comparison with NaN is
    // false, and a test for below 0 or above 1 would let it through.
    if (!readDouble(state, value) || !(value >= 0 && value <= 1)) {
      return kResultFalse;
    }
    // Relaxed order is enough because the value stands alone and no other data is published with
    // it.
    transpose.store(value, std::memory_order_relaxed);
    return kResultOk;
  }

  // [main thread]
  tresult PLUGIN_API getState(IBStream* state) override {
    if (state == nullptr) {
      return kInvalidArgument;
    }
    double value = transpose.load(std::memory_order_relaxed);
    return state->write(&value, 8, nullptr) == kResultTrue ? kResultOk : kResultFalse;
  }

  // [audio thread] no allocation, no locks
  tresult PLUGIN_API process(ProcessData& data) override {
    if (data.symbolicSampleSize != kSample32) {
      return kResultFalse;
    }
    if (IParameterChanges* changes = data.inputParameterChanges) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        int32 offset = 0;
        ParamValue value = 0;
        // Only the last point of a queue counts, and its value applies to the whole block, even to
        // events that come before it. The point count is tested first so that an empty queue does
        // not ask for index -1.
        if (queue != nullptr && queue->getParameterId() == kTransposeId && queue->getPointCount() > 0 &&
            queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultTrue) {
          transpose.store(value, std::memory_order_relaxed);
        }
      }
    }
    // This return comes after the parameter changes, so a block without event lists still updates
    // the transpose.
    if (data.inputEvents == nullptr || data.outputEvents == nullptr) {
      return kResultOk;
    }
    // Loaded once per block, so all notes in it get the same shift even if setState stores a new
    // value meanwhile.
    const int shift = transposeSemitones(transpose.load(std::memory_order_relaxed));
    for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
      Event event{};
      if (data.inputEvents->getEvent(i, event) != kResultTrue) {
        continue;
      }
      if (event.type == Event::kNoteOnEvent || event.type == Event::kNoteOffEvent) {
        // A reference into the local copy of the event, so assigning pitch changes what is sent
        // on. Events other than note on and note off are not forwarded.
        int16& pitch = event.type == Event::kNoteOnEvent ? event.noteOn.pitch : event.noteOff.pitch;
        const int shifted = pitch + shift;
        // Computed as int and limited to the MIDI range before narrowing: 120 + 12 gives 127, and
        // 3 - 12 gives 0.
        pitch = static_cast<int16>(shifted < 0 ? 0 : shifted > 127 ? 127 : shifted);
        if (data.outputEvents->addEvent(event) != kResultTrue) {
          // Once the output list refuses an event, the remaining events of the block are dropped.
          break;
        }
      }
    }
    return kResultOk;
  }

  OBJ_METHODS(EchoProcessor, AudioEffect)

 private:
  // Written by process (audio thread) and setState (main thread), read by both.
  std::atomic<double> transpose{0.5};
};

class EchoController;

class EchoView : public EditorView {
 public:
  explicit EchoView(EditController* owner) : EditorView(owner) {
    // The size before attaching; attached then asks the frame for the larger one.
    rect = ViewRect(0, 0, kViewWidth, kViewHeight);
  }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                                    : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    if (isPlatformTypeSupported(type) != kResultTrue) {
      return kResultFalse;
    }
    const tresult result = EditorView::attached(parent, type);
    // The frame may be absent, in which case the view keeps its size. The request follows the base
    // call, and its outcome does not affect the result.
    if (plugFrame) {
      ViewRect wanted(0, 0, kAttachedWidth, kAttachedHeight);
      plugFrame->resizeView(this, &wanted);
    }
    return result;
  }

  // "+" raises the transpose by one step as a complete user gesture.
  tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;

  OBJ_METHODS(EchoView, EditorView)
};

// Both bases bring their own FUnknown. The macros at the end add IMidiMapping to the answered
// interfaces, pass other IDs to EditControllerEx1 and keep a single reference count for both
// sides.
class EchoController : public EditControllerEx1, public IMidiMapping {
 public:
  static FUnknown* createInstance(void*) { return static_cast<IEditController*>(new EchoController()); }

  // [main thread]
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk) {
      return result;
    }
    // The default of 0 semitones lies at normalized 0.5, the value EchoProcessor starts with, so
    // both halves agree before any state is loaded.
    parameters.addParameter(new RangeParameter(u"Transpose", kTransposeId, u"st", kTransposeMin,
                                               kTransposeMin + kTransposeSteps, 0, kTransposeSteps));
    return kResultOk;
  }

  // [main thread]
  tresult PLUGIN_API setComponentState(IBStream* state) override {
    // These are the processor's state bytes, so this and EchoProcessor::getState must change
    // together.
    double value = 0;
    if (!readDouble(state, value)) {
      return kResultFalse;
    }
    return setParamNormalized(kTransposeId, value);
  }

  // [main thread] The controller's own state: the last text the processor sent.
  tresult PLUGIN_API getState(IBStream* state) override {
    if (state == nullptr) {
      return kInvalidArgument;
    }
    // Writes the characters alone, with no length and no terminator.
    return state->write(lastText.data(), static_cast<int32>(lastText.size()), nullptr) == kResultTrue
               ? kResultOk
               : kResultFalse;
  }

  tresult receiveText(const char8* text) override {
    // Building a std::string from a null pointer is undefined, so null is stored as empty text.
    lastText = text != nullptr ? text : "";
    return kResultOk;
  }

  // [main thread]
  tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 /*channel*/,
                                                 CtrlNumber midiControllerNumber, ParamID& id) override {
    if (busIndex != 0 || midiControllerNumber != kMappedController) {
      return kResultFalse;
    }
    id = kTransposeId;
    return kResultTrue;
  }

  // [main thread]
  IPlugView* PLUGIN_API createView(FIDString name) override {
    if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0) {
      return nullptr;
    }
    return new EchoView(this);
  }

  // [main thread] One transpose step up, told to the host as a gesture.
  bool stepUp() {
    // One step is 1/24, so 0.5 becomes about 0.5417, which transposeSemitones turns into +1. The
    // host expects performEdit between beginEdit and endEdit to record one gesture.
    Parameter* parameter = getParameterObject(kTransposeId);
    const ParamValue next = parameter->getNormalized() + 1.0 / kTransposeSteps;
    beginEdit(kTransposeId);
    setParamNormalized(kTransposeId, next);
    // Reports the value read back from the parameter rather than next, so the host hears what the
    // controller really holds.
    performEdit(kTransposeId, parameter->getNormalized());
    endEdit(kTransposeId);
    return true;
  }

  OBJ_METHODS(EchoController, EditControllerEx1)
  DEFINE_INTERFACES
  DEF_INTERFACE(IMidiMapping)
  END_DEFINE_INTERFACES(EditControllerEx1)
  REFCOUNT_METHODS(EditControllerEx1)

 private:
  std::string lastText;
};

// Defined down here because it needs the complete EchoController. The downcast relies on
// createView, which always passes an EchoController as owner. Other keys return kResultFalse,
// which leaves them to the host.
tresult PLUGIN_API EchoView::onKeyDown(char16 key, int16 /*keyCode*/, int16 /*modifiers*/) {
  if (key != u'+' || !controller) {
    return kResultFalse;
  }
  return static_cast<EchoController*>(controller.get())->stepUp() ? kResultTrue : kResultFalse;
}

int gEntryCount = 0;

}  // namespace
}  // namespace quarn::testplugin

using namespace quarn::testplugin;

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
  if (sharedLibraryHandle == nullptr) {
    return false;
  }
  ++gEntryCount;
  return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit(void) {
  // An exit without a matching entry is refused, so the count never goes below zero.
  if (gEntryCount <= 0) {
    return false;
  }
  --gEntryCount;
  return true;
}

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
  // The first call creates the factory and hands its initial reference to the caller; while the
  // factory exists, later calls add one reference each. Every caller therefore owes one release,
  // and the classes are registered once per factory.
  if (gPluginFactory != nullptr) {
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  static const PFactoryInfo factoryInfo(kVendor, "https://quarn.example/test", "mailto:test@quarn.example",
                                        kDefaultFactoryFlags);
  gPluginFactory = new CPluginFactory(factoryInfo);
  const PClassInfo2 processorInfo(kProcessorClass, PClassInfo::kManyInstances, kVstAudioEffectClass,
                                  kProcessorName, kDistributable, PlugType::kFx, "", kVersion,
                                  kVstVersionString);
  const PClassInfo2 controllerInfo(kControllerClass, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                   kControllerName, 0, "", "", kVersion, kVstVersionString);
  gPluginFactory->registerClass(&processorInfo, EchoProcessor::createInstance);
  gPluginFactory->registerClass(&controllerInfo, EchoController::createInstance);
  return gPluginFactory;
}

// The three probes below are found by symbol name, so their names must match the constants in
// test_plugin_ids.h, and C linkage keeps them unmangled.
SMTG_EXPORT_SYMBOL int vst3TestPluginLiveObjects() {
  return quarn::liveFObjectCount();
}

SMTG_EXPORT_SYMBOL int vst3TestPluginFactoryAlive() {
  return gPluginFactory != nullptr ? 1 : 0;
}

SMTG_EXPORT_SYMBOL int vst3TestPluginEntryCount() {
  return gEntryCount;
}
}
