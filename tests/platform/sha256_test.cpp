// Guards the SHA-256 stand-in: known digests, and streaming in pieces giving the one-shot digest.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quarn {
namespace {

std::string hexOf(const Sha256Digest& digest) {
  return lowerHex(digest.data(), digest.size());
}

std::string oneShot(const std::string& text) {
  return hexOf(sha256Digest(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, MatchesKnownDigests) {
  // The 56-byte message leaves too little room in its 64-byte block for the padding and length, so
  // it also covers a second block.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [text, digest] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(oneShot(text), digest);
  }
}

TEST(Sha256, StreamingInPiecesGivesTheOneShotDigest) {
  const std::string million(1000000, 'a');
  // SHA-256 works on blocks of 64 bytes: pieces of 63 and 65 drift across the block borders, while
  // 64 hits them exactly.
  for (size_t piece : {size_t{1000000}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Sha256Stream stream;
    for (size_t at = 0; at < million.size(); at += piece) {
      // The last piece may be short: with pieces of 63, 15873 of them cover 999999 bytes and one
      // byte is left.
      const size_t size = std::min(piece, million.size() - at);
      stream.update(reinterpret_cast<const uint8_t*>(million.data()) + at, size);
    }
    // An empty update with a null pointer must leave the digest unchanged.
    stream.update(nullptr, 0);
    EXPECT_EQ(hexOf(stream.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha256, LowerHexWritesTwoLowerCaseDigitsPerByte) {
  // 0x0f checks that a leading zero digit is kept.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lowerHex(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(lowerHex(nullptr, 0), "");
}

}  // namespace
}  // namespace quarn
