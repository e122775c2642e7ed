// ParameterChanges / ParameterValueQueue: the host's parameter changes of one block.
#pragma once

#include <vector>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/vst_parameter_changes.h"

namespace Steinberg {
namespace Vst {

// The points of one parameter, kept sorted by sample offset; a point at an existing offset replaces it.
class ParameterValueQueue : public quarn::hosting::HostObject<IParamValueQueue> {
 public:
  explicit ParameterValueQueue(ParamID paramID, int32 reservedPoints = 16);

  ParamID PLUGIN_API getParameterId() override { return paramID; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
  // An index out of range answers kResultFalse.
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  // A negative offset answers kInvalidArgument.
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

  void setParamID(ParamID id) { paramID = id; }
  void clear() { points.clear(); }

 private:
  struct Point {
    int32 sampleOffset;
    ParamValue value;
  };

  ParamID paramID;
  std::vector<Point> points;
};

// One queue per parameter. Queues are reused across blocks after clearQueue.
class ParameterChanges : public quarn::hosting::HostObject<IParameterChanges> {
 public:
  explicit ParameterChanges(int32 maxParameters = 0);

  // Prepares `count` queues so that a block with that many parameters needs no allocation.
  void setMaxParameters(int32 count);
  // Empties the changes for the next block.
  void clearQueue();

  int32 PLUGIN_API getParameterCount() override { return usedQueueCount; }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

 private:
  std::vector<IPtr<ParameterValueQueue>> queues;
  int32 usedQueueCount = 0;
};

}  // namespace Vst
}  // namespace Steinberg
