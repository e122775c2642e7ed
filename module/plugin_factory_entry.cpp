// GetPluginFactory: the module's one factory, knowing the processor class and then the controller
// class. The factory and class records are built once; the factory clears gPluginFactory itself when
// its last reference goes, so a later call builds a fresh one.
#include <new>

#include "controller/quarn_controller.h"
#include "editor/web_view_plug_view.h"
#include "processor/quarn_ids.h"
#include "processor/quarn_processor.h"
#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/sdk/plugin_factory.h"

#if !defined(QUARN_VENDOR_URL) || !defined(QUARN_VENDOR_EMAIL)
#error "the vendor's addresses come with the tavisk_module target"
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

constexpr const char* kSdkVersionText = "VST 3.8.1";
constexpr const char* kControllerName = QUARN_PRODUCT_NAME " Controller";

const PFactoryInfo& factoryInfo() {
  static const PFactoryInfo info(kVendorName, QUARN_VENDOR_URL, QUARN_VENDOR_EMAIL, PFactoryInfo::kUnicode);
  return info;
}

const PClassInfo2& processorClassInfo() {
  static const PClassInfo2 info(kProcessorClassId, PClassInfo::kManyInstances, kVstAudioEffectClass,
                                kProductName, kDistributable, PlugType::kFx, "", kVersionText,
                                kSdkVersionText);
  return info;
}

const PClassInfo2& controllerClassInfo() {
  static const PClassInfo2 info(kControllerClassId, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                kControllerName, 0, "", "", kVersionText, kSdkVersionText);
  return info;
}

}  // namespace
}  // namespace quarn

// [main thread] The factory with one reference for the caller; null only when it cannot be built.
IPluginFactory* PLUGIN_API GetPluginFactory() {
  if (gPluginFactory != nullptr) {
    gPluginFactory->addRef();
    return gPluginFactory;
  }
  // The controllers this factory makes open their editor as the web view.
  quarn::setEditorViewFactory(&quarn::createWebViewEditor);
  CPluginFactory* factory = nullptr;
  try {
    factory = new CPluginFactory(quarn::factoryInfo());
    gPluginFactory = factory;
    factory->registerClass(&quarn::processorClassInfo(), quarn::QuarnProcessor::createInstance);
    factory->registerClass(&quarn::controllerClassInfo(), quarn::QuarnController::createInstance);
  } catch (const std::bad_alloc&) {
    if (factory != nullptr) {
      factory->release();
    }
    return nullptr;
  }
  return factory;
}
