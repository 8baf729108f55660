/*
 * Plays the page side of the script executor on the in-memory backend: when a watched window
 * evaluates a script that emits an event back, it answers on that event with a fixed JSON reply.
 * The constructor installs one eval watcher on the backend, and the destructor replaces it with
 * nullptr.
 */
#include "quillon/testing/page_responder.hpp"

#include <algorithm>

namespace quillon::testing {

// Takes the text between the marker and the next single quote. E.g. "...emit('done-7', v)" gives
// "done-7".
std::optional<std::string> script_event(const std::string& script) {
  static const std::string marker = "window.__shell__.event.emit('";
  const auto at = script.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  return script.substr(start, script.find('\'', start) - start);
}

framework::Json emit_args(const std::string& event, const std::string& reply) {
  return {{"event", event}, {"payload", reply}};
}

PageResponder::PageResponder(framework::testing::TestApp& app, std::vector<std::string> labels, std::string reply)
    : app_(app) {
  app_.backend().watch_evals([&app, labels = std::move(labels), reply = std::move(reply)](const std::string& label,
                                                                                         const std::string& script) {
    // Scripts run in windows outside `labels` are left unanswered.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return;
    const auto event = script_event(script);
    if (!event) return;
    // A job of its own: the page answers after the evaluation has returned.
    app.backend().post([&app, label, args = emit_args(*event, reply)] { app.send(label, "plugin:event|emit", args); });
  });
}

// Replaces the watcher with nullptr, so scripts evaluated after this get no answer.
PageResponder::~PageResponder() { app_.backend().watch_evals(nullptr); }

}  // namespace quillon::testing
