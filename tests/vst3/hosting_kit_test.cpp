// Guards the hosting kit's objects that plug-ins under test talk to, and refused modules.

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/event_list.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/module.h"
#include "vst3/hosting/parameter_changes.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"
#include "vst3/sdk/component_base.h"
#include "vst3/sdk/plugin_view.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Drives the hosting objects directly, playing the part of the plug-in, and checks result codes,
// copies, and who holds which reference. Attribute lists, messages, streams, event lists and
// parameter queues are tested as containers: fill, read back, then try bad arguments and limits.
// The connection proxy, component handler, run loop and plug frame are tested as go-betweens, with
// small local classes that count what reaches them. The last tests load broken modules and compare
// the reported reason. Most objects are reference counted and held in IPtr, so several tests end
// by checking that a count has fallen back.
TEST(HostAttributeList, ValuesAreTypedAndCopied) {
  IPtr<HostAttributeList> list = owned(new HostAttributeList());
  ASSERT_EQ(list->setInt("count", -7), kResultTrue);
  ASSERT_EQ(list->setFloat("rate", 48000.5), kResultTrue);
  ASSERT_EQ(list->setString("name", u"Tavisk"), kResultTrue);
  // The zero in the middle proves that the size argument sets the length, not a terminator.
  char blob[3] = {'a', 0, 'b'};
  ASSERT_EQ(list->setBinary("json", blob, 3), kResultTrue);
  // Changing the caller's array after the set shows up below if the list kept only the pointer.
  blob[0] = 'z';

  int64 integer = 0;
  double real = 0;
  char16 text[16];
  const void* data = nullptr;
  uint32 size = 0;
  EXPECT_EQ(list->getInt("count", integer), kResultTrue);
  EXPECT_EQ(integer, -7);
  EXPECT_EQ(list->getFloat("rate", real), kResultTrue);
  EXPECT_EQ(real, 48000.5);
  // The size is in bytes, not characters: 16 char16 units are passed as 32.
  EXPECT_EQ(list->getString("name", text, sizeof(text)), kResultTrue);
  EXPECT_EQ(std::u16string(text), u"Tavisk");
  ASSERT_EQ(list->getBinary("json", data, size), kResultTrue);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, "a\0b", 3), 0) << "the list keeps its own copy";

  // The calls run while this table is being built, in row order; the loop below only compares
  // stored results. The failed getBinary must also reset size, which the successful call above
  // left at 3.
  const struct {
    const char* name;
    tresult result;
  } wrongType[] = {
      {"int as float", list->getFloat("count", real)},
      {"float as int", list->getInt("rate", integer)},
      {"string as binary", list->getBinary("name", data, size)},
      {"binary as string", list->getString("json", text, sizeof(text))},
      {"missing key", list->getInt("missing", integer)},
  };
  for (const auto& c : wrongType) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, kResultFalse);
  }
  EXPECT_EQ(size, 0u) << "a failed getBinary reports no bytes";

  // A key holds one value of one type, so storing an integer under "name" discards the string.
  ASSERT_EQ(list->setInt("name", 5), kResultTrue) << "a set may change the type";
  EXPECT_EQ(list->getString("name", text, sizeof(text)), kResultFalse);
  EXPECT_TRUE(list->contains("name"));
  EXPECT_FALSE(list->contains(nullptr));
}

