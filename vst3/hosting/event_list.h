// EventList: the host's event list of one block, with a fixed capacity.
#pragma once

#include <vector>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/vst_events.h"

namespace Steinberg {
namespace Vst {

// addEvent answers kResultFalse once the list is full; no allocation after construction.
class EventList : public quarn::hosting::HostObject<IEventList> {
 public:
  explicit EventList(int32 maxSize = 50);

  // Changes the capacity and empties the list.
  void setMaxSize(int32 maxSize);
  void clear() { events.clear(); }
  // Null when out of range.
  Event* getEventByIndex(int32 index);

  int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
  // An index out of range answers kResultFalse.
  tresult PLUGIN_API getEvent(int32 index, Event& e) override;
  tresult PLUGIN_API addEvent(Event& e) override;

 private:
  std::vector<Event> events;
  int32 capacity = 0;
};

}  // namespace Vst
}  // namespace Steinberg
