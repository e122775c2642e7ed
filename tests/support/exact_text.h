// Text held in a heap block of exactly its size, with no terminating NUL, so
// that a reader which runs at or past the end is caught by AddressSanitizer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quarn::test {

class ExactText {
 public:
  explicit ExactText(std::string_view text);

  const char* data() const { return bytes.get(); }
  size_t size() const { return length; }
  const char* begin() const { return bytes.get(); }
  const char* end() const { return bytes.get() + length; }
  // How many bytes lie before `pos`, a position in [begin(), end()].
  size_t offsetOf(const char* pos) const { return static_cast<size_t>(pos - bytes.get()); }

 private:
  std::unique_ptr<char[]> bytes;
  size_t length;
};

}  // namespace quarn::test
