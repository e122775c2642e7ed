// The "quarn-ui" resource resolver: decoding, textual resolution, containment, symbolic links and
// the regular-file check, then the read.
#include "editor/resource_resolver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

namespace quarn {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Independent of the locale, unlike tolower; bytes outside A to Z stay as they are.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Extension (lower-case) to MIME type, sorted by extension.
constexpr std::array<std::pair<std::string_view, const char*>, 18> kMimeTypes = {{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};
constexpr const char* kDefaultMimeType = "application/octet-stream";

// realpath into a string; empty when the path does not resolve.
std::string resolvedPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free. It fails when a component does not exist, which gives the empty string for a missing
  // file.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Closes the descriptor on every way out of readRegularFile; the negative value of a failed open
// is left alone. A copy would close the same descriptor twice.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Reads the regular file at path whole; false for anything else (a fifo, a folder, a device).
bool readRegularFile(const std::string& path, std::string& data) {
  // O_NONBLOCK: opening a fifo for reading would otherwise wait for a writer.
  const FileDescriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  // Asks about the open descriptor and not the path, so the file checked is the file read even if
  // the path is replaced in between.
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  data.clear();
  // The size is only a hint for the reserve: the loop reads to the end of the file even if it has
  // grown or shrunk since.
  if (info.st_size > 0) {
    data.reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::optional<std::string> percentDecodeOnce(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in a%4 the sign is at 1, and 1 + 2 reaches the size
      // of 3, so it is refused.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      c = static_cast<char>(high * 16 + low);
      // Steps over the digits, and the decoded byte is not looked at again: %252e becomes the
      // literal text %2e, not a dot.
      i += 2;
    }
    // Catches a raw NUL as well as %00. C functions stop at a NUL, so a name holding one would be
    // checked in full but opened only up to it.
    if (c == '\0') {
      return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

// Works on the text alone, without looking at the disk: /a/./b//../c becomes /a/c. A path that is
// empty or not absolute gives the empty string.
std::string standardizePath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return {};
  }
  std::string out;
  out.reserve(path.size());
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) {
      next = path.size();
    }
    const std::string_view segment = path.substr(pos, next - pos);
    pos = next + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      // Each kept segment was added with its slash in front, so cutting at the last slash removes
      // exactly one. At the top nothing is left to cut, and /../x becomes /x.
      const size_t parent = out.rfind('/');
      out.resize(parent == std::string::npos ? 0 : parent);
      continue;
    }
    out += '/';
    out += segment;
  }
  return out.empty() ? std::string("/") : out;
}

// Both paths must already be standardized. A shared prefix is not enough: /ui-old/x begins with
// /ui, but the byte after it is a dash, so it is outside.
bool pathIsInside(std::string_view root, std::string_view path) {
  if (root.empty() || path.size() < root.size() || path.substr(0, root.size()) != root) {
    return false;
  }
  // Equal, or the next byte begins a new component ("/" itself as the root ends in one).
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

std::optional<std::string> resolveUiResourcePath(std::string_view uiRoot, std::string_view encodedPath) {
  // Decoding comes first so that %2e%2e is seen as a parent step by standardizePath.
  std::optional<std::string> decoded = percentDecodeOnce(encodedPath);
  if (!decoded) {
    return std::nullopt;
  }
  if (decoded->empty() || *decoded == "/") {
    *decoded = "/index.html";
  }
  const std::string root = standardizePath(uiRoot);
  if (root.empty()) {
    return std::nullopt;
  }
  // The root is joined on before standardizing so that a climb out of it shows: with root /ui,
  // /a/../b gives /ui/b, but /../x gives /x and is refused.
  std::string candidate = standardizePath(root + "/" + *decoded);
  if (!pathIsInside(root, candidate)) {
    return std::nullopt;
  }
  return candidate;
}

const char* uiMimeType(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name like .css has its only dot in front and counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) {
    return kDefaultMimeType;
  }
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    c = lowerAscii(c);
  }
  // A scan from the front, so the result does not rely on the table being sorted.
  for (const auto& [known, type] : kMimeTypes) {
    if (known == extension) {
      return type;
    }
  }
  return kDefaultMimeType;
}

bool loadUiResource(std::string_view uiRoot, std::string_view encodedPath, UiResource& resource) {
  const std::optional<std::string> candidate = resolveUiResourcePath(uiRoot, encodedPath);
  if (!candidate) {
    return false;
  }
  // The textual check passed; symbolic links inside the root may still lead out of it.
  const std::string realRoot = resolvedPath(standardizePath(uiRoot));
  // The root is resolved too, since it may itself be reached through a link; a resolved file would
  // then not lie under the unresolved root.
  const std::string realCandidate = resolvedPath(*candidate);
  if (realRoot.empty() || realCandidate.empty() || !pathIsInside(realRoot, realCandidate)) {
    return false;
  }
  std::string data;
  // Opens the resolved path, the one that was compared with the root, and not the candidate.
  if (!readRegularFile(realCandidate, data)) {
    return false;
  }
  // Filled only after the read succeeded, so a failure leaves resource untouched. Path and type
  // follow the requested name and not the link's target: app.js linked to a file named build is
  // still text/javascript.
  resource.path = *candidate;
  resource.mimeType = uiMimeType(*candidate);
  resource.textEncodingName = kUiResourceTextEncoding;
  resource.data = std::move(data);
  return true;
}

}  // namespace quarn
