// Sample-accurate parameter changes of one block: IParameterChanges holds one IParamValueQueue per
// parameter that changed.
#pragma once

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

// The points of one parameter in one block: (sample offset, normalized value), ordered by offset.
// Consecutive points describe straight segments; a missing point at offset 0 means the curve starts
// from the previous block's last value.
class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID PLUGIN_API getParameterId() = 0;
  virtual int32 PLUGIN_API getPointCount() = 0;
  virtual tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

  static const FUID iid;

 protected:
  ~IParamValueQueue() = default;
};
DECLARE_CLASS_IID(IParamValueQueue, 0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA)

class IParameterChanges : public FUnknown {
 public:
  virtual int32 PLUGIN_API getParameterCount() = 0;
  // Borrowed pointer; null when out of range.
  virtual IParamValueQueue* PLUGIN_API getParameterData(int32 index) = 0;
  // The queue for `id` (created when missing), its index in `index`; `id` is passed by reference.
  virtual IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) = 0;

  static const FUID iid;

 protected:
  ~IParameterChanges() = default;
};
DECLARE_CLASS_IID(IParameterChanges, 0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D)

}  // namespace Vst
}  // namespace Steinberg
