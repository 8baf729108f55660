#pragma once
// A plugin that records what the framework hands it.
#include <mutex>
#include <string>
#include <vector>

#include "quillon/framework/app.hpp"
#include "quillon/framework/plugin.hpp"

namespace quillon::framework::test {

struct PluginLog {
  std::mutex mutex;
  std::vector<std::string> entries;  // "created:<label>", "load:<label>:<url>", "invoke:<command>", "init"
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class RecordingPlugin : public NativePlugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<PluginLog> log) : name_(std::move(name)), log_(std::move(log)) {}

  std::optional<std::string> script;
  Outcome<void> init_result;

  std::string name() const override { return name_; }
  Outcome<void> initialize(App&, const Json&) override {
    log_->add("init");
    return init_result;
  }
  std::optional<std::string> initialization_script() const override { return script; }
  // Entries of hooks that ran off the main thread are marked.
  void created(Window window) override {
    log_->add("created:" + window.label() + (window.app()->is_main_thread() ? "" : ":off-main"));
  }
  void on_page_load(Window window, const PageLoadPayload& payload) override {
    log_->add("load:" + window.label() + ":" + payload.url + (window.app()->is_main_thread() ? "" : ":off-main"));
  }
  // "echo" answers its payload, "fail" rejects, anything else is not found.
  void extend_api(Invoke invoke) override {
    log_->add("invoke:" + invoke.message.command);
    static const Commands<> commands = {
        {"echo", on_main([](const Invoke& invoke) -> Result<Json> { return invoke.message.payload; })},
        {"fail", on_main([](const Invoke&) -> Result<Json> { return quillon::fail("failed on purpose"); })},
    };
    commands.dispatch(std::move(invoke));
  }

 private:
  std::string name_;
  std::shared_ptr<PluginLog> log_;
};

}  // namespace quillon::framework::test
