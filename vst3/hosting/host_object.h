// HostObject: reference counting and queryInterface for the hosting kit's objects, with a count of
// live kit objects so tests can show that a plug-in released everything it was given.
#pragma once

#include <atomic>
#include <tuple>

#include "vst3/pluginterfaces/funknown.h"
#include "vst3/sdk/fobject.h"

namespace quarn::hosting {

// Number of kit objects alive right now.
Steinberg::int32 liveHostObjectCount();

namespace detail {
void countHostObject(Steinberg::int32 delta);
}

// Implements FUnknown for an object answering `Interfaces` (the first one also stands for FUnknown).
// Objects start with one reference, held by their creator; release deletes them at zero.
template <class... Interfaces>
class HostObject : public Interfaces... {
 public:
  HostObject() { detail::countHostObject(1); }
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;
  virtual ~HostObject() { detail::countHostObject(-1); }

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override {
    if (!queryArgumentsValid(_iid, obj)) {
      return Steinberg::kInvalidArgument;
    }
    if (Steinberg::FUnknownPrivate::iidEqual(_iid, Steinberg::FUnknown::iid)) {
      addRef();
      *obj = static_cast<Steinberg::FUnknown*>(static_cast<First*>(this));
      return Steinberg::kResultOk;
    }
    if ((answer<Interfaces>(_iid, obj) || ...)) {
      return Steinberg::kResultOk;
    }
    if (queryMore(_iid, obj)) {
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }

  Steinberg::uint32 PLUGIN_API addRef() override {
    return static_cast<Steinberg::uint32>(references.fetch_add(1, std::memory_order_relaxed) + 1);
  }

  Steinberg::uint32 PLUGIN_API release() override {
    const Steinberg::int32 count = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      delete this;
      return 0;
    }
    return static_cast<Steinberg::uint32>(count);
  }

  // Current number of references (the creator's included).
  Steinberg::int32 refCount() const { return references.load(std::memory_order_acquire); }

 protected:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  // Further answers (base interfaces, helper objects): store the pointer with a reference and return
  // true.
  virtual bool queryMore(const Steinberg::TUID /*requested*/, void** /*obj*/) { return false; }

 private:
  template <class I>
  bool answer(const Steinberg::TUID requested, void** obj) {
    if (!Steinberg::FUnknownPrivate::iidEqual(requested, I::iid)) {
      return false;
    }
    addRef();
    *obj = static_cast<I*>(this);
    return true;
  }

  std::atomic<Steinberg::int32> references{1};
};

}  // namespace quarn::hosting
