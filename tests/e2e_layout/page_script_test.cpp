// The link interceptor and the context menu of every page, in real WebKit
// pages: a test index.html inside a tab of the real frame page.
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quillon::e2e_layout {
namespace {

using namespace std::chrono_literals;
using testing::ShellProcess;

// The JSON after the last app.log line starting at `marker`, or null.
Json last_report(const ShellProcess& shell, const std::string& marker) {
  const std::string rest = last_log_line(shell, marker);
  const auto brace = rest.find('{');
  if (brace == std::string::npos) return Json();
  Json doc = Json::parse(rest.substr(brace), nullptr, false);
  return doc.is_discarded() ? Json() : doc;
}

class PageScript : public ::testing::Test {
 protected:
  // Starts the shell and waits for the test page inside the frame's tab.
  void SetUp() override {
    QUILLON_REQUIRE_DISPLAY();
    shell = std::make_unique<ShellProcess>(links_shell());
    ASSERT_TRUE(shell->start());
    // The window is built hidden: the page knows its places once it is shown.
    ASSERT_TRUE(testing::wait_until([&] {
      rects = last_report(*shell, "e2e-links: rects ");
      return rects.is_object() && rects["width"].get<int>() > 1000;
    }));
    ASSERT_TRUE(testing::wait_until([&] {
      for (const auto& id : shell_windows(*shell)) {
        auto g = testing::xdo::geometry(id);
        if (g && g->width == 1728) window = id;
      }
      return !window.empty();
    }));
  }
  void TearDown() override {
    if (shell) shell->stop();
  }

  std::size_t loads() { return log_count(*shell, "e2e-links: loaded "); }
  ::testing::AssertionResult click_on(const std::string& element, int button = 1) {
    return click(window, rects[element][0].get<int>(), rects[element][1].get<int>(), button);
  }
  bool logged(const std::string& text) { return shell->wait_for_log(text); }

  std::unique_ptr<ShellProcess> shell;
  std::string window;
  Json rects;
};

TEST_F(PageScript, LinksToOtherPagesGoToOpenUrl) {
  ASSERT_TRUE(click_on("browser"));  // "_browser": the system handler's request, not open_url
  ASSERT_TRUE(click_on("external"));
  ASSERT_TRUE(logged("open_url: app://localhost/target.html"));
  ASSERT_TRUE(click_on("inner"));  // "#inner" of this very page is still intercepted
  ASSERT_TRUE(logged("open_url: app://localhost/index.html#inner"));
  EXPECT_EQ(log_count(*shell, "open_url: app://localhost/browser.html"), 0u);
  EXPECT_EQ(loads(), 1u);  // nothing navigated
}

TEST_F(PageScript, InPageAnchorsAndClicksOnChildrenOfLinksAreLeftAlone) {
  ASSERT_TRUE(click_on("fragment"));
  ASSERT_TRUE(logged("e2e-links: hash #section"));
  ASSERT_TRUE(click_on("span"));  // the span, not the link, got the click: the link navigates
  ASSERT_TRUE(logged("e2e-links: loaded app://localhost/span-link"));
  EXPECT_EQ(log_count(*shell, "open_url: "), 0u);
}

TEST_F(PageScript, ContextMenusByKindOfTarget) {
  struct Case {
    std::string element;
    std::vector<std::string> entries;
    std::string selection;
  };
  const std::vector<Case> cases = {
      {"text", {"li:复制", "li:重新加载"}, "some plain text"},
      {"empty", {"li:重新加载"}, ""},
      {"external", {"a:在新窗口中打开链接", "li:复制链接地址", "li:复制", "li:重新加载"}, "external"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    ASSERT_TRUE(click(window, 5, 5 + static_cast<int>(rects["top"].get<int>())));  // clears the selection
    const std::size_t before = log_count(*shell, "e2e-links: menu ");
    ASSERT_TRUE(click_on(c.element, 3));
    ASSERT_TRUE(testing::wait_until([&] { return log_count(*shell, "e2e-links: menu ") > before; }));
    const Json menu = last_report(*shell, "e2e-links: menu ");
    EXPECT_EQ(menu["display"], "flex");
    EXPECT_EQ(menu["entries"].get<std::vector<std::string>>(), c.entries);
    EXPECT_EQ(menu["selection"], c.selection);
    EXPECT_EQ(menu["top"], std::to_string(menu["y"].get<int>()) + "px");
    EXPECT_EQ(menu["left"], std::to_string(menu["x"].get<int>()) + "px");
  }
}

TEST_F(PageScript, AMenuNearTheBottomRightCornerFlipsUpAndLeft) {
  // Off the corner zone that resizes the window.
  const int x = rects["left"].get<int>() + rects["width"].get<int>() - 12;
  const int y = rects["top"].get<int>() + rects["height"].get<int>() - 12;
  ASSERT_TRUE(click(window, x, y, 3));
  ASSERT_TRUE(testing::wait_until([&] { return last_report(*shell, "e2e-links: menu ").is_object(); }));
  const Json menu = last_report(*shell, "e2e-links: menu ");
  EXPECT_EQ(menu["top"], std::to_string(menu["height"].get<int>() - menu["menuHeight"].get<int>()) + "px");
  EXPECT_EQ(menu["left"], std::to_string(menu["x"].get<int>() - menu["menuWidth"].get<int>()) + "px");
}

TEST_F(PageScript, MenuEntriesReloadAndOpenLinks) {
  ASSERT_TRUE(click_on("external", 3));
  ASSERT_TRUE(testing::wait_until([&] { return last_report(*shell, "e2e-links: menu ").is_object(); }));
  const Json menu = last_report(*shell, "e2e-links: menu ");
  ASSERT_EQ(menu["rows"].size(), 4u);
  auto click_row = [&](std::size_t i) {
    return click(window, rects["left"].get<int>() + menu["rows"][i][0].get<int>(),
                 rects["top"].get<int>() + menu["rows"][i][1].get<int>());
  };
  ASSERT_TRUE(click_row(0));  // 在新窗口中打开链接
  ASSERT_TRUE(logged("open_url: app://localhost/target.html"));

  // The interceptor stopped that click, so the menu is still there; its last
  // entry reloads the page.
  ASSERT_TRUE(click_row(3));
  EXPECT_TRUE(testing::wait_until([&] { return loads() == 2; }));
}

}  // namespace
}  // namespace quillon::e2e_layout
