/*
 * Holds one block's parameter changes as a pool of queues, of which the first usedQueueCount are
 * live. A host or plug-in asks addParameterData for a parameter's queue and then adds points to
 * it. clearQueue ends the block by resetting the count, and the next block takes the same queue
 * objects again.
 */
#include "vst3/hosting/parameter_changes.h"

namespace Steinberg {
namespace Vst {

ParameterValueQueue::ParameterValueQueue(ParamID id, int32 reservedPoints) : paramID(id) {
  if (reservedPoints > 0) {
    points.reserve(static_cast<std::size_t>(reservedPoints));
  }
}

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) {
    return kResultFalse;
  }
  const Point& point = points[static_cast<std::size_t>(index)];
  sampleOffset = point.sampleOffset;
  value = point.value;
  return kResultTrue;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  if (sampleOffset < 0) {
    return kInvalidArgument;
  }
  // With points at offsets 0, 32 and 64, offset 40 stops at position 2 and is inserted before 64,
  // while offset 32 overwrites position 1. An insertion shifts later points, so indices returned
  // earlier may go stale.
  std::size_t position = 0;
  while (position < points.size() && points[position].sampleOffset < sampleOffset) {
    ++position;
  }
  if (position < points.size() && points[position].sampleOffset == sampleOffset) {
    points[position].value = value;
  } else {
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(position), Point{sampleOffset, value});
  }
  index = static_cast<int32>(position);
  return kResultTrue;
}

ParameterChanges::ParameterChanges(int32 maxParameters) {
  setMaxParameters(maxParameters);
}

void ParameterChanges::setMaxParameters(int32 count) {
  // Grows the pool only; a smaller count removes nothing. The placeholder ID is replaced when
  // addParameterData hands the queue out.
  while (static_cast<int32>(queues.size()) < count) {
    queues.push_back(owned(new ParameterValueQueue(kNoParamId)));
  }
}

void ParameterChanges::clearQueue() {
  // Old points stay in the queues until addParameterData takes each one again and clears it.
  usedQueueCount = 0;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= usedQueueCount) {
    return nullptr;
  }
  return queues[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (int32 i = 0; i < usedQueueCount; ++i) {
    if (queues[static_cast<std::size_t>(i)]->getParameterId() == id) {
      index = i;
      return queues[static_cast<std::size_t>(i)];
    }
  }
  if (usedQueueCount == static_cast<int32>(queues.size())) {
    queues.push_back(owned(new ParameterValueQueue(id)));
  }
  ParameterValueQueue* queue = queues[static_cast<std::size_t>(usedQueueCount)];
  queue->setParamID(id);
  queue->clear();
  index = usedQueueCount++;
  return queue;
}

}  // namespace Vst
}  // namespace Steinberg
