// Guards the factory: class records in every version, creation without leaks, the module pointer.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst3/hosting/run_loop.h"
#include "vst3/sdk/audio_effect.h"
#include "vst3/sdk/edit_controller.h"
#include "vst3/sdk/module_init.h"
#include "vst3/sdk/plugin_factory.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// SetUp registers these ids in a fixed order that the tests index by: effect 0, controller 1,
// Unicode 2, then the null, bad-alloc and throwing classes at 3 to 5.
const FUID kEffectClass(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const FUID kControllerClass(0x55555555, 0x66666666, 0x77777777, 0x88888888);
const FUID kUnicodeClass(0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC);
const FUID kNullClass(0x01010101, 0x02020202, 0x03030303, 0x04040404);
const FUID kBadAllocClass(0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D);
const FUID kThrowingClass(0x0E0E0E0E, 0x0F0F0F0F, 0x10101010, 0x12121212);

// The cast settles which interface base the pointer goes through on its way to FUnknown. The
// reference made by new passes to the factory along with the object.
FUnknown* createEffect(void*) {
  return static_cast<IAudioProcessor*>(new AudioEffect());
}
FUnknown* createController(void*) {
  return static_cast<IEditController*>(new EditController());
}
// Stands for a creation that fails without an exception; createInstance has to answer kNoInterface
// for it.
FUnknown* createNothing(void*) {
  return nullptr;
}
// Kept apart from createThrowing because the factory maps std::bad_alloc to kOutOfMemory and the
// other exception to kInternalError. Neither may escape createInstance.
FUnknown* createBadAlloc(void*) {
  throw std::bad_alloc();
}
FUnknown* createThrowing(void*) {
  throw std::runtime_error("broken");
}

class FactoryTest : public testing::Test {
 protected:
  // The records are locals that die when SetUp returns, yet the tests read them back later, so the
  // factory has to hold its own copies.
  void SetUp() override {
    // The name ends in the single byte 0xE9, which is not valid UTF-8 by itself. The Unicode
    // getter must turn it into U+00E9.
    const PClassInfo2 effect(kEffectClass, PClassInfo::kManyInstances, kVstAudioEffectClass, "Echo \xE9",
                             kDistributable, "Fx|Tools", "", "1.2.3", kVstVersionString);
    const PClassInfo controller(kControllerClass, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                "Echo Controller");
    // Registered only in wide form, so the two narrow getters must refuse index 2.
    const PClassInfoW unicode(kUnicodeClass, 1, kVstAudioEffectClass, u"\u00C9cho W", 0, "Fx", u"Quarn",
                              u"2.0", u"VST 3.8.1");
    ASSERT_TRUE(factory->registerClass(&effect, createEffect));
    ASSERT_TRUE(factory->registerClass(&controller, createController));
    ASSERT_TRUE(factory->registerClass(&unicode, createEffect));
    // The loop holds the addresses of the constants, so comparing pointers is enough to pick the
    // matching create function.
    for (const FUID* cid : {&kNullClass, &kBadAllocClass, &kThrowingClass}) {
      const PClassInfo2 info(*cid, 1, kVstAudioEffectClass, "odd", 0, "", "", "", "");
      ASSERT_TRUE(factory->registerClass(&info, cid == &kNullClass       ? createNothing
                                                : cid == &kBadAllocClass ? createBadAlloc
                                                                         : createThrowing));
    }
  }
  // Drops the reference that new gave. A test that takes a further reference must give it back
  // itself, or the factory outlives the fixture.
  void TearDown() override { factory->release(); }

  // Built with the fixture object, before SetUp, so each test starts from a fresh factory. It is
  // not stored in gPluginFactory.
  CPluginFactory* factory =
      new CPluginFactory(PFactoryInfo("Quarn Music", "https://quarn.example", "mailto:a@quarn.example", 0));
};

TEST_F(FactoryTest, RegistrationRefusesIncompleteEntries) {
  const PClassInfo2 info(kEffectClass, 1, kVstAudioEffectClass, "x", 0, "", "", "", "");
  // registerClass is overloaded on the record type, so the null needs a cast to choose an
  // overload.
  EXPECT_FALSE(factory->registerClass(static_cast<const PClassInfo2*>(nullptr), createEffect));
  EXPECT_FALSE(factory->registerClass(&info, nullptr));
  // Still the six classes from SetUp: the refused calls added nothing.
  EXPECT_EQ(factory->countClasses(), 6);
  EXPECT_TRUE(factory->isClassRegistered(kUnicodeClass));
  EXPECT_FALSE(factory->isClassRegistered(FUID(1, 2, 3, 4)));
}

TEST_F(FactoryTest, FactoryInfoIsCopiedWithTheUnicodeFlag) {
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Quarn Music");
  EXPECT_STREQ(info.url, "https://quarn.example");
  EXPECT_STREQ(info.email, "mailto:a@quarn.example");
  // The fixture passed flags 0, so the kUnicode bit was added by PFactoryInfo itself.
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
  // A null record is accepted here, unlike in the class getters, which answer kInvalidArgument.
  EXPECT_EQ(factory->getFactoryInfo(nullptr), kResultOk);

  const std::string longVendor(100, 'v');
  const PFactoryInfo cut(longVendor.c_str(), nullptr, nullptr, PFactoryInfo::kClassesDiscardable);
  EXPECT_EQ(std::string(cut.vendor), std::string(63, 'v')) << "cut and terminated inside its field";
  // A null string argument becomes an empty field.
  EXPECT_STREQ(cut.url, "");
  EXPECT_EQ(cut.flags, PFactoryInfo::kClassesDiscardable | PFactoryInfo::kUnicode);
}

TEST_F(FactoryTest, ClassRecordsInEachVersion) {
  PClassInfo info1;
  PClassInfo2 info2;
  PClassInfoW infoW;

  ASSERT_EQ(factory->getClassInfo(0, &info1), kResultOk);
  EXPECT_TRUE(FUID(info1.cid) == kEffectClass);
  EXPECT_STREQ(info1.category, "Audio Module Class");
  EXPECT_STREQ(info1.name, "Echo \xE9");
  EXPECT_EQ(info1.cardinality, PClassInfo::kManyInstances);

  ASSERT_EQ(factory->getClassInfo2(0, &info2), kResultOk);
  EXPECT_EQ(info2.classFlags, static_cast<uint32>(kDistributable));
  EXPECT_STREQ(info2.subCategories, "Fx|Tools");
  EXPECT_STREQ(info2.vendor, "");
  EXPECT_STREQ(info2.version, "1.2.3");
  EXPECT_STREQ(info2.sdkVersion, "VST 3.8.1");

  ASSERT_EQ(factory->getClassInfoUnicode(0, &infoW), kResultOk);
  EXPECT_EQ(std::u16string(infoW.name), u"Echo \u00E9") << "each byte widened to one unit";
  EXPECT_EQ(std::u16string(infoW.version), u"1.2.3");
  EXPECT_STREQ(infoW.subCategories, "Fx|Tools");

  // info2 still holds the effect's data from index 0, so the empty strings and zero flags below
  // show that the old values were overwritten.
  ASSERT_EQ(factory->getClassInfo2(1, &info2), kResultOk) << "a version-1 record has empty extras";
  EXPECT_STREQ(info2.name, "Echo Controller");
  EXPECT_STREQ(info2.sdkVersion, "");
  EXPECT_EQ(info2.classFlags, 0u);

  // info1 still says "Echo \xE9" from index 0, so the empty name proves that a refused call clears
  // the record and leaves no stale data.
  EXPECT_EQ(factory->getClassInfo(2, &info1), kResultFalse) << "a Unicode-only record";
  EXPECT_STREQ(info1.name, "");
  EXPECT_EQ(factory->getClassInfo2(2, &info2), kResultFalse);
  EXPECT_STREQ(info2.category, "");
  ASSERT_EQ(factory->getClassInfoUnicode(2, &infoW), kResultOk);
  EXPECT_EQ(std::u16string(infoW.vendor), u"Quarn");

  // Six classes fill indexes 0 to 5, so -1 and 6 are the nearest values outside the range.
  for (int32 index : {-1, 6}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(factory->getClassInfo(index, &info1), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo2(index, &info2), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfoUnicode(index, &infoW), kInvalidArgument);
  }
  EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo2(0, nullptr), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfoUnicode(0, nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, CreateInstanceByClassAndInterface) {
  // Taken after the factory exists, so the comparison covers only what createInstance makes.
  const int32 before = quarn::liveFObjectCount();
  const struct {
    const char* name;
    // Brace initialisation binds the temporary FUID(9, 9, 9, 9) straight to this reference and so
    // keeps it alive as long as the table. Giving the struct a constructor would end that and
    // leave the reference dangling.
    const FUID& cid;
    const FUID& iid;
    tresult expected;
  } cases[] = {
      {"processor as IComponent", kEffectClass, IComponent::iid, kResultOk},
      {"processor as IAudioProcessor", kEffectClass, IAudioProcessor::iid, kResultOk},
      {"controller as IEditController", kControllerClass, IEditController::iid, kResultOk},
      {"processor as IEditController", kEffectClass, IEditController::iid, kNoInterface},
      {"unknown class", FUID(9, 9, 9, 9), IComponent::iid, kNoInterface},
      {"creation gives nothing", kNullClass, IComponent::iid, kNoInterface},
      {"creation runs out of memory", kBadAllocClass, IComponent::iid, kOutOfMemory},
      {"creation throws", kThrowingClass, IComponent::iid, kInternalError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null junk value, so a null afterwards shows that the factory wrote the
    // output on failure.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->createInstance(c.cid, c.iid, &obj), c.expected);
    if (c.expected == kResultOk) {
      ASSERT_NE(obj, nullptr);
      // This release also destroys the object, which the live count below relies on.
      EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u) << "the caller holds the only reference";
    } else {
      EXPECT_EQ(obj, nullptr);
    }
    EXPECT_EQ(quarn::liveFObjectCount(), before) << "nothing is left behind";
  }
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->createInstance(nullptr, IComponent::iid, &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory->createInstance(kEffectClass, IComponent::iid, nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, AnswersEveryFactoryVersionWithOnePointer) {
  for (const FUID* iid :
       {&FUnknown::iid, &IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid}) {
    void* obj = nullptr;
    ASSERT_EQ(factory->queryInterface(*iid, &obj), kResultOk);
    // One address for all versions lets a caller treat the returned void pointer as whichever
    // factory interface it asked for.
    EXPECT_EQ(obj, static_cast<IPluginFactory3*>(factory));
    // Gives back the reference queryInterface added, so that the release in TearDown stays the
    // last one.
    factory->release();
  }
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->queryInterface(IComponent::iid, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(FactoryTest, HostContextKeepsARunLoopOnly) {
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  EXPECT_EQ(factory->setHostContext(loop), kResultTrue);
  EXPECT_EQ(factory->getRunLoop(), static_cast<Linux::IRunLoop*>(loop.get()));
  // One reference belongs to the test and one to the factory.
  EXPECT_EQ(loop->refCount(), 2);
  IPtr<quarn::hosting::PlugFrame> noLoop = owned(new quarn::hosting::PlugFrame());
  // This frame was built without a loop, so the factory must drop the earlier loop instead of
  // keeping it, and the count falls back to 1.
  EXPECT_EQ(factory->setHostContext(noLoop), kResultTrue);
  EXPECT_EQ(factory->getRunLoop(), nullptr);
  EXPECT_EQ(loop->refCount(), 1);
  EXPECT_EQ(factory->setHostContext(nullptr), kResultTrue);
}

TEST(PluginFactory, LastReleaseClearsTheModulePointer) {
  // The test takes over the global pointer, so no module factory may be alive when it starts.
  ASSERT_EQ(gPluginFactory, nullptr);
  gPluginFactory = new CPluginFactory(PFactoryInfo());
  // The global is cleared by the last release, so a second pointer is needed to make the calls. It
  // dangles once the count reaches 0.
  CPluginFactory* first = gPluginFactory;
  EXPECT_EQ(first->addRef(), 2u);
  EXPECT_EQ(first->release(), 1u);
  EXPECT_EQ(gPluginFactory, first);
  EXPECT_EQ(first->release(), 0u);
  EXPECT_EQ(gPluginFactory, nullptr);

  // A factory that is not the module's leaves the pointer alone.
  gPluginFactory = new CPluginFactory(PFactoryInfo());
  (new CPluginFactory(PFactoryInfo()))->release();
  EXPECT_NE(gPluginFactory, nullptr);
  gPluginFactory->release();
  EXPECT_EQ(gPluginFactory, nullptr);
}

// Defined before the initializers, whose functions append to it when InitModule runs.
std::vector<int> gInitOrder;
// Registered first but with the highest number. Lower numbers run first and equal numbers keep
// their registration order, so 10, 10, 30 gives 1, 2, 3.
const ModuleInitializer kLate([] { gInitOrder.push_back(3); }, 30);
const ModuleInitializer kEarly([] { gInitOrder.push_back(1); }, 10);
const ModuleInitializer kAlsoEarly([] { gInitOrder.push_back(2); }, 10);
const ModuleTerminator kTerminator([] { gInitOrder.push_back(-1); });

TEST(ModuleInit, InitializersRunInOrderThenTerminators) {
  // Removes whatever an earlier InitModule in the same process may have appended.
  gInitOrder.clear();
  EXPECT_TRUE(InitModule());
  EXPECT_EQ(gInitOrder, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(DeinitModule());
  EXPECT_EQ(gInitOrder, (std::vector<int>{1, 2, 3, -1}));
}

}  // namespace