TEST(HostAttributeList, RefusesBadArguments) {
  IPtr<HostAttributeList> list = owned(new HostAttributeList());
  int64 integer = 0;
  double real = 0;
  char16 text[4];
  const void* data = nullptr;
  uint32 size = 0;
  // No value exists under "k", yet the getString rows expect kInvalidArgument and not
  // kResultFalse: arguments are checked before the lookup. A one-byte buffer counts as a bad
  // argument because a char16 terminator needs two.
  const struct {
    const char* name;
    tresult result;
  } cases[] = {
      {"setInt null key", list->setInt(nullptr, 1)},
      {"getInt null key", list->getInt(nullptr, integer)},
      {"setFloat null key", list->setFloat(nullptr, 1)},
      {"getFloat null key", list->getFloat(nullptr, real)},
      {"setString null key", list->setString(nullptr, u"x")},
      {"setString null text", list->setString("k", nullptr)},
      {"getString null key", list->getString(nullptr, text, sizeof(text))},
      {"getString null buffer", list->getString("k", nullptr, 8)},
      {"getString no room for a terminator", list->getString("k", text, 1)},
      {"setBinary null key", list->setBinary(nullptr, "x", 1)},
      {"setBinary null data", list->setBinary("k", nullptr, 4)},
      {"getBinary null key", list->getBinary(nullptr, data, size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, kInvalidArgument);
  }
  EXPECT_FALSE(list->contains("k")) << "nothing was stored";
}

TEST(HostAttributeList, ShortBuffersAndEmptyBlobs) {
  IPtr<HostAttributeList> list = owned(new HostAttributeList());
  list->setString("name", u"Tavisk");
  // Eight bytes hold four units, so "Tavisk" is cut to three characters and a terminator, and the
  // call still succeeds.
  char16 small[4] = {u'#', u'#', u'#', u'#'};
  ASSERT_EQ(list->getString("name", small, sizeof(small)), kResultTrue);
  EXPECT_EQ(std::u16string(small), u"Tav") << "cut and terminated inside the buffer";

  // Null data is accepted only with size 0; the test above has it refused with size 4.
  ASSERT_EQ(list->setBinary("empty", nullptr, 0), kResultTrue);
  const void* data = nullptr;
  // Starts at 7 so that the expected 0 must have been written by the call.
  uint32 size = 7;
  ASSERT_EQ(list->getBinary("empty", data, size), kResultTrue);
  EXPECT_NE(data, nullptr) << "a stored empty blob still has an address";
  EXPECT_EQ(size, 0u);
}

TEST(HostMessage, IdIsCopiedAndAttributesAreBorrowed) {
  IPtr<HostMessage> message = owned(new HostMessage());
  EXPECT_EQ(message->getMessageID(), nullptr);
  char id[] = "quarn.ccMap";
  message->setMessageID(id);
  // Altering the caller's array afterwards shows whether the message copied the ID.
  id[0] = 'X';
  EXPECT_STREQ(message->getMessageID(), "quarn.ccMap");
  message->setMessageID(nullptr);
  EXPECT_EQ(message->getMessageID(), nullptr);

  IAttributeList* attributes = message->getAttributes();
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(message->getAttributes(), attributes);
  // The message holds the first reference and this call makes the second. A count of 3 would mean
  // that getAttributes had added one the caller never releases.
  EXPECT_EQ(attributes->addRef(), 2u) << "getAttributes hands out no reference";
  attributes->release();
}

TEST(HostApplication, CreatesMessagesAndAttributeLists) {
  IPtr<HostApplication> host = owned(new HostApplication(u"Probe Host"));
  String128 name;
  ASSERT_EQ(host->getName(name), kResultTrue);
  EXPECT_EQ(std::u16string(name), u"Probe Host");
  EXPECT_EQ(host->getName(nullptr), kInvalidArgument);

  // Taken after the host exists, so the later comparison covers just the objects created in the
  // loop.
  const int32 before = quarn::hosting::liveHostObjectCount();
  const struct {
    const char* name;
    const FUID& cid;
    const FUID& iid;
    tresult expected;
  } cases[] = {
      {"message", IMessage::iid, IMessage::iid, kResultTrue},
      {"attribute list", IAttributeList::iid, IAttributeList::iid, kResultTrue},
      {"mixed ids", IMessage::iid, IAttributeList::iid, kResultFalse},
      {"anything else", IComponent::iid, IComponent::iid, kResultFalse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUID cid;
    TUID iid;
    c.cid.toTUID(cid);
    c.iid.toTUID(iid);
    // A non-null start value proves that a refused request clears the pointer instead of leaving
    // it alone.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(host->createInstance(cid, iid, &obj), c.expected);
    if (c.expected == kResultTrue) {
      ASSERT_NE(obj, nullptr);
      // Zero here means the caller received the sole reference and this release destroyed the
      // object.
      EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    } else {
      EXPECT_EQ(obj, nullptr);
    }
  }
  EXPECT_EQ(quarn::hosting::liveHostObjectCount(), before);
  TUID cid;
  IMessage::iid.toTUID(cid);
  EXPECT_EQ(host->createInstance(cid, cid, nullptr), kInvalidArgument);
}

TEST(HostApplication, AnswersInterfaceSupportAndRunLoop) {
  IPtr<HostApplication> host = owned(new HostApplication());
  FUnknownPtr<IPlugInterfaceSupport> support(host.get());
  ASSERT_TRUE(support);
  const struct {
    const char* name;
    const FUID& iid;
    tresult expected;
  } cases[] = {
      {"IComponent", IComponent::iid, kResultTrue},
      {"IEditController2", IEditController2::iid, kResultTrue},
      {"IMidiMapping", IMidiMapping::iid, kResultTrue},
      {"IUnitInfo", IUnitInfo::iid, kResultTrue},
      {"IPlugView", IPlugView::iid, kResultFalse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support->isPlugInterfaceSupported(c.iid), c.expected);
  }
  EXPECT_EQ(support->isPlugInterfaceSupported(nullptr), kInvalidArgument);

  // Asked before setRunLoop, the host must deny the interface; asked again after it, the same
  // query must succeed.
  EXPECT_FALSE(FUnknownPtr<Linux::IRunLoop>(host.get())) << "no run loop given";
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  host->setRunLoop(loop);
  FUnknownPtr<Linux::IRunLoop> answered(host.get());
  // Both sides are cast to the same interface, so equality means the host hands out the loop
  // itself and not a wrapper.
  EXPECT_EQ(answered.get(), static_cast<Linux::IRunLoop*>(loop.get()));
  EXPECT_FALSE(FUnknownPtr<IComponent>(host.get()));
}

TEST(MemoryStream, ReadWriteSeekTell) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  char hello[] = "hello";
  int32 count = -1;
  ASSERT_EQ(stream->write(hello, 5, &count), kResultTrue);
  EXPECT_EQ(count, 5);
  int64 position = -1;
  // The write left the cursor at 5, so without this seek the read would start at the end and
  // return nothing.
  ASSERT_EQ(stream->seek(0, IBStream::kIBSeekSet, &position), kResultTrue);
  EXPECT_EQ(position, 0);
  char buffer[16] = {};
  ASSERT_EQ(stream->read(buffer, 16, &count), kResultTrue);
  EXPECT_EQ(count, 5) << "a read stops at the end";
  EXPECT_STREQ(buffer, "hello");
  // Reading at the end is a success with a count of 0, so callers must look at the count to detect
  // the end.
  ASSERT_EQ(stream->read(buffer, 4, &count), kResultTrue);
  EXPECT_EQ(count, 0);

  // Each row starts from the position the row before it left, so their order matters. With 5 bytes
  // stored: 5 - 2 = 3, then 3 + 1 = 4; 4 - 5 would be -1 and is refused, leaving 4; mode 7 is
  // refused too; 8 is allowed although it lies past the end.
  const struct {
    const char* name;
    int64 pos;
    int32 mode;
    tresult result;
    int64 position;
  } seeks[] = {
      {"from the end", -2, IBStream::kIBSeekEnd, kResultTrue, 3},
      {"relative", 1, IBStream::kIBSeekCur, kResultTrue, 4},
      {"before the start is refused", -5, IBStream::kIBSeekCur, kInvalidArgument, 4},
      {"unknown mode", 0, 7, kInvalidArgument, 4},
      {"past the end", 8, IBStream::kIBSeekSet, kResultTrue, 8},
  };
  for (const auto& c : seeks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stream->seek(c.pos, c.mode, nullptr), c.result);
    ASSERT_EQ(stream->tell(&position), kResultTrue);
    EXPECT_EQ(position, c.position);
  }
  char bang[] = "!";
  // The cursor is at 8 and the data ends at 5, so bytes 5 to 7 become zeros, '!' goes to index 8
  // and the size becomes 9.
  ASSERT_EQ(stream->write(bang, 1, nullptr), kResultTrue);
  ASSERT_EQ(stream->getSize(), 9);
  EXPECT_EQ(std::memcmp(stream->getData(), "hello\0\0\0!", 9), 0) << "the gap is zero-filled";

  EXPECT_EQ(stream->tell(nullptr), kInvalidArgument);
  EXPECT_EQ(stream->write(nullptr, 3, nullptr), kInvalidArgument);
  EXPECT_EQ(stream->read(buffer, -1, nullptr), kInvalidArgument);
  EXPECT_EQ(stream->write(hello, -1, nullptr), kInvalidArgument);

  // Truncation cuts at the cursor, so the seek decides how much survives.
  stream->seek(5, IBStream::kIBSeekSet, nullptr);
  stream->truncateToCursor();
  EXPECT_EQ(stream->getSize(), 5);
  // Ownership passes to the caller, who must release the block with std::free, not delete. The
  // stream is empty afterwards.
  char* detached = stream->detachData();
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(std::memcmp(detached, "hello", 5), 0);
  std::free(detached);
  EXPECT_EQ(stream->getSize(), 0);
}

