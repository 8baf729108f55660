// The page side of commands and events, run in a real JavaScript engine
// (node) with the page's global object standing in for `window`.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core.hpp"

namespace quillon::framework {
namespace {

namespace fs = std::filesystem;

// status is the value pclose returns, or -1 when node could not be started. output holds node's
// stdout and stderr together.
struct NodeRun {
  int status = -1;
  std::string output;
};

// Where the page runs: answers reach a top-level document through its own
// channel, a frame's through window["_" + id].
enum class Document { Top, Frame };

// Runs the page API, then `body`, in node; the body throws on a failure.
NodeRun run_page(const std::string& body, Document where) {
  // The process id keeps parallel test processes apart. Within one process the same file is
  // rewritten for each run.
  const fs::path file = fs::temp_directory_path() / ("quillon-page-" + std::to_string(::getpid()) + ".js");
  // The prelude turns the global object into window and gives it an EventTarget document.
  // frameElement is null at the top and an object in a frame; it is the only difference between
  // the two kinds of run. posted collects every message the API hands to __shell_post__. answer
  // fires the '__quillon_answer__' event with [id, value] as JSON text. The body runs in an async
  // function that prints PASS on success, or prints the error and exits 1.
  std::ofstream(file) << "globalThis.window = globalThis;\n"
                      << "window.document = new EventTarget();\n"
                      << "window.frameElement = " << (where == Document::Top ? "null" : "{}") << ";\n"
                      << "const posted = [];\n"
                      << "const answer = (id, value) => document.dispatchEvent("
                         "new CustomEvent('__quillon_answer__', { detail: JSON.stringify([id, value]) }));\n"
                      << "window.__shell_post__ = (m) => posted.push(m);\n"
                      << "function check(ok, what) { if (!ok) throw new Error('failed: ' + what); }\n"
                      << detail::kPageApiScript << "\n(async () => {\n"
                      << body << "\n})().then(() => console.log('PASS'), (e) => { console.log(String(e)); process.exit(1); });\n";
  NodeRun run;
  // 2>&1 sends node's own errors, such as a syntax error in the body, into output. The loop reads
  // until fread returns 0.
  if (FILE* pipe = ::popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    run.status = ::pclose(pipe);
  }
  // The script is removed whether node passed, failed or never started.
  fs::remove(file);
  return run;
}

class PageApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips instead of failing on machines without node.
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  }
  // Both conditions are needed: a zero status alone does not prove that the body finished and
  // printed PASS.
  void expect_pass(const std::string& body, Document where = Document::Top) {
    const NodeRun run = run_page(body, where);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("PASS"), std::string::npos) << run.output;
  }
};

// In a frame, each invoke posts cmd, payload and two callback ids and installs window["_" + id]
// for both. The ids fall in the u32 range 0..4294967295, and the four ids of two calls are
// distinct. Calling the success id resolves the promise; calling the error id rejects it with the
// value. After a call settles, its other id does nothing, and the next calls use the same four ids
// again. The sorted comparison allows them in any order.
TEST_F(PageApi, InAFrameInvokeSettlesThroughOneOfTwoWindowCallbacksWhoseIdsComeBack) {
  expect_pass(R"JS(
    const ok = window.__shell__.invoke("plugin:log|log", { level: 3 });
    const failed = window.__shell__.invoke("get_update");
    const [m, f] = posted;
    check(m.cmd === "plugin:log|log" && m.payload.level === 3 && JSON.stringify(f.payload) === "{}", "messages");
    const ids = [m.callback, m.error, f.callback, f.error];
    check(ids.every((id) => Number.isInteger(id) && id >= 0 && id <= 4294967295), "callback ids");
    check(new Set(ids).size === 4, "four ids");
    check(ids.every((id) => typeof window["_" + id] === "function"), "window callbacks");

    window["_" + m.callback]("done");
    check(await ok === "done", "resolved value");
    window["_" + f.error]("command get_update not found");
    let reason;
    try { await failed; } catch (e) { reason = e; }
    check(reason === "command get_update not found", "rejected value");

    // A settled call answers no more; its ids serve the next calls.
    window["_" + m.error]("late");
    window["_" + f.callback]("late");
    const next = window.__shell__.invoke("a");
    const again = window.__shell__.invoke("b");
    const reused = [posted[2].callback, posted[2].error, posted[3].callback, posted[3].error];
    check(JSON.stringify(reused.slice().sort()) === JSON.stringify(ids.slice().sort()), "ids used again");
    window["_" + posted[3].callback]("b done");
    window["_" + posted[2].error]("a failed");
    check(await again === "b done", "second call");
    try { await next; } catch (e) { reason = e; }
    check(reason === "a failed", "first call");
  )JS", Document::Frame);
}

