// A small JSON reader for tests: the whole document as a tree, refusing duplicate keys the way
// hosts' moduleinfo.json readers do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonNode> items;  // arrays
  // Objects: member names and values, in document order.
  std::vector<std::string> names;
  std::vector<JsonNode> values;

  // The member named `key`, or null.
  const JsonNode* find(std::string_view key) const;
  const std::vector<std::string>& keys() const { return names; }
};

// False, with a one-line reason, unless `text` is exactly one JSON value with white space around it.
bool parseJsonTree(std::string_view text, JsonNode& out, std::string& error);

}  // namespace quarn::test
