// Component: the processor-side base. It keeps the four bus lists and the controller class ID and
// answers IComponent.
#pragma once

#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/sdk/bus.h"
#include "vst3/sdk/component_base.h"

namespace Steinberg {
namespace Vst {

class Component : public ComponentBase, public IComponent {
 public:
  Component();
  ~Component() override;

  // [main thread] Names the edit controller class reported by getControllerClassId.
  void setControllerClass(const FUID& cid) { controllerClass = cid; }
  void setControllerClass(const TUID cid) { controllerClass = FUID(cid); }

  tresult removeAudioBusses();
  tresult removeEventBusses();
  tresult removeAllBusses();
  tresult renameBus(MediaType type, BusDirection dir, int32 index, const TChar* newName);

  // [main thread]
  tresult PLUGIN_API initialize(FUnknown* context) override;
  // [main thread] Removes every bus, then ComponentBase::terminate.
  tresult PLUGIN_API terminate() override;

  // [main thread] IComponent
  tresult PLUGIN_API getControllerClassId(TUID classId) override;
  tresult PLUGIN_API setIoMode(IoMode mode) override;
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override;
  tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
  tresult PLUGIN_API setActive(TBool state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;

  OBJ_METHODS(Component, ComponentBase)
  DEFINE_INTERFACES
  DEF_INTERFACE(IComponent)
  END_DEFINE_INTERFACES(ComponentBase)
  REFCOUNT_METHODS(ComponentBase)

 protected:
  // The list for a media type and direction; null for unknown values.
  BusList* getBusList(MediaType type, BusDirection dir);
  // The bus at `index`, or null when any of the three is out of range.
  Bus* getBus(MediaType type, BusDirection dir, int32 index);

  FUID controllerClass;
  BusList audioInputs{kAudio, kInput};
  BusList audioOutputs{kAudio, kOutput};
  BusList eventInputs{kEvent, kInput};
  BusList eventOutputs{kEvent, kOutput};
};

}  // namespace Vst
}  // namespace Steinberg