TEST(MemoryStream, CallerMemoryIsReadInPlaceAndNeverGrown) {
  char memory[4] = {'a', 'b', 'c', 'd'};
  IPtr<MemoryStream> stream = owned(new MemoryStream(memory, 4));
  char buffer[4] = {};
  int32 count = 0;
  ASSERT_EQ(stream->read(buffer, 2, &count), kResultTrue);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  char xyz[] = "xyz";
  // The cursor is at 2, so three bytes would need five of the four available. The write is refused
  // whole: not even the two that fit are stored.
  EXPECT_EQ(stream->write(xyz, 3, &count), kOutOfMemory) << "would grow past the caller's memory";
  EXPECT_EQ(std::string(memory, 4), "abcd");
  // One byte would fit at the cursor, yet it is refused because the earlier failure sticks to the
  // stream.
  EXPECT_EQ(stream->write(xyz, 1, &count), kOutOfMemory) << "the failure is permanent";
  int64 position = 0;
  // Unlike the growing stream above, which accepts a position past its end, this one stops at the
  // size it was given.
  ASSERT_EQ(stream->seek(100, IBStream::kIBSeekSet, &position), kResultTrue);
  EXPECT_EQ(position, 4) << "clamped to the memory";
  // The memory belongs to the caller, so there is nothing to hand over for freeing.
  EXPECT_EQ(stream->detachData(), nullptr);
}

