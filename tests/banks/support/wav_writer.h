// Test fixtures: RIFF/WAVE files built chunk by chunk, well-formed or not.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace quarn::fixtures {

struct RiffChunk {
  std::string id;  // four characters
  std::vector<uint8_t> data;
  std::optional<uint32_t> declaredSize;  // written instead of data.size() when given
};

// "RIFF", a size, "WAVE", then each chunk (header, data, and a fill byte after
// data of odd length).
std::vector<uint8_t> riffFile(const std::vector<RiffChunk>& chunks);

// A 16-byte "fmt " chunk.
RiffChunk fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
// An extensible "fmt " chunk of `size` bytes (40 normally) whose sub-format
// begins with `subformat`.
RiffChunk fmtExtensibleChunk(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits,
                             uint32_t size = 40);
RiffChunk dataChunk(std::vector<uint8_t> bytes);

// Interleaved sample bytes, little-endian.
std::vector<uint8_t> pcm16(std::initializer_list<int> samples);
std::vector<uint8_t> pcm24(std::initializer_list<int> samples);
std::vector<uint8_t> float32(std::initializer_list<float> samples);

// A complete 16-bit PCM file.
std::vector<uint8_t> wav16(uint16_t channels, uint32_t rate, std::initializer_list<int> samples);
// A 16-bit mono file of `frames` frames whose sample i is i (mod 32768).
std::vector<uint8_t> wavRamp(uint32_t frames, uint32_t rate = 48000);

}  // namespace quarn::fixtures
