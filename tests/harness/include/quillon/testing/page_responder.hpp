#pragma once
// Pages of the in-memory backend that answer the scripts of the script
// executor, as real pages do.
#include <optional>
#include <string>
#include <vector>

#include "quillon/framework/testing.hpp"

namespace quillon::testing {

// The one-time event name on which a script of the script executor sends its
// function's value back; none for another script.
std::optional<std::string> script_event(const std::string& script);

// The arguments of the page's emit call that sends the value with JSON text
// `reply` on `event`.
framework::Json emit_args(const std::string& event, const std::string& reply);

// Answers every script of the script executor that these windows are given
// from now on, each once it has run, with the value of JSON text `reply`.
class PageResponder {
 public:
  PageResponder(framework::testing::TestApp& app, std::vector<std::string> labels, std::string reply);
  ~PageResponder();
  PageResponder(const PageResponder&) = delete;
  PageResponder& operator=(const PageResponder&) = delete;

 private:
  framework::testing::TestApp& app_;
};

}  // namespace quillon::testing
