/*
 * Reads files whole, hashes bytes and handles relative paths, with no state shared between the
 * functions. pathIsContained judges the text alone and never touches the disk. joinPath returns an
 * absolute second argument unchanged, so the containment test belongs on the relative path before
 * it is joined.
 */
#include "banks/bank_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/sha256.h"

namespace quarn {

std::string sha256Hex(const uint8_t* bytes, size_t length) {
  const Sha256Digest digest = sha256Digest(bytes, length);
  return lowerHex(digest.data(), digest.size());
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (path.find('\0') != std::string::npos) {
    return false;  // no file has a NUL byte in its name
  }
  // Opened without blocking so that a fifo cannot hang the caller; only regular
  // files are read, since a folder opens fine but reports a meaningless length.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  std::FILE* file = nullptr;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = ::fdopen(fd, "rb");
  }
  // Here the descriptor still has to be closed by hand. Once fdopen succeeds the stream owns it,
  // and fclose closes both.
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  // ftell gives -1 on failure, which the size check below turns into a failed read.
  const long size = ok ? std::ftell(file) : -1;
  ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  if (!ok) {
    bytes.clear();
    bytes.shrink_to_fit();
  }
  return ok;
}

std::string joinPath(const std::string& base, const std::string& relative) {
  if (relative.empty()) {
    return base;
  }
  if (relative.front() == '/' || base.empty()) {
    return relative;
  }
  if (base.back() == '/') {
    return base + relative;
  }
  return base + "/" + relative;
}

bool pathIsContained(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos) {
    return false;
  }
  size_t begin = 0;
  for (;;) {
    const size_t end = relative.find('/', begin);
    const size_t length = (end == std::string::npos ? relative.size() : end) - begin;
    // Only a whole segment counts: "a/../b" and "a/.." are refused, while "a..b" passes.
    if (length == 2 && relative.compare(begin, 2, "..") == 0) {
      return false;
    }
    if (end == std::string::npos) {
      return true;
    }
    begin = end + 1;
  }
}

}  // namespace quarn
