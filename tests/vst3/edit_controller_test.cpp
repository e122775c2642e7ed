// Guards the controller-side bases: parameter conversions, edits sent to the host, units and views.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/sdk/edit_controller.h"
#include "vst3/sdk/ustring.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::hosting::RecordingComponentHandler;
using Call = RecordingComponentHandler::Call;

// The IDs start at 10 so that they cannot be mistaken for the indexes 0 to 3 under which the same
// parameters are listed.
constexpr ParamID kGain = 10;
constexpr ParamID kBypass = 11;
constexpr ParamID kTranspose = 12;
constexpr ParamID kMode = 13;

// A controller with one parameter of each kind.
class TestController : public EditControllerEx1 {
 public:
  // The order of the calls fixes the indexes: Gain 0, Bypass 1, Transpose 2, Mode 3. The container
  // takes over the creation reference of each parameter passed to it, so nothing here is released
  // by hand.
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = EditControllerEx1::initialize(context);
    parameters.addParameter(u"Gain", u"dB", 0, 0.25, ParameterInfo::kCanAutomate, kGain);
    parameters.addParameter(new Parameter(u"Bypass", kBypass, nullptr, 0, 1,
                                          ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass));
    // 24 steps over -12..12 give one step per whole number. Plain 0 lies 12 steps up, so its
    // normalized value is 12 / 24 = 0.5.
    parameters.addParameter(new RangeParameter(u"Transpose", kTranspose, u"st", -12, 12, 0, 24));
    auto* mode = new StringListParameter(u"Mode", kMode);
    // Each string adds an entry whose index is its plain value: Soft 0, Medium 1, Hard 2. Three
    // entries make a step count of 2.
    mode->appendString(u"Soft");
    mode->appendString(u"Medium");
    mode->appendString(u"Hard");
    parameters.addParameter(mode);
    return result;
  }

  // Exposed for the tests.
  using EditController::parameters;
};

// The array parameter is really a pointer, so the copy stops at the first zero unit. The string
// has to be terminated.
std::u16string text(const String128 string) {
  return std::u16string(string);
}

// gtest builds a new fixture for each test, so parameters, units and handlers do not carry over
// from one test to the next.
class ControllerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(controller->initialize(nullptr), kResultOk); }
  // Runs even after a test that has already called terminate() itself, so terminate() has to
  // tolerate a second call.
  void TearDown() override { controller->terminate(); }

  IPtr<TestController> controller = owned(new TestController());
};

TEST_F(ControllerTest, ParameterInfosByIndex) {
  ASSERT_EQ(controller->getParameterCount(), 4);
  ParameterInfo info{};
  ASSERT_EQ(controller->getParameterInfo(0, info), kResultTrue);
  EXPECT_EQ(info.id, kGain);
  EXPECT_EQ(text(info.title), u"Gain");
  EXPECT_EQ(text(info.units), u"dB");
  EXPECT_EQ(info.defaultNormalizedValue, 0.25);
  EXPECT_EQ(info.unitId, kRootUnitId);
  ASSERT_EQ(controller->getParameterInfo(2, info), kResultTrue);
  EXPECT_EQ(info.stepCount, 24);
  EXPECT_EQ(info.defaultNormalizedValue, 0.5) << "the plain default 0 of -12..12";
  ASSERT_EQ(controller->getParameterInfo(3, info), kResultTrue);
  EXPECT_EQ(info.stepCount, 2);
  // The constructor call passed no flags: StringListParameter brings kIsList along by itself.
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
  EXPECT_EQ(controller->getParameterInfo(4, info), kResultFalse);
  // Indexes run from 0 to 3, so 4 and -1 are the nearest misses on either side.
  EXPECT_EQ(controller->getParameterInfo(-1, info), kResultFalse);
  // Looks up by ID instead of index. Bypass has the ID 11 but sits at index 1.
  ASSERT_EQ(controller->getParameterInfoByTag(kBypass, info), kResultTrue);
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
  EXPECT_EQ(controller->getParameterInfoByTag(99, info), kResultFalse);
}