// At the top, invoke adds no property to window, and answers arrive through the answer event; a
// U+2028 inside the value comes through unchanged. Ids from transformCallback are answered through
// the same event. An id no longer held warns with the exact text checked at the end. This covers
// the spare id of a settled call and a once callback already used.
TEST_F(PageApi, AtTheTopInvokeKeepsItsCallbacksAndSettlesThroughTheAnswerEvent) {
  expect_pass(R"JS(
    const before = Object.getOwnPropertyNames(window).length;
    const ok = window.__shell__.invoke("plugin:log|log", { level: 3 });
    const failed = window.__shell__.invoke("get_update");
    const [m, f] = posted;
    check(m.cmd === "plugin:log|log" && m.payload.level === 3 && JSON.stringify(f.payload) === "{}", "messages");
    check([m.callback, m.error].every((id) => Number.isInteger(id) && id >= 0 && id <= 4294967295), "callback ids");
    check(Object.getOwnPropertyNames(window).length === before, "no callback on the window");

    answer(m.callback, { done: ["a\u2028b"] });
    check(JSON.stringify(await ok) === '{"done":["a\u2028b"]}', "resolved value");
    answer(f.error, "command get_update not found");
    let reason;
    try { await failed; } catch (e) { reason = e; }
    check(reason === "command get_update not found", "rejected value");

    // Callbacks of transformCallback (and the relay's forwarders) still answer;
    // an id nobody holds any longer, such as the other one of a settled call, warns.
    let kept;
    const id = window.__shell__.transformCallback((v) => { kept = v; }, true);
    answer(id, 5);
    check(kept === 5, "window callback called");
    const warnings = [];
    const warn = console.warn;
    console.warn = (text) => warnings.push(text);
    answer(m.error, "late");
    answer(id, 6);
    console.warn = warn;
    check(kept === 5, "a once callback answers once");
    check(JSON.stringify(warnings) === JSON.stringify([
      "callback _" + m.error + " is gone: the page was reloaded",
      "callback _" + id + " is gone: the page was reloaded"]), JSON.stringify(warnings));
  )JS");
}

// With once set to false the function stays on window and answers each call. With true it answers
// once and is then deleted, giving 2 + 1 = 3 calls.
TEST_F(PageApi, TransformCallbackKeepsOrDropsTheFunction) {
  expect_pass(R"JS(
    let calls = 0;
    const kept = window.__shell__.transformCallback(() => ++calls, false);
    const once = window.__shell__.transformCallback(() => ++calls, true);
    window["_" + kept](); window["_" + kept]();
    window["_" + once]();
    check(calls === 3, "calls " + calls);
    check(typeof window["_" + kept] === "function" && !("_" + once in window), "once removed, kept stays");
  )JS");
}

