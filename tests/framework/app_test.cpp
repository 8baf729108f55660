// The application core: window table, hooks, lifecycle, thread hops.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "quillon/framework/runtime.hpp"
#include "quillon/framework/testing.hpp"
#include "test_plugin.hpp"

namespace quillon::framework {
namespace {

using testing::TestApp;

WindowConfig config_of(const std::string& label) { return {.label = label, .page = "frame.html"}; }

struct WithPlugin : ::testing::Test {
  // Declared before `t` on purpose: members are built in declaration order, and the builder lambda
  // below reads `this->log` while `t` is being constructed, so `log` must already exist by then.
  std::shared_ptr<test::PluginLog> log = std::make_shared<test::PluginLog>();
  // The fixture and the plugin share one log, so each test reads exactly what the plugin named
  // "rec" recorded, starting with its "init" entry at build time.
  TestApp t{[this](Builder& b) { b.plugin(std::make_unique<test::RecordingPlugin>("rec", log)); }};
};

// A successful build_window returns only after the created hook has run. So the log's last entry
// can be checked right after the call, with no waiting.
TEST_F(WithPlugin, BuildRunsCreatedHooksOnTheMainThreadBeforeReturning) {
  ASSERT_TRUE(t.build_window(config_of("window-1")));
  EXPECT_EQ(log->get().back(), "created:window-1");
  ASSERT_TRUE(t.build_window(config_of("window-2")));
  EXPECT_EQ(log->get().back(), "created:window-2");

  // A duplicate label is refused before any window is made, and the table still holds exactly the
  // two earlier windows.
  auto again = t.build_window(config_of("window-2"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window with label `window-2` already exists");
  EXPECT_EQ(t.app().windows().size(), 2u);
}

TEST_F(WithPlugin, AFailedBuildReportsTheBackendErrorAndCallsNoHook) {
  // The failure comes from the backend, and its message is passed through unchanged. The window
  // never enters the table, and the log keeps only the start-up "init": no created hook fires.
  t.backend().fail_builds(true);
  auto built = t.build_window(config_of("window-1"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "test: build failed");
  EXPECT_FALSE(t.app().get_window("window-1"));
  EXPECT_EQ(log->get(), std::vector<std::string>{"init"});
}

TEST_F(WithPlugin, PageLoadsReachThePluginsAndExternalAddressesTheSystemHandler) {
  ASSERT_TRUE(t.build_window(config_of("window-1")));
  // Plugins see each load as "load:<label>:<url>".
  t.backend().load_page("window-1", "app://localhost/frame.html");
  EXPECT_EQ(log->get().back(), "load:window-1:app://localhost/frame.html");

  t.backend().navigate_external("window-1", "https://example.com/docs");
  t.backend().navigate_external("window-1", "file:///etc/passwd");
  EXPECT_EQ(t.backend().opened_urls(), std::vector<std::string>{"https://example.com/docs"});
}

TEST(Lifecycle, WindowEventsRunInOrderAndDestroyedRemovesTheWindowAfterItsHandlers) {
  TestApp t;
  // Two windows are built so that closing window-1 is not the last close and does not end the run.
  auto window = *t.build_window(config_of("window-1"));
  ASSERT_TRUE(t.build_window(config_of("window-2")));
  auto seen = std::make_shared<std::vector<std::string>>();
  // The App handle is copied into the handler, so the Destroyed branch can ask the table whether
  // window-1 is still listed at that moment.
  auto app = t.app();
  window.on_window_event([seen, app](MainWindow&, const WindowEvent& e) {
    if (std::holds_alternative<Moved>(e)) seen->push_back("first:moved");
    if (std::holds_alternative<CloseRequested>(e)) seen->push_back("first:close-requested");
    if (std::holds_alternative<Destroyed>(e)) {
      // Seeing "listed" here proves the window is removed only after every Destroyed handler has
      // run.
      seen->push_back(app.get_window("window-1") ? "first:destroyed:listed" : "first:destroyed:gone");
    }
  });
  window.on_window_event([seen](MainWindow& view, const WindowEvent& e) {
    // The handler is given the window's view, which answers queries there.
    if (std::holds_alternative<Moved>(e) && view.outer_position()) seen->push_back("second:moved");
  });
  // Handlers fire in the order they were registered. For Moved, the first handler runs, then the
  // second.
  t.backend().move("window-1", {10, 20});
  // close is called through run_on_main, and wait_idle then lets the queued CloseRequested and
  // Destroyed events drain before `seen` is read.
  EXPECT_TRUE(t.run_on_main([&] { return window.close(); }));
  t.wait_idle();
  EXPECT_EQ(*seen, (std::vector<std::string>{"first:moved", "second:moved", "first:close-requested",
                                             "first:destroyed:listed"}));
  EXPECT_FALSE(t.app().get_window("window-1"));
  EXPECT_TRUE(t.running());  // window-2 is still open

  // The handle outlives its window. Calls then fail with the label in the message instead of
  // reaching the backend.
  auto gone = window.set_title("x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "window `window-1` does not exist");
}

TEST(Lifecycle, TheLastCloseOrAnEndRequestEndsTheRunAndExitHooksRunOnce) {
  // Both ways of ending are driven through the backend, the way the platform would report them.
  const std::pair<std::string, std::function<void(TestApp&)>> ends[] = {
      {"the last window closes", [](TestApp& t) { t.backend().request_close("window-1"); }},
      {"the system asks to end", [](TestApp& t) { t.backend().request_end("SIGTERM"); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    auto hooks = std::make_shared<std::vector<int>>();
    TestApp t;
    t.app().on_exit([hooks] { hooks->push_back(1); });
    t.app().on_exit([hooks] { hooks->push_back(2); });
    ASSERT_TRUE(t.build_window(config_of("window-1")));
    end(t);
    // The answer is checked at two levels before the exit code is read: a run ended by a close or
    // an end request finishes with code 0.
    auto result = t.wait_finished();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, 0);
    // Each exit hook runs exactly once, in registration order.
    EXPECT_EQ(*hooks, (std::vector<int>{1, 2}));
  }
}

TEST(Lifecycle, ExitProcessFromAnyThreadEndsTheRunWithItsCodeAfterTheExitHooks) {
  const std::pair<std::string, std::function<void(TestApp&)>> callers[] = {
      {"a worker, twice", [](TestApp& t) { std::thread([&] { t.app().exit_process(3); t.app().exit_process(3); }).join(); }},
      {"the main thread", [](TestApp& t) { t.run_on_main([&] { t.app().exit_process(3); }); }},
  };
  for (const auto& [name, call] : callers) {
    SCOPED_TRACE(name);
    // Each entry records whether a hook ran on the main thread. A hook run from the worker's call
    // would push false.
    auto hooks = std::make_shared<std::vector<bool>>();  // whether each ran on the main thread
    TestApp t;
    // The App handle is captured by value, so the hook can ask which thread it is on.
    t.app().on_exit([hooks, app = t.app()] { hooks->push_back(app.is_main_thread()); });
    call(t);
    const auto result = t.wait_finished();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    // The code passed to exit_process, 3, becomes the run's result.
    EXPECT_EQ(**result, 3);
    // Once the run has ended, a late call changes nothing.
    t.app().exit_process(4);
    // One true entry means the hooks ran once and on the main thread, whichever thread asked. The
    // late exit_process(4) added nothing.
    EXPECT_EQ(*hooks, std::vector<bool>{true});
  }
}

TEST(Lifecycle, AFailingPluginOrSetUpHookStopsTheRun) {
  auto log = std::make_shared<test::PluginLog>();
  bool setup_ran = false;
  TestApp failing_plugin([&](Builder& b) {
    auto plugin = std::make_unique<test::RecordingPlugin>("rec", log);
    // A plugin init that fails makes start-up fail with that error. The setup hook must then never
    // run.
    plugin->init_result = quillon::fail(Error{"no state"});
    b.plugin(std::move(plugin));
    b.setup([&](MainApp&) -> Outcome<void> {
      setup_ran = true;
      return {};
    });
  });
  EXPECT_FALSE(failing_plugin.running());
  auto result = failing_plugin.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no state");
  EXPECT_FALSE(setup_ran);

  bool on_main = false;
  TestApp failing_setup([&](Builder& b) {
    b.setup([&](MainApp& app) -> Outcome<void> {
      on_main = app.is_main_thread();
      // A build failure here would let setup succeed. So the "no splash" error below also shows
      // that building from inside setup worked.
      if (!app.build_window(config_of("_splash"))) return {};
      return quillon::fail(Error{"no splash"});
    });
  });
  auto setup_result = failing_setup.finish();
  ASSERT_FALSE(setup_result);
  EXPECT_EQ(setup_result.error().message, "no splash");
  // Setup hooks run on the main thread, and their error becomes the run's result.
  EXPECT_TRUE(on_main);
}

TEST(Lifecycle, PluginScriptsFollowThePageApiAndRelayInNameOrder) {
  auto log = std::make_shared<test::PluginLog>();
  TestApp t([&](Builder& b) {
    auto make = [&log](const std::string& name, std::string script) {
      auto p = std::make_unique<test::RecordingPlugin>(name, log);
      p->script = std::move(script);
      return p;
    };
    // The plugins are registered as b then a. The expected script order shows they are sorted by
    // plugin name, not by registration.
    b.plugin(make("b", "script b")).plugin(make("a", "script a"));
    // The relay registration adds its own script entry. The handler's arguments are ignored
    // because this test only checks ordering.
    b.invoke_system("relay", [](Window, InvokeResponse, CallbackId, CallbackId) {});
  });
  EXPECT_EQ(log->get(), (std::vector<std::string>{"init", "init"}));
  const auto scripts = t.backend().user_scripts();
  // Four scripts are expected: the page API marked by "__shell__" comes first, then "relay", then
  // the plugin scripts.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_NE(scripts[0].find("__shell__"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(scripts.begin() + 1, scripts.end()),
            (std::vector<std::string>{"relay", "script a", "script b"}));
}

// Commands of a taken name would reach only one of the two: the build fails
// before any plugin is initialised.
TEST(Lifecycle, APluginNameTakenByABuiltInModuleOrAnotherPluginFailsTheRun) {
  // "window", "fs" and "event" clash with built-in modules; "twice" clashes with the plugin
  // registered just before it.
  for (const std::string taken : {"window", "fs", "event", "twice"}) {
    SCOPED_TRACE(taken);
    auto log = std::make_shared<test::PluginLog>();
    TestApp t([&](Builder& b) {
      b.plugin(std::make_unique<test::RecordingPlugin>("twice", log));
      b.plugin(std::make_unique<test::RecordingPlugin>(taken, log));
    });
    EXPECT_FALSE(t.running());
    auto result = t.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "plugin name `" + taken + "` is taken by a built-in module or another plugin");
    // Neither plugin's init ran, so the name check happens before any plugin starts.
    EXPECT_TRUE(log->get().empty());
  }
}

TEST(ManagedState, IsRegisteredOncePerTypeAndFoundByType) {
  struct Store {
    int value;
  };
  struct Other {};
  TestApp t;
  // The first registration of a type wins. The second manage returns false and leaves value 1 in
  // place.
  EXPECT_TRUE(t.app().manage(std::make_shared<Store>(Store{1})));
  EXPECT_FALSE(t.app().manage(std::make_shared<Store>(Store{2})));
  ASSERT_TRUE(t.app().state<Store>());
  EXPECT_EQ(t.app().state<Store>()->value, 1);
  // Asking for a type that was never registered gives an empty answer, not an error.
  EXPECT_FALSE(t.app().state<Other>());
}

TEST(WindowHandle, ChangesFromWorkersArePostedAndQueriesAnsweredOnTheMainThread) {
  TestApp t;
  // At scale 1.5, the logical values set below appear scaled in what the backend reports. For
  // example, x 100 becomes 150 and width 800 becomes 1200.
  t.backend().set_default_scale_factor(1.5);
  auto window = *t.build_window(config_of("window-1"));
  std::thread([&] {
    // From a worker, each change is posted to the main thread. A true result means it was queued,
    // not that it was applied.
    EXPECT_TRUE(window.set_position({100, 200}));
    EXPECT_TRUE(window.set_size({800, 600}));
    EXPECT_TRUE(window.set_title("Quillon"));
    EXPECT_TRUE(window.show());
    EXPECT_TRUE(window.set_focus());
    // Only the second focus is made to fail. Because it is posted, the worker still sees success,
    // and the failure shows only in the log.
    t.backend().fail_call("window-1", "focus");
    EXPECT_TRUE(window.set_focus());  // posted: its failure is only logged
  }).join();
  // Queued after the changes, so it sees them.
  t.run_on_main([&](MainApp& main) {
    // The view is obtained only through the MainApp passed to a main-thread job.
    MainWindow view = main.view(window);
    auto scale = view.scale_factor();
    ASSERT_TRUE(scale);
    EXPECT_EQ(*scale, 1.5);
    auto position = view.outer_position();
    ASSERT_TRUE(position);
    // Position (100, 200) times 1.5 gives (150, 300).
    EXPECT_EQ(position->x, 150);
    EXPECT_EQ(position->y, 300);
    // A backend failure in a query reaches the caller as an error, unlike the posted focus failure
    // above.
    t.backend().fail_call("window-1", "outer_size");
    EXPECT_FALSE(view.outer_size());
  });
  // Every posted change reached the backend in posting order, including the focus call that
  // failed.
  EXPECT_EQ(t.backend().ops("window-1"),
            (std::vector<std::string>{"position", "size", "title", "show", "focus", "focus"}));
  const auto state = t.backend().window("window-1");
  // Width 800 times 1.5 gives 1200.
  EXPECT_EQ(state->size.width, 1200u);
  EXPECT_EQ(state->title, "Quillon");

  // A window that died without telling: calls fail on the main thread and
  // from workers the posted change is dropped.
  t.backend().set_gone("window-1");
  // On the main thread, both a change and a query report the dead window as a failure.
  EXPECT_FALSE(t.run_on_main([&] { return window.show(); }));
  EXPECT_FALSE(t.run_on_main([&](MainApp& main) { return main.view(window).is_fullscreen(); }));
}

TEST(WindowHandle, ReachesTheAppThatBuiltItWithAnotherAppBeside) {
  AppConfig config = TestApp::default_config();
  config.product_name = "second";
  TestApp first;
  std::optional<Window> second_window;
  {
    // The second app has no builder and its own product name. Both apps use the label "window-1",
    // so each handle must resolve to its own app.
    TestApp second(nullptr, config);
    auto a = *first.build_window(config_of("window-1"));
    second_window = *second.build_window(config_of("window-1"));
    std::thread([&] {
      EXPECT_TRUE(a.set_title("first"));
      EXPECT_TRUE(second_window->set_title("second"));
      // From a worker, a handle's app() leads back to the app that built it, told apart here by
      // product_name.
      EXPECT_EQ(a.app()->config().product_name, "quillon");
      EXPECT_EQ(second_window->app()->config().product_name, "second");
    }).join();
    // Each query is answered by its own app's main thread, after the change posted there.
    EXPECT_TRUE(first.run_on_main([&](MainApp& main) { return main.view(a).is_fullscreen(); }));
    // Each app's main thread answers for its own window, after the title change that was posted
    // there.
    EXPECT_TRUE(second.run_on_main([&](MainApp& main) { return main.view(*second_window).is_fullscreen(); }));
    EXPECT_EQ(first.backend().window("window-1")->title, "first");
    EXPECT_EQ(second.backend().window("window-1")->title, "second");
  }
  // The handle does not keep its app alive, and the other app runs on.
  auto gone = second_window->show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "window `window-1` does not exist");
  const auto gone_app = second_window->app();
  ASSERT_FALSE(gone_app);
  EXPECT_EQ(gone_app.error().message, "window `window-1` does not exist");
  // The first app's window with the same label is unaffected.
  EXPECT_TRUE(first.app().get_window("window-1")->show());
}

TEST(WindowHandle, PrimaryMonitorFallsBackToTheOriginThenTheFirst) {
  TestApp t;
  auto window = *t.build_window(config_of("window-1"));
  const Monitor left{"L", {-1920, 0}, {1920, 1080}, 1.0};
  const Monitor main{"M", {0, 0}, {2560, 1440}, 2.0};
  const Monitor right{"R", {2560, 0}, {1920, 1080}, 1.0};
  struct Case {
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{left, main, right}, 2, "R"},
      {{left, main, right}, std::nullopt, "M"},
      {{left, right}, std::nullopt, "L"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    t.backend().set_monitors(c.monitors, c.primary);
    auto primary = t.run_on_main([&](MainApp& main) { return main.view(window).primary_monitor(); });
    ASSERT_TRUE(primary);
    // The query succeeds even when there is no monitor. Its value is an empty optional, not an
    // error.
    EXPECT_EQ(primary->has_value() ? (*primary)->name : std::nullopt, c.expected);
  }
  // The monitor list set by the last case, which is empty, is what available_monitors reports.
  auto all = t.run_on_main([&](MainApp& main) { return main.view(window).available_monitors(); });
  EXPECT_TRUE(all && all->empty());
}

// Starts `task` on `executor`; its result arrives in the future.
template <class Executor>
std::future<Outcome<bool>> start(Executor executor, std::function<asio::awaitable<Outcome<bool>>()> task) {
  // The promise is shared, so it stays alive in the coroutine after start returns the future.
  auto promise = std::make_shared<std::promise<Outcome<bool>>>();
  auto future = promise->get_future();
  asio::co_spawn(
      executor,
      [promise, task = std::move(task)]() -> asio::awaitable<void> {
        // The task's frame, with its handles of the app, is gone before the
        // test goes on.
        auto result = co_await task();
        promise->set_value(std::move(result));
      },
      asio::detached);
  return future;
}

// Waits at most the shared bound. A task that never finishes then fails the assertion instead of
// hanging the test.
bool ready(std::future<Outcome<bool>>& future) {
  return future.wait_for(quillon::testing::wait_bound()) == std::future_status::ready;
}

TEST(MainThread, AnAwaitingTaskLeavesItsWorkerFree) {
  // One worker: the main-thread job asks it to run another task and waits
  // for that; a worker blocked on the main thread would never run it.
  TestApp t;
  // With a single thread, the only way other_ran is set is if the awaiting task has freed that
  // thread.
  asio::thread_pool pool(1);
  auto other_ran = std::make_shared<std::promise<void>>();
  auto answer = start(pool.get_executor(), [&]() -> asio::awaitable<Outcome<bool>> {
    co_return co_await t.app().on_main<bool>([&](MainApp&) -> Outcome<bool> {
      asio::post(pool, [other_ran] { other_ran->set_value(); });
      // If the worker were blocked waiting on this job, the posted task could not run. The wait
      // would time out and the answer would be false.
      return other_ran->get_future().wait_for(quillon::testing::wait_bound()) == std::future_status::ready;
    });
  });
  ASSERT_TRUE(ready(answer));
  const auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // The test thread itself is not the app's main thread.
  EXPECT_FALSE(t.backend().is_main_thread());
}

TEST(MainThread, AnAwaitFailsWhenTheLoopEndsWithItsJobQueuedOrHasEnded) {
  TestApp t;
  asio::io_context tasks;  // run by this thread, so the task's steps are seen in order
  const auto ask = [&] {
    return start(tasks.get_executor(), [&]() -> asio::awaitable<Outcome<bool>> {
      co_return co_await t.app().on_main<bool>([](MainApp&) { return Outcome<bool>(true); });
    });
  };
  std::future<Outcome<bool>> queued;
  // The task posts its job and suspends while the loop is busy with this
  // one, which ends the loop: the job is dropped unrun.
  ASSERT_TRUE(t.run_on_main([&] {
    // ask only spawns the task. poll then runs it until it has posted its on_main job and
    // suspended.
    queued = ask();
    tasks.poll();
    // The loop is ended while the posted job is still queued behind this one, so that job is
    // dropped without running.
    t.backend().quit(0);
    return true;
  }));
  ASSERT_TRUE(t.wait_finished());
  // The io_context stopped when poll ran out of work, and it must be restarted before run can
  // drive it again.
  tasks.restart();
  // This task asks only after the loop has ended.
  auto late = ask();
  tasks.run();
  // Both paths fail with the same error. One job was queued when the loop ended, and the other was
  // asked after it had ended.
  for (auto* answer : {&queued, &late}) {
    ASSERT_TRUE(ready(*answer));
    const auto result = answer->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the event loop is not running");
  }
}

// The thread contract, kept by the compiler: what a worker may hold (Window,
// App) has no query and no build; those are on the main-thread views, which
// only the framework makes and which cannot be copied into a task.
template <class Handle, class View, class Call>
constexpr bool main_thread_only(Call) {
  // True only if the call cannot be made on the worker-side handle but can be made on the
  // main-thread view.
  return !std::is_invocable_v<Call, Handle&> && std::is_invocable_v<Call, View&>;
}
// The decltype return type lets is_invocable report false for a call that does not exist, instead
// of failing to compile.
#define QUERY(object, call) [](auto& object) -> decltype(object.call) { return object.call; }
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, is_fullscreen())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, is_maximized())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, inner_size())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, scale_factor())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, outer_position())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, outer_size())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, available_monitors())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, primary_monitor())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, url())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, start_dragging())));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, start_resize_dragging(ResizeEdge::Left))));
static_assert(main_thread_only<Window, MainWindow>(QUERY(w, set_shadow())));
static_assert(main_thread_only<App, MainApp>(QUERY(a, build_window(WindowConfig{}))));
static_assert(main_thread_only<App, MainApp>(QUERY(a, open_url(""))));
static_assert(main_thread_only<App, MainApp>(QUERY(a, register_shortcut("", nullptr))));
#undef QUERY
// Views can neither be copied nor made from a handle or an AppCore pointer.
static_assert(!std::is_copy_constructible_v<MainWindow> && !std::is_constructible_v<MainWindow, Window>);
static_assert(!std::is_copy_constructible_v<MainApp> && !std::is_constructible_v<MainApp, std::shared_ptr<AppCore>>);

