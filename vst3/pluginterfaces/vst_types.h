// The VST-level basic types, speaker arrangements, plug-in sub-category strings and version constants.
#pragma once

#include "vst3/pluginterfaces/funknown.h"

// The SDK version reported in class records ("VST " + major.minor.sub). A build may define its own.
#ifndef kVstVersionString
#define kVstVersionString "VST 3.8.1"
#endif
// These numbers are separate from the text in kVstVersionString, so a version change has to touch
// both.
#define kVstVersionMajor 3
#define kVstVersionMinor 8
#define kVstVersionSub 1
// Packs one byte each for minor and sub below the major number, so versions compare as plain
// integers: 3.8.1 gives 0x030801. Minor and sub must stay below 256, or they would spill into the
// next field.
#define VST_VERSION ((kVstVersionMajor << 16) | (kVstVersionMinor << 8) | kVstVersionSub)

// UTF-16 literal.
#define STR16(x) u##x

namespace Steinberg {
namespace Vst {

using TChar = char16;
using String128 = TChar[128];
using CString = const char8*;

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;

using ParamID = uint32;
using ParamValue = double;
using CtrlNumber = int16;
using TQuarterNotes = double;
using TSamples = int64;
using ColorSpec = uint32;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using KnobMode = int32;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// 128 units of 2 bytes, terminator included, leave room for 127 units of text. As a function
// parameter a String128 decays to a pointer, so sizeof there does not give 256.
static_assert(sizeof(String128) == 256);

// Plug-in parameter IDs are 0 .. 0x7FFFFFFF; the rest is reserved for hosts.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;
inline constexpr ParamID kMinParamId = 0;
// Both limits are usable IDs. The top bit is clear throughout this range, which keeps kNoParamId
// outside it.
inline constexpr ParamID kMaxParamId = 0x7FFFFFFF;

// Speakers (bits of a SpeakerArrangement).
inline constexpr Speaker kSpeakerL = 1 << 0;
// The shifts are done on a plain int before widening to 64 bits. That is enough for the bits used
// here, but a speaker at bit 31 or above needs a 64-bit one to shift.
inline constexpr Speaker kSpeakerR = 1 << 1;
inline constexpr Speaker kSpeakerC = 1 << 2;
inline constexpr Speaker kSpeakerLfe = 1 << 3;
inline constexpr Speaker kSpeakerLs = 1 << 4;
inline constexpr Speaker kSpeakerRs = 1 << 5;
inline constexpr Speaker kSpeakerLc = 1 << 6;
inline constexpr Speaker kSpeakerRc = 1 << 7;
inline constexpr Speaker kSpeakerS = 1 << 8;
// An alias for the same bit, so combining kSpeakerS and kSpeakerCs still counts as one channel.
inline constexpr Speaker kSpeakerCs = kSpeakerS;
inline constexpr Speaker kSpeakerSl = 1 << 9;
inline constexpr Speaker kSpeakerSr = 1 << 10;
// Mono has its own bit and is not the centre speaker: kSpeakerM and kSpeakerC both count as one
// channel but compare as different arrangements.
inline constexpr Speaker kSpeakerM = 1 << 19;  // mono

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// Number of channels = number of speakers set.
constexpr int32 getChannelCount(SpeakerArrangement arrangement) {
  int32 count = 0;
  // Each pass clears the lowest set bit, so the loop runs once per speaker. For kStereo, 3 & 2
  // leaves 2, then 2 & 1 leaves 0, and the count is 2. kEmpty skips the loop and returns 0, so the
  // subtraction is not reached with 0.
  for (; arrangement != 0; arrangement &= arrangement - 1) {
    ++count;
  }
  return count;
}
}  // namespace SpeakerArr

// Sub-category tokens of PClassInfo2::subCategories (joined with '|').
namespace PlugType {
// Each constant is a complete value, and the longer ones already include their leading token.
// Appending kFxDelay to kFx would repeat "Fx".
inline constexpr CString kFx = "Fx";
inline constexpr CString kFxAnalyzer = "Fx|Analyzer";
inline constexpr CString kFxBass = "Fx|Bass";
inline constexpr CString kFxChannelStrip = "Fx|Channel Strip";
inline constexpr CString kFxDelay = "Fx|Delay";
inline constexpr CString kFxDistortion = "Fx|Distortion";
inline constexpr CString kFxDrums = "Fx|Drums";
inline constexpr CString kFxDynamics = "Fx|Dynamics";
inline constexpr CString kFxEQ = "Fx|EQ";
inline constexpr CString kFxFilter = "Fx|Filter";
inline constexpr CString kFxGenerator = "Fx|Generator";
inline constexpr CString kFxGuitar = "Fx|Guitar";
inline constexpr CString kFxInstrument = "Fx|Instrument";
inline constexpr CString kFxInstrumentExternal = "Fx|Instrument|External";
inline constexpr CString kFxMastering = "Fx|Mastering";
inline constexpr CString kFxMicrophone = "Fx|Microphone";
inline constexpr CString kFxModulation = "Fx|Modulation";
inline constexpr CString kFxNetwork = "Fx|Network";
inline constexpr CString kFxPitchShift = "Fx|Pitch Shift";
inline constexpr CString kFxRestoration = "Fx|Restoration";
inline constexpr CString kFxReverb = "Fx|Reverb";
inline constexpr CString kFxSpatial = "Fx|Spatial";
inline constexpr CString kFxSurround = "Fx|Surround";
inline constexpr CString kFxTools = "Fx|Tools";
inline constexpr CString kFxVocals = "Fx|Vocals";
inline constexpr CString kInstrument = "Instrument";
inline constexpr CString kInstrumentDrum = "Instrument|Drum";
inline constexpr CString kInstrumentExternal = "Instrument|External";
inline constexpr CString kInstrumentPiano = "Instrument|Piano";
inline constexpr CString kInstrumentSampler = "Instrument|Sampler";
inline constexpr CString kInstrumentSynth = "Instrument|Synth";
// Three tokens in one string: code looking for a single one has to split at '|', as comparing the
// whole text with kInstrumentSynth fails here.
inline constexpr CString kInstrumentSynthSampler = "Instrument|Synth|Sampler";
inline constexpr CString kAmbisonics = "Ambisonics";
inline constexpr CString kAnalyzer = "Analyzer";
inline constexpr CString kNoOfflineProcess = "NoOfflineProcess";
inline constexpr CString kOnlyARA = "OnlyARA";
inline constexpr CString kOnlyOfflineProcess = "OnlyOfflineProcess";
// The text differs from the constant's name, and it is the text that ends up in the class record,
// so match on "OnlyRT".
inline constexpr CString kOnlyRealTime = "OnlyRT";
inline constexpr CString kSpatial = "Spatial";
inline constexpr CString kSpatialFx = "Spatial|Fx";
inline constexpr CString kUpDownMix = "Up-Downmix";
// kMono and kStereo also exist in SpeakerArr, where they are 64-bit speaker masks; here they are
// strings. Keep the namespace qualifier, since importing both namespaces makes the bare names
// ambiguous.
inline constexpr CString kMono = "Mono";
inline constexpr CString kStereo = "Stereo";
inline constexpr CString kSurround = "Surround";
}  // namespace PlugType

}  // namespace Vst
}  // namespace Steinberg
