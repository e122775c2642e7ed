// Guards the CC map reader against hostile text; every accepted map must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ccmap/cc_map.h"

namespace {

// Parses the input as a CC map and, if it is accepted, writes it, reads it back and writes it
// again. Any difference aborts through fail, which the fuzzer reports as a crash.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ccmap_json_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarn::CcMap map;
  if (!quarn::parseCcMapJson(reinterpret_cast<const char*>(data), size, map)) {
    return 0;
  }
  if (map.count > quarn::kCcMapMaxBindings) {
    fail("more bindings than the map holds");
  }
  std::string text;
  quarn::writeCcMapJson(text, map);
  quarn::CcMap again;
  if (!quarn::parseCcMapJson(text.data(), text.size(), again)) {
    fail("the written map does not read back");
  }
  if (!(again == map)) {
    fail("the written map reads back different");
  }
  std::string rewritten;
  quarn::writeCcMapJson(rewritten, again);
  // Comparing texts as well catches maps that count as equal but are written differently.
  if (rewritten != text) {
    fail("writing the map again gives another text");
  }
  return 0;
}
