// Test fixtures: small files, and ZIP archives with any entries (hostile ones
// included) built in memory. Temporary folders are tests/support/temp_dir.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::fixtures {

// Writes `bytes` to `path`, creating the parent folders.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, const std::string& text);
std::vector<uint8_t> readFile(const std::string& path);
std::vector<uint8_t> bytesOf(const std::string& text);

enum class ZipEntryKind { kFile, kFolder, kSymlink };

struct ZipEntry {
  std::string path;  // written exactly as given
  ZipEntryKind kind = ZipEntryKind::kFile;
  std::string content;  // file bytes, or a link's target
  unsigned mode = 0;    // permission bits; 0 gives 0644 / 0755
};

// A ZIP archive holding `entries` in order.
std::vector<uint8_t> buildZip(const std::vector<ZipEntry>& entries);

}  // namespace quarn::fixtures
