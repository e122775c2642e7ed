// The exported entry points of a VST3 module and the host's function types for them.
//
// A Linux host dlopens Contents/<machine>-linux/<Name>.so, looks up all three symbols (a module
// without any of them is rejected), calls ModuleEntry with the dlopen handle, then GetPluginFactory;
// after releasing the factory it calls ModuleExit and dlcloses. GetPluginFactory returns the factory
// with one reference for the caller.
#pragma once

#include "vst3/pluginterfaces/plugin_base.h"

extern "C" {
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
#if SMTG_OS_LINUX
SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle);
SMTG_EXPORT_SYMBOL bool ModuleExit(void);
#endif
}

namespace Steinberg {
using GetFactoryProc = IPluginFactory*(PLUGIN_API*)();
using ModuleEntryFunc = bool(PLUGIN_API*)(void*);
using ModuleExitFunc = bool(PLUGIN_API*)();
}  // namespace Steinberg
