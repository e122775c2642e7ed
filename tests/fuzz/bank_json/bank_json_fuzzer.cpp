// Fuzzes parseJsonDocument: no read outside the input, bounded nesting, rejected documents change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "banks/bank_json.h"

namespace {

// Parses the input over a value that already holds a known string. A refused document must leave
// that string in place, and an accepted one is walked by depthOf to check its nesting. Scalars and
// empty containers count 0, so [[1]] has depth 2.
int depthOf(const quarn::JsonValue& value) {
  int deepest = 0;
  for (const quarn::JsonValue& item : value.items) {
    const int depth = depthOf(item) + 1;
    deepest = depth > deepest ? depth : deepest;
  }
  for (const auto& member : value.members) {
    const int depth = depthOf(member.second) + 1;
    deepest = depth > deepest ? depth : deepest;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy lets a memory checker notice a read past the last byte.
  const std::vector<uint8_t> bytes(data, data + size);
  quarn::JsonValue value;
  value.kind = quarn::JsonKind::kString;
  value.text = "previous";
  if (!quarn::parseJsonDocument(bytes, value)) {
    if (value.kind != quarn::JsonKind::kString || value.text != "previous") {
      std::abort();
    }
    return 0;
  }
  if (depthOf(value) > quarn::kBankJsonMaxDepth) {
    std::abort();
  }
  return 0;
}
