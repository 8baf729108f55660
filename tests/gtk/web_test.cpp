// Pages in real webviews: serving of the app origin, the host channel, the
// injected scripts, navigation rules and persistent storage.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace quillon::framework::gtk::testing {
namespace {

using nlohmann::json;

class WebTest : public GuiTest {};

// Builds a hidden window config whose title repeats its label and which loads `page` from the app
// origin; a test sets visible itself when it needs the window shown.
WindowConfig page_window(const std::string& label, const std::string& page) {
  WindowConfig config;
  config.label = label;
  config.page = page;
  config.title = label;
  config.visible = false;
  return config;
}

// Builds a script that fetches `path` from the page and posts "fetched:" plus a JSON record of
// status, content type and body. `path` goes through json::dump, so it lands in the script as a
// quoted, escaped string literal.
std::string fetch_script(const std::string& path) {
  return "(async () => { const r = await fetch(" + json(path).dump() +
         "); const body = await r.text();"
         " window.ipc.postMessage('fetched:' + JSON.stringify({status: r.status, type: r.headers.get('content-type'),"
         " body}));})();";
}

// Each case fetches one address from index.html and expects status 200, the exact content type and
// a fragment of the body. "/about" finds about.html, while query and fragment are ignored.
// "/nested/deep" finds deep.html, "%20" is decoded to a space, and any unknown address, even
// "/nested/missing.png", falls back to index.html with status 200.
TEST_F(WebTest, ServesAssetsWithFallbacksAndTypes) {
  Shell& shell = shared_shell();
  auto window = shell.open(page_window("assets", "index.html"));
  ASSERT_TRUE(window);

  struct Case {
    std::string path;
    std::string type;
    std::string body_contains;
  };
  // Each row is {address, expected content type, text the body must contain}.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "index"},
      {"/about", "text/html; charset=utf-8", "about page"},
      {"/about.html?x=1#part", "text/html; charset=utf-8", "about page"},
      {"/nested/deep", "text/html; charset=utf-8", "deep page"},
      {"/nested/missing.png", "text/html; charset=utf-8", "index"},
      {"/no/such/page", "text/html; charset=utf-8", "index"},
      {"/data.json", "application/json; charset=utf-8", "\"ok\":true"},
      {"/script.js", "text/javascript; charset=utf-8", "window.answer = 42;"},
      {"/style.css", "text/css; charset=utf-8", "color: red"},
      {"/with%20space.txt", "text/plain; charset=utf-8", "a space in its name"},
      {"/blob.bin", "application/octet-stream", "binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // ask runs the script and waits for a message starting with "fetched:". An empty answer means
    // no reply came, and the assertion stops this case there.
    const auto answer = shell.ask(*window, fetch_script(c.path), "fetched:");
    ASSERT_TRUE(answer);
    // "fetched:" is 8 characters, so substr(8) leaves only the JSON record.
    const auto result = json::parse(answer->substr(8));
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["type"], c.type);
    // Only containment is checked, so markup around the text does not matter; on failure the whole
    // body is printed.
    EXPECT_NE(result["body"].get<std::string>().find(c.body_contains), std::string::npos) << result["body"];
  }

  // Text assets are read as UTF-8 even without a charset in the page.
  const auto text = shell.ask(*window,
                              "window.ipc.postMessage('doc:' + document.characterSet + ':' +"
                              " document.body.textContent.trim())",
                              "doc:");
  // The expected text holds "é". It matches only if the engine decoded the page as UTF-8, which
  // document.characterSet also reports.
  EXPECT_EQ(text, "doc:UTF-8:index — café");
}

// With index.html left out there is nothing to fall back to, so unknown addresses answer 404.
// "/about.htm" shows that a near-miss extension is not matched to about.html.
TEST_F(WebTest, AnswersNotFoundWithoutAnIndexPage) {
  std::vector<Asset> without_index;
  for (const Asset& asset : test_assets()) {
    if (asset.path != "index.html") without_index.push_back(asset);
  }
  // A shell of its own, not the shared one, because its asset list differs. It also gets its own
  // directory under the scratch directory.
  Shell shell(without_index, {}, scratch_dir() / "no-index");
  auto window = shell.open(page_window("no-index", "about.html"));
  ASSERT_TRUE(window);
  for (const std::string path : {"/missing", "/about.htm"}) {
    SCOPED_TRACE(path);
    const auto answer = shell.ask(*window, fetch_script(path), "fetched:");
    ASSERT_TRUE(answer);
    // substr(8) again drops the "fetched:" prefix.
    EXPECT_EQ(json::parse(answer->substr(8))["status"], 404);
  }
}

