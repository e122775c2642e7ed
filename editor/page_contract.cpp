// The page address and the delivery script.
#include "editor/page_contract.h"

#include <cstdio>

namespace quarn {

uint64_t pageAddressHash(std::string_view rootPath) {
  uint64_t hash = kPageAddressHashOffset;
  for (const char c : rootPath) {
    // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed and
    // give another address.
    hash ^= static_cast<uint8_t>(c);
    hash *= kPageAddressHashPrime;
  }
  return hash;
}

std::string pageAddress(std::string_view rootPath) {
  // The address is 45 characters and a terminator, so it is not cut.
  char text[64];
  std::snprintf(text, sizeof text, "quarn-ui://bundle-%016llx/index.html",
                static_cast<unsigned long long>(pageAddressHash(rootPath)));
  return text;
}

std::string pageDeliverScript(std::string_view objectText) {
  // On a page without window.quarnHost the && skips the call instead of throwing.
  std::string script = "window.quarnHost && window.quarnHost._deliver(";
  script.append(objectText);
  script += ");";
  return script;
}

}  // namespace quarn
