// Test fixtures: sound-pack folders (manifest, instrument and preset
// documents, WAV assets) written to disk or packed into ZIP entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/support/zip_builder.h"

namespace quarn::fixtures {

struct PackFile {
  std::string path;  // relative to the bank folder
  std::vector<uint8_t> bytes;
};

// One asset table entry in JSON with the real size and SHA-256 of `bytes`.
std::string assetEntry(const std::string& id, const std::string& path, const std::vector<uint8_t>& bytes);

// A small complete pack with the bank id "demo": instrument "keys" (two zones
// over the 8-frame asset "samples/tone.wav"), kit "drums" without a document,
// and preset "bright".
std::vector<PackFile> demoPack();

void writePack(const std::string& folder, const std::vector<PackFile>& files);

// The pack's files as ZIP entries under `prefix` ("" or a folder name with a
// trailing "/").
std::vector<ZipEntry> zipEntries(const std::string& prefix, const std::vector<PackFile>& files);

}  // namespace quarn::fixtures
