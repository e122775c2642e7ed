// SHA-256 digests, one-shot and incremental, and their lower-case hex text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

inline constexpr size_t kSha256DigestSize = 32;
using Sha256Digest = std::array<uint8_t, kSha256DigestSize>;

// The digest of `size` bytes at `data` (null is allowed when `size` is 0).
Sha256Digest sha256Digest(const uint8_t* data, size_t size);

// `size` bytes as lower-case hexadecimal text, two characters a byte.
std::string lowerHex(const uint8_t* data, size_t size);

// An incremental digest for data that arrives in pieces, such as a download.
// Not copyable; `finish` may be called once, after which `update` is refused.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const uint8_t* data, size_t size);
  Sha256Digest finish();

 private:
  void* context;  // the crypto library's digest context, owned
};

}  // namespace quarn