TEST_F(ControllerTest, TextAndPlainConversionsGoThroughTheParameter) {
  // A toggle prints On only above 0.5, so exactly 0.5 is still Off, yet its plain value stays the
  // normalized one. Stepped kinds convert to whole values: 0.5 on Transpose is step 12 of 24,
  // hence -12 + 12 = 0, and 0.5 on Mode is index 1 of 0 to 2.
  const struct {
    const char* name;
    ParamID id;
    ParamValue normalized;
    const char16* text;
    ParamValue plain;
  } cases[] = {
      {"plain parameter prints the normalized value", kGain, 0.5, u"0.5000", 0.5},
      {"toggle below the middle", kBypass, 0.5, u"Off", 0.5},
      {"toggle above the middle", kBypass, 0.51, u"On", 0.51},
      {"stepped range at the bottom", kTranspose, 0.0, u"-12", -12},
      {"stepped range in the middle", kTranspose, 0.5, u"0", 0},
      {"stepped range at the top", kTranspose, 1.0, u"12", 12},
      {"list first", kMode, 0.0, u"Soft", 0},
      {"list middle", kMode, 0.5, u"Medium", 1},
      {"list last", kMode, 1.0, u"Hard", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    String128 string;
    ASSERT_EQ(controller->getParamStringByValue(c.id, c.normalized, string), kResultTrue);
    EXPECT_EQ(text(string), c.text);
    EXPECT_EQ(controller->normalizedParamToPlain(c.id, c.normalized), c.plain);
  }
  // Plain 3 lies 15 steps above the lower bound of -12, out of 24. For the list, index 2 is the
  // last entry and so maps to 1.0.
  EXPECT_EQ(controller->plainParamToNormalized(kTranspose, 3), 15.0 / 24);
  EXPECT_EQ(controller->plainParamToNormalized(kMode, 2), 1.0);

  String128 string;
  // An unknown ID and a missing buffer are told apart by their result codes, while the two
  // conversions below have no result code and hand back their input.
  EXPECT_EQ(controller->getParamStringByValue(99, 0.5, string), kResultFalse);
  EXPECT_EQ(controller->getParamStringByValue(kGain, 0.5, nullptr), kInvalidArgument);
  EXPECT_EQ(controller->normalizedParamToPlain(99, 0.3), 0.3) << "unknown IDs pass the value through";
  EXPECT_EQ(controller->plainParamToNormalized(99, 7.0), 7.0);
}

TEST_F(ControllerTest, ValuesFromText) {
  // A normalized value of -1 in a failing row is the starting value set in the loop: a failed
  // parse must not touch the output. Transpose "6" gives (6 + 12) / 24 = 0.75. Blanks before a
  // number and text after it are ignored, but a list entry is compared as a whole.
  const struct {
    const char* name;
    ParamID id;
    const char16* text;
    tresult result;
    ParamValue normalized;
  } cases[] = {
      {"plain number", kGain, u"0.75", kResultTrue, 0.75},
      {"number with units", kGain, u" 0.25 dB", kResultTrue, 0.25},
      {"stepped integer", kTranspose, u"6", kResultTrue, 18.0 / 24},
      {"stepped range needs a number", kTranspose, u"x", kResultFalse, -1},
      {"list entry", kMode, u"Hard", kResultTrue, 1.0},
      {"list entry must match whole", kMode, u"Har", kResultFalse, -1},
      {"no number", kGain, u"loud", kResultFalse, -1},
      {"unknown id", 99, u"0.5", kResultFalse, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamValue value = -1;
    // The call takes a pointer to non-const characters, so the literal is copied into a writable
    // string first.
    std::u16string input(c.text);
    EXPECT_EQ(controller->getParamValueByString(c.id, input.data(), value), c.result);
    EXPECT_EQ(value, c.normalized);
  }
  ParamValue value = 0;
  EXPECT_EQ(controller->getParamValueByString(kGain, nullptr, value), kInvalidArgument);
}

TEST_F(ControllerTest, SetParamNormalizedClampsAndNeverCallsTheHost) {
  // The handler is attached only to prove silence: setParamNormalized() is how the host tells the
  // controller a value, and reporting it back would send the host its own change.
  IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
  controller->setComponentHandler(handler);
  // The rows build on one another, since the same parameter is kept: the NaN row expects the 1.0
  // that the infinity row left behind. An unchanged value still answers kResultTrue, although
  // Parameter::setNormalized() returns false for it.
  const struct {
    const char* name;
    ParamValue set;
    tresult result;
    ParamValue stored;
  } cases[] = {
      {"inside", 0.4, kResultTrue, 0.4},        {"unchanged", 0.4, kResultTrue, 0.4},
      {"above one", 1.5, kResultTrue, 1.0},     {"below zero", -3, kResultTrue, 0.0},
      {"infinity", INFINITY, kResultTrue, 1.0}, {"NaN is refused", NAN, kInvalidArgument, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controller->setParamNormalized(kGain, c.set), c.result);
    EXPECT_EQ(controller->getParamNormalized(kGain), c.stored);
  }
  EXPECT_EQ(controller->setParamNormalized(99, 0.5), kResultFalse);
  // An unknown ID reads as 0.0, which looks the same as a parameter at its minimum; only the
  // setter's result tells the two apart.
  EXPECT_EQ(controller->getParamNormalized(99), 0.0);
  EXPECT_TRUE(handler->records().empty());
}

TEST_F(ControllerTest, EditsReachTheComponentHandler) {
  // The two failures differ: single edits answer kResultFalse without a handler, while group
  // edits, which need IComponentHandler2, answer kNotImplemented.
  EXPECT_EQ(controller->beginEdit(kGain), kResultFalse) << "no handler yet";
  EXPECT_EQ(controller->startGroupEdit(), kNotImplemented);

  IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
  EXPECT_EQ(controller->setComponentHandler(handler), kResultTrue);
  EXPECT_EQ(controller->setComponentHandler(handler), kResultTrue) << "the same handler again";
  // One reference is the local IPtr's and two are the controller's, one for each interface.
  // Setting the same handler again must not add more.
  EXPECT_EQ(handler->refCount(), 3) << "held as IComponentHandler and as IComponentHandler2";

  EXPECT_EQ(controller->beginEdit(kGain), kResultOk);
  EXPECT_EQ(controller->performEdit(kGain, 0.75), kResultOk);
  EXPECT_EQ(controller->endEdit(kGain), kResultOk);
  EXPECT_EQ(controller->startGroupEdit(), kResultOk);
  EXPECT_EQ(controller->finishGroupEdit(), kResultOk);
  EXPECT_EQ(controller->setDirty(true), kResultOk);
  EXPECT_EQ(controller->requestOpenEditor(), kResultOk);
  // Changes only what the handler answers. The call still arrives and is recorded, which makes it
  // the eighth record.
  handler->setResult(kResultFalse);
  EXPECT_EQ(controller->performEdit(kGain, 0.5), kResultFalse) << "the host's answer is passed on";

  const std::vector<RecordingComponentHandler::Record>& records = handler->records();
  // Has to be an ASSERT: the loop below indexes expected[] by the record count, and more than
  // eight records would read past its end. The two calls made before a handler was set left no
  // record.
  ASSERT_EQ(records.size(), 8u);
  const Call expected[] = {Call::beginEdit,         Call::performEdit,     Call::endEdit,
                           Call::startGroupEdit,    Call::finishGroupEdit, Call::setDirty,
                           Call::requestOpenEditor, Call::performEdit};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].call, expected[i]) << i;
  }
  EXPECT_EQ(records[1].id, kGain);
  EXPECT_EQ(records[1].value, 0.75);
  // For setDirty() the record keeps the state in flags, so true shows up as 1.
  EXPECT_EQ(records[5].flags, 1);
  // requestOpenEditor() was called without a name, so this is its default argument.
  EXPECT_EQ(records[6].text, "editor");

  // Built with false, the handler offers the basic edit calls but not the further interfaces, so
  // setDirty() has nowhere to go while beginEdit() still works.
  IPtr<RecordingComponentHandler> plain = owned(new RecordingComponentHandler(false));
  controller->setComponentHandler(plain);
  EXPECT_EQ(handler->refCount(), 1) << "the previous handler was released";
  EXPECT_EQ(controller->setDirty(true), kNotImplemented) << "no IComponentHandler2";
  EXPECT_EQ(controller->beginEdit(kGain), kResultOk);

  // Called here so that its effects can be checked while the fixture is alive; TearDown() calls it
  // once more.
  controller->terminate();
  EXPECT_EQ(plain->refCount(), 1) << "terminate releases the handler";
  EXPECT_EQ(controller->getParameterCount(), 0) << "terminate removes the parameters";
  EXPECT_EQ(controller->getComponentHandler(), nullptr);
}

