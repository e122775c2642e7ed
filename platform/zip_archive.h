// Secure unpacking of ZIP archives into a folder.
//
// Only regular files and folders are created, and only inside the destination:
// an entry with an absolute path, a ".." segment, any kind of link, or any
// other type (device, fifo, socket) fails the whole archive. Files get mode
// 0644 and folders 0755 whatever the archive says, so the result can always be
// read and removed. Owners, times, ACLs and extended attributes are not
// restored.
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

enum class ZipUnpackStatus : uint8_t {
  kOk = 0,
  kCannotOpen = 1,  // the archive file or the destination folder is not there
  kUnreadable = 2,  // not a ZIP, damaged, or an entry that breaks the rules above
};

// Unpacks the ZIP archive at `archivePath` into the existing folder
// `destination`. On failure `detail`, when given, receives a one-line reason;
// whatever was unpacked before the failure stays for the caller to remove.
ZipUnpackStatus unpackZipArchive(const std::string& archivePath, const std::string& destination,
                                 std::string* detail = nullptr);

// The same for an archive already open for reading as `fd`, which stays open.
// The archive file may already be unlinked, so that no entry can replace it.
ZipUnpackStatus unpackZipArchiveFd(int fd, const std::string& destination, std::string* detail = nullptr);

}  // namespace quarn
