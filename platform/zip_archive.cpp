/*
 * Reads ZIP entries one by one with libarchive and writes them to disk below an existing folder.
 * Each entry must pass the path, link and type checks before its name and mode are replaced and
 * its header reaches the disk writer. The first failure ends the whole run, and the owner of the
 * two libarchive handles frees them on every return. Unpacking by path only opens the archive and
 * hands the descriptor on.
 */
#include "platform/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace quarn {

namespace {

constexpr size_t kReadBlockSize = 64 * 1024;

// True for a relative path none of whose segments is "..".
bool entryPathStaysInside(std::string_view path) {
  if (path.empty() || path.front() == '/') {
    return false;
  }
  size_t begin = 0;
  // Whole segments are compared, so "a/../b" is refused while "..a/b" passes. The <= also admits
  // the empty segment after a trailing slash: for "a/" the last round starts at 2, the size.
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (path.substr(begin, end - begin) == "..") {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

struct Archives {
  archive* reader = archive_read_new();
  archive* writer = archive_write_disk_new();
  ~Archives() {
    archive_read_free(reader);
    archive_write_free(writer);
  }
};

// Sets the reason and gives the status in one step, so that a failing check can return directly.
// Cases that answer kCannotOpen fill in `detail` themselves.
ZipUnpackStatus fail(std::string* detail, std::string text) {
  if (detail != nullptr) {
    *detail = std::move(text);
  }
  return ZipUnpackStatus::kUnreadable;
}

// libarchive may have no text for an error, and a null must not reach std::string.
std::string errorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ZipUnpackStatus unpackZipArchive(const std::string& archivePath, const std::string& destination,
                                 std::string* detail) {
  const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (detail != nullptr) {
      *detail = "cannot open " + archivePath;
    }
    return ZipUnpackStatus::kCannotOpen;
  }
  // The descriptor version leaves `fd` open, so it is closed here whatever the status.
  const ZipUnpackStatus status = unpackZipArchiveFd(fd, destination, detail);
  ::close(fd);
  return status;
}

ZipUnpackStatus unpackZipArchiveFd(int fd, const std::string& destination, std::string* detail) {
  // The empty check also protects destination.back() below, which needs at least one character.
  if (fd < 0 || destination.empty() || !isDirectory(destination)) {
    if (detail != nullptr) {
      *detail = "no archive or no destination folder";
    }
    return ZipUnpackStatus::kCannotOpen;
  }
  Archives archives;
  if (archives.reader == nullptr || archives.writer == nullptr) {
    return fail(detail, "cannot start the archive reader");
  }
  // ZIP is the only format switched on, so an archive of another kind ends in a reader error.
  archive_read_support_format_zip(archives.reader);
  // Entry paths are checked below and then joined to the destination, so the
  // writer sees absolute paths; it still refuses ".." and never follows links.
  archive_write_disk_set_options(archives.writer,
                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_fd(archives.reader, fd, kReadBlockSize) != ARCHIVE_OK) {
    return fail(detail, errorOf(archives.reader));
  }

  const std::string prefix = destination.back() == '/' ? destination : destination + "/";
  for (;;) {
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(archives.reader, &entry);
    if (header == ARCHIVE_EOF) {
      break;
    }
    // A warning here only says that a name could not be converted to the
    // process's character set; the name's bytes are used as they are.
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) {
      return fail(detail, errorOf(archives.reader));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !entryPathStaysInside(name)) {
      return fail(detail, std::string("entry \"") + (name != nullptr ? name : "") +
                              "\" leaves the destination folder");
    }
    // `name` points into the entry, whose path is replaced below; the copy keeps the archive's own
    // name for the error texts.
    const std::string entryName = name;
    // Tested apart from the type, because a hard link entry can carry the type of a regular file.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
      return fail(detail, "entry \"" + entryName + "\" is a link");
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(detail, "entry \"" + entryName + "\" is neither a file nor a folder");
    }
    archive_entry_set_pathname(entry, (prefix + entryName).c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(archives.writer, entry) != ARCHIVE_OK) {
      return fail(detail, "entry \"" + entryName + "\": " + errorOf(archives.writer));
    }
    if (type == AE_IFREG) {
      // Each block brings its own offset, which is passed on to the writer. ARCHIVE_EOF here ends
      // only this entry's data, not the archive.
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(archives.reader, &block, &size, &offset);
        if (got == ARCHIVE_EOF) {
          break;
        }
        if (got != ARCHIVE_OK) {
          return fail(detail, "entry \"" + entryName + "\": " + errorOf(archives.reader));
        }
        if (archive_write_data_block(archives.writer, block, size, offset) != ARCHIVE_OK) {
          return fail(detail, "entry \"" + entryName + "\": " + errorOf(archives.writer));
        }
      }
    }
    // Finishing the entry before the next header ties a late write error to the right name.
    if (archive_write_finish_entry(archives.writer) != ARCHIVE_OK) {
      return fail(detail, "entry \"" + entryName + "\": " + errorOf(archives.writer));
    }
  }
  // Closing completes work the writer has put off, so an error here still fails the unpacking.
  if (archive_write_close(archives.writer) != ARCHIVE_OK) {
    return fail(detail, errorOf(archives.writer));
  }
  return ZipUnpackStatus::kOk;
}

}  // namespace quarn
