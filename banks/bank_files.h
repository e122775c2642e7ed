// File helpers of the sound-pack loader: whole-file reads, path joining, the
// containment test for paths named by a bank, and SHA-256 hex digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// The SHA-256 digest of `length` bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(const uint8_t* bytes, size_t length);

// Reads the regular file at `path` whole into `bytes`. True only when every
// byte was read; on failure `bytes` is empty. A zero-length file succeeds with
// an empty vector. Folders, fifos and devices are refused.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// `base` + "/" + `relative`, except: an empty `relative` gives `base`, a
// `relative` beginning with "/" is returned unchanged, an empty `base` gives
// `relative`, and a `base` ending with "/" is joined without another slash.
std::string joinPath(const std::string& base, const std::string& relative);

// False for an empty path, a path beginning with "/", a path holding a
// backslash, and a path with a ".." segment; true for everything else ("."
// and empty segments included).
bool pathIsContained(const std::string& relative);

}  // namespace quarn
