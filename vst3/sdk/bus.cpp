/*
 * Builds buses and fills the host's BusInfo in two layers: the subclass writes channelCount, then
 * Bus::getInfo adds the name, type and flags.
 */
#include "vst3/sdk/bus.h"

#include "vst3/sdk/ustring.h"

namespace Steinberg {
namespace Vst {

// A null name becomes an empty string, because building a std::u16string from a null pointer is
// undefined.
Bus::Bus(const TChar* busName, BusType type, int32 busFlags)
    : name(busName != nullptr ? busName : u""), busType(type), flags(busFlags) {}

bool Bus::getInfo(BusInfo& info) {
  quarn::copyUtf16(info.name, USTRINGSIZE(info.name), name);
  info.busType = busType;
  info.flags = static_cast<uint32>(flags);
  return true;
}

EventBus::EventBus(const TChar* busName, BusType type, int32 busFlags, int32 channels)
    : Bus(busName, type, busFlags), channelCount(channels) {}

bool EventBus::getInfo(BusInfo& info) {
  info.channelCount = channelCount;
  return Bus::getInfo(info);
}

AudioBus::AudioBus(const TChar* busName, BusType type, int32 busFlags, SpeakerArrangement arrangement)
    : Bus(busName, type, busFlags), speakerArr(arrangement) {}

bool AudioBus::getInfo(BusInfo& info) {
  info.channelCount = SpeakerArr::getChannelCount(speakerArr);
  return Bus::getInfo(info);
}

}  // namespace Vst
}  // namespace Steinberg
