// A test fixture holding the built bundle and one processor of it, created,
// initialized and connected to a message recorder before each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/processor/support/bundle_host.h"
#include "vst3/hosting/module.h"

namespace quarn::test {

class BundleFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = loadBundle(error);
    ASSERT_TRUE(module) << error;
    hosted = std::make_unique<HostedProcessor>();
    ASSERT_TRUE(hosted->create(*module));
  }
  // The processor goes before the module that holds its code.
  void TearDown() override { hosted.reset(); }

  std::unique_ptr<quarn::hosting::Module> module;
  std::unique_ptr<HostedProcessor> hosted;
};

}  // namespace quarn::test
