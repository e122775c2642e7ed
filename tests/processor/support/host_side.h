// Host-side helpers for driving a processor as a host does: a connection point that records what
// the processor sends to its controller, the event and parameter lists of one block, and event
// builders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vst3/hosting/event_list.h"
#include "vst3/hosting/host_object.h"
#include "vst3/hosting/parameter_changes.h"
#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_events.h"
#include "vst3/pluginterfaces/vst_message.h"

namespace quarn::test {

// One message as it reached the controller side: its ID and the bytes of its "json" attribute.
struct ReceivedMessage {
  std::string id;
  bool hasPayload = false;
  std::string payload;
};

// Stands where the controller would: records every message it is notified of.
class MessageRecorder : public quarn::hosting::HostObject<Steinberg::Vst::IConnectionPoint> {
 public:
  Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

  const std::vector<ReceivedMessage>& messages() const { return received; }
  // Messages with that ID, in order.
  std::vector<ReceivedMessage> withId(const std::string& id) const;
  void clear() { received.clear(); }

 private:
  std::vector<ReceivedMessage> received;
};

Steinberg::Vst::Event noteOn(Steinberg::int32 offset, Steinberg::int16 pitch, float velocity,
                             Steinberg::int16 channel = 0, Steinberg::int32 bus = 0);
Steinberg::Vst::Event noteOff(Steinberg::int32 offset, Steinberg::int16 pitch, float velocity = 0.f,
                              Steinberg::int16 channel = 0);

// The lists and ProcessData of one block, reused block after block without allocating once set up.
struct Block {
  Block();

  // Empties the input and output lists for the next block.
  void clear();
  void addEvent(const Steinberg::Vst::Event& event);
  void addPoint(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
  // ProcessData as a host builds it for an event-only plug-in: no audio buses, 32-bit samples.
  Steinberg::Vst::ProcessData data(Steinberg::int32 frames);
  // The output events of the last block, in order.
  std::vector<Steinberg::Vst::Event> outputs();

  Steinberg::IPtr<Steinberg::Vst::EventList> inputEvents;
  Steinberg::IPtr<Steinberg::Vst::EventList> outputEvents;
  Steinberg::IPtr<Steinberg::Vst::ParameterChanges> changes;
};

}  // namespace quarn::test