// listen resolves to an unlisten function, and its handler gets {event, payload}. The once handler
// here records e.payload, and it fires only on the first dispatch. After unlisten, the third
// dispatch reaches no one. emit posts plugin:event|emit with {event, payload} and leaves payload
// out when it is undefined.
TEST_F(PageApi, EventsReachListenersUntilUnlistenedAndEmitInvokesTheBridge) {
  expect_pass(R"JS(
    const seen = [];
    const unlisten = await window.__shell__.event.listen("app://update-status", (e) => seen.push(["a", e]));
    await window.__shell__.event.once("app://update-status", (e) => seen.push(["once", e.payload]));
    window.__shell__.event.listen("other", () => seen.push(["other"]));
    window.__shell__.__dispatch("app://update-status", { status: "PENDING" });
    window.__shell__.__dispatch("app://update-status", 2);
    unlisten();
    window.__shell__.__dispatch("app://update-status", 3);
    check(JSON.stringify(seen) === JSON.stringify([
      ["a", { event: "app://update-status", payload: { status: "PENDING" } }],
      ["once", { status: "PENDING" }],
      ["a", { event: "app://update-status", payload: 2 }]]), JSON.stringify(seen));

    // A throwing listener does not keep the others from their event.
    const errors = console.error; console.error = () => {};
    let after = false;
    window.__shell__.event.listen("x", () => { throw new Error("listener"); });
    window.__shell__.event.listen("x", () => { after = true; });
    window.__shell__.__dispatch("x");
    console.error = errors;
    check(after, "second listener ran");

    window.__shell__.event.emit("ready", { v: 1 });
    window.__shell__.event.emit("bare");
    const [withPayload, bare] = posted.slice(-2);
    check(withPayload.cmd === "plugin:event|emit" && JSON.stringify(withPayload.payload) === '{"event":"ready","payload":{"v":1}}', "emit");
    check(JSON.stringify(bare.payload) === '{"event":"bare"}', "payload left out when undefined");
    window.__shell__.window.hide();
    window.__shell__.window.close();
    check(posted.slice(-2).map((m) => m.cmd).join() === "plugin:window|hide,plugin:window|close", "window calls");
  )JS");
}

// The optional label argument enters the payload only when given. exit() sends code 0 by default.
// app.version() sends plugin:app|info and resolves to the version field of the answer.
TEST_F(PageApi, ModuleHelpersPostTheirCommands) {
  expect_pass(R"JS(
    const w = window.__shell__.window;
    w.startDragging();
    w.startResizeDragging("left", "window-2");
    w.setFullscreen(true);
    w.setTitle("t", "window-3");
    w.toggleMaximize();
    w.scaleFactor("window-2");
    window.__shell__.app.info();
    window.__shell__.process.exit();
    window.__shell__.process.exit(3);
    window.__shell__.process.relaunch();
    const sent = posted.map((m) => m.cmd + " " + JSON.stringify(m.payload)).join("\n");
    check(sent === [
      'plugin:window|start_dragging {}',
      'plugin:window|start_resize_dragging {"direction":"left","label":"window-2"}',
      'plugin:window|set_fullscreen {"fullscreen":true}',
      'plugin:window|set_title {"title":"t","label":"window-3"}',
      'plugin:window|toggle_maximize {}',
      'plugin:window|scale_factor {"label":"window-2"}',
      'plugin:app|info {}',
      'plugin:process|exit {"code":0}',
      'plugin:process|exit {"code":3}',
      'plugin:process|relaunch {}',
    ].join("\n"), sent);
    for (const name of ["minimize", "maximize", "unmaximize", "isMaximized", "isFullscreen", "show", "hide", "close",
                        "setFocus", "innerSize", "outerPosition"]) {
      check(typeof w[name] === "function", name);
    }

    const version = window.__shell__.app.version();
    const m = posted[posted.length - 1];
    check(m.cmd === "plugin:app|info", "version asks for the info");
    answer(m.callback, { name: "quillon", version: "1.0.55", identifier: "org.quillon" });
    check(await version === "1.0.55", "version");
  )JS");
}

