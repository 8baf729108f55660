// windows.json as read at start-up: whatever parses must write back to a text
// that reads as the same layouts.
#include "common.hpp"
#include "plugins/window_manager/records.hpp"

using namespace quillon::plugins::window_manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto layouts = parse_window_layouts(quillon::fuzz::text_of(data, size));
  if (!layouts) return 0;
  const auto written = window_layouts_json(*layouts);
  FUZZ_CHECK(written.has_value());
  const auto again = parse_window_layouts(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *layouts);
  // The log shows props in debug text.
  for (const auto& [id, layout] : layouts->layouts) {
    for (const auto& [label, props] : layout.propses) (void)debug_text(props);
  }
  return 0;
}
