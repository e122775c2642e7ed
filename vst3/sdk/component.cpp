/*
 * Manages the buses of a processor and answers host queries about them. Bus requests arrive as
 * media type, direction and index; getBus resolves these through getBusList and returns null for a
 * bad combination, which its callers turn into kInvalidArgument. Buses enter the lists from
 * subclasses such as AudioEffect and leave through the remove methods, which terminate also uses.
 * The state, routing and I/O mode calls answer kNotImplemented until overridden.
 */
#include "vst3/sdk/component.h"

namespace Steinberg {
namespace Vst {

Component::Component() = default;

Component::~Component() = default;

// Clearing drops the lists' references, so bus pointers kept from an add call may dangle
// afterwards unless the holder took a reference of its own.
tresult Component::removeAudioBusses() {
  audioInputs.clear();
  audioOutputs.clear();
  return kResultOk;
}

tresult Component::removeEventBusses() {
  eventInputs.clear();
  eventOutputs.clear();
  return kResultOk;
}

tresult Component::removeAllBusses() {
  removeAudioBusses();
  removeEventBusses();
  return kResultOk;
}

tresult Component::renameBus(MediaType type, BusDirection dir, int32 index, const TChar* newName) {
  Bus* bus = getBus(type, dir, index);
  if (bus == nullptr) {
    return kInvalidArgument;
  }
  bus->setName(newName);
  return kResultTrue;
}

tresult PLUGIN_API Component::initialize(FUnknown* context) {
  return ComponentBase::initialize(context);
}

tresult PLUGIN_API Component::terminate() {
  removeAllBusses();
  return ComponentBase::terminate();
}

tresult PLUGIN_API Component::getControllerClassId(TUID classId) {
  if (classId == nullptr) {
    return kInvalidArgument;
  }
  // Without a valid controller ID the caller's buffer is left untouched, and kResultFalse says
  // that no controller class was named.
  if (!controllerClass.isValid()) {
    return kResultFalse;
  }
  controllerClass.toTUID(classId);
  return kResultTrue;
}

tresult PLUGIN_API Component::setIoMode(IoMode /*mode*/) {
  return kNotImplemented;
}

int32 PLUGIN_API Component::getBusCount(MediaType type, BusDirection dir) {
  const BusList* list = getBusList(type, dir);
  return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
  Bus* bus = getBus(type, dir, index);
  if (bus == nullptr) {
    return kInvalidArgument;
  }
  // Bus::getInfo doesn't know which list the bus sits in, so these two fields are filled from the
  // request.
  info.mediaType = type;
  info.direction = dir;
  bus->getInfo(info);
  return kResultTrue;
}

tresult PLUGIN_API Component::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) {
  return kNotImplemented;
}

tresult PLUGIN_API Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  Bus* bus = getBus(type, dir, index);
  if (bus == nullptr) {
    return kInvalidArgument;
  }
  bus->setActive(state);
  return kResultTrue;
}

tresult PLUGIN_API Component::setActive(TBool /*state*/) {
  return kResultOk;
}

tresult PLUGIN_API Component::setState(IBStream* /*state*/) {
  return kNotImplemented;
}

tresult PLUGIN_API Component::getState(IBStream* /*state*/) {
  return kNotImplemented;
}

BusList* Component::getBusList(MediaType type, BusDirection dir) {
  if (type == kAudio) {
    return dir == kInput ? &audioInputs : dir == kOutput ? &audioOutputs : nullptr;
  }
  if (type == kEvent) {
    return dir == kInput ? &eventInputs : dir == kOutput ? &eventOutputs : nullptr;
  }
  return nullptr;
}

Bus* Component::getBus(MediaType type, BusDirection dir, int32 index) {
  BusList* list = getBusList(type, dir);
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size())) {
    return nullptr;
  }
  // The pointer carries no extra reference; the list remains the owner.
  return (*list)[static_cast<std::size_t>(index)];
}

}  // namespace Vst
}  // namespace Steinberg
