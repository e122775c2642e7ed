// Fuzzes decodeWav: no read outside the input, and every decoded sample on the 16-bit grid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "banks/wav_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy of exactly `size` bytes, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  quarn::WavAudio audio;
  std::string message;
  if (!quarn::decodeWav(bytes, audio, message)) {
    if (message.empty() || message.find('\n') != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  // A frame takes at least two bytes, so a file never yields more frames than half its size.
  if (!(audio.sampleRate > 0) || audio.samples.empty() || audio.samples.size() > size / 2) {
    std::abort();
  }
  for (float sample : audio.samples) {
    const double level = static_cast<double>(sample) * 32768.0;
    if (!(level >= -32768.0 && level <= 32767.0) || level != std::floor(level)) {
      std::abort();
    }
  }
  return 0;
}
