// A host's state stream with knobs for the faults hosts show: it counts reads and writes, can fail a
// read, and can take fewer bytes per write or stop taking bytes at all.
#pragma once

#include <string>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/bstream.h"

namespace quarn::test {

class StateStream : public quarn::hosting::HostObject<Steinberg::IBStream> {
 public:
  explicit StateStream(std::string content = {}) : text(std::move(content)) {}

  Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                     Steinberg::int32* numBytesRead) override;
  Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                      Steinberg::int32* numBytesWritten) override;
  Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode,
                                     Steinberg::int64* result) override;
  Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

  // What was written, or what is left to read.
  std::string text;
  size_t cursor = 0;
  int reads = 0;
  int writes = 0;
  // The read with this number (from 1) answers kInternalError; 0: never.
  int failingRead = 0;
  // Most bytes one write takes; 0: all it is given.
  Steinberg::int32 writePiece = 0;
  // Most bytes the stream takes in all; further writes take 0 bytes and answer kResultOk.
  size_t writeCapacity = static_cast<size_t>(-1);
};

}  // namespace quarn::test
