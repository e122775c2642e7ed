/*
 * Implements reference counting, interface lookup and change notification for the helper classes.
 * A new object starts with one reference, and the release that brings the count to 0 deletes it.
 * Derived classes pass interface IDs they do not know up to queryInterface here, which ends the
 * search. Dependents are plain pointers without a reference, and changed walks them on the calling
 * thread without a lock.
 */
#include "vst3/sdk/fobject.h"

#include <algorithm>

namespace Steinberg {
namespace {

std::atomic<int32> gLiveObjects{0};

FUID makeModuleObjectId() {
  FUID id;
  if (!id.generate()) {
    // Without a random source the ID only has to differ from every public interface ID.
    id = FUID(0x51A4B7C2, 0x0F6E4D33, 0x9A1C5E70,
              static_cast<uint32>(reinterpret_cast<TPtrInt>(&gLiveObjects)));
  }
  return id;
}

}  // namespace

const FUID FObject::iid = makeModuleObjectId();

FObject::FObject() {
  gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

FObject::~FObject() {
  gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

tresult PLUGIN_API FObject::queryInterface(const TUID _iid, void** obj) {
  if (!quarn::queryArgumentsValid(_iid, obj)) {
    return kInvalidArgument;
  }
  QUERY_INTERFACE(_iid, obj, FUnknown::iid, FUnknown)
  QUERY_INTERFACE(_iid, obj, IDependent::iid, IDependent)
  QUERY_INTERFACE(_iid, obj, FObject::iid, FObject)
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API FObject::addRef() {
  return static_cast<uint32>(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32 PLUGIN_API FObject::release() {
  // The ordering makes writes done by other threads before their release visible to the thread
  // that runs the destructor.
  const int32 count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    // Parks the count far below zero, so an addRef and release pair during destruction goes to
    // -999 and back and cannot delete again.
    refCount.store(-1000, std::memory_order_relaxed);
    delete this;
    return 0;
  }
  return static_cast<uint32>(count);
}

void FObject::addDependent(IDependent* dependent) {
  if (dependent != nullptr &&
      std::find(dependents.begin(), dependents.end(), dependent) == dependents.end()) {
    dependents.push_back(dependent);
  }
}

void FObject::removeDependent(IDependent* dependent) {
  dependents.erase(std::remove(dependents.begin(), dependents.end(), dependent), dependents.end());
}

void FObject::changed(int32 message) {
  // A dependent may remove itself (or others) while being told.
  const std::vector<IDependent*> current = dependents;
  for (IDependent* dependent : current) {
    // Checks the live list before each call, because an earlier update may have removed and
    // destroyed this dependent.
    if (std::find(dependents.begin(), dependents.end(), dependent) != dependents.end()) {
      dependent->update(unknownCast(), message);
    }
  }
}

}  // namespace Steinberg

namespace quarn {
Steinberg::int32 liveFObjectCount() {
  return Steinberg::gLiveObjects.load(std::memory_order_relaxed);
}
}  // namespace quarn
