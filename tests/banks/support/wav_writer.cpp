/*
 * Turns chunks into RIFF bytes with the low byte first. The chunk makers fill in a chunk's
 * content, riffFile writes ids, sizes and fill bytes, and wav16 and wavRamp join both steps.
 * Nothing is checked, so a test can ask for a malformed file.
 */
#include "tests/banks/support/wav_writer.h"

#include <cstring>

namespace quarn::fixtures {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Writes exactly four bytes: a short id is filled with spaces, a long one is cut.
void putId(std::vector<uint8_t>& out, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(i < id.size() ? id[i] : ' '));
  }
}

}  // namespace

std::vector<uint8_t> riffFile(const std::vector<RiffChunk>& chunks) {
  std::vector<uint8_t> body;
  for (const RiffChunk& chunk : chunks) {
    putId(body, chunk.id);
    // A declared size changes the header alone: 1000 over 6 bytes of data still writes 6 bytes.
    put32(body, chunk.declaredSize.value_or(static_cast<uint32_t>(chunk.data.size())));
    body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    // The fill byte counts in the RIFF size but not in the chunk's own size.
    if (chunk.data.size() % 2 == 1) {
      body.push_back(0);
    }
  }
  std::vector<uint8_t> out;
  putId(out, "RIFF");
  // The 4 is the "WAVE" id. A 16-byte format chunk and four 16-bit samples give a body of 40, a
  // size of 44 and a file of 52 bytes.
  put32(out, static_cast<uint32_t>(body.size() + 4));
  putId(out, "WAVE");
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

RiffChunk fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  RiffChunk chunk{"fmt ", {}, std::nullopt};
  // Uses whole bytes per sample: 24-bit stereo gives 6, while 4-bit samples give 0.
  const uint32_t blockAlign = channels * (bits / 8u);
  put16(chunk.data, tag);
  put16(chunk.data, channels);
  put32(chunk.data, rate);
  put32(chunk.data, rate * blockAlign);
  put16(chunk.data, blockAlign);
  put16(chunk.data, bits);
  return chunk;
}

RiffChunk fmtExtensibleChunk(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits,
                             uint32_t size) {
  RiffChunk chunk = fmtChunk(0xFFFE, channels, rate, bits);
  put16(chunk.data, 22);    // extension size
  put16(chunk.data, bits);  // valid bits
  put32(chunk.data, 0);     // channel mask
  put16(chunk.data, subformat);
  static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  chunk.data.insert(chunk.data.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
  // The full chunk has 16 + 2 + 2 + 4 + 2 + 14 = 40 bytes. A smaller size cuts the tail, and 18
  // leaves just the extension size after the base format.
  chunk.data.resize(size);
  return chunk;
}

RiffChunk dataChunk(std::vector<uint8_t> bytes) {
  return RiffChunk{"data", std::move(bytes), std::nullopt};
}

std::vector<uint8_t> pcm16(std::initializer_list<int> samples) {
  std::vector<uint8_t> out;
  for (int sample : samples) {
    // The cast wraps modulo 65536, so -1 becomes FF FF.
    put16(out, static_cast<uint16_t>(sample));
  }
  return out;
}

std::vector<uint8_t> pcm24(std::initializer_list<int> samples) {
  std::vector<uint8_t> out;
  for (int sample : samples) {
    const auto value = static_cast<uint32_t>(sample);
    // The top byte is dropped, so -8388608 becomes 00 00 80.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value >> 16));
  }
  return out;
}

std::vector<uint8_t> float32(std::initializer_list<float> samples) {
  std::vector<uint8_t> out;
  for (float sample : samples) {
    uint32_t bits = 0;
    // Copies the bit pattern, so NaN and infinities reach the file as such.
    std::memcpy(&bits, &sample, sizeof bits);
    put32(out, bits);
  }
  return out;
}

std::vector<uint8_t> wav16(uint16_t channels, uint32_t rate, std::initializer_list<int> samples) {
  return riffFile({fmtChunk(1, channels, rate, 16), dataChunk(pcm16(samples))});
}

std::vector<uint8_t> wavRamp(uint32_t frames, uint32_t rate) {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < frames; ++i) {
    // Sample 32767 is followed by 0, so the ramp has no negative values.
    put16(data, i % 32768);
  }
  return riffFile({fmtChunk(1, 1, rate, 16), dataChunk(std::move(data))});
}

}  // namespace quarn::fixtures
