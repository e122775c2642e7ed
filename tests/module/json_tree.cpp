/*
 * Turns JSON text into a tree of nodes by recursive descent. A Reader set over the whole text is
 * passed down through the calls, and the first byte of each value picks the branch that reads it.
 * The first failure sets the error text and ends every level with false, so the output may then be
 * partly filled.
 */
#include "tests/module/json_tree.h"

#include <cstring>

#include "json/json_primitives.h"

namespace quarn::test {
namespace {

// The length is compared first, so memcmp stays inside the text. A mismatch leaves the position
// alone, and the next word can be tried.
bool consumeWord(Reader& reader, const char* word) {
  const size_t length = std::strlen(word);
  if (static_cast<size_t>(reader.end - reader.pos) < length || std::memcmp(reader.pos, word, length) != 0) {
    return false;
  }
  reader.pos += length;
  return true;
}

bool parseNode(Reader& reader, JsonNode& node, int depth, std::string& error) {
  // The outermost value has depth 1, so kJsonMaxDepth levels pass and one more fails. This also
  // bounds the recursion.
  if (depth > kJsonMaxDepth) {
    error = "nested too deeply";
    return false;
  }
  skipWhitespace(reader);
  if (reader.pos == reader.end) {
    error = "value expected";
    return false;
  }
  const char c = *reader.pos;
  if (c == '{') {
    node.kind = JsonNode::Kind::kObject;
    ++reader.pos;
    if (consumeByte(reader, '}')) {
      return true;
    }
    // After a comma another name is required, so {"a":1,} fails.
    do {
      std::string key;
      if (!parseString(reader, &key)) {
        error = "member name expected";
        return false;
      }
      if (node.find(key) != nullptr) {
        error = "duplicate key \"" + key + "\"";
        return false;
      }
      if (!consumeByte(reader, ':')) {
        error = "':' expected after \"" + key + "\"";
        return false;
      }
      JsonNode value;
      if (!parseNode(reader, value, depth + 1, error)) {
        return false;
      }
      // Name and value are added together once the value is complete, which keeps both lists the
      // same length for find.
      node.names.push_back(std::move(key));
      node.values.push_back(std::move(value));
    } while (consumeByte(reader, ','));
    if (!consumeByte(reader, '}')) {
      error = "'}' expected";
      return false;
    }
    return true;
  }
  if (c == '[') {
    node.kind = JsonNode::Kind::kArray;
    ++reader.pos;
    if (consumeByte(reader, ']')) {
      return true;
    }
    do {
      JsonNode item;
      if (!parseNode(reader, item, depth + 1, error)) {
        return false;
      }
      node.items.push_back(std::move(item));
    } while (consumeByte(reader, ','));
    if (!consumeByte(reader, ']')) {
      error = "']' expected";
      return false;
    }
    return true;
  }
  if (c == '"') {
    node.kind = JsonNode::Kind::kString;
    if (!parseString(reader, &node.text)) {
      error = "unterminated string";
      return false;
    }
    return true;
  }
  if (consumeWord(reader, "true") || consumeWord(reader, "false")) {
    node.kind = JsonNode::Kind::kBool;
    // c was read before the word was consumed, so it still tells true from false.
    node.boolean = c == 't';
    return true;
  }
  if (consumeWord(reader, "null")) {
    node.kind = JsonNode::Kind::kNull;
    return true;
  }
  node.kind = JsonNode::Kind::kNumber;
  if (!parseNumber(reader, &node.number)) {
    error = std::string("unexpected '") + c + "'";
    return false;
  }
  return true;
}

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) {
      return &values[i];
    }
  }
  return nullptr;
}

bool parseJsonTree(std::string_view text, JsonNode& out, std::string& error) {
  Reader reader{text.data(), text.data() + text.size()};
  // A node used before is emptied, or old members would count as duplicates.
  out = JsonNode{};
  if (!parseNode(reader, out, 1, error)) {
    return false;
  }
  skipWhitespace(reader);
  if (reader.pos != reader.end) {
    error = "text after the value";
    return false;
  }
  return true;
}

}  // namespace quarn::test