TEST_F(ControllerTest, KnobModeIsSharedAndExtrasAreDeclined) {
  // Not initialized, and it need not be: the knob mode belongs to the class rather than to one
  // controller. A mode set through either object is seen by both, and the last one set outlives
  // this test.
  IPtr<TestController> other = owned(new TestController());
  EXPECT_EQ(controller->setKnobMode(kLinearMode), kResultTrue);
  EXPECT_EQ(EditController::getHostKnobMode(), kLinearMode);
  EXPECT_EQ(other->setKnobMode(kCircularMode), kResultTrue);
  EXPECT_EQ(EditController::getHostKnobMode(), kCircularMode);
  EXPECT_EQ(controller->openHelp(true), kResultFalse);
  EXPECT_EQ(controller->openAboutBox(false), kResultFalse);
  // A controller has no editor until a subclass overrides createView(), so the default answer is
  // null even for the standard editor type.
  EXPECT_EQ(controller->createView(ViewType::kEditor), nullptr);
  EXPECT_EQ(controller->setComponentState(nullptr), kNotImplemented);
  EXPECT_EQ(controller->setState(nullptr), kNotImplemented);
  EXPECT_EQ(controller->getState(nullptr), kNotImplemented);
}

TEST_F(ControllerTest, RootUnitIsReportedUntilUnitsAreAdded) {
  // No unit has been added yet, so the controller makes up a root that has neither a parent nor a
  // program list.
  ASSERT_EQ(controller->getUnitCount(), 1);
  UnitInfo unit{};
  ASSERT_EQ(controller->getUnitInfo(0, unit), kResultTrue);
  EXPECT_EQ(unit.id, kRootUnitId);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(unit.programListId, kNoProgramListId);
  EXPECT_EQ(text(unit.name), u"Root");
  EXPECT_EQ(controller->getUnitInfo(1, unit), kResultFalse);

  // As soon as one unit is added the made-up root is no longer reported, so a controller with
  // units of its own has to add its root explicitly, and here it comes first to get index 0.
  controller->addUnit(new Unit(u"Main", kRootUnitId, kNoParentUnitId));
  // No parent is given; the check below shows that the default is the root unit.
  controller->addUnit(new Unit(u"Filter", 1));
  ASSERT_EQ(controller->getUnitCount(), 2) << "the added units replace the implicit root";
  ASSERT_EQ(controller->getUnitInfo(1, unit), kResultTrue);
  EXPECT_EQ(text(unit.name), u"Filter");
  EXPECT_EQ(unit.parentUnitId, kRootUnitId);
  EXPECT_EQ(controller->getUnitInfo(2, unit), kResultFalse);
  EXPECT_FALSE(controller->addUnit(nullptr));

  EXPECT_EQ(controller->getSelectedUnit(), kRootUnitId);
  EXPECT_EQ(controller->selectUnit(1), kResultTrue);
  EXPECT_EQ(controller->getSelectedUnit(), 1);
  UnitID byBus = 0;
  // The base knows of no link between buses and units and takes no program data, so a subclass has
  // to override both calls to offer them.
  EXPECT_EQ(controller->getUnitByBus(kEvent, kInput, 0, 0, byBus), kResultFalse);
  EXPECT_EQ(controller->setUnitProgramData(0, 0, nullptr), kResultFalse);
}

