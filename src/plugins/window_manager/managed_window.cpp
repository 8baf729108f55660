/*
 * Builds the plugin's frameless windows, restores saved geometry on each new window, and supplies
 * the script that every page runs first. create_managed_window runs on the main thread, reached
 * through the on_main call in build_managed_window; it and show_and_focus record the last focused
 * label. on_window_created reads the window's saved props from the manager's current layout,
 * applies them, and passes later window events to on_managed_window_event. The injected script
 * sends link clicks back as shell or window_manager commands and draws its own context menu.
 */
#include "managed_window.hpp"

#include <utility>

#include "config.hpp"
#include "log.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {

namespace {

// Lower bound on the inner size, in logical pixels, set on every managed window whatever the props
// ask for.
constexpr double kMinWidth = 600;
constexpr double kMinHeight = 400;

// Logs a failed setup step and carries on; such a failure never stops window setup.
void log_setup_failure(std::string_view what, const framework::Outcome<void>& result) {
  if (!result) QLOG_ERROR(logger(), "{}, error: {}", what, result.error().message);
}

// Lines end in CR LF in the page (see window_manager_init_script).
constexpr std::string_view kLinkInterceptor = R"js(;(function () {
  document.addEventListener('DOMContentLoaded', function () {
    document.addEventListener('click', function (event) {
      var target = event.target;
      if (!target || !target.matches || !target.matches('a')) return;
      var href = target.href;
      if (typeof href !== 'string' || href === '') return;
      if (!(href.startsWith('http') || href.startsWith('app'))) return;
      var page = window.location.href.replace(window.location.hash, '');
      var rest = href.replace(page, '');
      if (rest.startsWith('#') && rest !== '#inner') return;
      if (target.getAttribute('target') === '_browser') {
        window.__shell__.invoke('plugin:shell|open', { path: href });
      } else {
        window.__shell__.invoke('plugin:window_manager|open_url', { url: href });
      }
      event.preventDefault();
      event.stopPropagation();
    }, true);
  });
})();
)js";

// Right-click menu. The target is the clicked node, or its parent when that parent is a link.
// Links, and span, p and text nodes, get longer menus than other nodes, and their contents are
// selected when nothing is selected yet. The list is built once, refilled on each right-click and
// hidden by any click. Near the right edge it opens leftwards: with clientWidth 1000, a menu 200
// wide and a click at x 850, 1050 exceeds 990, so left becomes 650.
constexpr std::string_view kContextMenu = R"js(;(function () {
  document.addEventListener('DOMContentLoaded', function () {
    var menu = null;

    function menuList() {
      if (menu) return menu;
      menu = document.createElement('ul');
      var style = menu.style;
      style.zIndex = '999999';
      style.display = 'none';
      style.flexDirection = 'column';
      style.position = 'fixed';
      style.padding = '12px';
      style.background = '#f5f5f5';
      style.color = '#000';
      style.borderRadius = '8px';
      style.boxShadow = '0 0 10px 0 rgba(0, 0, 0, .15)';
      document.body.appendChild(menu);
      return menu;
    }

    function selectionText() {
      var selection = window.getSelection();
      return selection ? selection.toString() : '';
    }

    function reload() {
      console.log('重新加载');
      window.location.reload();
    }

    function copy() {
      var text = selectionText();
      if (navigator.clipboard) navigator.clipboard.writeText(text);
      console.log('复制', text);
    }

    function openInNewWindow() {
      console.log('在新窗口中打开');
    }

    function copyLinkAddress(target) {
      var href = target.href || '';
      if (navigator.clipboard) navigator.clipboard.writeText(href);
      console.log('复制链接地址', href);
    }

    var menus = {
      base: [['li', '重新加载', reload]],
      text: [['li', '复制', copy], ['li', '重新加载', reload]],
      link: [
        ['a', '在新窗口中打开链接', openInNewWindow],
        ['li', '复制链接地址', copyLinkAddress],
        ['li', '复制', copy],
        ['li', '重新加载', reload],
      ],
    };

    function kindOf(target) {
      if (!target) return 'base';
      var name = target.nodeName.toLowerCase();
      if (name === 'a' || name === 'link') return 'link';
      if (name === 'span' || name === 'p' || name === '#text') return 'text';
      return 'base';
    }

    function selectTarget(target) {
      if (selectionText() !== '') return;
      var selection = window.getSelection();
      selection.removeAllRanges();
      var range = document.createRange();
      range.selectNodeContents(target);
      selection.addRange(range);
    }

    function entryElement(entry, target) {
      var item = document.createElement(entry[0]);
      item.textContent = entry[1];
      if (entry[0] === 'a') item.href = target.href || '';
      item.addEventListener('click', function () { entry[2](target); });
      item.addEventListener('mouseenter', function () {
        item.style.background = '#2686f5';
        item.style.color = '#fff';
      });
      item.addEventListener('mouseleave', function () {
        item.style.background = '#f5f5f5';
        item.style.color = '#000';
      });
      var style = item.style;
      style.padding = '2px 8px';
      style.borderRadius = '4px';
      style.cursor = 'default';
      style.userSelect = 'none';
      style.webkitUserSelect = 'none';
      style.transition = 'none';
      style.color = '#000';
      return item;
    }

    function showMenu(event) {
      var list = menuList();
      var node = event.target;
      var parent = node.parentNode;
      var target = parent && parent.nodeName.toLowerCase() === 'a' ? parent : node;
      var kind = kindOf(target);
      if (kind !== 'base') selectTarget(target);
      while (list.firstChild) list.removeChild(list.firstChild);
      menus[kind].forEach(function (entry) { list.appendChild(entryElement(entry, target)); });
      list.style.display = 'flex';

      var clientWidth = document.documentElement.clientWidth;
      var clientHeight = document.documentElement.clientHeight;
      var width = list.offsetWidth;
      var height = list.offsetHeight;
      var x = event.clientX;
      var y = event.clientY;
      list.style.top = (y + height > clientHeight - 10 ? clientHeight - height : y) + 'px';
      list.style.left = (x + width > clientWidth - 10 ? x - width : x) + 'px';
    }

    document.addEventListener('contextmenu', function (event) {
      if (!event.target) return;
      event.preventDefault();
      showMenu(event);
    });
    document.addEventListener('click', function () {
      menuList().style.display = 'none';
    });
  });
})();
)js";

