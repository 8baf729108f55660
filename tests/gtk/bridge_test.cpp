// The command channel in real webviews: answers through each message's reply,
// replies given back when nobody answers them, scripts that wait for their
// page, and the spare webview that the next window adopts.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "harness.hpp"
#include "web_window.hpp"

namespace quillon::framework::gtk::testing {
namespace {

using nlohmann::json;

class BridgeTest : public GuiTest {};

WindowConfig page_window(const std::string& label) {
  WindowConfig config;
  config.label = label;
  config.page = "index.html";
  config.title = label;
  config.visible = false;
  return config;
}

// The page API with a message-posting global that always uses the page's own channel.
Shell& api_shell() {
  static Shell shell(test_assets(),
                     {detail::kPageApiScript, "window.__shell_post__ = (m) => window.ipc.postMessage(JSON.stringify(m));"},
                     scratch_dir() / "api");
  return shell;
}

WebWindow& web(const std::shared_ptr<WindowBackend>& window) { return static_cast<WebWindow&>(*window); }

// Waits for the next message of `label` that starts with `prefix`; removes and returns it.
std::optional<IpcRecord> take_record(Shell& shell, const std::string& label, const std::string& prefix) {
  std::optional<IpcRecord> found;
  spin_until([&] {
    for (auto it = shell.sink.ipc.begin(); it != shell.sink.ipc.end(); ++it) {
      if (it->label == label && it->text.starts_with(prefix)) {
        found = *it;
        shell.sink.ipc.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

// Starts a call of `command` whose outcome the page posts as "settled:" + JSON.
std::optional<IpcRecord> start_call(Shell& shell, WindowBackend& window, const std::string& command) {
  if (!window.eval("window.__shell__.invoke(" + json(command).dump() +
                   ", {n: 1}).then((v) => window.ipc.postMessage('settled:' + JSON.stringify({resolved: v})),"
                   " (e) => window.ipc.postMessage('settled:' + JSON.stringify({rejected: e})))")) {
    return std::nullopt;
  }
  return take_record(shell, window.label(), "{\"cmd\":" + json(command).dump());
}

TEST_F(BridgeTest, AnswersReachThePageThroughTheReplyOfTheirMessage) {
  Shell& shell = api_shell();
  auto window = shell.open(page_window("reply"));
  ASSERT_TRUE(window);

  struct Case {
    const char* id_key;
    Json value;
    std::string settled;
  };
  const std::vector<Case> cases = {
      {"callback", Json{{"text", "a\u2028b \U0001F600 \"quoted\""}, {"list", {1, 2}}},
       "{\"resolved\":{\"list\":[1,2],\"text\":\"a\u2028b \U0001F600 \\\"quoted\\\"\"}}"},
      {"error", Json("command x not found"), R"({"rejected":"command x not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id_key);
    const auto call = start_call(shell, *window, "x");
    ASSERT_TRUE(call);
    EXPECT_NE(call->reply, 0u);
    const auto message = json::parse(call->text);
    const CallbackId id = message[c.id_key].get<CallbackId>();
    EXPECT_TRUE(window->answer(call->reply, detail::answer_text(id, c.value)));
    EXPECT_FALSE(window->answer(call->reply, detail::answer_text(id, c.value))) << "a reply answers once";
    const auto settled = take_record(shell, "reply", "settled:");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->text, "settled:" + c.settled);
    window->release(settled->reply);
  }

  // A callback of transformCallback, a window property, answers as well.
  ASSERT_TRUE(window->eval("const id = window.__shell__.transformCallback((v) => window.ipc.postMessage('kept:' + v),"
                           " true); window.ipc.postMessage('id:' + id);"));
  const auto posted = take_record(shell, "reply", "id:");
  ASSERT_TRUE(posted);
  const auto id = static_cast<CallbackId>(std::stoul(posted->text.substr(3)));
  EXPECT_TRUE(window->answer(posted->reply, detail::answer_text(id, Json("x"))));
  const auto kept = take_record(shell, "reply", "kept:");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "kept:x");
  window->release(kept->reply);
  EXPECT_EQ(web(window).pending_replies(), 0u);
}

TEST_F(BridgeTest, GivesBackTheRepliesNobodyAnswers) {
  Shell& shell = api_shell();
  auto window = shell.open(page_window("release"));
  ASSERT_TRUE(window);
  auto hold = [&](int count) {
    for (int i = 0; i < count; ++i) EXPECT_TRUE(window->eval("window.ipc.postMessage('hold')"));
    std::vector<IpcRecord> held;
    for (int i = 0; i < count; ++i) {
      if (auto record = take_record(shell, "release", "hold")) held.push_back(*record);
    }
    return held;
  };

  // Released one by one: a released reply answers nothing.
  auto held = hold(3);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(web(window).pending_replies(), 3u);
  window->release(held[0].reply);
  EXPECT_EQ(web(window).pending_replies(), 2u);
  EXPECT_FALSE(window->answer(held[0].reply, "[1,null]"));

  // A new document: the replies of the one before are given back, and the
  // sink hears of it before the load ends.
  const size_t loads = shell.sink.loads.size();
  const size_t commits = shell.sink.commits.size();
  ASSERT_TRUE(window->eval("location.reload()"));
  ASSERT_TRUE(spin_until([&] { return shell.sink.loads.size() > loads; }));
  EXPECT_EQ(std::vector(shell.sink.commits.begin() + static_cast<std::ptrdiff_t>(commits), shell.sink.commits.end()),
            std::vector<std::string>{"release"});
  EXPECT_EQ(web(window).pending_replies(), 0u);
  EXPECT_FALSE(window->answer(held[1].reply, "[1,null]"));

  // A closed window: so are its own.
  ASSERT_EQ(hold(2).size(), 2u);
  EXPECT_EQ(web(window).pending_replies(), 2u);
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(spin_until([&] { return !window->alive(); }));
  EXPECT_EQ(web(window).pending_replies(), 0u);
}

// A reply given back unanswered (WebKit then resolves the page's promise with
// undefined) fails its call instead of leaving it pending.
TEST_F(BridgeTest, ACallWhoseReplyIsGivenBackUnansweredFails) {
  Shell& shell = api_shell();
  auto window = shell.open(page_window("dropped"));
  ASSERT_TRUE(window);
  const auto call = start_call(shell, *window, "x");
  ASSERT_TRUE(call);
  window->release(call->reply);
  const auto settled = take_record(shell, "dropped", "settled:");
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->text, R"(settled:{"rejected":"the call was dropped without an answer"})");
  window->release(settled->reply);
  EXPECT_EQ(web(window).pending_replies(), 0u);
}

// WebKit rejects a message of its own accord when it has no handler for it
// (here: the handler was unregistered), with a text of its own that is no
// answer: the call fails with the listener's text instead.
TEST_F(BridgeTest, ARejectionOfWebKitsOwnIsNoAnswer) {
  Shell& shell = api_shell();
  auto window = shell.open(page_window("unhandled"));
  ASSERT_TRUE(window);
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(web(window).gtk_window())));
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      webkit_web_view_get_user_content_manager(view), "ipc", "quillon");
  // With no channel left, the page shows the outcome in its title.
  ASSERT_TRUE(window->eval("window.__shell__.invoke('x').then((v) => { document.title = 'resolved:' + JSON.stringify(v); },"
                           " (e) => { document.title = 'rejected:' + JSON.stringify(e); })"));
  std::string title;
  ASSERT_TRUE(spin_until([&] {
    const char* now = webkit_web_view_get_title(view);
    title = now ? now : "";
    return title.starts_with("resolved:") || title.starts_with("rejected:");
  })) << title;
  EXPECT_EQ(title, R"(rejected:"the call was dropped without an answer")");
  EXPECT_TRUE(std::none_of(shell.sink.ipc.begin(), shell.sink.ipc.end(),
                           [](const IpcRecord& r) { return r.label == "unhandled"; }));
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(spin_until([&] { return !window->alive(); }));
}

TEST_F(BridgeTest, ScriptsAskedBeforeThePageCommitsRunInItInOrder) {
  Shell& shell = api_shell();
  const size_t loads = shell.sink.loads.size();
  auto built = shell.backend->build_window(page_window("early"));
  ASSERT_TRUE(built);
  auto window = *built;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(window->eval("(window.__early = window.__early || []).push(" + std::to_string(i) + ")"));
  }
  ASSERT_TRUE(spin_until([&] { return shell.sink.loads.size() > loads; }));
  const auto early = shell.ask(*window, "window.ipc.postMessage('early:' + location.href + ' ' + JSON.stringify(window.__early))",
                               "early:");
  EXPECT_EQ(early, "early:app://localhost/index.html [1,2,3]");
}

