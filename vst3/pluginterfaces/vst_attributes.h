// IAttributeList, the typed key/value list of messages and streams, and IStreamAttributes.
#pragma once

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

// Host-implemented. Keys are NUL-terminated ASCII.
class IAttributeList : public FUnknown {
 public:
  using AttrID = const char*;

  virtual tresult PLUGIN_API setInt(AttrID id, int64 value) = 0;
  virtual tresult PLUGIN_API getInt(AttrID id, int64& value) = 0;
  virtual tresult PLUGIN_API setFloat(AttrID id, double value) = 0;
  virtual tresult PLUGIN_API getFloat(AttrID id, double& value) = 0;
  // A NUL-terminated UTF-16 string.
  virtual tresult PLUGIN_API setString(AttrID id, const TChar* string) = 0;
  // `sizeInBytes` is the buffer size in bytes (units x 2).
  virtual tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
  // The data is copied.
  virtual tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
  // A pointer to the list's own copy, valid until the value is replaced or the list goes.
  virtual tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

  static const FUID iid;

 protected:
  ~IAttributeList() = default;
};
DECLARE_CLASS_IID(IAttributeList, 0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4)

// Optional on a host's state stream: its file name and attributes ("StateType" and others).
class IStreamAttributes : public FUnknown {
 public:
  virtual tresult PLUGIN_API getFileName(String128 name) = 0;
  virtual IAttributeList* PLUGIN_API getAttributes() = 0;

  static const FUID iid;

 protected:
  ~IStreamAttributes() = default;
};
DECLARE_CLASS_IID(IStreamAttributes, 0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4)

}  // namespace Vst
}  // namespace Steinberg