TEST(EventList, FixedCapacity) {
  IPtr<EventList> list = owned(new EventList(2));
  Event event{};
  event.type = Event::kNoteOnEvent;
  event.noteOn.pitch = 60;
  EXPECT_EQ(list->addEvent(event), kResultTrue);
  // Reusing the same variable relies on addEvent copying the event rather than keeping its
  // address.
  event.noteOn.pitch = 61;
  EXPECT_EQ(list->addEvent(event), kResultTrue);
  EXPECT_EQ(list->addEvent(event), kResultFalse) << "full";
  EXPECT_EQ(list->getEventCount(), 2);
  Event out{};
  ASSERT_EQ(list->getEvent(1, out), kResultTrue);
  EXPECT_EQ(out.noteOn.pitch, 61);
  EXPECT_EQ(list->getEvent(2, out), kResultFalse);
  EXPECT_EQ(list->getEvent(-1, out), kResultFalse);
  EXPECT_EQ(list->getEventByIndex(2), nullptr);
  // Clearing makes the slots usable again, so a full list accepts an event afterwards.
  list->clear();
  EXPECT_EQ(list->getEventCount(), 0);
  EXPECT_EQ(list->addEvent(event), kResultTrue);
}

TEST(ParameterChanges, QueuesPerParameterWithSortedPoints) {
  // The 1 is no upper limit: the test goes on to add a second parameter and expects it to work.
  IPtr<ParameterChanges> changes = owned(new ParameterChanges(1));
  int32 index = -1;
  IParamValueQueue* gain = changes->addParameterData(3, index);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(changes->addParameterData(3, index), gain) << "the same ID gets the same queue";
  IParamValueQueue* seed = changes->addParameterData(9, index);
  EXPECT_EQ(index, 1);
  EXPECT_NE(seed, gain);
  EXPECT_EQ(changes->getParameterCount(), 2);
  EXPECT_EQ(changes->getParameterData(1), seed);
  EXPECT_EQ(changes->getParameterData(2), nullptr);
  EXPECT_EQ(changes->getParameterData(-1), nullptr);

  // Each expected index is the point's place at the time of its insertion. Offset 10 goes to 0,
  // offset 0 is put before it at 0, and 5 lands between them at 1. The second 10 finds the old one
  // at 2 and replaces 0.1 with 0.9, so three points remain.
  const struct {
    int32 offset;
    ParamValue value;
    int32 index;
  } points[] = {{10, 0.1, 0}, {0, 0.0, 0}, {5, 0.5, 1}, {10, 0.9, 2}};
  for (const auto& p : points) {
    SCOPED_TRACE(p.offset);
    ASSERT_EQ(gain->addPoint(p.offset, p.value, index), kResultTrue);
    EXPECT_EQ(index, p.index);
  }
  EXPECT_EQ(gain->addPoint(-1, 0.3, index), kInvalidArgument);
  ASSERT_EQ(gain->getPointCount(), 3) << "a point at an existing offset replaces it";
  const int32 expectedOffsets[] = {0, 5, 10};
  const ParamValue expectedValues[] = {0.0, 0.5, 0.9};
  for (int32 i = 0; i < 3; ++i) {
    int32 offset = -1;
    ParamValue value = -1;
    ASSERT_EQ(gain->getPoint(i, offset, value), kResultTrue);
    EXPECT_EQ(offset, expectedOffsets[i]);
    EXPECT_EQ(value, expectedValues[i]);
  }
  int32 offset = 0;
  ParamValue value = 0;
  EXPECT_EQ(gain->getPoint(3, offset, value), kResultFalse);

  changes->clearQueue();
  EXPECT_EQ(changes->getParameterCount(), 0);
  // A new ID after clearing must not inherit the ID or points of an earlier queue.
  IParamValueQueue* reused = changes->addParameterData(4, index);
  EXPECT_EQ(reused->getParameterId(), 4u);
  EXPECT_EQ(reused->getPointCount(), 0) << "a reused queue starts empty";
}