// Web processes below this process.
int web_processes() {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].emplace_back(std::atoi(entry->d_name), line.substr(open + 1, close - open - 1));
  }
  closedir(proc);
  int count = 0;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (const auto& [child, name] : children[pid]) {
      if (name.starts_with("WebKitWebProces")) ++count;
      todo.push_back(child);
    }
  }
  return count;
}

// One shell in a process of its own, so that only its web processes count:
// prints how many there are once the spare has one, after the first window,
// and after a second one.
TEST_F(BridgeTest, DISABLED_SpareViewRun) {
  const char* dir = std::getenv("QUILLON_GTK_SPARE_DIR");
  if (!dir) GTEST_SKIP() << "run by ASpareViewServesTheNextWindowOnly";
  Shell shell(test_assets(), {"window.__injected = (window.__injected || 0) + 1;"}, dir);
  shell.backend->prepare_spare_view();
  const bool started = spin_until([] { return web_processes() == 1; });
  const int spare = web_processes();
  ASSERT_TRUE(started) << spare;
  const auto first = shell.open(page_window("first"));
  ASSERT_TRUE(first);
  const int with_first = web_processes();
  const auto second = shell.open(page_window("second"));
  ASSERT_TRUE(second);
  std::printf("[processes %d %d %d]\n", spare, with_first, web_processes());
}

