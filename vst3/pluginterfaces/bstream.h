// IBStream, the host's byte stream for component and controller state, and ISizeableStream.
#pragma once

#include "vst3/pluginterfaces/funknown.h"

namespace Steinberg {

// A byte stream with one shared read/write position.
class IBStream : public FUnknown {
 public:
  enum IStreamSeekMode {
    kIBSeekSet = 0,
    kIBSeekCur = 1,
    kIBSeekEnd = 2,
  };

  // Reads up to numBytes; the count read goes to *numBytesRead when that is not null.
  virtual tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) = 0;
  // `buffer` is non-const in the binary interface.
  virtual tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) = 0;
  // `mode` is an IStreamSeekMode; the new position goes to *result when that is not null.
  virtual tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result = nullptr) = 0;
  virtual tresult PLUGIN_API tell(int64* pos) = 0;

  static const FUID iid;

 protected:
  ~IBStream() = default;
};
DECLARE_CLASS_IID(IBStream, 0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B)

// Optional extension of a stream; not every host stream answers it.
class ISizeableStream : public FUnknown {
 public:
  virtual tresult PLUGIN_API getStreamSize(int64& size) = 0;
  virtual tresult PLUGIN_API setStreamSize(int64 size) = 0;

  static const FUID iid;

 protected:
  ~ISizeableStream() = default;
};
DECLARE_CLASS_IID(ISizeableStream, 0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F)

}  // namespace Steinberg
