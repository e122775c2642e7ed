/*
 * Implements class registration, enumeration and object creation for a plug-in module. The
 * registerClass overloads turn each accepted record into a ClassEntry at the end of one vector,
 * and the enumeration calls read that vector by position, so a host's index is the registration
 * order. createInstance finds an entry by class ID, runs its stored function and hands over the
 * requested interface. The factory itself lives by its reference count, and its destructor
 * withdraws it from gPluginFactory.
 */
#include "vst3/sdk/plugin_factory.h"

#include <new>

#include "vst3/sdk/fobject.h"

Steinberg::CPluginFactory* gPluginFactory = nullptr;

namespace Steinberg {
namespace {

constexpr std::size_t kGrowthStep = 10;

// The fields both record versions share (the first 116 bytes of either).
template <class To, class From>
void copyVersion1Fields(To& to, const From& from) {
  std::memcpy(to.cid, from.cid, sizeof(TUID));
  to.cardinality = from.cardinality;
  // The memcpy calls below take their length from the destination, so the source fields must be
  // the same size or the copy would read past them. A mismatch stops the build.
  static_assert(sizeof(to.category) == sizeof(from.category) && sizeof(to.name) == sizeof(from.name));
  std::memcpy(to.category, from.category, sizeof(to.category));
  std::memcpy(to.name, from.name, sizeof(to.name));
}

}  // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

CPluginFactory::~CPluginFactory() {
  // Only the published factory clears the pointer; destroying another instance leaves the current
  // one reachable.
  if (gPluginFactory == this) {
    gPluginFactory = nullptr;
  }
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context) {
  if (info == nullptr || createFunc == nullptr) {
    return false;
  }
  // Goes through the version-2 overload, so this entry also gets the UTF-16 record that the class
  // ID lookups compare against.
  PClassInfo2 info2;
  copyVersion1Fields(info2, *info);
  return registerClass(&info2, createFunc, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context) {
  if (info == nullptr || createFunc == nullptr) {
    return false;
  }
  // Grows in steps of at least kGrowthStep: when 10 entries fill a capacity of 10, the next
  // registration reserves 20 before it appends.
  if (classes.size() == classes.capacity()) {
    classes.reserve(classes.size() + kGrowthStep);
  }
  ClassEntry entry;
  entry.info8 = *info;
  // isClassRegistered and createInstance compare info16.cid for every entry, so the UTF-16 record
  // has to be filled for an 8-bit registration too.
  entry.info16.fromAscii(*info);
  entry.createFunc = createFunc;
  entry.context = context;
  entry.isUnicode = false;
  classes.push_back(entry);
  return true;
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context) {
  if (info == nullptr || createFunc == nullptr) {
    return false;
  }
  if (classes.size() == classes.capacity()) {
    classes.reserve(classes.size() + kGrowthStep);
  }
  ClassEntry entry;
  entry.info16 = *info;
  entry.createFunc = createFunc;
  entry.context = context;
  // Tells getClassInfo and getClassInfo2 that info8 was left at its defaults, so they answer
  // kResultFalse instead of passing that blank record off as a class.
  entry.isUnicode = true;
  classes.push_back(entry);
  return true;
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const {
  for (const ClassEntry& entry : classes) {
    if (FUnknownPrivate::iidEqual(entry.info16.cid, cid.toTUID())) {
      return true;
    }
  }
  return false;
}

void CPluginFactory::removeAllClasses() {
  classes.clear();
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID _iid, void** obj) {
  if (!quarn::queryArgumentsValid(_iid, obj)) {
    return kInvalidArgument;
  }
  QUERY_INTERFACE(_iid, obj, IPluginFactory::iid, IPluginFactory)
  QUERY_INTERFACE(_iid, obj, IPluginFactory2::iid, IPluginFactory2)
  QUERY_INTERFACE(_iid, obj, IPluginFactory3::iid, IPluginFactory3)
  QUERY_INTERFACE(_iid, obj, FUnknown::iid, FUnknown)
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() {
  return static_cast<uint32>(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32 PLUGIN_API CPluginFactory::release() {
  // fetch_sub returns the value before the decrement, hence the extra - 1: the last release reads
  // 1 and gets 0. The acq_rel order makes writes other threads did before their own release
  // visible before the object is deleted.
  const int32 count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(count);
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (info != nullptr) {
    *info = factoryInfo;
  }
  return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() {
  return static_cast<int32>(classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (info == nullptr || index < 0 || index >= countClasses()) {
    return kInvalidArgument;
  }
  const ClassEntry& entry = classes[static_cast<std::size_t>(index)];
  // The index is valid but the entry has no 8-bit record. The caller gets a cleared structure, and
  // the entry keeps its place in the count, so later indices do not shift.
  if (entry.isUnicode) {
    *info = PClassInfo();
    return kResultFalse;
  }
  copyVersion1Fields(*info, entry.info8);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString _iid, void** obj) {
  if (obj == nullptr) {
    return kInvalidArgument;
  }
  *obj = nullptr;
  if (cid == nullptr || _iid == nullptr) {
    return kInvalidArgument;
  }
  // The first entry with a matching ID decides the result, because each path after the match
  // returns. A second class registered under the same ID is therefore not reached.
  for (const ClassEntry& entry : classes) {
    if (!FUnknownPrivate::iidEqual(entry.info16.cid, cid)) {
      continue;
    }
    FUnknown* instance = nullptr;
    try {
      instance = entry.createFunc(entry.context);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (...) {
      return kInternalError;
    }
    if (instance == nullptr) {
      return kNoInterface;
    }
    // The new object arrives with one reference, and a successful queryInterface adds the host's.
    // Releasing the creation reference on both paths gives 1, 2, 1 on success, which leaves the
    // host as owner, and 1, 0 on failure, which frees the object.
    if (instance->queryInterface(_iid, obj) != kResultOk) {
      *obj = nullptr;
      instance->release();
      return kNoInterface;
    }
    instance->release();
    return kResultOk;
  }
  return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (info == nullptr || index < 0 || index >= countClasses()) {
    return kInvalidArgument;
  }
  const ClassEntry& entry = classes[static_cast<std::size_t>(index)];
  if (entry.isUnicode) {
    *info = PClassInfo2();
    return kResultFalse;
  }
  *info = entry.info8;
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (info == nullptr || index < 0 || index >= countClasses()) {
    return kInvalidArgument;
  }
  *info = classes[static_cast<std::size_t>(index)].info16;
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context) {
#if SMTG_OS_LINUX
  // The member keeps the run loop found here for getRunLoop, and a later call replaces it. The
  // result is kResultTrue whether or not the context offers one.
  FUnknownPtr<Linux::IRunLoop> loop(context);
  runLoop = loop.get();
  return kResultTrue;
#else
  (void)context;
  return kNotImplemented;
#endif
}

}  // namespace Steinberg
