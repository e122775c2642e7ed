// CPluginFactory: the module's IPluginFactory3. Classes are registered in order with a creation
// function; the host enumerates them and creates instances by class ID and interface ID.
//
// The module keeps its factory in gPluginFactory: GetPluginFactory creates it once (the construction
// reference is the host's) and adds a reference on later calls. When the last reference is released
// the factory clears gPluginFactory, so a later GetPluginFactory builds a fresh one.
#pragma once

#include <atomic>
#include <vector>

#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/plugin_base.h"

namespace Steinberg {

class CPluginFactory : public IPluginFactory3 {
 public:
  // Creates an object holding one reference, or null.
  using CreateFunction = FUnknown* (*)(void* context);

  explicit CPluginFactory(const PFactoryInfo& info);
  virtual ~CPluginFactory();
  CPluginFactory(const CPluginFactory&) = delete;
  CPluginFactory& operator=(const CPluginFactory&) = delete;

  // [main thread] False for a null record or function. A version-1 record is stored as a version-2
  // record with empty extra fields; version-2 records also get a UTF-16 copy; a UTF-16 record is
  // only available through getClassInfoUnicode.
  bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
  bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
  bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);
  bool isClassRegistered(const FUID& cid) const;
  void removeAllClasses();

  // The run loop of the host context given to setHostContext, or null.
  Linux::IRunLoop* getRunLoop() const { return runLoop; }

  tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  // [main thread] IPluginFactory
  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
  int32 PLUGIN_API countClasses() override;
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
  // Unknown class, failed creation or an interface the object does not answer: *obj = null and
  // kNoInterface. An exception from the creation function never reaches the host.
  tresult PLUGIN_API createInstance(FIDString cid, FIDString _iid, void** obj) override;
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
  tresult PLUGIN_API setHostContext(FUnknown* context) override;

 protected:
  struct ClassEntry {
    PClassInfo2 info8;
    PClassInfoW info16;
    CreateFunction createFunc = nullptr;
    void* context = nullptr;
    bool isUnicode = false;
  };

  std::atomic<int32> refCount{1};
  PFactoryInfo factoryInfo;
  std::vector<ClassEntry> classes;
  IPtr<Linux::IRunLoop> runLoop;
};

}  // namespace Steinberg

// The module's factory (null while none exists).
extern Steinberg::CPluginFactory* gPluginFactory;
