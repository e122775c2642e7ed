/*
 * Plays the host's part in memory for processor tests. The recorder turns each message into a copy
 * that outlives it, and a Block holds the event and parameter lists that one processing call works
 * on. A test fills a Block, passes on the ProcessData from data, reads outputs and calls clear
 * before the next block.
 */
#include "tests/processor/support/host_side.h"

#include "vst3/pluginterfaces/vst_attributes.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {

// The peer is only checked for null and not kept, so the recorder holds no reference to it.
tresult PLUGIN_API MessageRecorder::connect(IConnectionPoint* other) {
  return other != nullptr ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API MessageRecorder::disconnect(IConnectionPoint* other) {
  return other != nullptr ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API MessageRecorder::notify(IMessage* message) {
  if (message == nullptr) {
    return kInvalidArgument;
  }
  ReceivedMessage entry;
  const FIDString id = message->getMessageID();
  entry.id = id != nullptr ? id : "";
  if (IAttributeList* attributes = message->getAttributes()) {
    const void* data = nullptr;
    uint32 size = 0;
    // The bytes belong to the message, so they are copied. `hasPayload` keeps an attribute of zero
    // bytes apart from no attribute.
    if (attributes->getBinary("json", data, size) == kResultTrue) {
      entry.hasPayload = true;
      entry.payload.assign(static_cast<const char*>(data), size);
    }
  }
  received.push_back(std::move(entry));
  return kResultOk;
}

std::vector<ReceivedMessage> MessageRecorder::withId(const std::string& id) const {
  std::vector<ReceivedMessage> selected;
  for (const ReceivedMessage& message : received) {
    if (message.id == id) {
      selected.push_back(message);
    }
  }
  return selected;
}

Event noteOn(int32 offset, int16 pitch, float velocity, int16 channel, int32 bus) {
  Event event{};
  event.busIndex = bus;
  event.sampleOffset = offset;
  event.flags = Event::kIsLive;
  event.type = Event::kNoteOnEvent;
  // In order: channel, pitch, tuning, velocity, length and note id, where -1 means no id. The
  // note-off event orders its fields differently.
  event.noteOn = NoteOnEvent{channel, pitch, 0.f, velocity, 0, -1};
  return event;
}

Event noteOff(int32 offset, int16 pitch, float velocity, int16 channel) {
  Event event{};
  event.sampleOffset = offset;
  event.flags = Event::kIsLive;
  event.type = Event::kNoteOffEvent;
  event.noteOff = NoteOffEvent{channel, pitch, velocity, -1, 0.f};
  return event;
}

Block::Block()
    : inputEvents(owned(new EventList(256))),
      outputEvents(owned(new EventList(256))),
      changes(owned(new ParameterChanges(8))) {}

void Block::clear() {
  inputEvents->clear();
  outputEvents->clear();
  changes->clearQueue();
}

void Block::addEvent(const Event& event) {
  // addEvent takes a reference to a non-const Event, hence the copy.
  Event copy = event;
  inputEvents->addEvent(copy);
}

void Block::addPoint(ParamID id, int32 offset, double value) {
  int32 queueIndex = 0;
  IParamValueQueue* queue = changes->addParameterData(id, queueIndex);
  int32 pointIndex = 0;
  if (queue != nullptr) {
    queue->addPoint(offset, value, pointIndex);
  }
}

// The result borrows the lists, so the Block must outlive its use. Members not set here stay zero:
// no audio buses and no list for output parameter changes.
ProcessData Block::data(int32 frames) {
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.inputParameterChanges = changes;
  data.inputEvents = inputEvents;
  data.outputEvents = outputEvents;
  return data;
}

std::vector<Event> Block::outputs() {
  std::vector<Event> events;
  for (int32 i = 0; i < outputEvents->getEventCount(); ++i) {
    events.push_back(*outputEvents->getEventByIndex(i));
  }
  return events;
}

}  // namespace quarn::test
