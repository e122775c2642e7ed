/*
 * Decoding runs in two passes. The first walks the chunk list and records only where the samples
 * lie and how they are stored; the second turns whole frames into floats. Format checks sit
 * between the two, so the converters do no checking and rely on the caller for valid sizes.
 * Everything passes through arguments and return values, with no shared state.
 */
#include "banks/wav_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn {

namespace {

// 12 bytes of RIFF header, 8 + 16 for the smallest "fmt " chunk and 8 for a data header make 44.
constexpr size_t kMinimumFileSize = 44;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kRiffHeaderSize = 12;
constexpr uint32_t kFmtMinimumSize = 16;
constexpr uint32_t kFmtExtensibleSize = 40;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr double kDefaultSampleRate = 48000;

// Built byte by byte, so it works at odd addresses and on hosts of either byte order.
uint16_t readU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool isId(const uint8_t* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

struct WavLayout {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  bool hasData = false;
  size_t dataStart = 0;
  size_t dataSize = 0;
};

// Needs at least kRiffHeaderSize bytes. Chunks may come in either order, and a later "fmt " or
// data chunk replaces an earlier one. Without a usable "fmt " the fields stay 0, which decodeWav
// reports as channel count 0.
WavLayout walkChunks(const std::vector<uint8_t>& bytes) {
  WavLayout layout;
  const uint8_t* base = bytes.data();
  const size_t fileSize = bytes.size();
  size_t pos = kRiffHeaderSize;
  // pos never passes fileSize, so the unsigned subtraction cannot wrap.
  while (fileSize - pos >= kChunkHeaderSize) {
    const uint8_t* header = base + pos;
    const uint32_t size = readU32(header + 4);
    const size_t dataStart = pos + kChunkHeaderSize;
    if (size > fileSize - dataStart) {
      // Only a data chunk may be cut short; it then runs to the end of the file.
      if (isId(header, "data") && dataStart < fileSize) {
        layout.hasData = true;
        layout.dataStart = dataStart;
        layout.dataSize = fileSize - dataStart;
      }
      break;
    }
    if (isId(header, "fmt ") && size >= kFmtMinimumSize) {
      const uint8_t* fmt = base + dataStart;
      layout.formatTag = readU16(fmt);
      layout.channels = readU16(fmt + 2);
      layout.sampleRate = readU32(fmt + 4);
      layout.bitsPerSample = readU16(fmt + 14);
      // A shorter extensible chunk keeps tag 0xFFFE, which decodeWav then refuses.
      if (size >= kFmtExtensibleSize && layout.formatTag == kTagExtensible) {
        layout.formatTag = readU16(fmt + 24);  // the first two bytes of the sub-format
      }
    } else if (isId(header, "data")) {
      layout.hasData = true;
      layout.dataStart = dataStart;
      layout.dataSize = size;
    }
    // Chunks are padded to an even length: a size of 5 advances by 6. If the pad byte is absent
    // the walk ends, but the chunk is already recorded.
    const size_t next = static_cast<size_t>(size) + (size & 1u);
    if (next > fileSize - dataStart) {
      break;
    }
    pos = dataStart + next;
  }
  return layout;
}

// The mean of the channels, re-quantized to 16 bits.
float requantize(double mean) {
  double level = std::round(mean * 32767.0);
  // Tested before the clamp, which would let NaN through; infinities are left to the clamp.
  if (std::isnan(level)) {
    level = 0;  // a NaN float sample is silence, like every other unplayable value
  }
  level = std::clamp(level, -32768.0, 32767.0);
  return static_cast<float>(level / 32768.0);
}

double pcm16(const uint8_t* p) {
  return static_cast<int16_t>(readU16(p)) / 32768.0;
}

double pcm24(const uint8_t* p) {
  int32_t value = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  // Bit 23 is the sign: FF FF FF reads as 16777215 and becomes -1.
  if (value & 0x800000) {
    value -= 0x1000000;
  }
  return value / 8388608.0;
}

double float32(const uint8_t* p) {
  const uint32_t bits = readU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The caller guarantees frames * channels * bytesPerSample readable bytes, room for `frames`
// floats and a nonzero channel count. Stereo 0.5 and -0.25 average to 0.125, stored as 4096 /
// 32768.
template <double (*Convert)(const uint8_t*)>
void convertFrames(const uint8_t* data, size_t frames, unsigned channels, size_t bytesPerSample, float* out) {
  for (size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (unsigned channel = 0; channel < channels; ++channel) {
      sum += Convert(data);
      data += bytesPerSample;
    }
    out[frame] = requantize(sum / channels);
  }
}

}  // namespace

bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& message) {
  // The size test comes first because the id tests read up to byte 12.
  if (bytes.size() < kMinimumFileSize || !isId(bytes.data(), "RIFF") || !isId(bytes.data() + 8, "WAVE")) {
    message = "not a RIFF/WAVE file";
    return false;
  }
  const WavLayout layout = walkChunks(bytes);
  if (!layout.hasData || layout.dataSize == 0) {
    message = "no data chunk";
    return false;
  }
  if (layout.channels != 1 && layout.channels != 2) {
    message = "unsupported channel count " + std::to_string(layout.channels);
    return false;
  }
  out.sampleRate = layout.sampleRate == 0 ? kDefaultSampleRate : static_cast<double>(layout.sampleRate);
  const size_t bytesPerSample = layout.bitsPerSample / 8u;
  const size_t frameSize = layout.channels * bytesPerSample;
  // Fewer than 8 bits would make frameSize 0, so this must precede the division below.
  if (layout.bitsPerSample < 8 || layout.dataSize < frameSize) {
    message = "empty or unreadable data chunk";
    return false;
  }
  // Rounds down: 1001 bytes of 16-bit stereo give 250 frames, and the last byte is ignored.
  const size_t frames = layout.dataSize / frameSize;
  const uint16_t tag = layout.formatTag;
  const uint16_t bits = layout.bitsPerSample;
  const bool accepted = (tag == kTagPcm && (bits == 16 || bits == 24)) || (tag == kTagFloat && bits == 32);
  if (!accepted) {
    message = "unsupported WAV format tag " + std::to_string(tag) + " / " + std::to_string(bits) + "-bit";
    return false;
  }
  out.samples.resize(frames);
  const uint8_t* data = bytes.data() + layout.dataStart;
  if (tag == kTagFloat) {
    convertFrames<float32>(data, frames, layout.channels, bytesPerSample, out.samples.data());
  } else if (bits == 16) {
    convertFrames<pcm16>(data, frames, layout.channels, bytesPerSample, out.samples.data());
  } else {
    convertFrames<pcm24>(data, frames, layout.channels, bytesPerSample, out.samples.data());
  }
  return true;
}

}  // namespace quarn
