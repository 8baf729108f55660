// The record readers of command arguments, given any JSON a page can send.
// The first byte picks the reader; the rest is the argument's JSON text.
#include "common.hpp"
#include "plugins/app_manager/installer/core.hpp"
#include "plugins/log.hpp"
#include "plugins/window_manager/records.hpp"
#include "quillon/framework/invoke.hpp"
#include "quillon/support/json.hpp"

using namespace quillon;
namespace wm = quillon::plugins::window_manager;

namespace {

void window_props(const json::Value& value) {
  const auto props = wm::read_window_props(value);
  if (!props) return;
  // What a page stores must read back the same from the layouts file.
  const auto text = wm::window_props_json(*props);
  FUZZ_CHECK(text.has_value());
  const auto parsed = json::parse(*text);
  FUZZ_CHECK(parsed.has_value());
  const auto again = wm::read_window_props(*parsed);
  FUZZ_CHECK(again.has_value() && *again == *props);
  (void)wm::debug_text(*props);
  (void)wm::to_json_value(*props).dump();
}

void optional_window_props(const json::Value& value) {
  if (const auto props = wm::read_optional_window_props(value)) (void)wm::debug_text(*props);
}

void release(const json::Value& value) { (void)plugins::app_manager::read_release(value); }

void log_level(const json::Value& value) {
  if (const auto level = plugins::log::parse_log_level(value)) {
    const auto n = static_cast<int>(*level);
    FUZZ_CHECK(n >= 1 && n <= 5);
  }
}

// The bridge's path: the argument taken out of the call's payload object.
void payload_arg(const json::Value& value) {
  const framework::InvokeMessage message{"fuzz", value};
  const auto text = framework::Args(message).get<std::string>("key");
  if (!text) return;
  FUZZ_CHECK(message.payload.is_object() && message.payload.at("key").is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto value = json::parse(fuzz::text_of(data + 1, size - 1));
  if (!value) return 0;
  switch (data[0] % 5) {
    case 0: window_props(*value); break;
    case 1: optional_window_props(*value); break;
    case 2: release(*value); break;
    case 3: log_level(*value); break;
    default: payload_arg(*value); break;
  }
  return 0;
}
