/*
 * Runs an application built from a Builder on its own thread against a TestBackend, and lets a
 * test drive it by posting command messages into windows and waiting for their replies. The
 * constructor installs a system invoke handler that copies every reply into a shared Recorder,
 * starts the run thread, and blocks until the loop has either run its first job or ended. Tests
 * then send commands, wait on the Recorder's condition variable for a matching callback id, and
 * call finish() or wait_finished() to stop the loop and collect its exit outcome.
 */
#include <stdexcept>

#include "core.hpp"
#include "quillon/framework/testing.hpp"

namespace quillon::framework::testing {

// Replies are appended under the mutex, and each append wakes every waiter, which then rescans the
// whole list.
struct TestApp::Recorder {
  mutable std::mutex mutex;
  std::condition_variable added;
  std::vector<Response> responses;

  void add(Response response) {
    {
      std::lock_guard lock(mutex);
      responses.push_back(std::move(response));
    }
    added.notify_all();
  }
};

AppConfig TestApp::default_config() {
  AppConfig config;
  config.product_name = "quillon";
  config.version = "1.0.55";
  config.identifier = "org.quillon.test";
  config.shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  return config;
}

TestApp::TestApp(std::function<void(Builder&)> configure, AppConfig config)
    : backend_(std::make_shared<TestBackend>()), recorder_(std::make_shared<Recorder>()) {
  Builder builder(std::move(config));
  builder.invoke_system("", [recorder = recorder_](Window window, InvokeResponse response, CallbackId callback,
                                                   CallbackId error) {
    recorder->add(Response{window.label(), response.ok, std::move(response.value), callback, error});
  });
  if (configure) configure(builder);
  App app = builder.app();
  // Runs once the set-up hook is done and the loop turns.
  backend_->post([this] {
    std::lock_guard lock(mutex_);
    started_ = true;
    changed_.notify_all();
  });
  thread_ = std::thread([this, builder]() mutable {
    auto result = builder.run(backend_);
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // Either the loop took its first job, or run() returned early, for example when setup failed; in
  // the second case app_ stays empty and app() throws.
  changed_.wait(lock, [this] { return started_ || result_.has_value(); });
  if (started_) app_.emplace(std::move(app));
}

TestApp::~TestApp() {
  // A test that wants the exit code asks finish() itself.
  if (thread_.joinable()) (void)finish();
}

App& TestApp::app() {
  std::lock_guard lock(mutex_);
  if (!app_) throw std::logic_error("the application did not start");
  return *app_;
}

void TestApp::with_main_app(const std::function<void(MainApp&)>& fn) {
  run_on_main([&] {
    auto main = app().core().main_app();
    fn(main);
  });
}

bool TestApp::running() const {
  auto* self = const_cast<TestApp*>(this);
  std::lock_guard lock(self->mutex_);
  return started_ && !result_;
}

Outcome<int> TestApp::finish() {
  backend_->quit(0);
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return *result_;
}

std::optional<Outcome<int>> TestApp::wait_finished(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return result_.has_value(); })) return std::nullopt;
  }
  // The result is set just before the run thread exits, so this join returns promptly.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return result_;
}

CallbackId TestApp::send(const std::string& label, const std::string& command, Json payload) {
  // Each message takes two ids, the callback and the error id one above it, so with next_id_ at 10
  // this sends 10 and 11 and leaves 12 for the next message.
  const CallbackId id = next_id_.fetch_add(2);
  const Json message{{"cmd", command}, {"callback", id}, {"error", id + 1}, {"payload", std::move(payload)}};
  backend_->post_message(label, json::dump_for_script(message));
  return id;
}

std::optional<Response> TestApp::wait_response(CallbackId callback, std::chrono::milliseconds timeout) {
  std::unique_lock lock(recorder_->mutex);
  std::optional<Response> found;
  // A timeout leaves found empty; responses are never removed, so waiting twice on one id returns
  // the same reply.
  recorder_->added.wait_for(lock, timeout, [&] {
    for (const auto& response : recorder_->responses) {
      if (response.callback == callback) {
        found = response;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Response> TestApp::invoke(const std::string& label, const std::string& command, Json payload) {
  return wait_response(send(label, command, std::move(payload)));
}

std::vector<Response> TestApp::responses() const {
  std::lock_guard lock(recorder_->mutex);
  return recorder_->responses;
}

}  // namespace quillon::framework::testing
