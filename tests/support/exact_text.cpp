#include "tests/support/exact_text.h"

#include <cstring>

namespace quarn::test {

ExactText::ExactText(std::string_view text)
    : bytes(std::make_unique<char[]>(text.size())), length(text.size()) {
  // An empty view may have no data pointer at all.
  if (length > 0) {
    std::memcpy(bytes.get(), text.data(), length);
  }
}

}  // namespace quarn::test
