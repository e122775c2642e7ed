// A module that exports GetPluginFactory and ModuleEntry but no ModuleExit: hosts must refuse it.

#include "vst3/pluginterfaces/plugin_base.h"

extern "C" {
SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
  return sharedLibraryHandle != nullptr;
}
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  return nullptr;
}
}
