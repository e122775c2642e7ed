/*
 * Builds the whole image in memory and writes it out in one call. Each row is copied behind a
 * filter byte into one raw string, which is wrapped as a zlib stream and placed in a single IDAT
 * chunk between IHDR and IEND. The rows are copied unchecked, so rgb must hold at least width *
 * height * 3 bytes.
 */
#include "tests/editor_window/png_writer.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace quarn::testing {

namespace {

uint32_t crc32(const std::string& bytes) {
  // Built on the first call and kept for later ones.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    c = table[(c ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// The length field counts the data alone, while the checksum covers the four type letters as well.
void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  appendBigEndian(out, crc32(body));
}

}  // namespace

bool writeRgbPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + size_t{y} * width * 3, size_t{width} * 3);
  }
  std::string zlib = "\x78\x01";
  uint32_t a = 1;
  uint32_t b = 0;
  for (const char byte : raw) {
    a = (a + static_cast<uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes: 70000 raw bytes give blocks of 65535 and 4465, the
  // second marked last. The at == 0 test lets an empty image still emit one final block of length
  // 0.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t count = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + count == raw.size();
    zlib.push_back(last ? '\x01' : '\x00');
    zlib.push_back(static_cast<char>(count & 0xFF));
    zlib.push_back(static_cast<char>(count >> 8));
    zlib.push_back(static_cast<char>(~count & 0xFF));
    zlib.push_back(static_cast<char>((~count >> 8) & 0xFF));
    zlib.append(raw, at, count);
    at += count;
    if (last) {
      break;
    }
  }
  appendBigEndian(zlib, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  // The explicit length keeps the zero bytes, at the first of which the literal would otherwise
  // end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlib);
  appendChunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace quarn::testing
