#include <gtest/gtest.h>

#include "quillon/framework/testing.hpp"

namespace qf = quillon::framework;
using qf::testing::TestApp;

namespace {

TEST(WindowTable, BuildsFindsAndRefusesDuplicateLabels) {
  TestApp t;
  auto window = t.app().build_window({.label = "window-1", .page = "frame.html"});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label(), "window-1");
  EXPECT_TRUE(t.app().get_window("window-1"));
  auto again = t.app().build_window({.label = "window-1", .page = "frame.html"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window with label `window-1` already exists");
}

}  // namespace