TEST_F(WebTest, CarriesMessagesBothWays) {
  Shell& shell = shared_shell();
  // The shared shell keeps records from earlier tests. Clearing before opening makes the first
  // record the ping from this page.
  shell.sink.ipc.clear();
  auto window = shell.open(page_window("ipc", "ping.html"));
  ASSERT_TRUE(window);

  // The sender is named by its window's label and top-level address.
  ASSERT_TRUE(spin_until([&] { return !shell.sink.ipc.empty(); }));
  // front() is the earliest record, the page's own ping, sent without being asked.
  const IpcRecord ping = shell.sink.ipc.front();
  EXPECT_EQ(ping.label, "ipc");
  // The origin is the full top-level address of the document, path included, not just scheme and
  // host.
  EXPECT_EQ(ping.origin, "app://localhost/ping.html");
  EXPECT_EQ(ping.text, "ping");
  // Cleared again so that only the reply is looked for next.
  shell.sink.ipc.clear();

  ASSERT_TRUE(window->eval("window.__reply('pong \\u2028 \\\"quoted\\\"')"));
  EXPECT_EQ(shell.take_ipc("ipc", "got:"), "got:pong \u2028 \"quoted\"");
}

TEST_F(WebTest, InjectsScriptsIntoAppDocumentsOnly) {
  Shell& shell = shared_shell();
  auto window = shell.open(page_window("frames", "frames.html"));
  ASSERT_TRUE(window);

  // The app-origin frame got the scripts once and reaches the host itself.
  EXPECT_EQ(shell.take_ipc("frames", "child:"), "child:1");

  // Reads the injection marker, window.ipc and window.webkit in the top document and in the two
  // frames "blank" and "app". typeof turns each missing one into the string "undefined".
  const auto report = shell.ask(*window,
                                "(() => { const blank = document.getElementById('blank').contentWindow;"
                                " const app = document.getElementById('app').contentWindow;"
                                " window.ipc.postMessage('frames:' + JSON.stringify({"
                                " top: window.__injected, app: app.__injected,"
                                " blankInjected: typeof blank.__injected, blankIpc: typeof blank.ipc,"
                                " topHandlers: typeof window.webkit, blankHandlers: typeof blank.webkit}));})()",
                                "frames:");
  ASSERT_TRUE(report);
  // "frames:" is 7 characters, so substr(7) leaves the JSON record.
  const auto result = json::parse(report->substr(7));
  // A value of 1 in the top document and in the app frame means the scripts ran exactly once in
  // each.
  EXPECT_EQ(result["top"], 1);
  EXPECT_EQ(result["app"], 1);
  // The blank frame got neither the marker nor the ipc object.
  EXPECT_EQ(result["blankInjected"], "undefined");
  EXPECT_EQ(result["blankIpc"], "undefined");
  // The message handler is out of reach of page scripts in every document.
  EXPECT_EQ(result["topHandlers"], "undefined");
  EXPECT_EQ(result["blankHandlers"], "undefined");
}

TEST_F(WebTest, HandsTopLevelNavigationsAwayFromTheAppOriginToTheSink) {
  Shell& shell = shared_shell();
  auto window = shell.open(page_window("navigation", "about.html"));
  ASSERT_TRUE(window);
  // Only this test's records count, so external is cleared and the current number of loads is kept
  // for comparison.
  shell.sink.external.clear();
  const size_t loads = shell.sink.loads.size();

  // Refused at the response, or where none comes, at the failure; each once.
  const std::vector<std::string> targets = {"data:text/html,<p>x</p>", "https://example.invalid/somewhere?q=1",
                                            "mailto:someone@example.invalid"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    // json::dump turns the target into a quoted JS string literal.
    ASSERT_TRUE(window->eval("location.href = " + json(target).dump()));
    ASSERT_TRUE(spin_until([&] { return !shell.sink.external.empty(); }));
    // Comparing the whole vector checks for exactly one record, tagged with this window's label,
    // before it is cleared for the next target.
    EXPECT_EQ(shell.sink.external, (std::vector<std::pair<std::string, std::string>>{{"navigation", target}}));
    shell.sink.external.clear();
  }

  // The page stayed where it was and still works; app-origin moves are fine.
  EXPECT_EQ(window->url().value(), "app://localhost/about.html");
  EXPECT_EQ(shell.sink.loads.size(), loads) << "a refused navigation is no page load";
  ASSERT_TRUE(window->eval("location.href = 'nested/deep.html'"));
  ASSERT_TRUE(spin_until([&] { return shell.sink.loads.size() > loads; }));
  EXPECT_EQ(shell.sink.loads.back(), std::make_pair(std::string("navigation"),
                                                    std::string("app://localhost/nested/deep.html")));
  EXPECT_TRUE(shell.sink.external.empty());
}

