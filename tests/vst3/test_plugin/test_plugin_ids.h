// IDs and names shared by the layer's test plug-in and the tests that load it.
#pragma once

#include "vst3/pluginterfaces/funknown.h"
#include "vst3/pluginterfaces/vst_types.h"

namespace quarn::testplugin {

inline constexpr Steinberg::uint32 kProcessorWords[4] = {0x1A2B3C4D, 0x5E6F7081, 0x92A3B4C5, 0xD6E7F809};
inline constexpr Steinberg::uint32 kControllerWords[4] = {0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0};

inline const Steinberg::FUID kProcessorClass(kProcessorWords[0], kProcessorWords[1], kProcessorWords[2],
                                             kProcessorWords[3]);
inline const Steinberg::FUID kControllerClass(kControllerWords[0], kControllerWords[1], kControllerWords[2],
                                              kControllerWords[3]);

inline constexpr const char* kVendor = "Quarn Music";
inline constexpr const char* kProcessorName = "Layer Echo";
inline constexpr const char* kControllerName = "Layer Echo Controller";
inline constexpr const char* kVersion = "0.1.0";

// The one parameter: transpose, -12 .. +12 semitones in 24 steps (normalized 0.5 = no shift).
inline constexpr Steinberg::Vst::ParamID kTransposeId = 0;
inline constexpr int kTransposeSteps = 24;
inline constexpr int kTransposeMin = -12;

// The processor sends "active <sample rate>" on activation and "inactive" on deactivation as a
// "TextMessage"; the controller's state is the last text it received.
inline constexpr const char* kActiveTextPrefix = "active ";
inline constexpr const char* kInactiveText = "inactive";

// MIDI CC 1 on event bus 0 (any channel) drives the transpose parameter.
inline constexpr Steinberg::int16 kMappedController = 1;

// The editor's fixed size and the resize it requests when attached.
inline constexpr Steinberg::int32 kViewWidth = 320;
inline constexpr Steinberg::int32 kViewHeight = 200;
inline constexpr Steinberg::int32 kAttachedWidth = 400;
inline constexpr Steinberg::int32 kAttachedHeight = 300;

// Exported probes: live FObjects of the module, whether its factory exists, and the entry count.
inline constexpr const char* kLiveObjectsSymbol = "vst3TestPluginLiveObjects";
inline constexpr const char* kFactoryAliveSymbol = "vst3TestPluginFactoryAlive";
inline constexpr const char* kEntryCountSymbol = "vst3TestPluginEntryCount";
using CountProbe = int (*)();

}  // namespace quarn::testplugin