TEST_F(ControllerTest, ProgramListsAndTheirNotifications) {
  IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
  controller->setComponentHandler(handler);
  constexpr ProgramListID kList = 7;
  // The raw pointer stays in use after addProgramList() has handed the list to the controller. It
  // is valid as long as the controller keeps the list.
  auto* list = new ProgramList(u"Presets", kList, kRootUnitId);
  // addProgram() returns the index of the new program, and that index is what setProgramInfo() and
  // getProgramName() expect.
  EXPECT_EQ(list->addProgram(u"Init"), 0);
  EXPECT_EQ(list->addProgram(u"Lead"), 1);
  list->setProgramInfo(1, "MusicalInstrument", u"Synth");
  // An empty value is stored on purpose: reading it back must fail in the same way as an attribute
  // that was never set.
  list->setProgramInfo(1, "MusicalStyle", u"");
  ASSERT_TRUE(controller->addProgramList(list));

  ProgramListInfo info{};
  ASSERT_EQ(controller->getProgramListCount(), 1);
  ASSERT_EQ(controller->getProgramListInfo(0, info), kResultTrue);
  EXPECT_EQ(info.id, kList);
  EXPECT_EQ(info.programCount, 2);
  EXPECT_EQ(text(info.name), u"Presets");
  EXPECT_EQ(controller->getProgramListInfo(1, info), kResultFalse);

  String128 name;
  ASSERT_EQ(controller->getProgramName(kList, 1, name), kResultTrue);
  EXPECT_EQ(text(name), u"Lead");
  EXPECT_EQ(controller->getProgramName(kList, 2, name), kResultFalse);
  // 8 is no list's ID, so the lookup fails before the program index matters. The line above covers
  // the other case, a known list with an index past the end.
  EXPECT_EQ(controller->getProgramName(8, 0, name), kResultFalse) << "unknown list";
  ASSERT_EQ(controller->getProgramInfo(kList, 1, "MusicalInstrument", name), kResultTrue);
  EXPECT_EQ(text(name), u"Synth");
  EXPECT_EQ(controller->getProgramInfo(kList, 1, "MusicalStyle", name), kResultFalse) << "empty";
  EXPECT_EQ(controller->getProgramInfo(kList, 0, "MusicalInstrument", name), kResultFalse) << "missing";
  EXPECT_EQ(controller->hasProgramPitchNames(kList, 0), kResultFalse);
  EXPECT_EQ(controller->getProgramPitchName(kList, 0, 60, name), kResultFalse);

  // owned() adopts the reference that getParameter() returns. The parameter takes the list ID as
  // its own ID, and its two programs give a step count of 1, so normalized 0 is the first program
  // and 1 the second.
  IPtr<Parameter> programChange = owned(list->getParameter());
  EXPECT_EQ(programChange->getInfo().id, static_cast<ParamID>(kList));
  EXPECT_EQ(programChange->getInfo().flags,
            ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
  EXPECT_EQ(programChange->getInfo().stepCount, 1);

  // A rename has two effects, both checked below: the text of the parameter changes, and the host
  // is told that the list did.
  ASSERT_EQ(controller->setProgramName(kList, 0, u"Basic"), kResultTrue);
  programChange->toString(0, name);
  EXPECT_EQ(text(name), u"Basic") << "the program-change parameter follows the rename";
  // One record only, so adding the list earlier sent no notification.
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].call, Call::notifyProgramListChange);
  EXPECT_EQ(handler->records()[0].id, static_cast<ParamID>(kList));
  // The record's flags hold the program index that was sent, and this value declares the whole
  // list changed, not just program 0.
  EXPECT_EQ(handler->records()[0].flags, kAllProgramInvalid);
  EXPECT_EQ(controller->setProgramName(8, 0, u"x"), kResultFalse);

  // No unit with the ID 3 exists: selectUnit() stores the ID without looking it up, and
  // notifyUnitSelection() then passes on whatever is stored.
  controller->selectUnit(3);
  EXPECT_EQ(controller->notifyUnitSelection(), kResultOk);
  EXPECT_EQ(handler->records().back().call, Call::notifyUnitSelection);
  EXPECT_EQ(handler->records().back().id, 3u);

  IPtr<RecordingComponentHandler> plain = owned(new RecordingComponentHandler(false));
  controller->setComponentHandler(plain);
  EXPECT_EQ(controller->notifyUnitSelection(), kResultFalse) << "the host has no IUnitHandler";
}

