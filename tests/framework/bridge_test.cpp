// Commands from pages: routing, rejection texts, refused messages.
#include <gtest/gtest.h>

#include "quillon/framework/testing.hpp"
#include "test_plugin.hpp"

namespace quillon::framework {
namespace {

using testing::TestApp;

// The fixture builds an app with a recording plugin named "log", which shares `log` with the test,
// and with an app invoke handler when one is given. It then opens "window-1", so each test calls
// start first.
struct Bridge : ::testing::Test {
  std::shared_ptr<test::PluginLog> log = std::make_shared<test::PluginLog>();
  std::unique_ptr<TestApp> t;

  void start(std::function<void(Invoke)> app_handler = {}) {
    t = std::make_unique<TestApp>([&](Builder& b) {
      b.plugin(std::make_unique<test::RecordingPlugin>("log", log));
      if (app_handler) b.invoke_handler(app_handler);
    });
    ASSERT_TRUE(t->build_window({.label = "window-1", .page = "index.html"}));
  }
};

TEST_F(Bridge, RoutesCommandsAndRejectsUnknownOnes) {
  start([](Invoke invoke) {
    // Answers only "get_update" and rejects everything else with the framework's own not-found
    // text, so the cases show which commands fell through to the app handler.
    if (invoke.message.command == "get_update") return invoke.resolver.resolve("app:" + invoke.message.command);
    invoke.resolver.reject(command_not_found_text(invoke.message.command));
  });
  struct Case {
    std::string command;
    bool ok;
    Json value;
  };
  // "plugin:<name>|<cmd>" reaches the named plugin with only <cmd>, and the plugin matches it
  // case-sensitively, so "Echo" arrives there and is rejected by the plugin. An unknown plugin
  // name gets "plugin … not found". "plugin:log" with no bar goes to the app handler like any
  // plain command. The event, window, shell and fs names answer "command … not found" rather than
  // "plugin … not found", so those names are known but do not offer these commands.
  const std::vector<Case> cases = {
      {"plugin:log|echo", true, Json{{"a", 1}}},
      {"plugin:log|fail", false, "failed on purpose"},
      {"plugin:log|Echo", false, "command Echo not found"},
      {"plugin:nope|echo", false, "plugin nope not found"},
      {"plugin:log", false, "command plugin:log not found"},
      {"get_update", true, "app:get_update"},
      {"get_updates", false, "command get_updates not found"},
      {"plugin:event|listen", false, "command listen not found"},
      {"plugin:window|center", false, "command center not found"},
      {"plugin:shell|spawn", false, "command spawn not found"},
      {"plugin:fs|copy_file", false, "command copy_file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Every call carries {"a":1}, which echo hands back as its value; r->label shows the answer
    // went to the calling window.
    auto r = t->invoke("window-1", c.command, Json{{"a", 1}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, "window-1");
    EXPECT_EQ(r->ok, c.ok);
    EXPECT_EQ(r->value, c.value);
  }
  // The plugin saw the command without its prefix, and only its own calls.
  EXPECT_EQ(log->get(), (std::vector<std::string>{"init", "created:window-1", "invoke:echo", "invoke:fail",
                                                   "invoke:Echo"}));
}

TEST_F(Bridge, WithoutAnAppHandlerPlainCommandsAreNotFound) {
  start();
  // With no app handler, the framework itself rejects plain commands with the same not-found text.
  auto r = t->invoke("window-1", "check_update");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, "command check_update not found");
}

TEST_F(Bridge, MissingPayloadIsAnEmptyObjectAndOtherPayloadsAreRefused) {
  start();
  // A message with no "payload" key runs with {} as its arguments, and echo gives that back.
  t->backend().post_message("window-1", R"({"cmd":"plugin:log|echo","callback":1,"error":2})");
  auto r = t->wait_response(1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->value, Json::object());

  // An array payload is refused before the plugin runs and is answered on error id 4 with a
  // type-mismatch text. The log size below shows echo ran for the first message only.
  t->backend().post_message("window-1", R"({"cmd":"plugin:log|echo","callback":3,"error":4,"payload":[1]})");
  r = t->wait_response(3);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error, 4u);
  EXPECT_EQ(r->value, "invalid args `payload` for command `plugin:log|echo`: invalid type: sequence, expected a map");
  EXPECT_EQ(log->get().size(), 3u);  // init, created, one echo
}

TEST_F(Bridge, DropsMessagesWithUnusableCallbackIdsOrCommands) {
  start();
  // Each text breaks one rule. The ids must be present, non-null JSON numbers that are whole, not
  // negative and within 32 bits (4294967296 is one past the limit). "cmd" must be a string, and
  // the message must be a complete JSON object; a 200-deep nested array and empty text fail as
  // well. None of these is answered, not even on its error id.
  const std::vector<std::string> refused = {
      R"({"cmd":"plugin:log|echo","callback":-1,"error":2})",
      R"({"cmd":"plugin:log|echo","callback":1.5,"error":2})",
      R"({"cmd":"plugin:log|echo","callback":1,"error":4294967296})",
      R"({"cmd":"plugin:log|echo","callback":"1","error":2})",
      R"j({"cmd":"plugin:log|echo","callback":"1;alert(1)","error":2})j",
      R"({"cmd":"plugin:log|echo","error":2})",
      R"({"cmd":"plugin:log|echo","callback":1,"error":null})",
      R"({"cmd":5,"callback":1,"error":2})",
      R"({"callback":1,"error":2})",
      R"(["plugin:log|echo",1,2])",
      R"({"cmd":"plugin:log|echo","callback":1,"error":2)",
      std::string(200, '[') + std::string(200, ']'),
      "",
  };
  for (const auto& text : refused) t->backend().post_message("window-1", text);
  EXPECT_TRUE(t->responses().empty());
  EXPECT_EQ(log->get().size(), 2u);  // init, created: no command reached the plugin

  // The largest 32-bit id is fine.
  t->backend().post_message("window-1", R"({"cmd":"plugin:log|echo","callback":4294967295,"error":0})");
  // 4294967295, the largest unsigned 32-bit value, is still accepted and answered.
  auto r = t->wait_response(4294967295u);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
}

TEST_F(Bridge, AcceptsCommandsOnlyFromTheAppOrigin) {
  start();
  // Only the scheme "app" with host "localhost" passes. A look-alike host, another host, http,
  // about:blank, an empty origin and the uppercase "APP" are all dropped without an answer, so the
  // scheme is matched case-sensitively.
  for (const std::string origin : {"https://evil.example/", "app://localhost.evil.example/", "app://other/index.html",
                                   "http://localhost/", "about:blank", "", "APP://localhost/"}) {
    t->backend().post_message("window-1", R"({"cmd":"plugin:log|echo","callback":1,"error":2})", origin);
  }
  EXPECT_TRUE(t->responses().empty());
  // Any path and query under the app origin are accepted.
  t->backend().post_message("window-1", R"({"cmd":"plugin:log|echo","callback":1,"error":2})",
                            "app://localhost/frame.html?x=1");
  EXPECT_TRUE(t->wait_response(1));
}

TEST_F(Bridge, AnswersOnceAndTurnsHandlerExceptionsIntoRejections) {
  start([](Invoke invoke) {
    // A resolver answers only once, so the reject that follows resolve(1) is dropped. An exception
    // thrown by the handler becomes a rejection that carries its what() text.
    if (invoke.message.command == "twice") {
      invoke.resolver.resolve(1);
      invoke.resolver.reject("late");
      return;
    }
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(t->invoke("window-1", "twice"));
  auto thrown = t->invoke("window-1", "throws");
  ASSERT_TRUE(thrown);
  EXPECT_FALSE(thrown->ok);
  EXPECT_EQ(thrown->value, "boom");
  // Waiting for idle gives any second answer to "twice" time to arrive before the responses are
  // counted.
  t->wait_idle();
  const auto all = t->responses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].ok);
  EXPECT_EQ(all[0].value, 1);
}

TEST_F(Bridge, AnAnswerFromAWorkerReachesTheResponder) {
  start([](Invoke invoke) {
    // The resolver is copied into a detached thread and resolved after the handler has returned,
    // and the answer still reaches the window.
    std::thread([resolver = invoke.resolver] { resolver.resolve("later"); }).detach();
  });
  auto r = t->invoke("window-1", "slow");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "later");
}

// With answer_call set as the system handler for "", a message posted with a reply is answered
// through that reply. The answer is an "answer" call whose argument is the reply id, then the
// callback id on success or the error id on failure, then the value.
TEST(Replies, AnswersGoThroughTheReplyOfTheirMessage) {
  auto log = std::make_shared<test::PluginLog>();
  std::optional<Resolver> held;
  TestApp t([&](Builder& b) {
    b.plugin(std::make_unique<test::RecordingPlugin>("log", log));
    // Keeps the resolver of a plain command so it can be answered after the page reloads.
    b.invoke_handler([&](Invoke invoke) { held = invoke.resolver; });
    b.invoke_system("", quillon::framework::answer_call);
  });
  ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"}));
  auto& backend = t.backend();

  const ReplyId ok = backend.post_with_reply("w", R"({"cmd":"plugin:log|echo","callback":1,"error":2,"payload":{"a":1}})");
  const ReplyId failed = backend.post_with_reply("w", R"({"cmd":"plugin:log|fail","callback":3,"error":4})");
  t.wait_idle();
  EXPECT_EQ(backend.calls("w").size(), 2u);
  // Echo of {"a":1} on callback 1 gives "<ok> [1,{"a":1}]", and fail with error id 4 gives
  // "<failed> [4,"failed on purpose"]".
  for (const auto& [call, expected] : {std::pair{backend.calls("w").at(0), std::to_string(ok) + R"( [1,{"a":1}])"},
                                       std::pair{backend.calls("w").at(1), std::to_string(failed) + R"( [4,"failed on purpose"])"}}) {
    EXPECT_EQ(call.op, "answer");
    EXPECT_EQ(call.arg, expected);
  }
  // Each reply is used up by its answer.
  EXPECT_TRUE(backend.pending_replies("w").empty());

  // Without a reply, or once its reply has gone with the page, the callback script answers.
  backend.clear_calls();
  // This message has no reply, so its answer is the eval of format_callback(5, {}).
  backend.post_message("w", R"({"cmd":"plugin:log|echo","callback":5,"error":6})");
  backend.post_with_reply("w", R"({"cmd":"get_update","callback":7,"error":8})");
  t.wait_idle();
  ASSERT_TRUE(held);
  // Loading the page drops the pending reply of callback 7, so the later resolve falls back to the
  // callback script as well.
  backend.load_page("w", "app://localhost/index.html");
  held->resolve("late");
  t.wait_idle();
  EXPECT_EQ(backend.evals("w"), (std::vector{format_callback(5, Json::object()), format_callback(7, Json("late"))}));
  EXPECT_TRUE(backend.pending_replies("w").empty());
}

// The calls of a document end with it: a call of the next document that
// takes one of their ids is answered through its own reply, and the late
// answer of the gone call reaches only its callback script.
TEST(Replies, TheCallsOfAGoneDocumentEndWithIt) {
  std::vector<Resolver> held;
  TestApp t([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) { held.push_back(invoke.resolver); });
    b.invoke_system("", quillon::framework::answer_call);
  });
  ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"}));
  auto& backend = t.backend();
  backend.post_with_reply("w", R"({"cmd":"get_update","callback":1,"error":2})");
  t.wait_idle();
  backend.load_page("w", "app://localhost/index.html");
  // Callback 2 here equals the error id of the first document's call.
  const ReplyId next = backend.post_with_reply("w", R"({"cmd":"get_update","callback":2,"error":3})");
  t.wait_idle();
  ASSERT_EQ(held.size(), 2u);

  backend.clear_calls();
  // held[0] is answered only by an eval of callback 1, while held[1] goes out as an "answer"
  // through reply `next`.
  held[0].resolve("late");
  held[1].resolve("next");
  t.wait_idle();
  const auto calls = backend.calls("w");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "eval");
  EXPECT_EQ(calls[0].arg, format_callback(1, Json("late")));
  EXPECT_EQ(calls[1].op, "answer");
  EXPECT_EQ(calls[1].arg, std::to_string(next) + R"( [2,"next"])");
  EXPECT_TRUE(backend.pending_replies("w").empty());
}

