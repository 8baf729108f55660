// Move and resize drags by a held mouse button, under an X server without a
// window manager: GDK's own emulation moves the window.
#include <string>

#include "harness.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::framework::gtk::testing {
namespace {

namespace xdo = ::quillon::testing::xdo;

class DragTest : public GuiTest {
 protected:
  // A window of the press page at (500, 400), 300x200, in front of the
  // others, with its page loaded.
  std::shared_ptr<WindowBackend> open(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.page = "press.html";
    config.title = label;
    config.decorations = false;
    config.position = LogicalPosition{500, 400};
    config.inner_size = LogicalSize{300, 200};
    auto window = shared_shell().open(config);
    if (window) windows_.push_back(window);
    return window;
  }
  // Presses button 1 at (x, y) of the screen and waits until the page saw it.
  ::testing::AssertionResult press(WindowBackend& window, int x, int y) {
    if (!xdo::run({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"})) {
      return ::testing::AssertionFailure() << "xdotool failed";
    }
    if (!shared_shell().take_ipc(window.label(), "down 0")) return ::testing::AssertionFailure() << "no press seen";
    return ::testing::AssertionSuccess();
  }
  void TearDown() override {
    (void)xdo::run({"mouseup", "1"});
    for (auto& window : windows_) (void)window->close();
    spin_until([&] {
      for (auto& window : windows_) {
        if (window->alive()) return false;
      }
      return true;
    });
  }

  // The last reported outer position and inner size of the window.
  bool geometry_is(const std::string& label, int x, int y, unsigned width, unsigned height) {
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;
    for (const auto& [from, event] : shared_shell().sink.events) {
      if (from != label) continue;
      if (const auto* moved = std::get_if<Moved>(&event)) position = moved->position;
      if (const auto* resized = std::get_if<Resized>(&event)) size = resized->size;
    }
    return position && size && position->x == x && position->y == y && size->width == width &&
           size->height == height;
  }

 private:
  std::vector<std::shared_ptr<WindowBackend>> windows_;
};

TEST_F(DragTest, AMoveDragFollowsThePointerUntilTheButtonIsReleased) {
  auto window = open("drag-move");
  ASSERT_TRUE(window);
  ASSERT_TRUE(spin_until([&] { return geometry_is("drag-move", 500, 400, 300, 200); }));

  ASSERT_TRUE(press(*window, 550, 420));
  ASSERT_TRUE(window->start_move_drag());
  ASSERT_TRUE(xdo::run({"mousemove", "600", "450", "mousemove", "650", "480", "mouseup", "1"}));
  EXPECT_TRUE(spin_until([&] { return geometry_is("drag-move", 600, 460, 300, 200); }));

  // The button is up: no drag starts.
  const auto again = window->start_move_drag();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no mouse button is held down on the window");
}

TEST_F(DragTest, AResizeDragMovesTheGrabbedEdgesOnly) {
  struct Case {
    ResizeEdge edge;
    int press_x, press_y;  // inside the window at (500, 400), 300x200
    int x, y;
    unsigned width, height;  // after dragging by (+40, +30)
  };
  const Case cases[] = {
      {ResizeEdge::BottomRight, 797, 597, 500, 400, 340, 230},
      {ResizeEdge::Left, 502, 500, 540, 400, 260, 200},
      {ResizeEdge::TopLeft, 502, 402, 540, 430, 260, 170},
  };
  for (const auto& c : cases) {
    const std::string label = "drag-" + std::string(edge_name(c.edge));
    SCOPED_TRACE(label);
    auto window = open(label);
    ASSERT_TRUE(window);
    ASSERT_TRUE(spin_until([&] { return geometry_is(label, 500, 400, 300, 200); }));
    ASSERT_TRUE(press(*window, c.press_x, c.press_y));
    ASSERT_TRUE(window->start_resize_drag(c.edge));
    ASSERT_TRUE(
        xdo::run({"mousemove", std::to_string(c.press_x + 40), std::to_string(c.press_y + 30), "mouseup", "1"}));
    EXPECT_TRUE(spin_until([&] { return geometry_is(label, c.x, c.y, c.width, c.height); }));
    ASSERT_TRUE(window->close());  // out of the next case's way
  }
}

TEST_F(DragTest, NoDragStartsWithoutAPressOnTheWindow) {
  auto window = open("drag-none");
  ASSERT_TRUE(window);
  ASSERT_FALSE(window->start_move_drag());
  ASSERT_FALSE(window->start_resize_drag(ResizeEdge::Top));
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
