// Guards the binary contract with hosts: vtable slots, struct layouts and easily confused constants.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vst3/pluginterfaces/dependent.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_attributes.h"
#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_host_application.h"
#include "vst3/pluginterfaces/vst_message.h"
#include "vst3/pluginterfaces/vst_midi_controllers.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"
#include "vst3/pluginterfaces/vst_plug_view.h"
#include "vst3/pluginterfaces/vst_process_context.h"
#include "vst3/pluginterfaces/vst_units.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The vtable slot a pointer to a virtual member function names (Itanium C++ ABI): the pointer holds
// the byte offset into the vtable, marked as virtual by bit 0 of the pointer (x86-64) or of the
// adjustment (ARM). -1 for a non-virtual function.
template <class Member>
int slotOf(Member member) {
  // Itanium stores a pointer to member function as two words, and this struct mirrors them in the
  // same order and width, 16 bytes with 8-byte pointers. Reordering the fields or changing their
  // width would make the bit tests below look at the wrong word.
  struct Representation {
    // For a non-virtual function this is the code address. For a virtual one it is a byte offset
    // into the vtable, with 1 added on targets that keep the virtual flag here.
    std::uintptr_t pointer;
    // Correction applied to the this pointer. On ARM it is stored doubled, which frees bit 0 for
    // the virtual flag.
    std::ptrdiff_t adjustment;
  } representation;
  // The copy below takes sizeof(representation) bytes out of the member pointer, so both must have
  // the same size. An ABI with member pointers of another size stops here at compile time instead
  // of giving meaningless slots.
  static_assert(sizeof(Member) == sizeof(Representation));
  // The language has no cast from a member pointer to an integer, and reading it through an
  // unrelated pointer type would break the aliasing rules. Copying the bytes is the defined way to
  // see both words.
  std::memcpy(&representation, &member, sizeof(representation));
#if defined(__aarch64__) || defined(__arm__)
  // ARM code addresses can use bit 0 themselves, to select the Thumb instruction set, so the ABI
  // moves the virtual flag into the adjustment. The test has to look there, because the pointer
  // word alone does not tell the two kinds of function apart.
  if ((representation.adjustment & 1) == 0) {
    // Expected slots in the table start at 0, so -1 matches none of them. A method that stops
    // being virtual therefore fails its row instead of passing by accident.
    return -1;
  }
  // The offset is stored here without a marker. With 8-byte pointers, slot 5 is held as 40 with an
  // adjustment of 1, and 40 / 8 gives 5.
  return static_cast<int>(representation.pointer / sizeof(void*));
#else
  // Functions start at even addresses under this ABI, so an odd value can only be a marked vtable
  // offset. The marker also keeps slot 0, stored as 1, distinct from a null member pointer, stored
  // as 0.
  if ((representation.pointer & 1) == 0) {
    return -1;
  }
  // Taking off the marker leaves a whole multiple of the pointer size. With 8-byte pointers, slot
  // 5 is stored as 41, and (41 - 1) / 8 gives 5; slot 0 is stored as 1 and gives 0.
  return static_cast<int>((representation.pointer - 1) / sizeof(void*));
#endif
}

// One row of the vtable table: the slot the compiler assigned beside the slot the interface has to
// have.
struct SlotCase {
  // Label for the failure trace only. It is typed by hand next to the member pointer, so a copied
  // row needs both changed or a failure will name the wrong method.
  const char* method;
  // Filled by slotOf while the table is being built, before any row is compared.
  int slot;
  // Zero-based slot written as a literal. Deriving it from the headers would make the row agree
  // with whatever the headers say and check nothing.
  int expected;
};