// A refused message posted with a reply gets exactly one "release" call carrying that reply id,
// whether it is bad JSON, lacks cmd, has a negative id or comes from a foreign origin.
TEST(Replies, RefusedMessagesGiveTheirReplyBackAtOnce) {
  TestApp t([](Builder& b) { b.invoke_system("", quillon::framework::answer_call); });
  ASSERT_TRUE(t.build_window({.label = "w", .page = "index.html"}));
  auto& backend = t.backend();
  const std::vector<std::pair<std::string, std::optional<std::string>>> refused = {
      {"not json", std::nullopt},
      {R"({"callback":1,"error":2})", std::nullopt},
      {R"({"cmd":"plugin:log|echo","callback":-1,"error":2})", std::nullopt},
      {R"({"cmd":"plugin:log|echo","callback":1,"error":2})", "https://evil.example/"},
  };
  for (const auto& [text, origin] : refused) {
    SCOPED_TRACE(text);
    backend.clear_calls();
    const ReplyId reply = backend.post_with_reply("w", text, origin);
    t.wait_idle();
    // Only the release appears, so no answer or eval reached the page.
    EXPECT_EQ(backend.ops("w"), std::vector<std::string>{"release"});
    EXPECT_EQ(backend.calls("w").front().arg, std::to_string(reply));
    EXPECT_TRUE(backend.pending_replies("w").empty());
  }
}

