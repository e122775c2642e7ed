// Guards the reader primitives against reads past the end and the base64 codec against lost bytes.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json/json_primitives.h"
#include "tests/support/exact_text.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool sameNumber(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : a == b;
}

// parseNumber must agree with strtod on a NUL-terminated copy of the rest.
void checkNumberAt(const char* begin, const char* end) {
  quarn::Reader r{begin, end};
  double value = 0;
  const bool ok = quarn::parseNumber(r, &value);
  check(r.pos >= begin && r.pos <= end);
  quarn::Reader skipped{begin, end};
  check(quarn::parseNumber(skipped, nullptr) == ok && skipped.pos == r.pos);

  const char* start = begin;
  while (start < end && (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')) {
    ++start;
  }
  const std::string rest(start, end);
  if (rest.empty() || std::isspace(static_cast<unsigned char>(rest[0]))) {
    check(!ok);  // form feed and vertical tab are not white space here
    return;
  }
  char* stop = nullptr;
  const double expected = std::strtod(rest.c_str(), &stop);
  const size_t consumed = static_cast<size_t>(stop - rest.c_str());
  check(ok == (consumed > 0));
  if (ok) {
    check(r.pos == start + consumed);
    check(sameNumber(value, expected));
  }
}

void checkStringAt(const char* begin, const char* end) {
  quarn::Reader withOut{begin, end};
  std::string decoded;
  const bool ok = quarn::parseString(withOut, &decoded);
  check(withOut.pos >= begin && withOut.pos <= end);
  quarn::Reader skipped{begin, end};
  check(quarn::parseString(skipped, nullptr) == ok && skipped.pos == withOut.pos);
  if (ok) {
    check(decoded.size() + 2 <= static_cast<size_t>(withOut.pos - begin));
  }
}

void checkBase64(const uint8_t* data, size_t size) {
  std::string text;
  quarn::base64Append(text, data, size);
  check(text.size() == (size + 2) / 3 * 4);
  std::vector<uint8_t> decoded;
  check(quarn::base64Decode(text, decoded, size));
  check(decoded.size() == size && (size == 0 || std::memcmp(decoded.data(), data, size) == 0));
  if (size > 0) {
    check(!quarn::base64Decode(text, decoded, size - 1));
  }

  // The raw bytes read as base64 text: whatever decodes has the size the
  // padding promises and encodes back to text of the same length.
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> bytes;
  if (quarn::base64Decode(raw, bytes, size)) {
    size_t fill = 0;
    if (size > 0 && raw[size - 1] == '=') {
      fill = raw[size - 2] == '=' ? 2 : 1;
    }
    check(bytes.size() == size / 4 * 3 - fill);
    std::string again;
    quarn::base64Append(again, bytes.data(), bytes.size());
    check(again.size() == size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly-sized copy, so any read at or past the end is caught.
  const quarn::test::ExactText copy(std::string_view(reinterpret_cast<const char*>(data), size));
  const char* begin = copy.begin();
  const char* end = copy.end();

  quarn::Reader whole{begin, end};
  quarn::skipValue(whole, 1);
  check(whole.pos >= begin && whole.pos <= end);

  // Walk the text value by value, stepping over bytes that start none.
  for (const char* pos = begin; pos < end;) {
    quarn::Reader r{pos, end};
    if (quarn::skipValue(r, 1 + static_cast<int>((pos - begin) % 3))) {
      check(r.pos > pos && r.pos <= end);
      pos = r.pos;
    } else {
      check(r.pos >= pos && r.pos <= end);
      ++pos;
    }
  }

  const size_t starts = size < 256 ? size : 256;
  for (size_t i = 0; i <= starts; ++i) {
    checkNumberAt(begin + i, end);
    checkStringAt(begin + i, end);
  }

  checkBase64(data, size);
  return 0;
}
