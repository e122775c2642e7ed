/*
 * Turns the text a user types for a parameter into an index, and converts plain values to and from
 * text. The lookup tries an id first, then takes candidate lists from strict to loose: exact
 * title, folded title, folded last segment. The first list that isn't empty decides, either with
 * its single match or with an error. Parsing and printing use from_chars and to_chars, which
 * ignore the locale.
 */
#include "tools/host/parameter_names.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quarn {
namespace {

// Lower-case ASCII letters, no spaces.
std::string folded(std::string_view text) {
  // Folding works byte by byte and changes only A to Z, so the bytes of a non-ASCII UTF-8 letter
  // must match exactly.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// The whole text must be the number: "12a" stops at "a" and fails, as do a sign, a space and a
// value too large for ParamID.
std::optional<Steinberg::Vst::ParamID> parseId(std::string_view text) {
  Steinberg::Vst::ParamID id = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, id);
  if (ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return id;
}

std::string describe(std::span<const NamedParameter> parameters, const std::vector<std::size_t>& matches) {
  std::string text;
  for (std::size_t index : matches) {
    text += text.empty() ? "" : ", ";
    text += "\"" + parameters[index].title + "\" (id " + std::to_string(parameters[index].id) + ")";
  }
  return text;
}

// Indices whose title satisfies `same`.
template <typename Same>
std::vector<std::size_t> matching(std::span<const NamedParameter> parameters, Same same) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (same(parameters[i])) {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace

std::optional<std::size_t> findParameterByName(std::span<const NamedParameter> parameters,
                                               std::string_view name, std::string& error) {
  std::string quoted = "\"";
  quoted.append(name).push_back('"');
  if (name.empty()) {
    error = "an empty parameter name";
    return std::nullopt;
  }
  // A number that is no parameter's id falls through, so a title made of digits can still match.
  if (const std::optional<Steinberg::Vst::ParamID> id = parseId(name)) {
    const auto byId = matching(parameters, [&](const NamedParameter& p) { return p.id == *id; });
    if (!byId.empty()) {
      return byId.front();  // ids are unique in a well-formed plug-in; the first one wins otherwise
    }
  }
  const std::string_view segment = name.substr(name.find_last_of('.') + 1);  // npos + 1 == 0
  const std::string foldedName = folded(name);
  const std::string foldedSegment = folded(segment);
  // A name ending in a dot has an empty segment, which would match blank titles, so that step gets
  // no candidates.
  const std::vector<std::vector<std::size_t>> steps = {
      matching(parameters, [&](const NamedParameter& p) { return p.title == name; }),
      matching(parameters, [&](const NamedParameter& p) { return folded(p.title) == foldedName; }),
      foldedSegment.empty()
          ? std::vector<std::size_t>{}
          : matching(parameters, [&](const NamedParameter& p) { return folded(p.title) == foldedSegment; }),
  };
  for (const std::vector<std::size_t>& matches : steps) {
    if (matches.size() == 1) {
      return matches.front();
    }
    if (matches.size() > 1) {
      error = quoted + " names several parameters: " + describe(parameters, matches);
      return std::nullopt;
    }
  }
  error = "no parameter has the id, title or name " + quoted;
  return std::nullopt;
}

// from_chars also accepts "inf" and "nan"; the isfinite test turns those away.
std::optional<double> parsePlainValue(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Negative zero prints as "0", so the sign doesn't show up in messages.
std::string shortestNumberText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string out(text, result.ptr);
  return out == "-0" ? "0" : out;
}

}  // namespace quarn