TEST_F(WebTest, LoadsFramesOfOtherOriginsAsTheyAre) {
  Shell& shell = shared_shell();
  auto window = shell.open(page_window("others", "about.html"));
  ASSERT_TRUE(window);
  shell.sink.external.clear();
  const size_t loads = shell.sink.loads.size();

  // The frame reports what it has to its parent, then moves on to another
  // document of another origin within the frame.
  ASSERT_TRUE(window->eval(R"js(
    window.addEventListener('message', (e) => window.ipc.postMessage('other:' + e.data));
    const report = (step) => '<script>parent.postMessage(JSON.stringify({step: ' + step +
        ', at: location.protocol, ipc: typeof window.ipc, shell: typeof window.__shell__,' +
        ' injected: typeof window.__injected, webkit: typeof window.webkit}), "*");</' + 'script>';
    const next = 'data:text/html,' + encodeURIComponent(report(2));
    const first = report(1) + '<script>location.href = ' + JSON.stringify(next) + ';</' + 'script>';
    const f = document.createElement('iframe');
    f.src = 'data:text/html,' + encodeURIComponent(first);
    document.body.appendChild(f);
  )js"));
  // Both reports arrive in order. Each shows a data: document with none of the injected objects,
  // both before and after the frame's own navigation.
  for (const int step : {1, 2}) {
    EXPECT_EQ(shell.take_ipc("others", "other:"),
              R"(other:{"step":)" + std::to_string(step) +
                  R"(,"at":"data:","ipc":"undefined","shell":"undefined","injected":"undefined","webkit":"undefined"})");
  }
  // Navigation inside the frame neither goes to the sink nor counts as a page load, and the top
  // document stays at about.html.
  EXPECT_TRUE(shell.sink.external.empty());
  EXPECT_EQ(shell.sink.loads.size(), loads);
  EXPECT_EQ(window->url().value(), "app://localhost/about.html");
}

TEST_F(WebTest, RefusesNewWindows) {
  Shell& shell = shared_shell();
  WindowConfig config = page_window("popups", "about.html");
  // Unlike the other page windows, this one is shown.
  config.visible = true;
  auto window = shell.open(config);
  ASSERT_TRUE(window);
  shell.sink.external.clear();

  // A link with a target is followed as the user would: by a click.
  ASSERT_TRUE(window->eval(
      "const a = document.createElement('a'); a.href = 'https://example.invalid/new'; a.target = '_blank';"
      " a.textContent = 'new'; a.style = 'position:fixed;left:0;top:0;width:200px;height:200px;display:block';"
      " document.body.appendChild(a); window.ipc.postMessage('link-ready');"));
  // Waits until the page says the link is in place before clicking it.
  ASSERT_TRUE(shell.take_ipc("popups", "link-ready"));
  ASSERT_TRUE(window->eval("document.querySelector('a').click()"));
  ASSERT_TRUE(spin_until([&] { return !shell.sink.external.empty(); }));
  // The new window's address is handed to the sink, while this window keeps its own address.
  EXPECT_EQ(shell.sink.external.front().second, "https://example.invalid/new");
  EXPECT_EQ(window->url().value(), "app://localhost/about.html");
}

// One run of the shell in a process of its own: stores a value, or reports the
// stored one, and exits.
TEST_F(WebTest, DISABLED_StorageRun) {
  // Both variables come from run_storage_phase. Without them, a plain run of this test skips.
  const char* dir = std::getenv("QUILLON_GTK_STORAGE_DIR");
  const char* phase = std::getenv("QUILLON_GTK_STORAGE_PHASE");
  if (!dir || !phase) GTEST_SKIP() << "run by KeepsLocalStorageAcrossRuns";
  // The directory from the environment is the shell's storage location, shared by both runs.
  Shell shell(test_assets(), {}, dir);
  auto window = shell.open(page_window("storage", "index.html"));
  ASSERT_TRUE(window);
  // The write phase stores "yes" and reads it back. The read phase only reads, so it sees "yes"
  // only if an earlier process left it on disk.
  const std::string script = std::string(phase) == "write"
                                 ? "localStorage.setItem('kept', 'yes'); window.ipc.postMessage('value:' + localStorage.getItem('kept'))"
                                 : "window.ipc.postMessage('value:' + localStorage.getItem('kept'))";
  const auto value = shell.ask(*window, script, "value:");
  ASSERT_TRUE(value);
  // The brackets give the parent process a marker, "[value:yes]", to search for in the child's
  // output.
  std::printf("[%s]\n", value->c_str());
}

// Reruns this test binary for DISABLED_StorageRun alone, passing directory and phase as
// environment assignments. The directory is wrapped in single quotes, so it must not contain one
// itself.
std::string run_storage_phase(const std::filesystem::path& dir, const std::string& phase) {
  return run_self("WebTest.DISABLED_StorageRun",
                  "QUILLON_GTK_STORAGE_DIR='" + dir.string() + "' QUILLON_GTK_STORAGE_PHASE=" + phase);
}

// Two separate processes share only `dir`, so the second run can read the value only from what the
// first left on disk.
TEST_F(WebTest, KeepsLocalStorageAcrossRuns) {
  const auto dir = scratch_dir() / "storage";
  const std::string written = run_storage_phase(dir, "write");
  ASSERT_NE(written.find("[value:yes]"), std::string::npos) << written;
  const std::string read = run_storage_phase(dir, "read");
  EXPECT_NE(read.find("[value:yes]"), std::string::npos) << read;
  // The storage lives under <dir>/webview/data/localstorage.
  EXPECT_TRUE(std::filesystem::exists(dir / "webview" / "data" / "localstorage"));
}

}  // namespace
}  // namespace quillon::framework::gtk::testing
