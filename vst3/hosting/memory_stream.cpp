/*
 * Implements a byte stream over one contiguous block, either allocated here or lent by the caller.
 * Reads and writes share a single cursor; size marks the end of the content and capacity the end
 * of the block. Growth goes through setSize, which write calls when its end passes the content.
 */
#include "vst3/hosting/memory_stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Steinberg {
namespace {

constexpr TSize kGrowthStep = 4096;
// Larger streams are refused rather than attempted.
constexpr TSize kMaxSize = TSize{1} << 31;

}  // namespace

MemoryStream::MemoryStream() = default;

// The whole block counts as content from the start, so it can be read at once. Null memory or a
// size of zero or less gives an empty stream that cannot grow.
MemoryStream::MemoryStream(void* callerMemory, TSize memorySize)
    : memory(static_cast<char*>(callerMemory)),
      capacity(callerMemory != nullptr && memorySize > 0 ? memorySize : 0),
      size(capacity),
      ownsMemory(false) {}

MemoryStream::~MemoryStream() {
  if (ownsMemory) {
    std::free(memory);
  }
}

bool MemoryStream::setSize(TSize newSize) {
  if (newSize < 0) {
    return false;
  }
  if (newSize > capacity) {
    if (!ownsMemory) {
      // Sticky: from here on write refuses any non-empty request, even one that would fit.
      allocationError = true;
      return false;
    }
    if (newSize > kMaxSize) {
      return false;
    }
    // Rounds up to whole steps so small writes seldom reallocate: 5000 bytes give (5000 + 4095) /
    // 4096 = 2 steps, 8192 bytes.
    const TSize newCapacity = (newSize + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    char* grown = static_cast<char*>(std::realloc(memory, static_cast<std::size_t>(newCapacity)));
    // A failed realloc leaves the old block valid, so memory is replaced after this check and the
    // content survives.
    if (grown == nullptr) {
      return false;
    }
    memory = grown;
    capacity = newCapacity;
  }
  if (newSize > size) {
    // Needed even without a reallocation, since the spare room may hold bytes from before a
    // shrink.
    std::memset(memory + size, 0, static_cast<std::size_t>(newSize - size));
  }
  size = newSize;
  return true;
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  if (numBytesRead != nullptr) {
    *numBytesRead = 0;
  }
  if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
    return kInvalidArgument;
  }
  // The cursor may lie past the end after a seek or a shrink; that reads as 0 bytes, not a
  // negative count.
  const TSize available = cursor < size ? size - cursor : 0;
  const TSize count = numBytes < available ? numBytes : available;
  if (count > 0) {
    std::memcpy(buffer, memory + cursor, static_cast<std::size_t>(count));
    cursor += count;
  }
  if (numBytesRead != nullptr) {
    *numBytesRead = static_cast<int32>(count);
  }
  return kResultTrue;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (numBytesWritten != nullptr) {
    *numBytesWritten = 0;
  }
  if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
    return kInvalidArgument;
  }
  if (allocationError) {
    return kOutOfMemory;
  }
  if (numBytes == 0) {
    return kResultTrue;
  }
  // Bounds the cursor before the addition below, so end cannot overflow after a far seek.
  if (cursor > kMaxSize) {
    return kOutOfMemory;
  }
  const TSize end = cursor + numBytes;
  // Overwriting inside the content leaves the size alone.
  if (end > size && !setSize(end)) {
    return kOutOfMemory;
  }
  std::memcpy(memory + cursor, buffer, static_cast<std::size_t>(numBytes));
  cursor = end;
  if (numBytesWritten != nullptr) {
    *numBytesWritten = numBytes;
  }
  return kResultTrue;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  TSize base = 0;
  switch (mode) {
    case kIBSeekSet:
      base = 0;
      break;
    case kIBSeekCur:
      base = cursor;
      break;
    case kIBSeekEnd:
      base = size;
      break;
    default:
      return kInvalidArgument;
  }
  // base is not negative, so just a positive pos can overflow; the first test catches that before
  // the sum is formed.
  if ((pos > 0 && base > std::numeric_limits<TSize>::max() - pos) || base + pos < 0) {
    return kInvalidArgument;
  }
  TSize target = base + pos;
  // Caller memory cannot grow, so the position stops at its end: seeking to 200 in 100 bytes lands
  // on 100, and result reports 100.
  if (!ownsMemory && target > capacity) {
    target = capacity;
  }
  cursor = target;
  if (result != nullptr) {
    *result = cursor;
  }
  return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (pos == nullptr) {
    return kInvalidArgument;
  }
  *pos = cursor;
  return kResultTrue;
}

char* MemoryStream::detachData() {
  if (!ownsMemory) {
    return nullptr;
  }
  char* data = memory;
  memory = nullptr;
  // With everything at zero the stream stays usable; the next write allocates a new block.
  capacity = size = cursor = 0;
  return data;
}

bool MemoryStream::truncate() {
  // Caller memory is kept along with its capacity, so it can be filled again from the start.
  if (ownsMemory) {
    std::free(memory);
    memory = nullptr;
    capacity = 0;
  }
  size = cursor = 0;
  return true;
}

bool MemoryStream::truncateToCursor() {
  if (cursor < size) {
    size = cursor;
  }
  return true;
}

}  // namespace Steinberg
