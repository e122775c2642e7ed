/*
 * Builds ZIP archives in memory through libarchive and moves small fixture files to and from disk.
 * buildZip opens a writer whose output callback, appendBytes, appends to a local vector, then adds
 * a header and, for files with content, the bytes of each entry in the given order. Paths are
 * passed on unchecked, so archives with escaping or absolute names can be made. Failures to write
 * a file, start an archive or add a header are thrown as std::runtime_error.
 */
#include "tests/platform/support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quarn::fixtures {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, bytesOf(text));
}

// A file that cannot be opened reads as an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

namespace {

la_ssize_t appendBytes(archive*, void* user, const void* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  // Returning the full size tells libarchive that the whole piece was taken.
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::vector<uint8_t> buildZip(const std::vector<ZipEntry>& entries) {
  std::vector<uint8_t> out;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  // Keeps libarchive from padding the last block, so the vector ends where the ZIP ends.
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, &out, nullptr, appendBytes, nullptr) != ARCHIVE_OK) {
    archive_write_free(writer);
    throw std::runtime_error("cannot start a zip archive");
  }
  for (const ZipEntry& wanted : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, wanted.path.c_str());
    switch (wanted.kind) {
      case ZipEntryKind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, wanted.mode != 0 ? wanted.mode : 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(wanted.content.size()));
        break;
      case ZipEntryKind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, wanted.mode != 0 ? wanted.mode : 0755);
        break;
      case ZipEntryKind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, wanted.content.c_str());
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      // The message belongs to the writer, so it is copied before the writer is freed.
      const std::string why = archive_error_string(writer) ? archive_error_string(writer) : "";
      archive_entry_free(entry);
      archive_write_free(writer);
      throw std::runtime_error("cannot add zip entry " + wanted.path + ": " + why);
    }
    if (wanted.kind == ZipEntryKind::kFile && !wanted.content.empty()) {
      archive_write_data(writer, wanted.content.data(), wanted.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the central directory through appendBytes, so it must come before out is
  // returned.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

}  // namespace quarn::fixtures
