// The contract between the editor page and the plug-in: the script every page gets at document
// start (it gives the page window.quarnHost), the name of the script message handler it posts to,
// the page's address, and the script that hands one text to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// The page API, injected at document start into the top frame only. window.quarnHost.postMessage(o)
// posts JSON.stringify(o) to the "quarn" script message handler; onMessage(h) adds a handler;
// _deliver(o) calls every handler with o in order, logging and passing over one that throws. A
// second injection leaves the first window.quarnHost in place. The native view and the tests'
// stand-in use this very text, byte for byte.
inline constexpr std::string_view kPageContractScript =
    "(function () {  if (window.quarnHost) { return; }  var handlers = [];  window.quarnHost = {    "
    "postMessage: function (message) {      "
    "window.webkit.messageHandlers.quarn.postMessage(JSON.stringify(message));    },    onMessage: "
    "function (handler) { handlers.push(handler); },    _deliver: function (message) {      for (var "
    "i = 0; i < handlers.length; i += 1) {        try { handlers[i](message); } catch (error) { "
    "console.error(error); }      }    }  };})();";

// The script message handler the page posts to.
inline constexpr const char* kScriptMessageHandlerName = "quarn";

// FNV-1a 64 as the page address uses it: this offset value, then for each byte xor and multiply by
// the prime.
inline constexpr uint64_t kPageAddressHashOffset = 0x14650fb0739d0383ull;
inline constexpr uint64_t kPageAddressHashPrime = 0x100000001b3ull;

// [any thread] The FNV-1a 64 hash above over the bytes of rootPath.
uint64_t pageAddressHash(std::string_view rootPath);

// [any thread] The page's address for a UI root: "quarn-ui://bundle-%016llx/index.html" with the
// root's hash in 16 lower-case hexadecimal digits. Depends only on the root's text, so every editor
// of one bundle opens the same address.
std::string pageAddress(std::string_view rootPath);

// [any thread] The script that hands one text to the page: the text inserted unquoted, as a
// JavaScript expression, so it must be one JSON object that the page can parse (see pageSafeText).
std::string pageDeliverScript(std::string_view objectText);

}  // namespace quarn