TEST(Parameters, ConversionsOfEachKind) {
  // The range spans 100, so 0.25 gives 20 + 25 = 45, and 95 gives (95 - 20) / 100 = 0.75. The
  // default of 70 lies exactly in the middle.
  IPtr<RangeParameter> continuous = owned(new RangeParameter(u"Cutoff", 1, u"Hz", 20, 120, 70));
  // With equal bounds the span is 0, so toNormalized() has to answer 0 without dividing by it.
  IPtr<RangeParameter> degenerate = owned(new RangeParameter(u"Fixed", 2, nullptr, 5, 5, 5));
  // Without entries there is no valid index, so both conversions give 0 whatever goes in.
  IPtr<StringListParameter> empty = owned(new StringListParameter(u"Empty", 3));
  IPtr<Parameter> plain = owned(new Parameter(u"Plain", 4));
  // The conversions run while the table is being built, so the loop only compares results, and its
  // trace names the case that went wrong.
  const struct {
    const char* name;
    ParamValue actual;
    ParamValue expected;
  } cases[] = {
      {"continuous default", continuous->getNormalized(), 0.5},
      {"continuous to plain", continuous->toPlain(0.25), 45},
      {"continuous to normalized", continuous->toNormalized(95), 0.75},
      {"equal bounds normalize to 0", degenerate->toNormalized(5), 0},
      {"empty list to plain", empty->toPlain(0.7), 0},
      {"empty list to normalized", empty->toNormalized(3), 0},
      {"plain parameter is the identity", plain->toPlain(0.3), 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  String128 string;
  empty->toString(0.5, string);
  EXPECT_EQ(text(string), u"") << "an empty list prints nothing";
  continuous->toString(0.5, string);
  EXPECT_EQ(text(string), u"70.0000") << "a continuous range prints the plain value";
  ParamValue value = 0;
  // 1000 lies above the upper bound of 120. The text is still a number, so the call succeeds, and
  // the value ends at the top of the range.
  EXPECT_TRUE(continuous->fromString(u"1000", value));
  EXPECT_EQ(value, 1.0) << "clamped to the range";
  plain->setPrecision(1);
  plain->toString(0.25, string);
  // 0.25 is exact in binary and lies halfway between 0.2 and 0.3. The tie goes to the even digit,
  // so 0.2 is expected and not 0.3.
  EXPECT_EQ(text(string), u"0.2");
}

// Counts the change notifications of an object.
class ChangeCounter : public FObject {
 public:
  // Called on each dependent when the watched object announces something. Other messages than
  // kChanged are ignored, so the counter stands for value changes alone.
  void PLUGIN_API update(FUnknown* /*changed*/, int32 message) override {
    if (message == kChanged) {
      ++changes;
    }
  }
  int changes = 0;
};

// The return value and the notification go together: both depend on whether the stored value
// differs after clamping, not on whether the argument did.
TEST(Parameters, SetNormalizedReportsRealChangesOnly) {
  IPtr<Parameter> parameter = owned(new Parameter(u"Gain", 1, nullptr, 0.5));
  IPtr<ChangeCounter> counter = owned(new ChangeCounter());
  parameter->addDependent(counter);
  EXPECT_FALSE(parameter->setNormalized(0.5));
  // 2.0 is clamped to 1.0, which differs from the stored 0.5, so this counts as a change. The
  // later 1.5 clamps to the same 1.0 and does not.
  EXPECT_TRUE(parameter->setNormalized(2.0));
  EXPECT_EQ(parameter->getNormalized(), 1.0);
  EXPECT_FALSE(parameter->setNormalized(1.5)) << "clamps to the stored value";
  EXPECT_FALSE(parameter->setNormalized(NAN));
  EXPECT_EQ(parameter->getNormalized(), 1.0);
  // Four calls so far, but only the one that moved the value from 0.5 to 1.0 was announced.
  EXPECT_EQ(counter->changes, 1);
  // The next change must go uncounted. The counter is also destroyed before the parameter, being
  // declared after it, and so should not stay registered.
  parameter->removeDependent(counter);
  EXPECT_TRUE(parameter->setNormalized(0));
  EXPECT_EQ(counter->changes, 1);
}

TEST(Parameters, ContainerOwnsAndFindsParameters) {
  // The count is compared with this baseline after the inner scope has ended, so the container
  // itself is gone by then and a parameter it failed to release would show.
  const int32 before = quarn::liveFObjectCount();
  {
    ParameterContainer container;
    container.init();
    // The casts choose between the overloads, since a bare nullptr would fit both the Parameter*
    // and the title version. Both refuse null and add nothing, so the next parameter still gets ID
    // 0.
    EXPECT_EQ(container.addParameter(static_cast<Parameter*>(nullptr)), nullptr);
    EXPECT_EQ(container.addParameter(static_cast<const TChar*>(nullptr)), nullptr);
    Parameter* first = container.addParameter(u"First");
    Parameter* second = container.addParameter(u"Second");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getInfo().id, 0u) << "a negative tag takes the count as ID";
    EXPECT_EQ(second->getInfo().id, 1u);
    // Reuses ID 0. The list keeps both parameters, so the count rises to 3 and index 0 is still
    // the first one; only the lookup by ID moves to the newcomer.
    Parameter* replacement = container.addParameter(u"Again", nullptr, 0, 0, ParameterInfo::kCanAutomate, 0);
    EXPECT_EQ(container.getParameter(0), replacement) << "the newest parameter with an ID wins the lookup";
    EXPECT_EQ(container.getParameterCount(), 3);
    EXPECT_EQ(container.getParameterByIndex(0), first);
    EXPECT_EQ(container.getParameterByIndex(3), nullptr);
    EXPECT_EQ(container.getParameterByIndex(-1), nullptr);
    EXPECT_EQ(container.getParameter(42), nullptr);
    EXPECT_EQ(first->getRefCount(), 1) << "the container took the creation reference";
    // The container held the only references, so first, second and replacement are dangling from
    // here on and must not be used again.
    container.removeAll();
    EXPECT_EQ(container.getParameterCount(), 0);
    // The lookup by ID has to be emptied along with the list, or it would return a pointer to a
    // destroyed parameter.
    EXPECT_EQ(container.getParameter(1), nullptr);
  }
  EXPECT_EQ(quarn::liveFObjectCount(), before);
}

TEST(PluginView, DefaultsAndAttachment) {
  const ViewRect initial(0, 0, 300, 200);
  IPtr<CPluginView> view = owned(new CPluginView(&initial));
  // The base view supports no platform and handles no input, so a real view has to override these
  // calls before a host can show it.
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);
  EXPECT_EQ(view->onWheel(1), kResultFalse);
  EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onFocus(true), kResultFalse);
  EXPECT_EQ(view->canResize(), kResultFalse);
  ViewRect proposal(0, 0, 1, 1);
  EXPECT_EQ(view->checkSizeConstraint(&proposal), kResultFalse);
  // The refused size check must leave the proposal as it was, not replace it with the view's own
  // size.
  EXPECT_EQ(proposal.getWidth(), 1);
  EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), 300);
  EXPECT_EQ(size.getHeight(), 200);
  ViewRect bigger(0, 0, 640, 420);
  EXPECT_EQ(view->onSize(&bigger), kResultTrue);
  // Null is accepted but changes nothing: the width read next is still the 640 of the call before.
  EXPECT_EQ(view->onSize(nullptr), kResultTrue);
  EXPECT_EQ(view->getRect().getWidth(), 640);

  IPtr<quarn::hosting::PlugFrame> frame = owned(new quarn::hosting::PlugFrame());
  EXPECT_EQ(view->setFrame(frame), kResultTrue);
  // The view holds a reference to its frame until it is given another one or null, which is why
  // setFrame(nullptr) at the end brings the count back to 1.
  EXPECT_EQ(frame->refCount(), 2);
  EXPECT_FALSE(view->isAttached());
  // An arbitrary non-null pointer stands in for the parent window. It is enough here because the
  // base view opens no window of its own and the test looks only at the attached state.
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x2A), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(view->isAttached());
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_FALSE(view->isAttached());
  EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
  EXPECT_EQ(frame->refCount(), 1);
}

