// IComponent, the processor side of a plug-in: buses, activation, state and the controller class ID.
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/bstream.h"
#include "vst3/pluginterfaces/plugin_base.h"
#include "vst3/pluginterfaces/vst_types.h"

// Category of the processor class in the factory's class records.
#define kVstAudioEffectClass "Audio Module Class"

namespace Steinberg {
namespace Vst {

// PClassInfo2::classFlags of an audio class.
enum ComponentFlags {
  kDistributable = 1 << 0,
  kSimpleModeSupported = 1 << 1,
};

inline constexpr int32 kDefaultFactoryFlags = PFactoryInfo::kUnicode;

enum MediaTypes {
  kAudio = 0,
  kEvent = 1,
  kNumMediaTypes = 2,
};

enum BusDirections {
  kInput = 0,
  kOutput = 1,
};

// Main buses come before aux buses.
enum BusTypes {
  kMain = 0,
  kAux = 1,
};

enum IoModes {
  kSimple = 0,
  kAdvanced = 1,
  kOfflineProcessing = 2,
};

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;  // event buses: the number of MIDI channels
  String128 name;
  BusType busType;
  uint32 flags;  // BusFlags

  enum BusFlags {
    kDefaultActive = 1 << 0,  // a request to the host; buses start inactive
    kIsControlVoltage = 1 << 1,
  };
};
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4 &&
              offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;  // -1: all channels
};
static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4);
static_assert(offsetof(RoutingInfo, mediaType) == 0 && offsetof(RoutingInfo, busIndex) == 4 &&
              offsetof(RoutingInfo, channel) == 8);

// The processor component. All calls on the UI thread.
class IComponent : public IPluginBase {
 public:
  // Writes the 16-byte class ID of the edit controller; kResultTrue when there is one.
  virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;
  virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;
  virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult PLUGIN_API setActive(TBool state) = 0;
  virtual tresult PLUGIN_API setState(IBStream* state) = 0;
  virtual tresult PLUGIN_API getState(IBStream* state) = 0;

  static const FUID iid;

 protected:
  ~IComponent() = default;
};
DECLARE_CLASS_IID(IComponent, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802)

}  // namespace Vst
}  // namespace Steinberg
