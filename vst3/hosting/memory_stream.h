// MemoryStream: an IBStream on a growable heap buffer or on caller memory.
#pragma once

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/bstream.h"

namespace Steinberg {

// Reads stop at the end (0 bytes there, still kResultTrue); writes grow the buffer, filling any gap
// left by a seek past the end with zeros. Positions below 0 are refused. Caller memory is never grown:
// writing past it fails with kOutOfMemory from then on.
class MemoryStream : public quarn::hosting::HostObject<IBStream> {
 public:
  MemoryStream();
  // Wraps `memory` (not owned); its content is the stream's content.
  MemoryStream(void* memory, TSize memorySize);
  ~MemoryStream() override;

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;

  TSize getSize() const { return size; }
  // Grows or shrinks the content (new bytes are zero); false when caller memory would have to grow.
  bool setSize(TSize newSize);
  char* getData() const { return memory; }
  // Hands the owned buffer to the caller (free it with std::free) and empties the stream; null for
  // caller memory.
  char* detachData();
  // Empties the stream.
  bool truncate();
  // Cuts the content at the current position.
  bool truncateToCursor();

 private:
  char* memory = nullptr;
  TSize capacity = 0;
  TSize size = 0;
  TSize cursor = 0;
  bool ownsMemory = true;
  bool allocationError = false;
};

}  // namespace Steinberg
