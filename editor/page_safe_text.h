// Texts on their way to an editor page are inserted into a script as a JavaScript expression, so
// each must be one JSON object that the page's parser takes: a raw line feed inside a string is a
// syntax error there, and the whole message would be lost. Only the page paths clean texts; a
// diagnostic harness sink gets the exact bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// [any thread] The text made safe for a page, or empty (the text is dropped) when it is not one JSON
// object. Inside strings, each byte below 0x20 becomes the escape \u00xx (lower-case hexadecimal)
// and each ill-formed UTF-8 sequence becomes U+FFFD, one for each maximal ill-formed subpart;
// white space between tokens is removed. Everything else passes unchanged, so a clean compact
// object comes back byte for byte. The result never holds a byte below 0x20 and is valid UTF-8.
// Nesting depth is unlimited (no recursion).
std::optional<std::string> pageSafeText(std::string_view text);

}  // namespace quarn