// A host calls through the vtable by position, so the order of declarations is the contract and a
// compiling header proves nothing about it. Inserting, removing or swapping a virtual method
// shifts the slots after it, and a host would then call a different function with the wrong
// arguments. Even a virtual destructor matters, since it takes two slots under the Itanium ABI.
TEST(AbiLayout, EveryMethodSitsInItsVtableSlot) {
  // Slots 0 to 2 belong to FUnknown, so an interface's own methods begin at 3, or at 5 where
  // initialize and terminate come first. Numbers repeat across interfaces because each is counted
  // in its own vtable: IEditController2 starts again at 3, while IPluginFactory3 continues after
  // the inherited methods, with getClassInfo2 at 7 and getClassInfoUnicode at 8. When adding a
  // method to an interface, give it a row here with the slot the host uses.
  const SlotCase cases[] = {
      {"FUnknown::queryInterface", slotOf(&FUnknown::queryInterface), 0},
      {"FUnknown::addRef", slotOf(&FUnknown::addRef), 1},
      {"FUnknown::release", slotOf(&FUnknown::release), 2},
      {"IPluginBase::initialize", slotOf(&IPluginBase::initialize), 3},
      {"IPluginBase::terminate", slotOf(&IPluginBase::terminate), 4},
      {"IPluginFactory::getFactoryInfo", slotOf(&IPluginFactory::getFactoryInfo), 3},
      {"IPluginFactory::countClasses", slotOf(&IPluginFactory::countClasses), 4},
      {"IPluginFactory::getClassInfo", slotOf(&IPluginFactory::getClassInfo), 5},
      {"IPluginFactory::createInstance", slotOf(&IPluginFactory::createInstance), 6},
      {"IPluginFactory3::getClassInfoUnicode", slotOf(&IPluginFactory3::getClassInfoUnicode), 8},
      {"IPluginFactory3::setHostContext", slotOf(&IPluginFactory3::setHostContext), 9},
      {"IComponent::getControllerClassId", slotOf(&IComponent::getControllerClassId), 5},
      {"IComponent::setIoMode", slotOf(&IComponent::setIoMode), 6},
      {"IComponent::getBusCount", slotOf(&IComponent::getBusCount), 7},
      {"IComponent::getBusInfo", slotOf(&IComponent::getBusInfo), 8},
      {"IComponent::getRoutingInfo", slotOf(&IComponent::getRoutingInfo), 9},
      {"IComponent::activateBus", slotOf(&IComponent::activateBus), 10},
      {"IComponent::setActive", slotOf(&IComponent::setActive), 11},
      {"IComponent::setState", slotOf(&IComponent::setState), 12},
      {"IComponent::getState", slotOf(&IComponent::getState), 13},
      {"IAudioProcessor::setBusArrangements", slotOf(&IAudioProcessor::setBusArrangements), 3},
      {"IAudioProcessor::getBusArrangement", slotOf(&IAudioProcessor::getBusArrangement), 4},
      {"IAudioProcessor::canProcessSampleSize", slotOf(&IAudioProcessor::canProcessSampleSize), 5},
      {"IAudioProcessor::getLatencySamples", slotOf(&IAudioProcessor::getLatencySamples), 6},
      {"IAudioProcessor::setupProcessing", slotOf(&IAudioProcessor::setupProcessing), 7},
      {"IAudioProcessor::setProcessing", slotOf(&IAudioProcessor::setProcessing), 8},
      {"IAudioProcessor::process", slotOf(&IAudioProcessor::process), 9},
      {"IAudioProcessor::getTailSamples", slotOf(&IAudioProcessor::getTailSamples), 10},
      {"IProcessContextRequirements::getProcessContextRequirements",
       slotOf(&IProcessContextRequirements::getProcessContextRequirements), 3},
      {"IAudioPresentationLatency::setAudioPresentationLatencySamples",
       slotOf(&IAudioPresentationLatency::setAudioPresentationLatencySamples), 3},
      {"IEditController::setComponentState", slotOf(&IEditController::setComponentState), 5},
      {"IEditController::setState", slotOf(&IEditController::setState), 6},
      {"IEditController::getState", slotOf(&IEditController::getState), 7},
      {"IEditController::getParameterCount", slotOf(&IEditController::getParameterCount), 8},
      {"IEditController::getParameterInfo", slotOf(&IEditController::getParameterInfo), 9},
      {"IEditController::getParamStringByValue", slotOf(&IEditController::getParamStringByValue), 10},
      {"IEditController::getParamValueByString", slotOf(&IEditController::getParamValueByString), 11},
      {"IEditController::normalizedParamToPlain", slotOf(&IEditController::normalizedParamToPlain), 12},
      {"IEditController::plainParamToNormalized", slotOf(&IEditController::plainParamToNormalized), 13},
      {"IEditController::getParamNormalized", slotOf(&IEditController::getParamNormalized), 14},
      {"IEditController::setParamNormalized", slotOf(&IEditController::setParamNormalized), 15},
      {"IEditController::setComponentHandler", slotOf(&IEditController::setComponentHandler), 16},
      {"IEditController::createView", slotOf(&IEditController::createView), 17},
      {"IEditController2::setKnobMode", slotOf(&IEditController2::setKnobMode), 3},
      {"IEditController2::openHelp", slotOf(&IEditController2::openHelp), 4},
      {"IEditController2::openAboutBox", slotOf(&IEditController2::openAboutBox), 5},
      {"IEditControllerHostEditing::beginEditFromHost",
       slotOf(&IEditControllerHostEditing::beginEditFromHost), 3},
      {"IEditControllerHostEditing::endEditFromHost", slotOf(&IEditControllerHostEditing::endEditFromHost),
       4},
      {"IMidiMapping::getMidiControllerAssignment", slotOf(&IMidiMapping::getMidiControllerAssignment), 3},
      {"IUnitInfo::getUnitCount", slotOf(&IUnitInfo::getUnitCount), 3},
      {"IUnitInfo::getUnitInfo", slotOf(&IUnitInfo::getUnitInfo), 4},
      {"IUnitInfo::getProgramListCount", slotOf(&IUnitInfo::getProgramListCount), 5},
      {"IUnitInfo::getProgramListInfo", slotOf(&IUnitInfo::getProgramListInfo), 6},
      {"IUnitInfo::getProgramName", slotOf(&IUnitInfo::getProgramName), 7},
      {"IUnitInfo::getProgramInfo", slotOf(&IUnitInfo::getProgramInfo), 8},
      {"IUnitInfo::hasProgramPitchNames", slotOf(&IUnitInfo::hasProgramPitchNames), 9},
      {"IUnitInfo::getProgramPitchName", slotOf(&IUnitInfo::getProgramPitchName), 10},
      {"IUnitInfo::getSelectedUnit", slotOf(&IUnitInfo::getSelectedUnit), 11},
      {"IUnitInfo::selectUnit", slotOf(&IUnitInfo::selectUnit), 12},
      {"IUnitInfo::getUnitByBus", slotOf(&IUnitInfo::getUnitByBus), 13},
      {"IUnitInfo::setUnitProgramData", slotOf(&IUnitInfo::setUnitProgramData), 14},
      {"IConnectionPoint::connect", slotOf(&IConnectionPoint::connect), 3},
      {"IConnectionPoint::disconnect", slotOf(&IConnectionPoint::disconnect), 4},
      {"IConnectionPoint::notify", slotOf(&IConnectionPoint::notify), 5},
      {"IMessage::getMessageID", slotOf(&IMessage::getMessageID), 3},
      {"IMessage::setMessageID", slotOf(&IMessage::setMessageID), 4},
      {"IMessage::getAttributes", slotOf(&IMessage::getAttributes), 5},
      {"IAttributeList::setInt", slotOf(&IAttributeList::setInt), 3},
      {"IAttributeList::getInt", slotOf(&IAttributeList::getInt), 4},
      {"IAttributeList::setFloat", slotOf(&IAttributeList::setFloat), 5},
      {"IAttributeList::getFloat", slotOf(&IAttributeList::getFloat), 6},
      {"IAttributeList::setString", slotOf(&IAttributeList::setString), 7},
      {"IAttributeList::getString", slotOf(&IAttributeList::getString), 8},
      {"IAttributeList::setBinary", slotOf(&IAttributeList::setBinary), 9},
      {"IAttributeList::getBinary", slotOf(&IAttributeList::getBinary), 10},
      {"IBStream::read", slotOf(&IBStream::read), 3},
      {"IBStream::write", slotOf(&IBStream::write), 4},
      {"IBStream::seek", slotOf(&IBStream::seek), 5},
      {"IBStream::tell", slotOf(&IBStream::tell), 6},
      {"ISizeableStream::getStreamSize", slotOf(&ISizeableStream::getStreamSize), 3},
      {"ISizeableStream::setStreamSize", slotOf(&ISizeableStream::setStreamSize), 4},
      {"IParameterChanges::getParameterCount", slotOf(&IParameterChanges::getParameterCount), 3},
      {"IParameterChanges::getParameterData", slotOf(&IParameterChanges::getParameterData), 4},
      {"IParameterChanges::addParameterData", slotOf(&IParameterChanges::addParameterData), 5},
      {"IParamValueQueue::getParameterId", slotOf(&IParamValueQueue::getParameterId), 3},
      {"IParamValueQueue::getPointCount", slotOf(&IParamValueQueue::getPointCount), 4},
      {"IParamValueQueue::getPoint", slotOf(&IParamValueQueue::getPoint), 5},
      {"IParamValueQueue::addPoint", slotOf(&IParamValueQueue::addPoint), 6},
      {"IEventList::getEventCount", slotOf(&IEventList::getEventCount), 3},
      {"IEventList::getEvent", slotOf(&IEventList::getEvent), 4},
      {"IEventList::addEvent", slotOf(&IEventList::addEvent), 5},
      {"IHostApplication::getName", slotOf(&IHostApplication::getName), 3},
      {"IHostApplication::createInstance", slotOf(&IHostApplication::createInstance), 4},
      {"IComponentHandler::beginEdit", slotOf(&IComponentHandler::beginEdit), 3},
      {"IComponentHandler::performEdit", slotOf(&IComponentHandler::performEdit), 4},
      {"IComponentHandler::endEdit", slotOf(&IComponentHandler::endEdit), 5},
      {"IComponentHandler::restartComponent", slotOf(&IComponentHandler::restartComponent), 6},
      {"IComponentHandler2::setDirty", slotOf(&IComponentHandler2::setDirty), 3},
      {"IComponentHandler2::requestOpenEditor", slotOf(&IComponentHandler2::requestOpenEditor), 4},
      {"IComponentHandler2::startGroupEdit", slotOf(&IComponentHandler2::startGroupEdit), 5},
      {"IComponentHandler2::finishGroupEdit", slotOf(&IComponentHandler2::finishGroupEdit), 6},
      {"IPlugView::isPlatformTypeSupported", slotOf(&IPlugView::isPlatformTypeSupported), 3},
      {"IPlugView::attached", slotOf(&IPlugView::attached), 4},
      {"IPlugView::removed", slotOf(&IPlugView::removed), 5},
      {"IPlugView::onWheel", slotOf(&IPlugView::onWheel), 6},
      {"IPlugView::onKeyDown", slotOf(&IPlugView::onKeyDown), 7},
      {"IPlugView::onKeyUp", slotOf(&IPlugView::onKeyUp), 8},
      {"IPlugView::getSize", slotOf(&IPlugView::getSize), 9},
      {"IPlugView::onSize", slotOf(&IPlugView::onSize), 10},
      {"IPlugView::onFocus", slotOf(&IPlugView::onFocus), 11},
      {"IPlugView::setFrame", slotOf(&IPlugView::setFrame), 12},
      {"IPlugView::canResize", slotOf(&IPlugView::canResize), 13},
      {"IPlugView::checkSizeConstraint", slotOf(&IPlugView::checkSizeConstraint), 14},
      {"IPlugFrame::resizeView", slotOf(&IPlugFrame::resizeView), 3},
      {"IPlugViewContentScaleSupport::setContentScaleFactor",
       slotOf(&IPlugViewContentScaleSupport::setContentScaleFactor), 3},
      {"IUnitHandler::notifyUnitSelection", slotOf(&IUnitHandler::notifyUnitSelection), 3},
      {"IUnitHandler::notifyProgramListChange", slotOf(&IUnitHandler::notifyProgramListChange), 4},
      {"IUnitHandler2::notifyUnitByBusChange", slotOf(&IUnitHandler2::notifyUnitByBusChange), 3},
      {"IStreamAttributes::getFileName", slotOf(&IStreamAttributes::getFileName), 3},
      {"IStreamAttributes::getAttributes", slotOf(&IStreamAttributes::getAttributes), 4},
      {"Linux::IRunLoop::registerEventHandler", slotOf(&Linux::IRunLoop::registerEventHandler), 3},
      {"Linux::IRunLoop::unregisterEventHandler", slotOf(&Linux::IRunLoop::unregisterEventHandler), 4},
      {"Linux::IRunLoop::registerTimer", slotOf(&Linux::IRunLoop::registerTimer), 5},
      {"Linux::IRunLoop::unregisterTimer", slotOf(&Linux::IRunLoop::unregisterTimer), 6},
      {"Linux::IEventHandler::onFDIsSet", slotOf(&Linux::IEventHandler::onFDIsSet), 3},
      {"Linux::ITimerHandler::onTimer", slotOf(&Linux::ITimerHandler::onTimer), 3},
      {"IDependent::update", slotOf(&IDependent::update), 3},
      {"IPlugInterfaceSupport::isPlugInterfaceSupported",
       slotOf(&IPlugInterfaceSupport::isPlugInterfaceSupported), 3},
      {"IParameterFinder::findParameter", slotOf(&IParameterFinder::findParameter), 3},
      // Inherited slots seen through the derived interface.
      {"IComponent::queryInterface", slotOf(&IComponent::queryInterface), 0},
      {"IComponent::initialize", slotOf(&IComponent::initialize), 3},
      {"IComponent::terminate", slotOf(&IComponent::terminate), 4},
      {"IEditController::initialize", slotOf(&IEditController::initialize), 3},
      {"IEditController::release", slotOf(&IEditController::release), 2},
      {"IAudioProcessor::addRef", slotOf(&IAudioProcessor::addRef), 1},
      {"IPluginFactory3::createInstance", slotOf(&IPluginFactory3::createInstance), 6},
      {"IPluginFactory3::getClassInfo2", slotOf(&IPluginFactory3::getClassInfo2), 7},
  };
  // The expectations are non-fatal, so the loop goes on after a mismatch and one run lists each
  // wrong slot. A run of neighbouring failures that are all off by the same amount points to one
  // method inserted or missing ahead of them.
  for (const SlotCase& c : cases) {
    // Every row fails at the same source line, so without this trace the report would show two
    // numbers and not which method they belong to. The trace lasts until the end of the iteration.
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.slot, c.expected);
  }
}

