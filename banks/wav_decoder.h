// WAV decoding for sound-pack assets: RIFF/WAVE with one or two channels of
// 16-bit or 24-bit PCM or 32-bit float (the extensible header included),
// reduced to one channel at 16-bit resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

struct WavAudio {
  std::vector<float> samples;  // one value a frame, k / 32768 for an integer k in -32768..32767
  double sampleRate = 0;       // Hz
};

// Decodes `bytes`. True with `out` filled; false with a one-line message:
// "not a RIFF/WAVE file", "no data chunk", "unsupported channel count N",
// "empty or unreadable data chunk" or "unsupported WAV format tag T / B-bit".
// On failure `out` may be partly written. Never reads outside `bytes`: a chunk
// that does not fit ends the walk, and a data chunk cut short by the end of
// the file is decoded as far as whole frames go.
bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& message);

}  // namespace quarn