TEST(ArgumentTexts, NameTheCommandAndKey) {
  const InvokeMessage message{"get_update", Json{{"version", 5}, {"name", "x"}, {"none", nullptr}}};
  // Args reads the keys of a message's payload, and every failure names both the command and the
  // key.
  const Args args(message);
  auto missing = args.get<std::string>("release");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command get_update missing required key release");
  auto wrong = args.get<std::string>("version");
  ASSERT_FALSE(wrong);
  // "version" holds 5, so reading it as a string names the type and value found, "integer `5`",
  // and the type expected.
  EXPECT_EQ(wrong.error(), "invalid args `version` for command `get_update`: invalid type: integer `5`, expected a string");
  auto name = args.get<std::string>("name");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "x");
  EXPECT_EQ(command_not_found_text("log2"), "command log2 not found");

  // Arguments that are not an object hold no key.
  const InvokeMessage listed{"log", Json::array({"x"})};
  // An array payload has no keys, so get reports the key as missing rather than giving a type
  // error.
  EXPECT_EQ(Args(listed).get<std::string>("name").error(), "command log missing required key name");
}

TEST(ArgumentTexts, OptionalArgumentsAreNoneWhenLeftOutOrNull) {
  const InvokeMessage message{"notify", Json{{"version", 5}, {"name", "x"}, {"none", nullptr}}};
  const Args args(message);
  // Absent and null keys both give nullopt; present keys are converted as get would convert them,
  // with the same error text.
  EXPECT_EQ(args.optional<std::string>("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional<std::string>("none").value(), std::nullopt);
  EXPECT_EQ(args.optional<std::string>("name").value(), "x");
  EXPECT_EQ(args.optional<std::uint32_t>("version").value(), 5u);
  EXPECT_EQ(args.optional<bool>("version").error(),
            "invalid args `version` for command `notify`: invalid type: integer `5`, expected a boolean");
  // A reader of the command's own keeps its text; a required null is ill-typed.
  const auto even = [](const Json& value) -> quillon::Result<int> {
    if (value.is_number_integer() && value.get<int>() % 2 == 0) return value.get<int>();
    return quillon::fail(std::string("not even"));
  };
  // A custom reader's own text follows the "invalid args `key` for command `cmd`: " prefix.
  EXPECT_EQ(args.optional("version", even).error(), "invalid args `version` for command `notify`: not even");
  // get hands a null value to the reader, which rejects it; get<std::string> on null names the
  // null type.
  EXPECT_EQ(args.get("none", even).error(), "invalid args `none` for command `notify`: not even");
  EXPECT_EQ(args.get<std::string>("none").error(),
            "invalid args `none` for command `notify`: invalid type: null, expected a string");
}

TEST(CallbackScript, WritesTheValueAsScriptSafeJson) {
  const std::string script = format_callback(42, Json{{"text", "a\u2028b\u2029c</script>"}});
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  EXPECT_NE(script.find(R"({"text":"a\u2028b\u2029c</script>"})"), std::string::npos);
  EXPECT_NE(script.find("window[" + callback_name("42") + "]"), std::string::npos);
}

}  // namespace
}  // namespace quillon::framework