// A connection point that counts what reaches it.
class Endpoint : public Vst::ComponentBase {
 public:
  // Counts first, then returns the base class's answer unchanged, so the tests see both that a
  // message arrived and how a plain component replies to it.
  tresult PLUGIN_API notify(IMessage* message) override {
    ++received;
    return ComponentBase::notify(message);
  }
  int received = 0;
};

TEST(ConnectionProxy, WiresThePairAndForwardsOnItsThreadOnly) {
  IPtr<Endpoint> processor = owned(new Endpoint());
  IPtr<Endpoint> controller = owned(new Endpoint());
  // The proxy stands in front of the source given here; connect later supplies the destination.
  IPtr<ConnectionProxy> proxy = owned(new ConnectionProxy(processor));
  EXPECT_EQ(proxy->connect(nullptr), kInvalidArgument);
  ASSERT_EQ(proxy->connect(controller), kResultTrue);
  // The source's peer is the proxy and not the controller, which is why sendMessage below passes
  // through it and gets counted.
  EXPECT_EQ(processor->getPeer(), static_cast<IConnectionPoint*>(proxy.get()));
  EXPECT_EQ(proxy->connect(controller), kResultFalse) << "already connected";

  IPtr<HostMessage> message = owned(new HostMessage());
  message->setMessageID("quarn.diag.feedDrain");
  EXPECT_EQ(processor->sendMessage(message), kResultFalse) << "the controller answers unknown IDs with false";
  EXPECT_EQ(controller->received, 1);
  EXPECT_EQ(proxy->forwardedCount(), 1);
  EXPECT_EQ(proxy->lastForwardedId(), "quarn.diag.feedDrain");
  EXPECT_EQ(proxy->notify(nullptr), kInvalidArgument);

  // Starts as a success code, so the refusal checked below must have come from the call on the
  // other thread.
  tresult fromOtherThread = kResultOk;
  // Joined at once, so the result and the counter are read only after the thread has finished.
  std::thread([&] { fromOtherThread = proxy->notify(message); }).join();
  EXPECT_EQ(fromOtherThread, kResultFalse);
  EXPECT_EQ(controller->received, 1) << "messages from other threads are dropped";

  EXPECT_EQ(proxy->disconnect(processor), kInvalidArgument) << "only the destination disconnects";
  EXPECT_EQ(proxy->disconnect(controller), kResultTrue);
  EXPECT_EQ(processor->getPeer(), nullptr);
  EXPECT_EQ(proxy->notify(message), kResultFalse);
  // After the disconnect only the test's own pointers may hold the proxy and the controller; a
  // higher count would be a leftover reference from the connection.
  EXPECT_EQ(proxy->refCount(), 1);
  EXPECT_EQ(controller->getRefCount(), 1);

  // A source that refuses the proxy leaves it unconnected.
  IPtr<Endpoint> busy = owned(new Endpoint());
  // Connected directly, busy already has a peer and therefore refuses the proxy, and that refusal
  // must make the proxy's own connect fail.
  busy->connect(controller);
  IPtr<ConnectionProxy> refused = owned(new ConnectionProxy(busy));
  EXPECT_EQ(refused->connect(controller), kResultFalse);
  EXPECT_EQ(refused->getDestination(), nullptr);
  busy->disconnect(controller);
}

