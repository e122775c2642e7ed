// A minimal PNG writer for test screenshots: 8-bit RGB, stored (uncompressed) deflate blocks, so it
// needs no image library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::testing {

// Writes width x height pixels (rgb holds 3 bytes a pixel, rows top to bottom) to path; false when
// the file cannot be written.
bool writeRgbPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace quarn::testing
