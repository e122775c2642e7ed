// Module: loads a VST3 bundle on Linux the way hosts do and reads its factory and class records.
//
// Loading: dlopen of <Name>.vst3/Contents/<machine>-linux/<Name>.so, the three entry points looked up
// (all mandatory), ModuleEntry(handle), GetPluginFactory, then the factory queried for
// IPluginFactory (2 and 3 when answered). Unloading releases the factory, calls ModuleExit and
// dlcloses: every object created from the module must be released before.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vst3/pluginterfaces/plugin_base.h"

namespace quarn::hosting {

struct FactoryInfo {
  std::string vendor;
  std::string url;
  std::string email;
  Steinberg::int32 flags = 0;
};

// One class record, read through the newest factory interface that answers it.
struct ClassInfo {
  Steinberg::FUID cid;
  Steinberg::int32 cardinality = 0;
  std::string category;
  std::string name;
  std::string vendor;  // the factory's vendor when the class names none
  std::string version;
  std::string sdkVersion;
  std::string subCategoriesText;           // as recorded, tokens separated by '|'
  std::vector<std::string> subCategories;  // the tokens
  Steinberg::uint32 classFlags = 0;
  int recordVersion = 0;  // 3 Unicode, 2 PClassInfo2, 1 PClassInfo
};

// The library path inside a bundle folder: <bundle>/Contents/<machine>-linux/<stem>.so, with the
// machine name as `uname -m` prints it. Empty when the path does not end in ".vst3".
std::string bundleLibraryPath(const std::string& bundlePath);

class Module {
 public:
  // `path` is a bundle folder or the library itself. Null and a one-line reason in `error` on failure.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& libraryPath() const { return library; }
  Steinberg::IPluginFactory* factory() const { return factory1; }
  Steinberg::IPluginFactory2* factory2() const { return factoryV2; }
  Steinberg::IPluginFactory3* factory3() const { return factoryV3; }

  const FactoryInfo& factoryInfo() const { return info; }
  const std::vector<ClassInfo>& classes() const { return classList; }
  // The first class of that category ("Audio Module Class", ...), or null.
  const ClassInfo* findClass(const std::string& category) const;

  // An exported symbol of the library, or null.
  void* symbol(const char* name) const;

  // factory()->createInstance for interface I; null when it fails.
  template <class I>
  Steinberg::IPtr<I> createInstance(const Steinberg::FUID& cid) const {
    void* obj = nullptr;
    if (factory1 == nullptr ||
        factory1->createInstance(cid.toTUID(), I::iid.toTUID(), &obj) != Steinberg::kResultOk ||
        obj == nullptr) {
      return {};
    }
    return Steinberg::owned(static_cast<I*>(obj));
  }

 private:
  Module() = default;
  void readClasses();

  std::string library;
  void* handle = nullptr;
  bool (*exitFunction)() = nullptr;
  Steinberg::IPluginFactory* factory1 = nullptr;
  Steinberg::IPluginFactory2* factoryV2 = nullptr;
  Steinberg::IPluginFactory3* factoryV3 = nullptr;
  FactoryInfo info;
  std::vector<ClassInfo> classList;
};

}  // namespace quarn::hosting
