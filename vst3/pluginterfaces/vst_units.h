// Units and program lists: IUnitInfo (plug-in) and IUnitHandler / IUnitHandler2 (host).
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/bstream.h"
#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

// Declares the binary contract through which a host reads a plug-in's unit tree and program lists,
// and a plug-in reports changes back. The host asks IUnitInfo for a count and fetches UnitInfo or
// ProgramListInfo records by index; the program calls then take the list ID found in those
// records, not the index. In the other direction the plug-in calls IUnitHandler or IUnitHandler2
// on the host. Both sides share the structs as raw memory, so the asserts pin their size and field
// order.
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
// EditControllerEx1::update passes this as programIndex to mark the whole list as changed rather
// than one program.
inline constexpr int32 kAllProgramInvalid = -1;

struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;  // kNoParentUnitId for the root
  String128 name;
  ProgramListID programListId;  // kNoProgramListId when none
};
// Two 4-byte IDs, 256 bytes of name (128 UTF-16 units) and the 4-byte list ID give 4 + 4 + 256 + 4
// = 268 with no padding, which puts programListId at 264.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
static_assert(offsetof(UnitInfo, id) == 0 && offsetof(UnitInfo, parentUnitId) == 4 &&
              offsetof(UnitInfo, name) == 8 && offsetof(UnitInfo, programListId) == 264);

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};
// The 4-byte ID puts the name at offset 4 and the count at 4 + 256 = 260.
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
static_assert(offsetof(ProgramListInfo, id) == 0 && offsetof(ProgramListInfo, name) == 4 &&
              offsetof(ProgramListInfo, programCount) == 260);

// Host side: the plug-in reports unit selection and program list changes.
class IUnitHandler : public FUnknown {
 public:
  virtual tresult PLUGIN_API notifyUnitSelection(UnitID unitId) = 0;
  virtual tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

  static const FUID iid;

 protected:
  // Protected, so code that holds an IUnitHandler pointer can't delete it and has to give up its
  // reference with release().
  ~IUnitHandler() = default;
};
DECLARE_CLASS_IID(IUnitHandler, 0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56)

class IUnitHandler2 : public FUnknown {
 public:
  virtual tresult PLUGIN_API notifyUnitByBusChange() = 0;

  static const FUID iid;

 protected:
  ~IUnitHandler2() = default;
};
DECLARE_CLASS_IID(IUnitHandler2, 0xF89F8CDF, 0x699E4BA5, 0x96AAC9A4, 0x81452B01)

// Plug-in side: the unit tree (at least the root unit) and program lists. UI thread.
class IUnitInfo : public FUnknown {
 public:
  virtual int32 PLUGIN_API getUnitCount() = 0;
  virtual tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 PLUGIN_API getProgramListCount() = 0;
  virtual tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                            String128 attributeValue) = 0;
  virtual tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                 String128 name) = 0;
  virtual UnitID PLUGIN_API getSelectedUnit() = 0;
  virtual tresult PLUGIN_API selectUnit(UnitID unitId) = 0;
  virtual tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                          UnitID& unitId) = 0;
  virtual tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

  static const FUID iid;

 protected:
  ~IUnitInfo() = default;
};
DECLARE_CLASS_IID(IUnitInfo, 0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1)

}  // namespace Vst
}  // namespace Steinberg
