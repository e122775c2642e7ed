// Guards the processor-side bases: host context, peer, messages, buses, setup and bus arrangements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vst3/hosting/host_application.h"
#include "vst3/sdk/audio_effect.h"
#include "vst3/sdk/ustring.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// An effect that records the texts it receives and exposes its setup.
class RecordingEffect : public AudioEffect {
 public:
  // Last stop of a text message: sendTextMessage() on one effect leads through its peer's notify()
  // to this override. The text is copied into a std::string, so a test can still read it once the
  // message is gone.
  tresult receiveText(const char8* text) override {
    texts.emplace_back(text);
    return kResultOk;
  }
  // Returns a reference, so a read after setupProcessing() shows the stored values rather than an
  // earlier copy.
  const ProcessSetup& setup() const { return processSetup; }

  // Texts in order of arrival. The table test clears the vector between cases so that its size
  // counts one case's deliveries.
  std::vector<std::string> texts;
};

// Two effects sharing one host. Members are destroyed in reverse order, so both effects go before
// the host. There is no cleanup here: a test that calls connect() terminates both effects itself.
struct Pair {
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<RecordingEffect> a = owned(new RecordingEffect());
  IPtr<RecordingEffect> b = owned(new RecordingEffect());

  // Each effect has to be connected separately: a->connect(b) records only a's peer, which is why
  // b->connect(a) afterwards still answers kResultOk instead of "already connected". The function
  // returns void because ASSERT_EQ leaves it with a plain return.
  void connect() {
    ASSERT_EQ(a->initialize(host.get()), kResultOk);
    ASSERT_EQ(b->initialize(host.get()), kResultOk);
    ASSERT_EQ(a->connect(b.get()), kResultOk);
    ASSERT_EQ(b->connect(a.get()), kResultOk);
  }
};

TEST(ComponentBase, HostContextIsTakenOnceAndDroppedOnTerminate) {
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<RecordingEffect> effect = owned(new RecordingEffect());
  EXPECT_EQ(effect->initialize(host.get()), kResultOk);
  // One reference belongs to the local IPtr, the other to the effect. The refused second
  // initialize() must not add a third, or the single terminate() below could not bring the count
  // back to 1.
  EXPECT_EQ(host->refCount(), 2);
  EXPECT_EQ(effect->initialize(host.get()), kResultFalse);
  EXPECT_EQ(host->refCount(), 2);
  EXPECT_EQ(effect->terminate(), kResultOk);
  EXPECT_EQ(host->refCount(), 1);
  EXPECT_EQ(effect->getHostContext(), nullptr);
  EXPECT_EQ(effect->initialize(host.get()), kResultOk) << "initialize again after terminate";
  // The repeated initialize() took a new host reference, which has to be given back before the
  // test ends.
  effect->terminate();
}

TEST(ComponentBase, ConnectionBookkeeping) {
  Pair pair;
  pair.connect();
  EXPECT_EQ(pair.a->connect(nullptr), kInvalidArgument);
  EXPECT_EQ(pair.a->connect(pair.b.get()), kResultFalse) << "already connected";
  // The stranger was never connected to a, so disconnect() refuses it and must leave the existing
  // peer in place, which the next check confirms.
  IPtr<RecordingEffect> stranger = owned(new RecordingEffect());
  EXPECT_EQ(pair.a->disconnect(stranger.get()), kResultFalse);
  // getPeer() hands out the interface pointer, so the comparison uses the IConnectionPoint part of
  // b rather than the address of the whole object.
  EXPECT_EQ(pair.a->getPeer(), static_cast<IConnectionPoint*>(pair.b.get()));

  // terminate disconnects a still-connected peer from both sides.
  EXPECT_EQ(pair.a->terminate(), kResultOk);
  EXPECT_EQ(pair.a->getPeer(), nullptr);
  EXPECT_EQ(pair.b->getPeer(), nullptr);
  // A count of 1 means that only the Pair's own pointers are left. If both effects still held each
  // other, neither count could reach zero.
  EXPECT_EQ(pair.a->getRefCount(), 1);
  EXPECT_EQ(pair.b->getRefCount(), 1);
  // a's terminate() cleared b's peer but not b's host context, so b needs its own terminate()
  // before the host count can fall to 1.
  pair.b->terminate();
  EXPECT_EQ(pair.host->refCount(), 1);
}

