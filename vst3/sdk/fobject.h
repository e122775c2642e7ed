// FObject, the reference-counted base of the helper classes, with run-time class names and a simple
// dependency mechanism; plus the macros that implement queryInterface chains and class names.
//
// Each helper class answers its own interfaces and then asks its base class, ending in FObject, which
// answers FUnknown, IDependent and FObject::iid (an ID made at random when the module loads, usable
// only inside the module).
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "vst3/pluginterfaces/dependent.h"
#include "vst3/pluginterfaces/funknown.h"

namespace quarn {

// Stores null in *obj for a null ID; false when the arguments of a query cannot be used.
inline bool queryArgumentsValid(const Steinberg::TUID iid, void** obj) {
  if (obj == nullptr) {
    return false;
  }
  if (iid == nullptr) {
    *obj = nullptr;
    return false;
  }
  return true;
}

// Number of FObjects of this module alive right now (a leak probe for tests).
Steinberg::int32 liveFObjectCount();

}  // namespace quarn

// Answers `InterfaceName` when `iid` equals `InterfaceIID`.
#define QUERY_INTERFACE(iid, obj, InterfaceIID, InterfaceName)     \
  if (::Steinberg::FUnknownPrivate::iidEqual(iid, InterfaceIID)) { \
    addRef();                                                      \
    *obj = static_cast<InterfaceName*>(this);                      \
    return ::Steinberg::kResultOk;                                 \
  }

// queryInterface answering the listed interfaces, then the base class:
//   DEFINE_INTERFACES DEF_INTERFACE(IMidiMapping) END_DEFINE_INTERFACES(EditControllerEx1)
#define DEFINE_INTERFACES                                                                             \
  ::Steinberg::tresult PLUGIN_API queryInterface(const ::Steinberg::TUID _iid, void** obj) override { \
    if (!::quarn::queryArgumentsValid(_iid, obj)) {                                                   \
      return ::Steinberg::kInvalidArgument;                                                           \
    }
#define DEF_INTERFACE(InterfaceName) QUERY_INTERFACE(_iid, obj, InterfaceName::iid, InterfaceName)
#define END_DEFINE_INTERFACES(BaseClass)       \
  return BaseClass::queryInterface(_iid, obj); \
  }

// addRef / release of a class with several FUnknown bases, forwarded to the counting base.
#define REFCOUNT_METHODS(BaseClass)                   \
  ::Steinberg::uint32 PLUGIN_API addRef() override {  \
    return BaseClass::addRef();                       \
  }                                                   \
  ::Steinberg::uint32 PLUGIN_API release() override { \
    return BaseClass::release();                      \
  }

// Run-time class name of an FObject class and its place in the chain of base classes.
#define OBJ_METHODS(className, baseClass)                                           \
  static ::Steinberg::FClassID getFClassID() {                                      \
    return #className;                                                              \
  }                                                                                 \
  ::Steinberg::FClassID isA() const override {                                      \
    return className::getFClassID();                                                \
  }                                                                                 \
  bool isA(::Steinberg::FClassID s) const override {                                \
    return isTypeOf(s, false);                                                      \
  }                                                                                 \
  bool isTypeOf(::Steinberg::FClassID s, bool askBaseClass = true) const override { \
    return ::Steinberg::FObject::classIDsEqual(s, #className) ||                    \
           (askBaseClass && baseClass::isTypeOf(s, true));                          \
  }

namespace Steinberg {

using FClassID = FIDString;

class FObject : public IDependent {
 public:
  FObject();
  FObject(const FObject&) = delete;
  FObject& operator=(const FObject&) = delete;
  virtual ~FObject();

  static FClassID getFClassID() { return "FObject"; }
  virtual FClassID isA() const { return FObject::getFClassID(); }
  virtual bool isA(FClassID s) const { return isTypeOf(s, false); }
  virtual bool isTypeOf(FClassID s, bool /*askBaseClass*/ = true) const {
    return classIDsEqual(s, getFClassID());
  }
  static bool classIDsEqual(FClassID a, FClassID b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
  }

  int32 getRefCount() const { return refCount.load(std::memory_order_relaxed); }
  FUnknown* unknownCast() { return this; }

  tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;
  // Thread-safe; release deletes the object when the count reaches 0.
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;
  void PLUGIN_API update(FUnknown* /*changedUnknown*/, int32 /*message*/) override {}

  // Dependents of this object (same module, UI thread). They hold no reference and must remove
  // themselves before they go.
  void addDependent(IDependent* dependent);
  void removeDependent(IDependent* dependent);
  // Calls update(this, message) on every dependent.
  virtual void changed(int32 message = kChanged);

  static const FUID iid;

 protected:
  std::atomic<int32> refCount{1};

 private:
  std::vector<IDependent*> dependents;
};

}  // namespace Steinberg