// Writes each callback into one string, so a single comparison checks which calls came, how often
// and in what order.
class ViewWatchingController : public EditController {
 public:
  void editorAttached(EditorView*) override { events += "attached "; }
  void editorRemoved(EditorView*) override { events += "removed "; }
  void editorDestroyed(EditorView*) override { events += "destroyed"; }
  std::string events;
};

TEST(PluginView, EditorViewKeepsItsControllerAndReportsToIt) {
  IPtr<ViewWatchingController> controller = owned(new ViewWatchingController());
  // Kept as a raw pointer because the test decides when the last reference goes: release() below
  // has to destroy the view at that exact point.
  auto* view = new EditorView(controller);
  // The second reference is the view's. It keeps the controller alive for as long as the view may
  // still report to it.
  EXPECT_EQ(controller->getRefCount(), 2);
  EXPECT_EQ(view->getController(), controller.get());
  view->attached(reinterpret_cast<void*>(0x2A), kPlatformTypeX11EmbedWindowID);
  view->removed();
  // Destroys the view, which reports to the controller one last time. Its reference is dropped as
  // well, so the count ends at 1.
  view->release();
  EXPECT_EQ(controller->events, "attached removed destroyed");
  EXPECT_EQ(controller->getRefCount(), 1);
}

}  // namespace