TEST(RecordingComponentHandler, ExtensionsCanBeWithheld) {
  IPtr<quarn::hosting::RecordingComponentHandler> full =
      owned(new quarn::hosting::RecordingComponentHandler());
  // With false, queries for the two extension interfaces fail while the basic handler still
  // answers, as with a host that lacks them.
  IPtr<quarn::hosting::RecordingComponentHandler> plain =
      owned(new quarn::hosting::RecordingComponentHandler(false));
  EXPECT_TRUE(FUnknownPtr<IComponentHandler2>(static_cast<IComponentHandler*>(full.get())));
  EXPECT_TRUE(FUnknownPtr<IUnitHandler>(static_cast<IComponentHandler*>(full.get())));
  EXPECT_FALSE(FUnknownPtr<IComponentHandler2>(static_cast<IComponentHandler*>(plain.get())));
  EXPECT_FALSE(FUnknownPtr<IUnitHandler>(static_cast<IComponentHandler*>(plain.get())));
  EXPECT_TRUE(FUnknownPtr<IComponentHandler>(static_cast<IComponentHandler*>(plain.get())));
  plain->restartComponent(kMidiCCAssignmentChanged);
  ASSERT_EQ(plain->records().size(), 1u);
  EXPECT_EQ(plain->records()[0].flags, kMidiCCAssignmentChanged);
}

// Serves as both timer and descriptor handler. Given a loop, it unregisters itself in its first
// tick, which tests removal while the loop is in the middle of firing.
class CountingTimer : public quarn::hosting::HostObject<Linux::ITimerHandler, Linux::IEventHandler> {
 public:
  explicit CountingTimer(Linux::IRunLoop* runLoop = nullptr) : loop(runLoop) {}
  void PLUGIN_API onTimer() override {
    ++ticks;
    if (loop != nullptr) {
      loop->unregisterTimer(this);
    }
  }
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override { lastFd = fd; }
  // A plain pointer that holds no reference, so the loop must outlive the timer; the test declares
  // the loop first and it is therefore destroyed last.
  Linux::IRunLoop* loop;
  int ticks = 0;
  int lastFd = -1;
};

TEST(ManualRunLoop, TimersAndDescriptorsFireOnRequest) {
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<CountingTimer> steady = owned(new CountingTimer());
  IPtr<CountingTimer> once = owned(new CountingTimer(loop));
  EXPECT_EQ(loop->registerTimer(nullptr, 10), kInvalidArgument);
  ASSERT_EQ(loop->registerTimer(steady, 33), kResultTrue);
  ASSERT_EQ(loop->registerTimer(once, 10), kResultTrue);
  EXPECT_EQ(loop->intervalOf(steady), 33u);
  // Both handlers run at once although their intervals are 33 and 10: firing is by request, with
  // no waiting. The result is the number of handlers called.
  EXPECT_EQ(loop->fireTimers(), 2);
  EXPECT_EQ(loop->fireTimers(), 1) << "a timer that unregistered itself stops";
  EXPECT_EQ(steady->ticks, 2);
  EXPECT_EQ(once->ticks, 1);
  EXPECT_EQ(loop->unregisterTimer(once), kResultFalse);

  ASSERT_EQ(loop->registerEventHandler(steady, 5), kResultTrue);
  EXPECT_EQ(loop->registerEventHandler(steady, -1), kInvalidArgument);
  EXPECT_EQ(loop->signalDescriptor(6), 0);
  EXPECT_EQ(loop->signalDescriptor(5), 1);
  EXPECT_EQ(steady->lastFd, 5);
  // Timer and descriptor registrations are separate, so the handler must be removed from both
  // before its count can return to 1.
  EXPECT_EQ(loop->unregisterEventHandler(steady), kResultTrue);
  EXPECT_EQ(loop->unregisterTimer(steady), kResultTrue);
  EXPECT_EQ(steady->refCount(), 1) << "the loop let go of the handler";
}

