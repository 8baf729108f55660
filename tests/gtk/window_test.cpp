// Native windows under a real X server: geometry, events, focus, visibility
// as the X server sees it, and closing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "harness.hpp"
#include "quillon/icon.hpp"
#include "quillon/testing/e2e.hpp"
#include "web_window.hpp"

namespace quillon::framework::gtk::testing {
namespace {

namespace xdo = ::quillon::testing::xdo;

class WindowTest : public GuiTest {};

// With decorations off, the outer size read in ReportsAndFollowsGeometry equals the inner size
// asked for (640×480).
WindowConfig window_config(const std::string& label, bool visible) {
  WindowConfig config;
  config.label = label;
  config.page = "about.html";
  config.title = label;
  config.decorations = false;
  config.visible = visible;
  return config;
}

// Filters the sink's (label, event) records to one window and one event kind, keeping the order in
// which they were recorded.
template <class E>
std::vector<E> events_of(const RecordingSink& sink, const std::string& label) {
  std::vector<E> found;
  for (const auto& [from, event] : sink.events) {
    if (from == label && std::holds_alternative<E>(event)) found.push_back(std::get<E>(event));
  }
  return found;
}

// Only the latest Moved event counts, so an earlier matching move does not satisfy the check once
// a later one differs.
bool moved_to(const RecordingSink& sink, const std::string& label, int x, int y) {
  const auto moves = events_of<Moved>(sink, label);
  return !moves.empty() && moves.back().position.x == x && moves.back().position.y == y;
}

// Like moved_to, only the latest Resized event is compared.
bool resized_to(const RecordingSink& sink, const std::string& label, unsigned width, unsigned height) {
  const auto sizes = events_of<Resized>(sink, label);
  return !sizes.empty() && sizes.back().size.width == width && sizes.back().size.height == height;
}

// Whether the X server shows a window with exactly this name.
bool x_shows(const std::string& name) { return !xdo::search("^" + name + "$").empty(); }

// The window's icon as the X server holds it: width, height, then one ARGB
// value per pixel.
std::vector<unsigned long> x_icon(const std::string& name) {
  // The name is used as a regular expression between ^ and $. Titles in these tests contain only
  // letters, dashes and spaces.
  const auto windows = xdo::search("^" + name + "$");
  // Reads the first matching window, or returns an empty vector when none is shown.
  return windows.empty() ? std::vector<unsigned long>{} : xdo::icon(windows.front());
}

TEST_F(WindowTest, ReportsAndFollowsGeometry) {
  Shell& shell = shared_shell();
  WindowConfig config = window_config("geometry", true);
  config.position = LogicalPosition{100, 120};
  config.inner_size = LogicalSize{640, 480};
  auto window = shell.open(config);
  ASSERT_TRUE(window);

  ASSERT_TRUE(spin_until([&] { return moved_to(shell.sink, "geometry", 100, 120); }));
  ASSERT_TRUE(spin_until([&] { return resized_to(shell.sink, "geometry", 640, 480); }));
  // A scale factor of 1.0 makes logical and physical pixels the same, so the numbers below compare
  // directly.
  EXPECT_EQ(window->scale_factor().value(), 1.0);
  EXPECT_EQ(window->outer_position()->x, 100);
  EXPECT_EQ(window->outer_position()->y, 120);
  EXPECT_EQ(window->outer_size()->width, 640u);
  EXPECT_EQ(window->outer_size()->height, 480u);

  ASSERT_TRUE(window->set_position(LogicalPosition{300.4, 200.6}));
  ASSERT_TRUE(spin_until([&] { return moved_to(shell.sink, "geometry", 300, 201); }));
  EXPECT_EQ(window->outer_position()->x, 300);

  // A resize alone reports no move: the next move reported is the one asked
  // for after it (the X server reports in order).
  const size_t moves = events_of<Moved>(shell.sink, "geometry").size();
  ASSERT_TRUE(window->set_size(LogicalSize{500, 400}));
  ASSERT_TRUE(spin_until([&] { return resized_to(shell.sink, "geometry", 500, 400); }));
  EXPECT_EQ(window->outer_size()->width, 500u);
  EXPECT_EQ(window->outer_size()->height, 400u);
  ASSERT_TRUE(window->set_position(LogicalPosition{150, 160}));
  ASSERT_TRUE(spin_until([&] { return moved_to(shell.sink, "geometry", 150, 160); }));
  EXPECT_EQ(events_of<Moved>(shell.sink, "geometry").size(), moves + 1);
}

TEST_F(WindowTest, ListsTheDisplaysMonitor) {
  Shell& shell = shared_shell();
  auto window = shell.open(window_config("monitors", false));
  ASSERT_TRUE(window);
  const auto monitors = window->available_monitors();
  ASSERT_TRUE(monitors);
  // The display is expected to have a single monitor, placed at (0, 0) with scale 1.
  ASSERT_EQ(monitors->size(), 1u);
  const Monitor& only = monitors->front();
  EXPECT_EQ(only.position.x, 0);
  EXPECT_EQ(only.position.y, 0);
  EXPECT_GT(only.size.width, 0u);
  EXPECT_GT(only.size.height, 0u);
  EXPECT_EQ(only.scale_factor, 1.0);

  // The result and the optional inside it are checked separately: the call can fail, or it can
  // succeed and find no primary monitor.
  const auto primary = window->primary_monitor();
  ASSERT_TRUE(primary);
  ASSERT_TRUE(primary->has_value());
  EXPECT_EQ((*primary)->size.width, only.size.width);
  EXPECT_EQ((*primary)->size.height, only.size.height);
}

TEST_F(WindowTest, ReportsFocusMovingBetweenWindows) {
  Shell& shell = shared_shell();
  auto first = shell.open(window_config("focus-a", true));
  auto second = shell.open(window_config("focus-b", true));
  ASSERT_TRUE(first && second);

  ASSERT_TRUE(first->set_focus());
  ASSERT_TRUE(spin_until([&] {
    const auto focus = events_of<Focused>(shell.sink, "focus-a");
    return !focus.empty() && focus.back().focused;
  }));
  ASSERT_TRUE(second->set_focus());
  ASSERT_TRUE(spin_until([&] {
    const auto gained = events_of<Focused>(shell.sink, "focus-b");
    const auto lost = events_of<Focused>(shell.sink, "focus-a");
    // lost.back() is safe because the first wait already ensured focus-a has at least one Focused
    // event.
    return !gained.empty() && gained.back().focused && !lost.back().focused;
  }));
}

TEST_F(WindowTest, ShowsHidesAndRenamesOnTheXServer) {
  Shell& shell = shared_shell();
  auto window = shell.open(window_config("visibility", false));
  ASSERT_TRUE(window);
  // A window created hidden is not present on the X server at all.
  EXPECT_FALSE(x_shows("visibility"));

  ASSERT_TRUE(window->show());
  EXPECT_TRUE(spin_until([] { return x_shows("visibility"); }));
  ASSERT_TRUE(window->set_title("visibility renamed"));
  // A new title changes the name the X server shows.
  EXPECT_TRUE(spin_until([] { return x_shows("visibility renamed"); }));
  ASSERT_TRUE(window->hide());
  EXPECT_TRUE(spin_until([] { return !x_shows("visibility renamed"); }));
}

TEST_F(WindowTest, ClosesShownAndNeverShownWindows) {
  Shell& shell = shared_shell();
  for (const bool visible : {true, false}) {
    const std::string label = visible ? "close-shown" : "close-hidden";
    SCOPED_TRACE(label);
    auto window = shell.open(window_config(label, visible));
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(spin_until([&] { return !events_of<Destroyed>(shell.sink, label).empty(); }));

    // Collects the variant indices of this window's CloseRequested and Destroyed events. Exactly
    // one of each is expected, in that order, for shown and never-shown windows alike.
    std::vector<size_t> kinds;
    for (const auto& [from, event] : shell.sink.events) {
      if (from == label && (std::holds_alternative<CloseRequested>(event) || std::holds_alternative<Destroyed>(event))) {
        kinds.push_back(event.index());
      }
    }
    EXPECT_EQ(kinds, (std::vector<size_t>{WindowEvent(CloseRequested{}).index(), WindowEvent(Destroyed{}).index()}));
    // After destruction, every call fails, including a second close.
    EXPECT_FALSE(window->alive());
    EXPECT_FALSE(window->eval("1"));
    EXPECT_FALSE(window->url());
    EXPECT_FALSE(window->set_position(LogicalPosition{1, 1}));
    EXPECT_FALSE(window->close());
  }
}

TEST_F(WindowTest, CarriesTheApplicationIcon) {
  Shell& shell = shared_shell();
  auto window = shell.open(window_config("icon", true));
  ASSERT_TRUE(window);
  ASSERT_TRUE(spin_until([] { return x_shows("icon"); }));

  // Decodes the embedded PNG icon to build the exact value the X server should hold.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, icon::png().data(), icon::png().size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  // The expected value starts with width and height, matching the layout x_icon returns.
  std::vector<unsigned long> expected = {static_cast<unsigned long>(width), static_cast<unsigned long>(height)};
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(image) + x * 4;
      // Pixbuf bytes are R, G, B, A and are repacked as ARGB. For example, (0x10, 0x20, 0x30,
      // 0xff) gives 0xff102030.
      expected.push_back((static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2]);
    }
  }
  // The pixbuf belongs to the loader, so unreferencing the loader releases both; the pixel data is
  // no longer used after this point.
  g_object_unref(loader);
  // xdo::icon returns every icon of the window, so equality requires exactly one icon, of 256×256.
  EXPECT_EQ(x_icon("icon"), expected);
  ASSERT_TRUE(window->close());
}

