/*
 * Wraps an OpenSSL digest context that the constructor creates, updates feed, and either the final
 * call or the destructor frees. A null context marks a finished stream: later updates do nothing
 * and a second finish returns all zero bytes.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace quarn {

namespace {

EVP_MD_CTX* newContext() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    // Freeing null does nothing, so one branch serves both failures.
    EVP_MD_CTX_free(context);
    throw std::bad_alloc();
  }
  return context;
}

}  // namespace

Sha256Digest sha256Digest(const uint8_t* data, size_t size) {
  Sha256Stream stream;
  stream.update(data, size);
  return stream.finish();
}

std::string lowerHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xAF becomes "af".
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return text;
}

Sha256Stream::Sha256Stream() : context(newContext()) {}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

void Sha256Stream::update(const uint8_t* data, size_t size) {
  if (context == nullptr || size == 0) {
    return;
  }
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), data, size);
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  if (context == nullptr) {
    return digest;
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context), digest.data(), &length);
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
  // Keeps the destructor from freeing the same context again.
  context = nullptr;
  return digest;
}

}  // namespace quarn