TEST(MainThread, AWorkerAwaitsTheAppAndItsWindows) {
  TestApp t;
  auto window = *t.build_window(config_of("window-1"));
  t.backend().set_default_scale_factor(2);
  // The task runs on a runtime worker. Each on_main step resumes it with the main thread's answer.
  auto answer = start(runtime().get_executor(), [&]() -> asio::awaitable<Outcome<bool>> {
    auto built = co_await t.app().on_main<Window>([](MainApp& app) { return app.build_window(config_of("window-2")); });
    if (!built) co_return quillon::fail(std::move(built).error());
    // The window built in the previous step inherits the default scale factor of 2.
    auto scale = co_await built->on_main<double>([](MainWindow& w) { return w.scale_factor(); });
    if (!scale) co_return quillon::fail(std::move(scale).error());
    co_return *scale == 2.0;
  });
  ASSERT_TRUE(ready(answer));
  const auto result = answer.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(*result);
  // Once the close has drained, on_main for that window fails with the usual message instead of
  // running its job.
  ASSERT_TRUE(window.close());
  t.wait_idle();
  auto gone = start(runtime().get_executor(), [&]() -> asio::awaitable<Outcome<bool>> {
    co_return co_await window.on_main<bool>([](MainWindow& w) { return w.is_fullscreen(); });
  });
  ASSERT_TRUE(ready(gone));
  const auto failed = gone.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "window `window-1` does not exist");
}

