// Guards the page address (a wrong offset value or byte order opens a page no one serves) and the
// delivery script's frame around a text.
#include <gtest/gtest.h>

#include <string>

#include "editor/page_contract.h"

namespace {

TEST(PageAddress, IsTheFnv1aOfTheRootWithTheOffsetValueInSixteenDigits) {
  struct Case {
    const char* root;
    const char* expected;
  };
  // Computed apart from this code.
  const Case cases[] = {
      {"", "quarn-ui://bundle-14650fb0739d0383/index.html"},
      {"a", "quarn-ui://bundle-44bd8ad473cd9906/index.html"},
      {"/home/u/.vst3/Tavisk.vst3/Contents/Resources/ui", "quarn-ui://bundle-8c16814690c59b87/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(quarn::pageAddress(c.root), c.expected);
  }
}

TEST(PageDeliverScript, HandsTheTextUnquotedToTheDeliverFunction) {
  EXPECT_EQ(quarn::pageDeliverScript(R"({"type":"quarn.hello"})"),
            R"(window.quarnHost && window.quarnHost._deliver({"type":"quarn.hello"});)");
}

}  // namespace