// One row of the layout table. It serves offsets, sizes and alignments alike, since all three are
// std::size_t byte counts; the label tells them apart.
struct LayoutCase {
  // Built by the macros below from the same tokens that are measured, so unlike a hand-written
  // label it cannot drift from the value.
  const char* field;
  // Computed by the compiler for the target being built, so it includes any padding that target
  // inserts.
  std::size_t actual;
  std::size_t expected;
};

// Expands to the braces of one LayoutCase. The adjacent literals join, so FIELD(Event, flags, 16)
// is labelled "Event.flags". An argument is not searched again for parameter names, which is why
// FIELD(Event, type, 18) still measures the member called type.
#define FIELD(type, member, offset) \
  { #type "." #member, offsetof(type, member), offset }
// Also takes aliases such as String128 or TUID, which have no members to measure. A type spelled
// with a comma outside parentheses would be split into two macro arguments.
#define SIZE(type, size) \
  { "sizeof " #type, sizeof(type), size }
// Alignment gets its own rows because it decides the padding when a struct is embedded in another
// or stored in an array, and size alone does not reveal it: ScaleEvent and NoteOffEvent are both
// 16 bytes but align to 8 and 4.
#define ALIGN(type, align) \
  { "alignof " #type, alignof(type), align }

// Host and plug-in read the same memory through separately compiled declarations, so each field
// must sit at the same byte on both sides. Offsets are checked as well as sizes because swapping
// two fields of equal width leaves the size unchanged.
TEST(AbiLayout, StructsMatchTheHostLayout) {
  // Offsets count padding: ProcessSetup has a 4-byte field at 8, yet sampleRate is at 16 because
  // it needs 8-byte alignment. Fields sharing an offset overlap, such as the two channel buffer
  // pointers at 16 and the event payloads at 24; the largest payload, NoteExpressionTextEvent with
  // 24 bytes, brings Event to 48. PClassInfoW.name spans 52 to 180, 64 two-byte characters, where
  // PClassInfo2.name spans 52 to 116. The pointer offsets presume 8-byte pointers. A field at
  // offset 0 generally has no row.
  const LayoutCase cases[] = {
      SIZE(PFactoryInfo, 452),
      ALIGN(PFactoryInfo, 4),
      FIELD(PFactoryInfo, url, 64),
      FIELD(PFactoryInfo, email, 320),
      FIELD(PFactoryInfo, flags, 448),
      SIZE(PClassInfo, 116),
      ALIGN(PClassInfo, 4),
      FIELD(PClassInfo, cardinality, 16),
      FIELD(PClassInfo, category, 20),
      FIELD(PClassInfo, name, 52),
      SIZE(PClassInfo2, 440),
      ALIGN(PClassInfo2, 4),
      FIELD(PClassInfo2, name, 52),
      FIELD(PClassInfo2, classFlags, 116),
      FIELD(PClassInfo2, subCategories, 120),
      FIELD(PClassInfo2, vendor, 248),
      FIELD(PClassInfo2, version, 312),
      FIELD(PClassInfo2, sdkVersion, 376),
      SIZE(PClassInfoW, 696),
      ALIGN(PClassInfoW, 4),
      FIELD(PClassInfoW, name, 52),
      FIELD(PClassInfoW, classFlags, 180),
      FIELD(PClassInfoW, subCategories, 184),
      FIELD(PClassInfoW, vendor, 312),
      FIELD(PClassInfoW, version, 440),
      FIELD(PClassInfoW, sdkVersion, 568),
      SIZE(ProcessSetup, 24),
      ALIGN(ProcessSetup, 8),
      FIELD(ProcessSetup, symbolicSampleSize, 4),
      FIELD(ProcessSetup, maxSamplesPerBlock, 8),
      FIELD(ProcessSetup, sampleRate, 16),
      SIZE(AudioBusBuffers, 24),
      ALIGN(AudioBusBuffers, 8),
      FIELD(AudioBusBuffers, silenceFlags, 8),
      FIELD(AudioBusBuffers, channelBuffers32, 16),
      FIELD(AudioBusBuffers, channelBuffers64, 16),
      SIZE(ProcessData, 80),
      ALIGN(ProcessData, 8),
      FIELD(ProcessData, numSamples, 8),
      FIELD(ProcessData, numInputs, 12),
      FIELD(ProcessData, numOutputs, 16),
      FIELD(ProcessData, inputs, 24),
      FIELD(ProcessData, outputs, 32),
      FIELD(ProcessData, inputParameterChanges, 40),
      FIELD(ProcessData, outputParameterChanges, 48),
      FIELD(ProcessData, inputEvents, 56),
      FIELD(ProcessData, outputEvents, 64),
      FIELD(ProcessData, processContext, 72),
      SIZE(BusInfo, 276),
      ALIGN(BusInfo, 4),
      FIELD(BusInfo, channelCount, 8),
      FIELD(BusInfo, name, 12),
      FIELD(BusInfo, busType, 268),
      FIELD(BusInfo, flags, 272),
      SIZE(RoutingInfo, 12),
      ALIGN(RoutingInfo, 4),
      FIELD(RoutingInfo, busIndex, 4),
      FIELD(RoutingInfo, channel, 8),
      SIZE(ParameterInfo, 792),
      ALIGN(ParameterInfo, 8),
      FIELD(ParameterInfo, title, 4),
      FIELD(ParameterInfo, shortTitle, 260),
      FIELD(ParameterInfo, units, 516),
      FIELD(ParameterInfo, stepCount, 772),
      FIELD(ParameterInfo, defaultNormalizedValue, 776),
      FIELD(ParameterInfo, unitId, 784),
      FIELD(ParameterInfo, flags, 788),
      SIZE(Event, 48),
      ALIGN(Event, 8),
      FIELD(Event, sampleOffset, 4),
      FIELD(Event, ppqPosition, 8),
      FIELD(Event, flags, 16),
      FIELD(Event, type, 18),
      FIELD(Event, noteOn, 24),
      FIELD(Event, noteOff, 24),
      FIELD(Event, data, 24),
      FIELD(Event, polyPressure, 24),
      FIELD(Event, noteExpressionValue, 24),
      FIELD(Event, noteExpressionText, 24),
      FIELD(Event, chord, 24),
      FIELD(Event, scale, 24),
      FIELD(Event, midiCCOut, 24),
      SIZE(NoteOnEvent, 20),
      ALIGN(NoteOnEvent, 4),
      FIELD(NoteOnEvent, pitch, 2),
      FIELD(NoteOnEvent, tuning, 4),
      FIELD(NoteOnEvent, velocity, 8),
      FIELD(NoteOnEvent, length, 12),
      FIELD(NoteOnEvent, noteId, 16),
      SIZE(NoteOffEvent, 16),
      ALIGN(NoteOffEvent, 4),
      FIELD(NoteOffEvent, velocity, 4),
      FIELD(NoteOffEvent, noteId, 8),
      FIELD(NoteOffEvent, tuning, 12),
      SIZE(DataEvent, 16),
      ALIGN(DataEvent, 8),
      FIELD(DataEvent, type, 4),
      FIELD(DataEvent, bytes, 8),
      SIZE(PolyPressureEvent, 12),
      ALIGN(PolyPressureEvent, 4),
      FIELD(PolyPressureEvent, pressure, 4),
      FIELD(PolyPressureEvent, noteId, 8),
      SIZE(NoteExpressionValueEvent, 16),
      ALIGN(NoteExpressionValueEvent, 8),
      FIELD(NoteExpressionValueEvent, noteId, 4),
      FIELD(NoteExpressionValueEvent, value, 8),
      SIZE(NoteExpressionTextEvent, 24),
      ALIGN(NoteExpressionTextEvent, 8),
      FIELD(NoteExpressionTextEvent, textLen, 8),
      FIELD(NoteExpressionTextEvent, text, 16),
      SIZE(ChordEvent, 16),
      ALIGN(ChordEvent, 8),
      FIELD(ChordEvent, bassNote, 2),
      FIELD(ChordEvent, mask, 4),
      FIELD(ChordEvent, textLen, 6),
      FIELD(ChordEvent, text, 8),
      SIZE(ScaleEvent, 16),
      ALIGN(ScaleEvent, 8),
      FIELD(ScaleEvent, mask, 2),
      FIELD(ScaleEvent, textLen, 4),
      FIELD(ScaleEvent, text, 8),
      SIZE(LegacyMIDICCOutEvent, 4),
      ALIGN(LegacyMIDICCOutEvent, 1),
      FIELD(LegacyMIDICCOutEvent, channel, 1),
      FIELD(LegacyMIDICCOutEvent, value, 2),
      FIELD(LegacyMIDICCOutEvent, value2, 3),
      SIZE(ViewRect, 16),
      ALIGN(ViewRect, 4),
      FIELD(ViewRect, top, 4),
      FIELD(ViewRect, right, 8),
      FIELD(ViewRect, bottom, 12),
      SIZE(UnitInfo, 268),
      ALIGN(UnitInfo, 4),
      FIELD(UnitInfo, parentUnitId, 4),
      FIELD(UnitInfo, name, 8),
      FIELD(UnitInfo, programListId, 264),
      SIZE(ProgramListInfo, 264),
      ALIGN(ProgramListInfo, 4),
      FIELD(ProgramListInfo, name, 4),
      FIELD(ProgramListInfo, programCount, 260),
      SIZE(FrameRate, 8),
      ALIGN(FrameRate, 4),
      SIZE(Chord, 4),
      ALIGN(Chord, 2),
      FIELD(Chord, chordMask, 2),
      SIZE(ProcessContext, 112),
      ALIGN(ProcessContext, 8),
      FIELD(ProcessContext, sampleRate, 8),
      FIELD(ProcessContext, projectTimeSamples, 16),
      FIELD(ProcessContext, systemTime, 24),
      FIELD(ProcessContext, continousTimeSamples, 32),
      FIELD(ProcessContext, projectTimeMusic, 40),
      FIELD(ProcessContext, barPositionMusic, 48),
      FIELD(ProcessContext, cycleStartMusic, 56),
      FIELD(ProcessContext, cycleEndMusic, 64),
      FIELD(ProcessContext, tempo, 72),
      FIELD(ProcessContext, timeSigNumerator, 80),
      FIELD(ProcessContext, timeSigDenominator, 84),
      FIELD(ProcessContext, chord, 88),
      FIELD(ProcessContext, smpteOffsetSubframes, 92),
      FIELD(ProcessContext, frameRate, 96),
      FIELD(ProcessContext, samplesToNextClock, 104),
      SIZE(TBool, 1),
      SIZE(TChar, 2),
      SIZE(String128, 256),
      SIZE(TUID, 16),
      SIZE(ParamID, 4),
      SIZE(ParamValue, 8),
      SIZE(SpeakerArrangement, 8),
      SIZE(CtrlNumber, 2),
      SIZE(Linux::TimerInterval, 8),
  };
  // As with the slots, one run reports all differences. The first failing offset within a struct
  // is the one to look at, since a field of the wrong width moves those behind it.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// One row of the constant table. Values from unrelated enums and integer types are widened to a
// common type so they can share an array.
struct ConstantCase {
  const char* name;
  // 64 bits keep signed and unsigned markers apart: a 32-bit signed -1 stays -1, while 0xFFFFFFFF
  // becomes 4294967295. A constant such as kNoParamId that changed signedness would therefore
  // fail, where a 32-bit comparison could let it pass.
  long long value;
  long long expected;
};

// These numbers cross the binary boundary as plain integers, so a wrong one compiles and is simply
// misread by the other side. Renumbering an enum or inserting an enumerator in its middle is the
// usual way to break them.
TEST(AbiLayout, ConstantsHaveTheirHostValues) {
  // Some equal values are intended: kResultOk and kResultTrue are both 0, and kCountCtrlNumber and
  // kCtrlProgramChange are both 130. Success being 0 and kResultFalse being 1 means a result must
  // be compared with a constant, not used as a truth value. Mono is the single bit 0x80000, not
  // the lowest speaker bit, whereas stereo is the two lowest bits, 0x3.
  const ConstantCase cases[] = {
      {"kNoInterface", kNoInterface, -1},
      {"kResultOk", kResultOk, 0},
      {"kResultTrue", kResultTrue, 0},
      {"kResultFalse", kResultFalse, 1},
      {"kInvalidArgument", kInvalidArgument, 2},
      {"kNotImplemented", kNotImplemented, 3},
      {"kInternalError", kInternalError, 4},
      {"kNotInitialized", kNotInitialized, 5},
      {"kOutOfMemory", kOutOfMemory, 6},
      {"kUnicode", PFactoryInfo::kUnicode, 16},
      {"kComponentNonDiscardable", PFactoryInfo::kComponentNonDiscardable, 8},
      {"kManyInstances", PClassInfo::kManyInstances, 0x7FFFFFFF},
      {"kDistributable", kDistributable, 1},
      {"kSpeakerM", static_cast<long long>(kSpeakerM), 0x80000},
      {"SpeakerArr::kMono", static_cast<long long>(SpeakerArr::kMono), 0x80000},
      {"SpeakerArr::kStereo", static_cast<long long>(SpeakerArr::kStereo), 0x3},
      {"kAfterTouch", kAfterTouch, 128},
      {"kPitchBend", kPitchBend, 129},
      {"kCountCtrlNumber", kCountCtrlNumber, 130},
      {"kCtrlProgramChange", kCtrlProgramChange, 130},
      {"kCtrlPolyPressure", kCtrlPolyPressure, 131},
      {"kCtrlQuarterFrame", kCtrlQuarterFrame, 132},
      {"kMidiCCAssignmentChanged", kMidiCCAssignmentChanged, 32},
      {"kParamTitlesChanged", kParamTitlesChanged, 16},
      {"kParamIDMappingChanged", kParamIDMappingChanged, 2048},
      {"kRootUnitId", kRootUnitId, 0},
      {"kNoParentUnitId", kNoParentUnitId, -1},
      {"kNoProgramListId", kNoProgramListId, -1},
      {"kNoParamId", kNoParamId, 0xFFFFFFFF},
      {"kLegacyMIDICCOutEvent", Event::kLegacyMIDICCOutEvent, 65535},
      {"kScaleEvent", Event::kScaleEvent, 7},
      {"kIsLive", Event::kIsLive, 1},
      {"kUserReserved2", Event::kUserReserved2, 32768},
      {"kIsProgramChange", ParameterInfo::kIsProgramChange, 32768},
      {"kIsBypass", ParameterInfo::kIsBypass, 65536},
      {"kIsHidden", ParameterInfo::kIsHidden, 16},
      {"kDefaultActive", BusInfo::kDefaultActive, 1},
      {"kIsControlVoltage", BusInfo::kIsControlVoltage, 2},
      {"kAux", kAux, 1},
      {"kEvent", kEvent, 1},
      {"kOutput", kOutput, 1},
      {"kOffline", kOffline, 2},
      {"kSample64", kSample64, 1},
      {"kInfiniteTail", kInfiniteTail, 0xFFFFFFFF},
      {"kIBSeekEnd", IBStream::kIBSeekEnd, 2},
      {"kLinearMode", kLinearMode, 2},
      {"kChordValid", ProcessContext::kChordValid, 1 << 18},
      {"kContTimeValid", ProcessContext::kContTimeValid, 1 << 17},
      {"kNeedTransportState", IProcessContextRequirements::kNeedTransportState, 1024},
      {"kInvalidTypeID", kInvalidTypeID, 0xFFFFFFFF},
      {"kCustomStart", kCustomStart, 100000},
      {"kNoteIDUserRangeLowerBound", kNoteIDUserRangeLowerBound, -10000},
  };
  // value comes first and expected second, so a report shows the header's number before the
  // required one.
  for (const ConstantCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.expected);
  }
}

// One row of the text table. Both strings are borrowed pointers to constants, so the row owns
// nothing.
struct TextCase {
  const char* name;
  const char* value;
  const char* expected;
};

// Text identifiers are matched by content, so a change in case, spacing or punctuation makes a
// different identifier even though everything still compiles.
TEST(AbiLayout, TextConstantsAreExact) {
  // Spellings here are easy to tidy by mistake: the category parts are joined by a bar without
  // spaces, OnlyRT is abbreviated, and Up-Downmix has one hyphen.
  const TextCase cases[] = {
      {"kVstAudioEffectClass", kVstAudioEffectClass, "Audio Module Class"},
      {"kVstComponentControllerClass", kVstComponentControllerClass, "Component Controller Class"},
      {"kVstVersionString", kVstVersionString, "VST 3.8.1"},
      {"ViewType::kEditor", ViewType::kEditor, "editor"},
      {"kPlatformTypeX11EmbedWindowID", kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID"},
      {"kPlatformString", kPlatformString, "Linux"},
      {"PlugType::kFxInstrumentExternal", PlugType::kFxInstrumentExternal, "Fx|Instrument|External"},
      {"PlugType::kOnlyRealTime", PlugType::kOnlyRealTime, "OnlyRT"},
      {"PlugType::kUpDownMix", PlugType::kUpDownMix, "Up-Downmix"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_STREQ compares the characters. EXPECT_EQ on two const char pointers would compare
    // addresses, which can differ for equal text or agree only because the compiler merged the
    // literals.
    EXPECT_STREQ(c.value, c.expected);
  }
  // The number packs one byte each for major, minor and patch: 0x03, 0x08, 0x01 is 3.8.1. It has
  // to move together with the kVstVersionString row above.
  EXPECT_EQ(VST_VERSION, 0x030801);
  // The expected counts equal the set bits of the arrangements pinned earlier: 0x3 has two.
  EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kStereo), 2);
  // 0x80000 has one bit set, so mono must give 1 although its numeric value is far larger than
  // that of stereo.
  EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kMono), 1);
}

}  // namespace
