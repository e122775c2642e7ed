// Buses of a Component: event buses with a channel count, audio buses with a speaker arrangement.
#pragma once

#include <string>
#include <vector>

#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/sdk/fobject.h"

namespace Steinberg {
namespace Vst {

class Bus : public FObject {
 public:
  Bus(const TChar* busName, BusType type, int32 busFlags);

  // Buses start inactive, even when flagged kDefaultActive (the flag is only a request to the host).
  TBool isActive() const { return active; }
  void setActive(TBool state) { active = state; }

  const std::u16string& getName() const { return name; }
  void setName(const TChar* newName) { name = newName != nullptr ? newName : u""; }
  BusType getBusType() const { return busType; }
  void setBusType(BusType newBusType) { busType = newBusType; }
  int32 getFlags() const { return flags; }
  void setFlags(int32 newFlags) { flags = newFlags; }

  // Fills channelCount, name, busType and flags (not mediaType and direction).
  virtual bool getInfo(BusInfo& info);

  OBJ_METHODS(Bus, FObject)

 protected:
  std::u16string name;
  BusType busType;
  int32 flags;
  TBool active = false;
};

class EventBus : public Bus {
 public:
  EventBus(const TChar* busName, BusType type, int32 busFlags, int32 channels);

  int32 getChannelCount() const { return channelCount; }
  bool getInfo(BusInfo& info) override;

  OBJ_METHODS(EventBus, Bus)

 protected:
  int32 channelCount;
};

class AudioBus : public Bus {
 public:
  AudioBus(const TChar* busName, BusType type, int32 busFlags, SpeakerArrangement arrangement);

  SpeakerArrangement getArrangement() const { return speakerArr; }
  void setArrangement(SpeakerArrangement arrangement) { speakerArr = arrangement; }
  // channelCount = number of speakers in the arrangement.
  bool getInfo(BusInfo& info) override;

  OBJ_METHODS(AudioBus, Bus)

 protected:
  SpeakerArrangement speakerArr;
};

// The buses of one media type and direction, in order; the list owns them.
class BusList : public FObject, public std::vector<IPtr<Bus>> {
 public:
  BusList(MediaType mediaType, BusDirection busDirection) : type(mediaType), direction(busDirection) {}

  MediaType getType() const { return type; }
  BusDirection getDirection() const { return direction; }

  OBJ_METHODS(BusList, FObject)

 protected:
  MediaType type;
  BusDirection direction;
};

}  // namespace Vst
}  // namespace Steinberg
