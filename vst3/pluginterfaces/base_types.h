// Platform switches, basic types and result codes of the VST3 binary interface.
//
// Everything here is part of the ABI between a host and a plug-in: widths, signedness and the numeric
// values of the result codes must stay exactly as they are.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define SMTG_OS_WINDOWS 1
#define COM_COMPATIBLE 1
#define PLUGIN_API __stdcall
#define SMTG_EXPORT_SYMBOL __declspec(dllexport)
#else
#define SMTG_OS_WINDOWS 0
#define COM_COMPATIBLE 0
#define PLUGIN_API
#define SMTG_EXPORT_SYMBOL __attribute__((visibility("default")))
#endif

#if defined(__linux__)
#define SMTG_OS_LINUX 1
#else
#define SMTG_OS_LINUX 0
#endif

#if defined(__APPLE__)
#define SMTG_OS_MACOS 1
#else
#define SMTG_OS_MACOS 0
#endif

#define SMTG_OVERRIDE override
#define SMTG_CONSTEXPR constexpr

// The struct layouts of this layer are pinned for 64-bit targets only; 32-bit targets pack several
// structs differently.
static_assert(sizeof(void*) == 8, "the VST3 layer supports 64-bit targets only");

namespace Steinberg {

using int8 = char;
using uint8 = std::uint8_t;
using uchar = unsigned char;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TSize = int64;
using tresult = int32;
using TPtrInt = uint64;

// One byte, 0 = false; never C++ bool or int at the ABI.
using TBool = uint8;

using char8 = char;
using char16 = char16_t;
using tchar = char16;

using CStringA = const char8*;
using CStringW = const char16*;
using FIDString = const char8*;
using UCoord = int32;

// A 16-byte interface or class ID; as a parameter it decays to a pointer to the 16 bytes.
using TUID = char[16];

static_assert(sizeof(TBool) == 1 && sizeof(char16) == 2 && sizeof(TUID) == 16);

#if COM_COMPATIBLE
enum : int32 {
  kNoInterface = static_cast<int32>(0x80004002L),
  kResultOk = 0,
  kResultTrue = kResultOk,
  kResultFalse = 1,
  kInvalidArgument = static_cast<int32>(0x80070057L),
  kNotImplemented = static_cast<int32>(0x80004001L),
  kInternalError = static_cast<int32>(0x80004005L),
  kNotInitialized = static_cast<int32>(0x8000FFFFL),
  kOutOfMemory = static_cast<int32>(0x8007000EL),
};
#else
// "True" is 0: compare results against kResultOk / kResultTrue, never use them as booleans.
enum : int32 {
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = kResultOk,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};
#endif

#if SMTG_OS_WINDOWS
inline constexpr FIDString kPlatformString = "WIN";
#elif SMTG_OS_MACOS
inline constexpr FIDString kPlatformString = "MAC";
#else
inline constexpr FIDString kPlatformString = "Linux";
#endif

}  // namespace Steinberg