// The assignments raise no error here, but they leave the global and its members in place.
TEST_F(PageApi, TheApiCannotBeReplacedByThePage) {
  expect_pass(R"JS(
    const api = window.__shell__;
    window.__shell__ = { invoke: () => "fake" };
    check(window.__shell__ === api, "global replaced");
    const fake = () => "fake";
    api.invoke = fake;
    api.event.emit = fake;
    check(api.invoke !== fake && api.event.emit !== fake, "members replaced");
  )JS");
}

// readFile is posted first, so posted.slice(1) lines up with calls. A Uint8Array is sent as a
// plain array of numbers, while a string is sent unchanged. remove sends recursive false when not
// asked. The array answer [1, 2] to readFile comes back as a Uint8Array.
TEST_F(PageApi, ModuleHelpersInvokeTheirCommands) {
  expect_pass(R"JS(
    const s = window.__shell__;
    const bytes = s.fs.readFile("/d/b.bin");
    const calls = [
      [s.path.appDataDir(), "plugin:path|app_data_dir", {}],
      [s.path.join("/a", "b", "c.txt"), "plugin:path|join", { paths: ["/a", "b", "c.txt"] }],
      [s.path.extname("/a/b.txt"), "plugin:path|extname", { path: "/a/b.txt" }],
      [s.fs.writeFile("/d/b.bin", new Uint8Array([0, 255])), "plugin:fs|write_file", { path: "/d/b.bin", contents: [0, 255] }],
      [s.fs.writeFile("/d/b.bin", "text"), "plugin:fs|write_file", { path: "/d/b.bin", contents: "text" }],
      [s.fs.mkdir("/d/x", { recursive: true }), "plugin:fs|mkdir", { path: "/d/x", recursive: true }],
      [s.fs.remove("/d/x"), "plugin:fs|remove", { path: "/d/x", recursive: false }],
      [s.fs.rename("/d/a", "/d/b"), "plugin:fs|rename", { oldPath: "/d/a", newPath: "/d/b" }],
      [s.dialog.ask("Sure?", { title: "Quit" }), "plugin:dialog|ask", { message: "Sure?", title: "Quit" }],
      [s.dialog.open({ multiple: true }), "plugin:dialog|open", { multiple: true }],
      [s.notification.notify("Alert", "BTC up"), "plugin:notification|notify", { title: "Alert", body: "BTC up" }],
      [s.globalShortcut.register("Alt+F1", "f1"), "plugin:global_shortcut|register", { shortcut: "Alt+F1", event: "f1" }],
      [s.globalShortcut.unregisterAll(), "plugin:global_shortcut|unregister_all", {}],
      [s.clipboard.writeText("copied"), "plugin:clipboard|write_text", { text: "copied" }],
    ];
    const sent = posted.slice(1);
    calls.forEach(([promise, cmd, payload], i) => {
      check(sent[i].cmd === cmd && JSON.stringify(sent[i].payload) === JSON.stringify(payload),
            "call " + i + ": " + JSON.stringify(sent[i]));
    });
    answer(posted[0].callback, [1, 2]);
    const read = await bytes;
    check(read instanceof Uint8Array && read.join() === "1,2", "bytes " + read);
    check(Object.isFrozen(s.fs) && Object.isFrozen(s.clipboard), "helpers frozen");
  )JS");
}

TEST_F(PageApi, CallbackScriptsCallThePageFunctionOrWarn) {
  const std::string call = format_callback(7, Json{{"text", "line\u2028break"}});
  const std::string missing = format_callback(8, 1);
  expect_pass("let got; window._7 = (v) => { got = v; };\n"
              "eval(" + json::quote(call) + ");\n"
              "check(got.text === 'line\\u2028break', 'value ' + JSON.stringify(got));\n"
              "const warn = console.warn; let warned = false; console.warn = () => { warned = true; };\n"
              "eval(" + json::quote(missing) + ");\n"
              "console.warn = warn;\n"
              "check(warned, 'warning for a missing callback');");
}

}  // namespace
}  // namespace quillon::framework
