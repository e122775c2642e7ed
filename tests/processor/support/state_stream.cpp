/*
 * Keeps a state document in memory: reads move a cursor through the text, while writes append at
 * its end. Both can be made to fall short through the fields.
 */
#include "tests/processor/support/state_stream.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace quarn::test {

tresult PLUGIN_API StateStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  ++reads;
  if (numBytesRead != nullptr) {
    *numBytesRead = 0;
  }
  // The count went up before this check, so reads are numbered from 1 and a setting of 0 matches
  // none.
  if (reads == failingRead) {
    return kInternalError;
  }
  const size_t count = std::min(static_cast<size_t>(std::max(numBytes, 0)), text.size() - cursor);
  std::memcpy(buffer, text.data() + cursor, count);
  cursor += count;
  if (numBytesRead != nullptr) {
    *numBytesRead = static_cast<int32>(count);
  }
  return kResultOk;
}

tresult PLUGIN_API StateStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  ++writes;
  size_t count = static_cast<size_t>(std::max(numBytes, 0));
  if (writePiece > 0) {
    count = std::min(count, static_cast<size_t>(writePiece));
  }
  // The inner min keeps the unsigned subtraction from wrapping when the text is already longer
  // than the capacity. With a capacity of 10 and 8 bytes held, a write of 5 takes 2.
  count = std::min(count, writeCapacity - std::min(writeCapacity, text.size()));
  text.append(static_cast<const char*>(buffer), count);
  if (numBytesWritten != nullptr) {
    *numBytesWritten = static_cast<int32>(count);
  }
  return kResultOk;
}

tresult PLUGIN_API StateStream::seek(int64 /*pos*/, int32 /*mode*/, int64* /*result*/) {
  return kNotImplemented;
}

tresult PLUGIN_API StateStream::tell(int64* pos) {
  if (pos != nullptr) {
    *pos = static_cast<int64>(cursor);
  }
  return kResultOk;
}

}  // namespace quarn::test
