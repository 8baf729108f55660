// Every command that reads arguments, called with bad ones as a page would:
// the first missing or ill-typed argument, in the order the command reads
// them, gives the call's exact rejection text, and nothing runs.
#include <gtest/gtest.h>

#include <string>

#include "commands/api.hpp"
#include "plugins/app_manager/api.hpp"
#include "plugins/container_client/api.hpp"
#include "plugins/log.hpp"
#include "plugins/preferences.hpp"
#include "plugins/window_manager/api.hpp"
#include "plugins/window_manager/manager.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/harness.hpp"
#include "updater/state.hpp"

namespace {

namespace wm = quillon::plugins::window_manager;
using quillon::framework::Builder;
using quillon::framework::Json;
using quillon::framework::testing::TestApp;

// The text for an absent required key uses the short command name, for example missing("log",
// "level") gives "command log missing required key level".
std::string missing(const std::string& command, const std::string& key) {
  return "command " + command + " missing required key " + key;
}
// The text for a key that is present but unreadable. For example, invalid("set_item", "value",
// "invalid type: map, expected a string") gives "invalid args `value` for command `set_item`:
// invalid type: map, expected a string".
std::string invalid(const std::string& command, const std::string& key, const std::string& reader_text) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reader_text;
}

// One call to make from the page, the payload to send with it, and the exact error value the call
// must answer with.
struct Case {
  std::string call;  // as the page names it
  Json payload;
  std::string rejection;
};

// The command's name within its call.
std::string command_of(const std::string& call) {
  // Takes everything after the first bar, so plugin:log|log gives log; a call with no bar, such as
  // get_update, is its own command name.
  const auto bar = call.find('|');
  return bar == std::string::npos ? call : call.substr(bar + 1);
}

// A complete release, so the install_app cases that use it get past release and reach invokeId.
const Json kRelease = {{"app_name", "a"}, {"download_url", "https://example.invalid/a.zip"}, {"signature", "s"}};