std::string with_crlf(std::string_view text) {
  std::string out;
  // The reserve allows for one line break per 32 characters; a text with more breaks only
  // reallocates.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    // Puts CR before each LF, so a\nb becomes a\r\nb.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

framework::Outcome<void> create_managed_window(framework::MainApp& app, WindowProps props) {
  framework::WindowConfig config;
  config.label = props.label;
  // The page is always frame.html here, and decorations and fullscreen are always off. A saved
  // fullscreen flag is applied later by on_window_created.
  config.page = "frame.html";
  config.title = props.title.empty() ? std::string(config::kProductName) : props.title;
  config.position = framework::LogicalPosition{props.x, props.y};
  config.min_inner_size = framework::LogicalSize{kMinWidth, kMinHeight};
  config.inner_size = framework::LogicalSize{props.width, props.height};
  config.decorations = false;
  config.fullscreen = false;
  config.visible = props.visible;

  auto built = app.build_window(config);
  // Only a failed build fails the call; the shadow and focus steps below only log.
  if (!built) {
    QLOG_ERROR(logger(), "Failed to create window {}, error: {}", props.label, built.error().message);
    return fail(std::move(built).error());
  }
  framework::MainWindow window = app.view(std::move(built).value());
  log_setup_failure("Failed to set shadow", window.set_shadow());
  if (props.visible) {
    if (auto focused = window.set_focus(); !focused) {
      QLOG_ERROR(logger(), "Failed to focus window: error: {}", focused.error().message);
    }
    // Recorded only for visible windows, and recorded even if focusing failed.
    set_last_focused_label(app, props.label);
  }
  return {};
}

asio::awaitable<framework::Outcome<void>> build_managed_window(framework::App app, WindowProps props) {
  // The props move into the closure, so the task keeps them until the main thread runs it.
  return app.on_main<void>([props = std::move(props)](framework::MainApp& main) { return create_managed_window(main, props); });
}

void show_and_focus(const framework::App& app, framework::Window window) {
  // Each step is tried whatever happened to the other, and the label is recorded even if both
  // fail.
  if (auto shown = window.show(); !shown) {
    QLOG_ERROR(logger(), "Failed to show window: error: {}", shown.error().message);
  }
  if (auto focused = window.set_focus(); !focused) {
    QLOG_ERROR(logger(), "Failed to focus window: error: {}", focused.error().message);
  }
  set_last_focused_label(app, window.label());
}

std::string window_props_script(const std::string& props_json) {
  // Creates the namespace object only when it is absent, so other values on it survive; with {}
  // the script assigns an empty object to window_props.
  return "\n          if (!window.__window_manager__) {\n            window.__window_manager__ = {}\n          }\n"
         "          window.__window_manager__.window_props = " +
         props_json + ";\n          ";
}

void on_window_created(const std::shared_ptr<WindowLayoutsManager>& manager, framework::Window window) {
  // Such windows get neither saved geometry nor the event handler.
  if (window.label().starts_with('_')) return;
  std::optional<WindowProps> props;
  // The props are copied out under the manager's lock, so the window calls below run outside that
  // lock.
  manager->with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(window.label()); it != layout.propses.end()) props = it->second;
  });
  if (props) {
    log_setup_failure("Failed to set position", window.set_position({props->x, props->y}));
    log_setup_failure("Failed to set size", window.set_size({props->width, props->height}));
    log_setup_failure("Failed to set fullscreen", window.set_fullscreen(props->fullscreen));
    auto json = window_props_json(*props);
    // Props that fail to serialize are replaced by an empty object, so the page still finds
    // window_props defined.
    log_setup_failure("Failed to set window props", window.eval(window_props_script(json ? *json : "{}")));
  }
  // Attached to every managed window, with or without saved props; the closure shares ownership of
  // the manager.
  window.on_window_event([manager](framework::MainWindow& view, const framework::WindowEvent& event) {
    on_managed_window_event(view, manager, event);
  });
}

const std::string& window_manager_init_script() {
  // Built once on first use; the link interceptor runs before the context menu script.
  static const std::string script = with_crlf(kLinkInterceptor) + with_crlf(kContextMenu);
  return script;
}

}  // namespace quillon::plugins::window_manager