TEST(PlugFrame, ResizeRequestsReachTheViewAndTheFrameAnswersTheRunLoop) {
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<quarn::hosting::PlugFrame> frame = owned(new quarn::hosting::PlugFrame(loop));
  // The frame passes on the run loop it was given, so a view can reach it by querying its frame.
  EXPECT_EQ(FUnknownPtr<Linux::IRunLoop>(static_cast<IPlugFrame*>(frame.get())).get(),
            static_cast<Linux::IRunLoop*>(loop.get()));
  IPtr<CPluginView> view = owned(new CPluginView());
  // The arguments are left, top, right and bottom, which makes the view 400 wide and 300 high.
  ViewRect wanted(0, 0, 400, 300);
  ASSERT_EQ(frame->resizeView(view, &wanted), kResultTrue);
  EXPECT_EQ(view->getRect().getWidth(), 400);
  // Checked before the two invalid calls below, so it covers the accepted request alone.
  EXPECT_EQ(frame->resizeRequests().size(), 1u);
  EXPECT_EQ(frame->resizeView(nullptr, &wanted), kInvalidArgument);
  EXPECT_EQ(frame->resizeView(view, nullptr), kInvalidArgument);
}

// GoogleTest builds a new fixture object for each test, so each one works in its own root member.
class ModuleErrors : public testing::Test {
 protected:
  quarn::test::TempDir root;
};

TEST_F(ModuleErrors, RefusesWhatIsNotALoadableModule) {
  // Has the right suffix and a Contents folder but nothing inside, so the search gets as far as
  // looking for a library.
  std::filesystem::create_directories(root / "Empty.vst3" / "Contents");
  std::filesystem::create_directories(root / "plain-folder");
  std::FILE* junk = std::fopen((root / "junk.so").c_str(), "w");
  ASSERT_NE(junk, nullptr);
  std::fputs("not a library", junk);
  // Closing flushes the text to disk before the loader opens the file.
  std::fclose(junk);
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing path", (root / "Missing.vst3").string(), "no such bundle"},
      {"folder without the suffix", (root / "plain-folder").string(), "not a .vst3 bundle folder"},
      {"bundle without a library", (root / "Empty.vst3").string(), "no library for this machine"},
      {"file that is no library", (root / "junk.so").string(), "cannot load"},
      {"library without ModuleExit", VST3_MISSING_EXIT_MODULE, "lacks the entry point ModuleExit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(quarn::hosting::Module::load(c.path, error), nullptr);
    // Looks for the reason as a part of the message, so the surrounding wording may vary.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ModulePath, BundleLayoutOnLinux) {
  struct utsname machine {};
  ASSERT_EQ(uname(&machine), 0);
  // The folder is named after the machine type that uname reports: on x86_64 the result ends in
  // Contents/x86_64-linux/Tavisk.so. The trailing slash must not end up in the library's name.
  EXPECT_EQ(quarn::hosting::bundleLibraryPath("plugins/Tavisk.vst3/"),
            std::string("plugins/Tavisk.vst3/Contents/") + machine.machine + "-linux/Tavisk.so");
  EXPECT_EQ(quarn::hosting::bundleLibraryPath("plugins/Tavisk"), "");
  // The suffix alone leaves no name for the library, so the answer is empty, as it is for a path
  // without the suffix.
  EXPECT_EQ(quarn::hosting::bundleLibraryPath(".vst3"), "");
}

}  // namespace
