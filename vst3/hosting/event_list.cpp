/*
 * Stores the events of a block by value in a vector whose room is reserved up front. addEvent
 * checks the count against the capacity before appending, so the vector does not reallocate while
 * it is being filled.
 */
#include "vst3/hosting/event_list.h"

namespace Steinberg {
namespace Vst {

EventList::EventList(int32 maxSize) {
  setMaxSize(maxSize);
}

void EventList::setMaxSize(int32 maxSize) {
  // Zero or a negative size gives a list that refuses each addEvent.
  capacity = maxSize > 0 ? maxSize : 0;
  events.clear();
  events.reserve(static_cast<std::size_t>(capacity));
}

Event* EventList::getEventByIndex(int32 index) {
  if (index < 0 || index >= getEventCount()) {
    return nullptr;
  }
  return &events[static_cast<std::size_t>(index)];
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
  const Event* event = getEventByIndex(index);
  if (event == nullptr) {
    return kResultFalse;
  }
  e = *event;
  return kResultTrue;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
  if (getEventCount() >= capacity) {
    return kResultFalse;
  }
  events.push_back(e);
  return kResultTrue;
}

}  // namespace Vst
}  // namespace Steinberg