// Builds all cases; miss and bad derive the expected text from the call, so each entry names only
// the failing key and the reader's message.
std::vector<Case> cases() {
  std::vector<Case> all;
  const auto add = [&](const std::string& call, Json payload, const std::string& text) {
    all.push_back({call, std::move(payload), text});
  };
  const auto miss = [&](const std::string& call, Json payload, const std::string& key) {
    add(call, std::move(payload), missing(command_of(call), key));
  };
  const auto bad = [&](const std::string& call, Json payload, const std::string& key, const std::string& text) {
    add(call, std::move(payload), invalid(command_of(call), key, text));
  };
  // The reader's message for a string key given the integer 1, shared by many cases below.
  const std::string not_text = "invalid type: integer `1`, expected a string";

  // The log plugin reads location, level, message.
  miss("plugin:log|log", Json::object(), "location");
  // level and message are bad too, but location is read first, so its absence is what answers.
  miss("plugin:log|log", {{"level", 9}, {"message", 1}}, "location");
  bad("plugin:log|log", {{"location", 1}, {"level", 9}}, "location", not_text);
  // message 1 is bad too, yet the missing level comes first.
  miss("plugin:log|log", {{"location", ""}, {"message", 1}}, "level");
  // 0 fits in u16 but is not one of the allowed levels, so the value check answers rather than the
  // type check.
  bad("plugin:log|log", {{"location", ""}, {"level", 0}}, "level", "invalid value: 0, expected one of: 1, 2, 3, 4, 5");
  // -1 here and 70000 below fall outside u16's range of 0 to 65535.
  bad("plugin:log|log", {{"location", ""}, {"level", -1}}, "level", "invalid value: integer `-1`, expected u16");
  bad("plugin:log|log", {{"location", ""}, {"level", 70000}}, "level", "invalid value: integer `70000`, expected u16");
  bad("plugin:log|log", {{"location", ""}, {"level", true}}, "level", "invalid type: boolean `true`, expected u16");
  miss("plugin:log|log", {{"location", ""}, {"level", 3}}, "message");
  bad("plugin:log|log", {{"location", ""}, {"level", 3}, {"message", Json::array()}}, "message",
      "invalid type: sequence, expected a string");
  // The payload itself must be an object.
  add("plugin:log|log", Json::array(), invalid("plugin:log|log", "payload", "invalid type: sequence, expected a map"));
  // For a payload that is not an object, the text names the whole call, bar included, rather than
  // the short command name.
  add("plugin:log|log", "x", invalid("plugin:log|log", "payload", "invalid type: string \"x\", expected a map"));

  // Preferences: key, then value.
  miss("plugin:preferences|get_item", Json::object(), "key");
  bad("plugin:preferences|get_item", {{"key", true}}, "key", "invalid type: boolean `true`, expected a string");
  miss("plugin:preferences|set_item", {{"value", "1"}}, "key");
  // value 2 is also not a string, but key is read first.
  bad("plugin:preferences|set_item", {{"key", 1}, {"value", 2}}, "key", not_text);
  miss("plugin:preferences|set_item", {{"key", "a"}}, "value");
  bad("plugin:preferences|set_item", {{"key", "a"}, {"value", {{"v", 1}}}}, "value", "invalid type: map, expected a string");
  bad("plugin:preferences|remove_item", {{"key", nullptr}}, "key", "invalid type: null, expected a string");

  // The window manager's records and texts.
  miss("plugin:window_manager|create_window", Json::object(), "optionalWindowProps");
  bad("plugin:window_manager|create_window", {{"optionalWindowProps", 5}}, "optionalWindowProps",
      "invalid type: integer `5`, expected struct OptionalWindowProps");
  // x is a number field, so a string in it fails with f64.
  bad("plugin:window_manager|create_window", {{"optionalWindowProps", {{"x", "1"}}}}, "optionalWindowProps",
      "invalid type: string \"1\", expected f64");
  // A record may also come as an array with one element per field; two elements fall short of the
  // eleven the struct has.
  bad("plugin:window_manager|create_window", {{"optionalWindowProps", Json::array({1, 2})}}, "optionalWindowProps",
      "invalid length 2, expected struct OptionalWindowProps with 11 elements");
  bad("plugin:window_manager|create_window", {{"optionalWindowProps", {{"visible", "no"}}}}, "optionalWindowProps",
      "invalid type: string \"no\", expected a boolean");
  miss("plugin:window_manager|open_window", Json::object(), "windowProps");
  // url alone is not enough, because title is also required.
  bad("plugin:window_manager|open_window", {{"windowProps", {{"url", "frame.html"}}}}, "windowProps",
      "missing field `title`");
  // Of several bad fields, the first in key order answers.
  bad("plugin:window_manager|open_window", {{"windowProps", {{"y", "2"}, {"url", 2}, {"x", "1"}}}}, "windowProps",
      "invalid type: integer `2`, expected a string");
  // Key order is alphabetical. In the case above, url sorts before x and y, so url 2 answers
  // rather than y "2". Here width sorts first, so width "w" answers, and x -1.5 is a valid f64
  // anyway.
  bad("plugin:window_manager|open_window", {{"windowProps", {{"y", "2"}, {"x", -1.5}, {"width", "w"}}}}, "windowProps",
      "invalid type: string \"w\", expected f64");
  bad("plugin:window_manager|open_window", {{"windowProps", nullptr}}, "windowProps",
      "invalid type: null, expected struct WindowProps");
  miss("plugin:window_manager|show_window", Json::object(), "label");
  bad("plugin:window_manager|show_window", {{"label", 1}}, "label", not_text);
  miss("plugin:window_manager|set_title", Json::object(), "title");
  bad("plugin:window_manager|set_title", {{"title", false}}, "title", "invalid type: boolean `false`, expected a string");
  bad("plugin:window_manager|set_url", {{"url", nullptr}}, "url", "invalid type: null, expected a string");
  miss("plugin:window_manager|set_extra", Json::object(), "extra");
  // A floating-point value gets its own wording, distinct from the integer one.
  bad("plugin:window_manager|set_extra", {{"extra", 1.5}}, "extra", "invalid type: floating point `1.5`, expected a string");
  miss("plugin:window_manager|open_url", Json::object(), "url");

  // The app manager: release, then invokeId.
  for (const char* command : {"is_app_installed", "is_app_launched", "launch_app", "quit_app", "cancel_installation"}) {
    const std::string call = std::string("plugin:app_manager|") + command;
    miss(call, Json::object(), "appName");
    bad(call, {{"appName", Json::array()}}, "appName", "invalid type: sequence, expected a string");
  }
  // invokeId is present but release is missing, which shows release is read first.
  miss("plugin:app_manager|install_app", {{"invokeId", "e"}}, "release");
  bad("plugin:app_manager|install_app", {{"release", "x"}}, "release", "invalid type: string \"x\", expected struct Release");
  bad("plugin:app_manager|install_app", {{"release", {{"app_name", "a"}}}}, "release", "missing field `download_url`");
  // Both fields are wrong; app_name comes first in key order and answers with the
  // integer-instead-of-string text.
  bad("plugin:app_manager|install_app", {{"release", {{"app_name", 1}, {"download_url", 2}}}}, "release", not_text);
  bad("plugin:app_manager|install_app", {{"release", Json::array({"a", "u"})}}, "release",
      "invalid length 2, expected struct Release with 3 elements");
  // With a full release, the missing invokeId is the first failure.
  miss("plugin:app_manager|install_app", {{"release", kRelease}}, "invokeId");
  bad("plugin:app_manager|install_app", {{"release", kRelease}, {"invokeId", 1}}, "invokeId", not_text);

  // The container client: appName, then token.
  for (const char* command : {"auth_by_token", "unauth", "get_tasks", "get_sources", "get_user_info", "get_basic_info"}) {
    const std::string call = std::string("plugin:container_client|") + command;
    miss(call, Json::object(), "appName");
    // token 1 is bad too, but appName is checked first.
    bad(call, {{"appName", 1}, {"token", 1}}, "appName", not_text);
  }
  miss("plugin:container_client|auth_by_token", {{"appName", "a"}}, "token");
  bad("plugin:container_client|auth_by_token", {{"appName", "a"}, {"token", nullptr}}, "token",
      "invalid type: null, expected a string");

  // The application's own commands.
  miss("get_update", Json::object(), "version");
  bad("get_update", {{"version", 5}}, "version", "invalid type: integer `5`, expected a string");
  // versions is not version, so the required key counts as missing.
  miss("install_update", {{"versions", "1.0.0"}}, "version");

  // The page modules.
  miss("plugin:event|emit", {{"payload", 1}}, "event");
  bad("plugin:event|emit", {{"event", 1}}, "event", not_text);
  miss("plugin:shell|open", Json::object(), "path");
  miss("plugin:shell|execute", {{"args", Json::array()}}, "program");
  // With program present, the missing args is reported.
  miss("plugin:shell|execute", {{"program", "p"}}, "args");
  bad("plugin:shell|execute", {{"program", "p"}, {"args", "a"}}, "args", "invalid type: string \"a\", expected a sequence");
  bad("plugin:shell|execute", {{"program", "p"}, {"args", Json::array({"a", 1})}}, "args", not_text);
  miss("plugin:process|exit", Json::object(), "code");
  bad("plugin:process|exit", {{"code", "1"}}, "code", "invalid type: string \"1\", expected i32");
  // 2147483648 is one past the largest i32, and -2147483649 below is one below the smallest.
  bad("plugin:process|exit", {{"code", 2147483648u}}, "code", "invalid value: integer `2147483648`, expected i32");
  bad("plugin:process|exit", {{"code", -2147483649ll}}, "code", "invalid value: integer `-2147483649`, expected i32");
  // 1.0 is rejected even though it is whole, because a floating-point value is not taken as i32.
  bad("plugin:process|exit", {{"code", 1.0}}, "code", "invalid type: floating point `1.0`, expected i32");
  miss("plugin:path|join", Json::object(), "paths");
  bad("plugin:path|join", {{"paths", Json::array({"a", 1})}}, "paths", not_text);
  bad("plugin:path|join", {{"paths", {{"a", 1}}}}, "paths", "invalid type: map, expected a sequence");
  miss("plugin:path|basename", Json::object(), "path");
  bad("plugin:path|dirname", {{"path", 1}}, "path", not_text);
  miss("plugin:fs|read_text_file", Json::object(), "path");
  bad("plugin:fs|write_file", {{"path", 1}, {"contents", 1}}, "path", not_text);
  // rename checks oldPath and newPath each, reporting whichever one is absent.
  miss("plugin:fs|rename", {{"newPath", "b"}}, "oldPath");
  miss("plugin:fs|rename", {{"oldPath", "a"}}, "newPath");
  bad("plugin:fs|rename", {{"oldPath", "a"}, {"newPath", 1}}, "newPath", not_text);
  // title 1 is bad, yet the missing message answers, so message is read before title.
  miss("plugin:dialog|message", {{"title", 1}}, "message");
  // Here title answers although kind is bad too, so title is read before kind.
  bad("plugin:dialog|ask", {{"message", "m"}, {"title", 1}, {"kind", 1}}, "title", not_text);
  bad("plugin:dialog|confirm", {{"message", "m"}, {"kind", "x"}}, "kind",
      "unknown variant `x`, expected one of `info`, `warning`, `error`");
  bad("plugin:dialog|message", {{"message", "m"}, {"kind", 1}}, "kind", not_text);
  // The open dialog reads title, directory, multiple and filters in that order. This case and the
  // next two show it by pairing each bad key with a later bad one.
  bad("plugin:dialog|open", {{"title", 1}, {"directory", 1}}, "title", not_text);
  bad("plugin:dialog|open", {{"directory", "yes"}, {"multiple", 1}}, "directory",
      "invalid type: string \"yes\", expected a boolean");
  bad("plugin:dialog|open", {{"multiple", 1}, {"filters", 1}}, "multiple", "invalid type: integer `1`, expected a boolean");
  bad("plugin:dialog|open", {{"filters", "x"}}, "filters", "invalid type: string \"x\", expected a sequence");
  // Each filter needs extensions as well as a name.
  bad("plugin:dialog|open", {{"filters", Json::array({{{"name", "n"}}})}}, "filters", "missing field `extensions`");
  bad("plugin:dialog|open", {{"filters", Json::array({{{"name", "n"}, {"extensions", Json::array({1})}}})}}, "filters", not_text);
  // A filter given as an array is read positionally, name then extensions, so the string e in the
  // extensions slot is rejected.
  bad("plugin:dialog|save", {{"filters", Json::array({Json::array({"n", "e"})})}}, "filters", "invalid type: string \"e\", expected a sequence");
  bad("plugin:dialog|save", {{"filters", Json::array({1})}}, "filters", "invalid type: integer `1`, expected struct DialogFilter");
  bad("plugin:dialog|save", {{"defaultPath", 1}}, "defaultPath", not_text);
  miss("plugin:notification|notify", {{"body", "b"}}, "title");
  bad("plugin:notification|notify", {{"title", "t"}, {"body", 1}}, "body", not_text);
  miss("plugin:clipboard|write_text", Json::object(), "text");
  miss("plugin:global_shortcut|register", {{"event", "e"}}, "shortcut");
  miss("plugin:global_shortcut|register", {{"shortcut", "Ctrl+K"}}, "event");
  bad("plugin:global_shortcut|unregister", {{"shortcut", 1}}, "shortcut", not_text);
  miss("plugin:global_shortcut|is_registered", Json::object(), "shortcut");
  // label 1 is also bad, but the missing direction answers first.
  miss("plugin:window|start_resize_dragging", {{"label", 1}}, "direction");
  bad("plugin:window|start_resize_dragging", {{"direction", "Up"}}, "direction",
      "unknown variant `Up`, expected one of `top`, `bottom`, `left`, `right`, `top-left`, `top-right`, "
      "`bottom-left`, `bottom-right`");
  // fullscreen answers before the bad label.
  bad("plugin:window|set_fullscreen", {{"fullscreen", 1}, {"label", 1}}, "fullscreen",
      "invalid type: integer `1`, expected a boolean");
  miss("plugin:window|set_title", {{"label", "w"}}, "title");
  // With title valid, the non-string label is what fails.
  bad("plugin:window|set_title", {{"title", "t"}, {"label", 1}}, "label", not_text);
  bad("plugin:window|minimize", {{"label", 1}}, "label", not_text);
  return all;
}

