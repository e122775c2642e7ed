// IPluginBase (initialize / terminate) and the plug-in factory: its interfaces and the factory and
// class information records it hands to hosts.
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/funknown.h"

namespace Steinberg {

// Base of the processor component and the edit controller.
class IPluginBase : public FUnknown {
 public:
  // The host hands over its context (answers IHostApplication). On failure the host releases the
  // object without calling terminate.
  virtual tresult PLUGIN_API initialize(FUnknown* context) = 0;
  // Called before the final release; every reference to host objects must be dropped here.
  virtual tresult PLUGIN_API terminate() = 0;

  static const FUID iid;

 protected:
  ~IPluginBase() = default;
};
DECLARE_CLASS_IID(IPluginBase, 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625)

// Factory information. Text fields are cut to their size - 1 and always NUL-terminated.
struct PFactoryInfo {
  enum FactoryFlags {
    kNoFlags = 0,
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
  };
  enum { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

  char8 vendor[kNameSize]{};
  char8 url[kURLSize]{};
  char8 email[kEmailSize]{};
  int32 flags = 0;

  PFactoryInfo() = default;
  // kUnicode is always added to `flags`.
  PFactoryInfo(const char8* vendorText, const char8* urlText, const char8* emailText, int32 factoryFlags);
};

// Version-1 class information.
struct PClassInfo {
  enum ClassCardinality { kManyInstances = 0x7FFFFFFF };
  enum { kCategorySize = 32, kNameSize = 64 };

  TUID cid{};
  int32 cardinality = 0;
  char8 category[kCategorySize]{};
  char8 name[kNameSize]{};

  PClassInfo() = default;
  PClassInfo(const TUID classId, int32 classCardinality, const char8* categoryText, const char8* nameText);
};

// Version-2 class information: the version-1 fields, then flags, sub-categories, vendor and versions.
struct PClassInfo2 {
  enum { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

  TUID cid{};
  int32 cardinality = 0;
  char8 category[kCategorySize]{};
  char8 name[kNameSize]{};
  uint32 classFlags = 0;
  char8 subCategories[kSubCategoriesSize]{};  // tokens separated by '|'
  char8 vendor[kVendorSize]{};                // empty: the factory's vendor
  char8 version[kVersionSize]{};
  char8 sdkVersion[kVersionSize]{};

  PClassInfo2() = default;
  PClassInfo2(const TUID classId, int32 classCardinality, const char8* categoryText, const char8* nameText,
              int32 flags, const char8* subCategoriesText, const char8* vendorText, const char8* versionText,
              const char8* sdkVersionText);
};

// Class information with UTF-16 name, vendor and versions (category and sub-categories stay 8-bit).
struct PClassInfoW {
  enum { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

  TUID cid{};
  int32 cardinality = 0;
  char8 category[kCategorySize]{};
  char16 name[kNameSize]{};
  uint32 classFlags = 0;
  char8 subCategories[kSubCategoriesSize]{};
  char16 vendor[kVendorSize]{};
  char16 version[kVersionSize]{};
  char16 sdkVersion[kVersionSize]{};

  PClassInfoW() = default;
  PClassInfoW(const TUID classId, int32 classCardinality, const char8* categoryText, const char16* nameText,
              int32 flags, const char8* subCategoriesText, const char16* vendorText,
              const char16* versionText, const char16* sdkVersionText);
  // Copies a version-2 record, widening each 8-bit character to one UTF-16 unit.
  void fromAscii(const PClassInfo2& ci2);
};

// The factory a module hands out through GetPluginFactory.
class IPluginFactory : public FUnknown {
 public:
  virtual tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 PLUGIN_API countClasses() = 0;
  virtual tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) = 0;
  // `cid` and `_iid` point at 16 raw ID bytes (not NUL-terminated text).
  virtual tresult PLUGIN_API createInstance(FIDString cid, FIDString _iid, void** obj) = 0;

  static const FUID iid;

 protected:
  ~IPluginFactory() = default;
};
DECLARE_CLASS_IID(IPluginFactory, 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F)

class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) = 0;

  static const FUID iid;

 protected:
  ~IPluginFactory2() = default;
};
DECLARE_CLASS_IID(IPluginFactory2, 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB)

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  // On Linux the context should answer Linux::IRunLoop.
  virtual tresult PLUGIN_API setHostContext(FUnknown* context) = 0;

  static const FUID iid;

 protected:
  ~IPluginFactory3() = default;
};
DECLARE_CLASS_IID(IPluginFactory3, 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931)

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cid) == 0 && offsetof(PClassInfo2, cardinality) == 16 &&
              offsetof(PClassInfo2, category) == 20 && offsetof(PClassInfo2, name) == 52 &&
              offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120 &&
              offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
              offsetof(PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cid) == 0 && offsetof(PClassInfoW, cardinality) == 16 &&
              offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);

}  // namespace Steinberg