TEST(ComponentBase, TextMessagesArriveAsUtf8) {
  Pair pair;
  pair.connect();
  // A baseline rather than an expected zero, because the host side may already have objects alive
  // at this point.
  const int32 hostObjects = quarn::hosting::liveHostObjectCount();
  // 300 characters exceed the 255 units that a text message carries. Each x takes one UTF-16 unit,
  // so exactly 255 of them arrive.
  const std::string longText(300, 'x');
  // The non-ASCII row mixes two-byte sequences with a four-byte one, which needs a surrogate pair
  // in UTF-16, so the round trip covers both forms. Its literal is split before the "e" because a
  // \x escape takes in every hex digit that follows, and "e" is one.
  const struct {
    const char* name;
    std::string sent;
    std::string received;
  } cases[] = {
      {"ascii", "active 48000", "active 48000"},
      {"non-ascii",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9D\x84\x9E",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9D\x84\x9E"},
      {"cut to 255 units", longText, std::string(255, 'x')},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pair.b->texts.clear();
    EXPECT_EQ(pair.a->sendTextMessage(c.sent.c_str()), kResultOk);
    // Checked directly after the send: delivery happens inside sendTextMessage(), with no queue or
    // run loop in between.
    ASSERT_EQ(pair.b->texts.size(), 1u);
    EXPECT_EQ(pair.b->texts[0], c.received);
  }
  EXPECT_EQ(quarn::hosting::liveHostObjectCount(), hostObjects) << "every message was released";
  pair.a->terminate();
  pair.b->terminate();
}

TEST(ComponentBase, NotifyAnswersOnlyTextMessages) {
  // The effect is neither initialized nor connected: notify() needs no host and no peer to judge a
  // message.
  IPtr<RecordingEffect> effect = owned(new RecordingEffect());
  EXPECT_EQ(effect->notify(nullptr), kInvalidArgument);

  IPtr<HostMessage> noId = owned(new HostMessage());
  EXPECT_EQ(effect->notify(noId), kResultFalse);

  // Carries a valid "Text" attribute under a foreign ID, so a refusal here shows that the ID
  // decides and not the attribute.
  IPtr<HostMessage> other = owned(new HostMessage());
  other->setMessageID("quarn.other");
  other->getAttributes()->setString("Text", u"hello");
  EXPECT_EQ(effect->notify(other), kResultFalse);

  // The reverse case: the ID is right, but there is no text to hand to receiveText().
  IPtr<HostMessage> withoutText = owned(new HostMessage());
  withoutText->setMessageID("TextMessage");
  EXPECT_EQ(effect->notify(withoutText), kResultFalse);

  IPtr<HostMessage> text = owned(new HostMessage());
  text->setMessageID("TextMessage");
  text->getAttributes()->setString("Text", u"hello");
  EXPECT_EQ(effect->notify(text), kResultOk);
  // A size of 1 also proves that none of the refused messages above reached receiveText().
  ASSERT_EQ(effect->texts.size(), 1u);
  EXPECT_EQ(effect->texts[0], "hello");
}

