// Guards URL parsing before a download: only absolute URLs parse, and their scheme comes back in lower case.
#include <gtest/gtest.h>

#include "platform/https_download.h"

namespace quarn {
namespace {

TEST(UrlScheme, ParsesAbsoluteUrlsOnly) {
  struct Case {
    std::string url;
    bool parses;
    const char* scheme;
  };
  const std::vector<Case> cases = {
      {"https://example.invalid/bank.zip", true, "https"},
      {"HTTPS://example.invalid/bank.zip", true, "https"},
      {"http://127.0.0.1:8080/x", true, "http"},
      {"gopherz://example.invalid/x", true, "gopherz"},
      {"bank.zip", false, ""},
      {"example.invalid/bank.zip", false, ""},
      {"https://", false, ""},
      {"https://exa mple.invalid/", false, ""},
      {"", false, ""},
      {std::string("https://example.invalid/\0x", 26), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme = "stale";
    EXPECT_EQ(parseUrlScheme(c.url, scheme), c.parses);
    EXPECT_EQ(scheme, c.scheme);
  }
}

}  // namespace
}  // namespace quarn