// A local server that takes connections and never answers them.
class SilentServer {
 public:
  // The listening socket is non-blocking, so asked() can poll it without stalling the test.
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname reads it
    // back. If any step fails, port_ stays 0.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() {
    for (const int fd : accepted_) close(fd);
    close(fd_);
  }
  int port() const { return port_; }
  // Whether a request has arrived (and is left unanswered).
  bool asked() {
    // Accepts every pending connection until accept4 returns -1, meaning none are left. Accepted
    // sockets stay open, unanswered, until destruction.
    for (int fd; (fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
    char byte = 0;
    for (const int fd : accepted_) {
      // MSG_PEEK looks at a byte without consuming it. Any connection that has sent at least one
      // byte counts as a request.
      if (recv(fd, &byte, 1, MSG_PEEK) == 1) return true;
    }
    return false;
  }

 private:
  int fd_;
  int port_ = 0;
  std::vector<int> accepted_;
};

// The pixel at the centre of the window, as the X server holds it.
std::optional<std::string> x_centre_pixel(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Returns nothing until the window has a GdkWindow and that window is viewable.
  if (!gdk || !gdk_window_is_viewable(gdk)) return std::nullopt;
  // Captures a 1×1 image at the window's centre.
  GdkPixbuf* image =
      gdk_pixbuf_get_from_window(gdk, gdk_window_get_width(gdk) / 2, gdk_window_get_height(gdk) / 2, 1, 1);
  if (!image) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(image);
  char text[8];
  // "#rrggbb" is 7 characters plus the terminator, which fills text[8] exactly.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
  g_object_unref(image);
  return text;
}

// The page's script is held by a server that never answers, so the page
// cannot paint: what the window shows is the view's own background, which
// must already be the page's colour, not white.
TEST_F(WindowTest, ShowsThePagesColourBeforeItsFirstPaint) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  Shell& shell = shared_shell();
  WindowConfig config = window_config("held", true);
  // The server's port goes to held.html as its query string.
  config.page = "held.html?" + std::to_string(server.port());
  config.inner_size = LogicalSize{320, 200};
  // The window is built through the backend directly rather than shell.open, to reach its
  // GtkWindow for the pixel read.
  auto built = shell.backend->build_window(config);
  ASSERT_TRUE(built);
  GtkWindow* window = static_cast<WebWindow&>(**built).gtk_window();
  // Waits until the page's request has reached the server, so the page is known to be held.
  ASSERT_TRUE(spin_until([&] { return server.asked(); }));
  std::optional<std::string> pixel;
  EXPECT_TRUE(spin_until([&] {
    pixel = x_centre_pixel(window);
    return pixel == "#204060";
  })) << "the window shows " << pixel.value_or("nothing");
  EXPECT_TRUE(server.asked());
  for (const auto& [label, url] : shell.sink.loads) EXPECT_NE(label, "held") << "the page loaded: " << url;
  ASSERT_TRUE((*built)->close());
}

TEST_F(WindowTest, HasNoSystemShadow) {
  Shell& shell = shared_shell();
  auto window = shell.open(window_config("shadow", false));
  ASSERT_TRUE(window);
  const auto shadow = window->set_shadow();
  ASSERT_FALSE(shadow);
  // Setting a shadow fails with the error message "UnsupportedPlatform".
  EXPECT_EQ(shadow.error().message, "UnsupportedPlatform");
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