TEST(ComponentBase, MessagesNeedAHostAndAPeer) {
  IPtr<RecordingEffect> alone = owned(new RecordingEffect());
  EXPECT_EQ(alone->allocateMessage(), nullptr) << "no host context";
  EXPECT_EQ(alone->sendTextMessage("x"), kResultFalse);

  // From here on the effect has a host and can allocate messages, so the failures below come from
  // the missing peer or the null message.
  IPtr<HostApplication> host = owned(new HostApplication());
  alone->initialize(host.get());
  // allocateMessage() returns a reference that the caller must release, so owned() adopts it
  // without adding another.
  IPtr<IMessage> message = owned(alone->allocateMessage());
  ASSERT_TRUE(message);
  EXPECT_EQ(alone->sendMessage(message), kResultFalse) << "no peer";
  EXPECT_EQ(alone->sendMessage(nullptr), kResultFalse);
  EXPECT_EQ(alone->sendMessageID("ping"), kResultFalse);
  alone->terminate();
}

// Has exactly one bus for each pair of media type and direction, so index 0 is valid and index 1
// is past the end everywhere. The bus tests below rely on this.
class BusEffect : public RecordingEffect {
 public:
  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = AudioEffect::initialize(context);
    addEventInput(u"Event In", 1);
    // No channel count is given, and the table below expects the default of 16. The temporary
    // string dies at the end of this statement, yet the name is read later, so the bus has to keep
    // its own copy. At 200 units it is also too long for a String128.
    addEventOutput(std::u16string(200, u'n').c_str());
    addAudioInput(u"Main In", SpeakerArr::kStereo);
    // Type and flags differ from the defaults the other three buses use, so a getBusInfo() that
    // ignored them would be noticed.
    addAudioOutput(u"Side Out", SpeakerArr::kMono, kAux, 0);
    return result;
  }
};

TEST(Component, BusInfosDescribeEachBus) {
  IPtr<BusEffect> effect = owned(new BusEffect());
  effect->initialize(nullptr);
  // A null name marks the event output, whose overlong name is checked separately below.
  const struct {
    MediaType type;
    BusDirection dir;
    int32 count;
    int32 channels;
    const char16* name;
    BusType busType;
    uint32 flags;
  } cases[] = {
      {kEvent, kInput, 1, 1, u"Event In", kMain, BusInfo::kDefaultActive},
      {kEvent, kOutput, 1, 16, nullptr, kMain, BusInfo::kDefaultActive},
      {kAudio, kInput, 1, 2, u"Main In", kMain, BusInfo::kDefaultActive},
      {kAudio, kOutput, 1, 1, u"Side Out", kAux, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir);
    EXPECT_EQ(effect->getBusCount(c.type, c.dir), c.count);
    BusInfo info{};
    // Filled with a visible character because a zeroed buffer would hide a missing terminator: the
    // 127 copied units would then end in a zero by luck.
    std::fill(std::begin(info.name), std::end(info.name), u'#');
    ASSERT_EQ(effect->getBusInfo(c.type, c.dir, 0, info), kResultTrue);
    EXPECT_EQ(info.mediaType, c.type);
    EXPECT_EQ(info.direction, c.dir);
    EXPECT_EQ(info.channelCount, c.channels);
    EXPECT_EQ(info.busType, c.busType);
    EXPECT_EQ(info.flags, c.flags);
    if (c.name != nullptr) {
      EXPECT_EQ(std::u16string(info.name), c.name);
    } else {
      EXPECT_EQ(std::u16string(info.name), std::u16string(127, u'n')) << "a long name is cut and terminated";
    }
  }
  effect->terminate();
  EXPECT_EQ(effect->getBusCount(kEvent, kInput), 0) << "terminate removes every bus";
  EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 0);
}

