// The resolver behind the page's private scheme "quarn-ui": maps the path of a request, as the web
// view hands it over (still percent-encoded), to one regular file inside the UI root, or refuses it.
// Every refusal is the same error, kUiResourceError, whatever the reason, so a page learns nothing
// about what lies outside its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The scheme the page is served through.
inline constexpr const char* kUiSchemeName = "quarn-ui";

// The error of every refused request: "file does not exist".
struct UiResourceError {
  const char* domain;
  int code;
  const char* message;
};
inline constexpr UiResourceError kUiResourceError{"NSURLErrorDomain", -1100, "file does not exist"};

// The text encoding name of every response, whatever its type.
inline constexpr const char* kUiResourceTextEncoding = "utf-8";

// One served file.
struct UiResource {
  std::string path;  // the file's standardized path inside the root, before symbolic links
  const char* mimeType = "";
  const char* textEncodingName = kUiResourceTextEncoding;
  std::string data;
};

// [any thread] Decodes every "%XX" escape (two hexadecimal digits, either case) of text, once: a "%"
// in the result is not decoded again. Empty for an escape without two hexadecimal digits and for a
// NUL, raw or decoded (no file name holds one).
std::optional<std::string> percentDecodeOnce(std::string_view text);

// [any thread] An absolute path with "." and empty segments dropped and each ".." removing the
// segment before it (never climbing above "/"), without a trailing "/" ("/" stays "/"). Purely
// textual: no symbolic link is looked at. Empty for a path that does not begin with "/".
std::string standardizePath(std::string_view path);

// [any thread] True when path is root or lies below it, compared by whole path components (the
// sibling "/a/ui-evil" is not inside "/a/ui"). Both must be standardized.
bool pathIsInside(std::string_view root, std::string_view path);

// [any thread] The textual half of resolving a request: the encoded path decoded once, an empty
// path or "/" taken as "/index.html", joined to the standardized root and standardized, and kept only
// when it lies inside the root. Empty for a refusal (a relative or empty root included).
std::optional<std::string> resolveUiResourcePath(std::string_view uiRoot, std::string_view encodedPath);

// [any thread] The MIME type for a file name, by its extension lower-cased (the text after the last
// "." of the last component, none for a name that begins with its only "."); "application/octet-stream"
// for an extension not in the table or no extension.
const char* uiMimeType(std::string_view fileName);

// [any thread] Serves one request: the path resolved as resolveUiResourcePath does, then root and
// candidate resolved through symbolic links and the candidate checked again to lie inside the root,
// then opened without blocking (a fifo would otherwise hang the caller) and read whole when it is a
// regular file. True with resource filled; false for every refusal, which the caller reports as
// kUiResourceError.
bool loadUiResource(std::string_view uiRoot, std::string_view encodedPath, UiResource& resource);

}  // namespace quarn