TEST(Services, MessageBoxesShortcutsAndUrlsGoThroughTheBackend) {
  TestApp t;
  int fired = 0;
  // A message box asked for from a worker is recorded once wait_idle has let it run.
  std::thread([&] { t.app().message_box("quillon", "An update failed"); }).join();
  EXPECT_TRUE(t.run_on_main([&](MainApp& main) {
    // The callback adds 1 on the main thread and 100 elsewhere, so fired == 1 shows that the
    // shortcut ran once, on the main thread.
    return main.register_shortcut("CmdOrCtrl+Alt+I", [&](MainApp& app) { fired += app.is_main_thread() ? 1 : 100; });
  }));
  t.wait_idle();
  EXPECT_EQ(t.backend().message_boxes(),
            (std::vector<std::pair<std::string, std::string>>{{"quillon", "An update failed"}}));
  EXPECT_TRUE(t.backend().fire_shortcut("CmdOrCtrl+Alt+I"));
  EXPECT_EQ(fired, 1);
  // Once the backend refuses shortcuts, registering a new one fails.
  t.backend().fail_shortcuts(true);
  EXPECT_FALSE(t.run_on_main([](MainApp& main) { return main.register_shortcut("CmdOrCtrl+2", [](MainApp&) {}); }));

  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c", true},
      {"http://x.y", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {" https://example.com", false},
      {"https://example.com/\n--flag", false},
      {"https://example.com/\x7f", false},
      // \w of the scope pattern is Unicode-aware.
      {"https://中文.example/x", true},
      {"mailto:张三@example.com", true},
      {"https://example.com/\u0085", false},
      {"https://example.com/\xff", false},
      {"ftp://中文.example/x", false},
      {"https://a" + std::string(1 << 20, 'x'), true},
  };
  const auto open_url = [&t](const std::string& url) {
    return t.run_on_main([&url](MainApp& main) { return main.open_url(url); });
  };
  std::size_t allowed = 0;
  for (const auto& c : cases) {
    // Only the first 40 characters are printed, so a failing long case stays readable.
    EXPECT_EQ(bool(open_url(c.url)), c.opened) << c.url.substr(0, 40);
    allowed += c.opened;
  }
  // Refused URLs never reach the backend: its list holds exactly the allowed ones.
  EXPECT_EQ(t.backend().opened_urls().size(), allowed);
  t.backend().fail_open_url(true);
  // A backend failure to open an allowed URL is reported to the caller.
  EXPECT_FALSE(open_url("https://example.com"));
}

TEST(Services, AnEmptyShellOpenPatternAllowsNothing) {
  auto config = TestApp::default_config();
  // With an empty open pattern, no URL matches, so even an https address is refused before the
  // backend sees it.
  config.shell_open_pattern.clear();
  TestApp t({}, config);
  EXPECT_FALSE(t.run_on_main([](MainApp& main) { return main.open_url("https://example.com"); }));
  EXPECT_TRUE(t.backend().opened_urls().empty());
}

}  // namespace
}  // namespace quillon::framework