TEST(Component, BusCallsCheckTheirArguments) {
  IPtr<BusEffect> effect = owned(new BusEffect());
  effect->initialize(nullptr);
  // Each row breaks one argument and keeps the others valid, so a failure points at the check that
  // is missing.
  const struct {
    const char* name;
    MediaType type;
    BusDirection dir;
    int32 index;
  } cases[] = {
      {"negative index", kEvent, kInput, -1},
      {"index past the end", kEvent, kInput, 1},
      {"unknown media type", 2, kInput, 0},
      {"unknown direction", kAudio, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusInfo info{};
    EXPECT_EQ(effect->getBusInfo(c.type, c.dir, c.index, info), kInvalidArgument);
    EXPECT_EQ(effect->activateBus(c.type, c.dir, c.index, true), kInvalidArgument);
    EXPECT_EQ(effect->renameBus(c.type, c.dir, c.index, u"x"), kInvalidArgument);
  }
  // Counts and bus pointers have no result code, so bad arguments show up as 0 or null instead of
  // kInvalidArgument.
  EXPECT_EQ(effect->getBusCount(2, kInput), 0);
  EXPECT_EQ(effect->getEventInput(-1), nullptr);
  EXPECT_EQ(effect->getAudioOutput(1), nullptr);
  effect->terminate();
}

TEST(Component, BusesStartInactiveAndFollowActivateBus) {
  IPtr<BusEffect> effect = owned(new BusEffect());
  effect->initialize(nullptr);
  EXPECT_FALSE(effect->getEventInput(0)->isActive()) << "kDefaultActive is only a request";
  // Switched on and off again, because a bus that starts inactive would pass a test of the second
  // call alone.
  EXPECT_EQ(effect->activateBus(kEvent, kInput, 0, true), kResultTrue);
  EXPECT_TRUE(effect->getEventInput(0)->isActive());
  EXPECT_EQ(effect->activateBus(kEvent, kInput, 0, false), kResultTrue);
  EXPECT_FALSE(effect->getEventInput(0)->isActive());
  EXPECT_EQ(effect->renameBus(kEvent, kInput, 0, u"Notes"), kResultTrue);
  BusInfo info{};
  effect->getBusInfo(kEvent, kInput, 0, info);
  EXPECT_EQ(std::u16string(info.name), u"Notes");
  effect->terminate();
}

TEST(Component, ControllerClassIdAndDefaults) {
  IPtr<RecordingEffect> effect = owned(new RecordingEffect());
  TUID cid = {};
  EXPECT_EQ(effect->getControllerClassId(cid), kResultFalse) << "no controller class named";
  EXPECT_EQ(effect->getControllerClassId(nullptr), kInvalidArgument);
  // Written and compared as a FUID, so the test does not depend on how the words are laid out in
  // the TUID bytes.
  const FUID controller(0x47DD6104, 0x48DD6297, 0x49DD642A, 0x4ADD65BD);
  effect->setControllerClass(controller);
  ASSERT_EQ(effect->getControllerClassId(cid), kResultTrue);
  EXPECT_TRUE(FUID(cid) == controller);

  RoutingInfo in{};
  RoutingInfo out{};
  // The base declines what a concrete effect must supply, such as state and processing, with
  // kNotImplemented. setActive() is different and succeeds without an override.
  EXPECT_EQ(effect->setIoMode(kAdvanced), kNotImplemented);
  EXPECT_EQ(effect->getRoutingInfo(in, out), kNotImplemented);
  EXPECT_EQ(effect->setState(nullptr), kNotImplemented);
  EXPECT_EQ(effect->getState(nullptr), kNotImplemented);
  EXPECT_EQ(effect->setActive(true), kResultOk);
  EXPECT_EQ(effect->setProcessing(true), kNotImplemented);
  ProcessData data{};
  EXPECT_EQ(effect->process(data), kNotImplemented);
  EXPECT_EQ(effect->getLatencySamples(), 0u);
  EXPECT_EQ(effect->getTailSamples(), kNoTail);
  EXPECT_EQ(effect->getProcessContextRequirements(), 0u);
}

TEST(AudioEffect, SetupIsStoredAndOnly32BitSamplesAreTaken) {
  IPtr<RecordingEffect> effect = owned(new RecordingEffect());
  // These are the values in force before a host has called setupProcessing().
  EXPECT_EQ(effect->setup().maxSamplesPerBlock, 1024);
  EXPECT_EQ(effect->setup().sampleRate, 44100.0);
  EXPECT_EQ(effect->setup().processMode, kRealtime);
  EXPECT_EQ(effect->setup().symbolicSampleSize, kSample32);
  EXPECT_EQ(effect->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(effect->canProcessSampleSize(kSample64), kResultFalse);
  EXPECT_EQ(effect->canProcessSampleSize(7), kResultFalse);

  // Each field differs from the defaults checked above, so it is visible which were taken. A
  // kResultFalse therefore does not mean that the setup was left unchanged.
  ProcessSetup wide{kOffline, kSample64, 256, 96000.0};
  EXPECT_EQ(effect->setupProcessing(wide), kResultFalse);
  EXPECT_EQ(effect->setup().maxSamplesPerBlock, 256) << "the other fields are taken";
  EXPECT_EQ(effect->setup().sampleRate, 96000.0);
  EXPECT_EQ(effect->setup().processMode, kOffline);
  EXPECT_EQ(effect->setup().symbolicSampleSize, kSample32) << "the sample size is not";

  ProcessSetup normal{kRealtime, kSample32, 512, 48000.0};
  EXPECT_EQ(effect->setupProcessing(normal), kResultOk);
  EXPECT_EQ(effect->setup().maxSamplesPerBlock, 512);
}

TEST(AudioEffect, BusArrangements) {
  // Two entries, so the row that proposes two inputs still points at valid memory.
  SpeakerArrangement mono[2] = {SpeakerArr::kMono, SpeakerArr::kMono};
  // A null array is accepted with a count of 0 and refused with a count of 1. Proposing fewer
  // arrangements than there are buses is fine; proposing two for a single input bus is not.
  const struct {
    const char* name;
    bool withBuses;
    SpeakerArrangement* inputs;
    int32 numIns;
    SpeakerArrangement* outputs;
    int32 numOuts;
    tresult expected;
  } cases[] = {
      {"no buses, nothing proposed", false, nullptr, 0, nullptr, 0, kResultTrue},
      {"no buses, one input proposed", false, mono, 1, nullptr, 0, kResultFalse},
      {"negative count", false, nullptr, -1, nullptr, 0, kInvalidArgument},
      {"negative output count", true, mono, 1, mono, -1, kInvalidArgument},
      {"as many as buses", true, mono, 1, mono, 1, kResultTrue},
      {"fewer than buses", true, nullptr, 0, mono, 1, kResultTrue},
      {"more than buses", true, mono, 2, mono, 1, kResultFalse},
      {"null arrangements", true, nullptr, 1, nullptr, 0, kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both branches convert to RecordingEffect*. initialize() is virtual, so the BusEffect still
    // adds its buses through the base pointer.
    IPtr<RecordingEffect> effect = owned(c.withBuses ? new BusEffect() : new RecordingEffect());
    effect->initialize(nullptr);
    EXPECT_EQ(effect->setBusArrangements(c.inputs, c.numIns, c.outputs, c.numOuts), c.expected);
    effect->terminate();
  }

  IPtr<BusEffect> effect = owned(new BusEffect());
  effect->initialize(nullptr);
  // The input starts as stereo, so reading back mono and a channel count of 1 instead of 2 proves
  // that the proposal was applied to the bus. The output bus gets no proposal.
  ASSERT_EQ(effect->setBusArrangements(mono, 1, nullptr, 0), kResultTrue);
  SpeakerArrangement arrangement = 0;
  ASSERT_EQ(effect->getBusArrangement(kInput, 0, arrangement), kResultTrue);
  EXPECT_EQ(arrangement, SpeakerArr::kMono);
  BusInfo info{};
  effect->getBusInfo(kAudio, kInput, 0, info);
  EXPECT_EQ(info.channelCount, 1);
  EXPECT_EQ(effect->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);
  EXPECT_EQ(effect->getBusArrangement(3, 0, arrangement), kInvalidArgument);
  effect->terminate();
}

}  // namespace