TEST_F(BridgeTest, ASpareViewServesTheNextWindowOnly) {
  const auto dir = scratch_dir() / "spare-run";
  const std::string output = run_self("BridgeTest.DISABLED_SpareViewRun", "QUILLON_GTK_SPARE_DIR='" + dir.string() + "'");
  EXPECT_NE(output.find("[processes 1 1 2]"), std::string::npos) << output;
}

TEST_F(BridgeTest, AWindowBuiltWhileTheSpareLoadsGetsItsPageAndScripts) {
  Shell shell(test_assets(), {"window.__injected = (window.__injected || 0) + 1;"}, scratch_dir() / "spare");
  // Built before the loop turns again, the spare's about:blank load is still under way.
  shell.backend->prepare_spare_view();
  auto built = shell.backend->build_window(page_window("adopter"));
  ASSERT_TRUE(built);
  auto window = *built;
  ASSERT_TRUE(window->eval("window.__early = location.href"));
  ASSERT_TRUE(spin_until([&] { return !shell.sink.loads.empty(); }));
  ASSERT_TRUE(window->eval(
      "window.ipc.postMessage('state:' + JSON.stringify({early: window.__early, injected: window.__injected}))"));
  const auto report = take_record(shell, "adopter", "state:");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, R"(state:{"early":"app://localhost/index.html","injected":1})");
  EXPECT_EQ(report->origin, "app://localhost/index.html");
  EXPECT_NE(report->reply, 0u);
  // The spare's own load reached nobody.
  EXPECT_EQ(shell.sink.loads, (std::vector<std::pair<std::string, std::string>>{
                                  {"adopter", "app://localhost/index.html"}}));
}

TEST_F(BridgeTest, AWindowClosedBeforeItsPageCommitsIsClosedForScripts) {
  Shell& shell = api_shell();
  for (const bool spare : {false, true}) {
    const std::string label = spare ? "closed-on-spare" : "closed-early";
    SCOPED_TRACE(label);
    // Built and closed before the loop turns: neither the page nor a spare's about:blank has committed.
    if (spare) shell.backend->prepare_spare_view();
    auto built = shell.backend->build_window(page_window(label));
    ASSERT_TRUE(built);
    auto window = *built;
    ASSERT_TRUE(window->eval("window.ipc.postMessage('early')"));
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(spin_until([&] { return !window->alive(); }));
    EXPECT_FALSE(window->eval("1"));
    EXPECT_FALSE(window->url());
    EXPECT_EQ(std::count_if(shell.sink.events.begin(), shell.sink.events.end(),
                            [&](const auto& e) { return e.first == label && std::holds_alternative<Destroyed>(e.second); }),
              1);
  }
}

// A message tells the router which document sent it: the one shown, also after
// a navigation away from it was refused.
TEST_F(BridgeTest, MessagesCarryTheAddressOfTheDocumentShown) {
  Shell& shell = api_shell();
  auto window = shell.open(page_window("origin"));
  ASSERT_TRUE(window);
  const auto origin_of_next_message = [&] {
    EXPECT_TRUE(window->eval("window.ipc.postMessage('from:' + location.href)"));
    const auto record = take_record(shell, "origin", "from:");
    if (record) window->release(record->reply);
    return record ? record->origin : "(no message)";
  };

  shell.sink.external.clear();
  ASSERT_TRUE(window->eval("location.href = 'https://example.invalid/away'"));
  ASSERT_TRUE(spin_until([&] { return !shell.sink.external.empty(); }));
  EXPECT_EQ(origin_of_next_message(), "app://localhost/index.html");

  const size_t loads = shell.sink.loads.size();
  ASSERT_TRUE(window->eval("location.href = 'nested/deep.html'"));
  ASSERT_TRUE(spin_until([&] { return shell.sink.loads.size() > loads; }));
  EXPECT_EQ(origin_of_next_message(), "app://localhost/nested/deep.html");
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
