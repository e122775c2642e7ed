// Guards which interfaces each base class answers, with the adjusted pointer and a reference added.

#include <gtest/gtest.h>

#include <vector>

#include "vst3/pluginterfaces/vst_plug_view.h"
#include "vst3/sdk/audio_effect.h"
#include "vst3/sdk/edit_controller.h"
#include "vst3/sdk/plugin_view.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// One row of an expectation table. iid is a reference to the interface's own static FUID, so a row
// copies no ID, and answered set to false means that a refusal is the expected result.
struct Answer {
  const char* name;
  const FUID& iid;
  bool answered;
};

// Asks the object for each row's interface and checks result, pointer and reference count
// together. The caller supplies refCount because the count is read through the concrete base, not
// through FUnknown. A failed ASSERT leaves only this helper, so the rows after it go unchecked.
void expectAnswers(FUnknown* object, const std::vector<Answer>& answers, int32 (*refCount)(FUnknown*)) {
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    // Starts from a non-null junk value so that the refusal branch proves queryInterface wrote
    // null itself. With nullptr here, an untouched output would pass unnoticed.
    void* obj = reinterpret_cast<void*>(0x1);
    const int32 before = refCount(object);
    const tresult result = object->queryInterface(a.iid, &obj);
    if (a.answered) {
      // These two are ASSERTs because the release below goes through obj and must not run on a
      // null or junk pointer.
      ASSERT_EQ(result, kResultOk);
      ASSERT_NE(obj, nullptr);
      // A successful query hands one reference to the caller: a count of 1 becomes 2 here and is 1
      // again after the release.
      EXPECT_EQ(refCount(object), before + 1);
      // The answer must be usable as that interface: FUnknown calls through it reach the object.
      static_cast<FUnknown*>(obj)->release();
      EXPECT_EQ(refCount(object), before);
    } else {
      EXPECT_EQ(result, kNoInterface);
      EXPECT_EQ(obj, nullptr);
      // A refusal must not add a reference, since the caller got no pointer to release it through.
      EXPECT_EQ(refCount(object), before);
    }
  }
}

// Reads the count by querying for the FObject base. That query adds a reference of its own, which
// is subtracted: with one owner getRefCount gives 2 and the result is 1. Works only for objects
// that answer FObject::iid.
int32 fobjectCount(FUnknown* object) {
  void* obj = nullptr;
  object->queryInterface(FObject::iid, &obj);
  auto* fobject = static_cast<FObject*>(obj);
  const int32 count = fobject->getRefCount() - 1;
  fobject->release();
  return count;
}

TEST(QueryInterface, AudioEffectAnswersTheProcessorSet) {
  IPtr<AudioEffect> effect = owned(new AudioEffect());
  // AudioEffect reaches FUnknown through several bases, so the cast names the one to start from.
  // Starting at IAudioProcessor also shows that a query can cross over to the other bases.
  expectAnswers(static_cast<IAudioProcessor*>(effect.get()),
                {
                    {"IComponent", IComponent::iid, true},
                    {"IAudioProcessor", IAudioProcessor::iid, true},
                    {"IProcessContextRequirements", IProcessContextRequirements::iid, true},
                    {"IPluginBase", IPluginBase::iid, true},
                    {"IConnectionPoint", IConnectionPoint::iid, true},
                    {"FUnknown", FUnknown::iid, true},
                    {"IDependent", IDependent::iid, true},
                    {"FObject", FObject::iid, true},
                    {"IEditController", IEditController::iid, false},
                    {"IAudioPresentationLatency", IAudioPresentationLatency::iid, false},
                    {"IMidiMapping", IMidiMapping::iid, false},
                    {"IPlugView", IPlugView::iid, false},
                },
                fobjectCount);
}