TEST(CommandArguments, TheFirstBadArgumentGivesTheRejectionText) {
  const quillon::testing::ScratchDir dir;
  // The preferences and window-layout stores are opened in a fresh scratch directory, so no
  // earlier run's data is read.
  auto preferences = quillon::plugins::preferences::open_preferences_store(dir / "preferences.json");
  ASSERT_TRUE(preferences);
  auto layouts = wm::load_window_layouts(dir / "windows.json");
  ASSERT_TRUE(layouts);
  // Registers the application's plugins and its main invoke handler on the test app before any
  // call is made.
  TestApp t([&](Builder& b) {
    quillon::plugins::log::register_log_plugin(b);
    quillon::plugins::preferences::register_preferences_plugin(b, *preferences);
    wm::register_window_manager_plugin(b, *layouts, wm::make_page_loaded_events());
    quillon::plugins::app_manager::register_app_manager_plugin(b, quillon::plugins::app_manager::make_app_manager());
    quillon::plugins::container_client::register_container_client_plugin(b);
    b.invoke_handler(quillon::commands::main_invoke_handler(quillon::updater::configured_updater_settings()));
  });
  // Every call is made from window w, so that window must exist first.
  ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"}));

  for (const auto& c : cases()) {
    // The trace names the call and payload, since one test runs all the cases.
    SCOPED_TRACE(c.call + " " + c.payload.dump());
    const auto answer = t.invoke("w", c.call, c.payload);
    // The call itself must produce an answer; the rejection is carried inside it, with ok false
    // and the text as a JSON string value.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json(c.rejection));
  }
}

}  // namespace