TEST(QueryInterface, EditControllerEx1AnswersTheControllerSet) {
  IPtr<EditControllerEx1> controller = owned(new EditControllerEx1());
  // The refused rows include optional interfaces such as IMidiMapping, which a derived controller
  // has to add to its own interface table before hosts can find it.
  expectAnswers(static_cast<IEditController*>(controller.get()),
                {
                    {"IEditController", IEditController::iid, true},
                    {"IEditController2", IEditController2::iid, true},
                    {"IUnitInfo", IUnitInfo::iid, true},
                    {"IPluginBase", IPluginBase::iid, true},
                    {"IConnectionPoint", IConnectionPoint::iid, true},
                    {"FUnknown", FUnknown::iid, true},
                    {"IDependent", IDependent::iid, true},
                    {"IComponent", IComponent::iid, false},
                    {"IAudioProcessor", IAudioProcessor::iid, false},
                    {"IMidiMapping", IMidiMapping::iid, false},
                    {"IEditControllerHostEditing", IEditControllerHostEditing::iid, false},
                },
                fobjectCount);
}

TEST(QueryInterface, CPluginViewAnswersTheViewSet) {
  IPtr<CPluginView> view = owned(new CPluginView());
  expectAnswers(static_cast<IPlugView*>(view.get()),
                {
                    {"IPlugView", IPlugView::iid, true},
                    {"FUnknown", FUnknown::iid, true},
                    {"IDependent", IDependent::iid, true},
                    {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid, false},
                    {"IParameterFinder", IParameterFinder::iid, false},
                },
                fobjectCount);
}

TEST(QueryInterface, ReturnsTheSubObjectOfEachInterface) {
  IPtr<AudioEffect> effect = owned(new AudioEffect());
  // expected holds the address that static_cast computes for the interface. As void pointers, the
  // two sides are compared as raw addresses without further adjustment.
  struct Case {
    const char* name;
    const FUID& iid;
    void* expected;
  };
  // The FUnknown row goes through FObject because a direct cast would be ambiguous, and it pins
  // down which of the FUnknown bases is the answer.
  const Case cases[] = {
      {"IComponent", IComponent::iid, static_cast<IComponent*>(effect.get())},
      {"IAudioProcessor", IAudioProcessor::iid, static_cast<IAudioProcessor*>(effect.get())},
      {"IConnectionPoint", IConnectionPoint::iid, static_cast<IConnectionPoint*>(effect.get())},
      {"IProcessContextRequirements", IProcessContextRequirements::iid,
       static_cast<IProcessContextRequirements*>(effect.get())},
      {"FUnknown", FUnknown::iid, static_cast<FUnknown*>(static_cast<FObject*>(effect.get()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* obj = nullptr;
    ASSERT_EQ(effect->queryInterface(c.iid, &obj), kResultOk);
    EXPECT_EQ(obj, c.expected);
    // Gives back the reference the query added; the IPtr still holds its own, so the object
    // survives the loop.
    effect->release();
  }
  // The sub-objects really are different addresses, so a wrong cast would show above.
  EXPECT_NE(static_cast<void*>(static_cast<IComponent*>(effect.get())),
            static_cast<void*>(static_cast<IAudioProcessor*>(effect.get())));
}

TEST(QueryInterface, RefusesNullArguments) {
  IPtr<EditControllerEx1> controller = owned(new EditControllerEx1());
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(controller->queryInterface(nullptr, &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(controller->queryInterface(IEditController::iid, nullptr), kInvalidArgument);
  // owned takes over the reference from new without adding one, so exactly 1 shows that neither
  // refused call left a reference behind.
  EXPECT_EQ(controller->getRefCount(), 1);
}

TEST(QueryInterface, RunTimeClassNamesFollowTheBaseChain) {
  IPtr<EditControllerEx1> controller = owned(new EditControllerEx1());
  EXPECT_STREQ(controller->isA(), "EditControllerEx1");
  for (const char* base : {"EditControllerEx1", "EditController", "ComponentBase", "FObject"}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(controller->isTypeOf(base));
  }
  EXPECT_FALSE(controller->isTypeOf("AudioEffect"));
  // With false as second argument the base chain is not followed, so even a real base class is
  // refused.
  EXPECT_FALSE(controller->isTypeOf("EditController", false));
  // isA with a name matches the object's own class only, unlike isTypeOf, which accepts the bases
  // too.
  EXPECT_TRUE(controller->isA("EditControllerEx1"));
  EXPECT_FALSE(controller->isA("FObject"));
}

}  // namespace
