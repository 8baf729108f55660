/*
 * Tests window_label_number, which gives a label's numeric key, and sort_by_window_label, which
 * orders labelled props by that key.
 */
#include <gtest/gtest.h>

#include "window_events.hpp"

namespace quillon::plugins::window_manager {
namespace {

TEST(LabelOrder, WindowLabelNumber) {
  // The cases pin the key down as the field between the first and second '-', read as a signed
  // 64-bit number with at most one leading '+' and no spaces; no field, an empty field, text, a
  // minus sign or an overflow (9223372036854775808) gives 1, e.g. "a-5-7" gives 5 and "w--5" gives
  // 1.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"window-1", 1},
      {"window-1702", 1702},
      {"window", 1},
      {"window-", 1},
      {"window-abc", 1},
      {"a-5-7", 5},
      {"w-007", 7},
      {"w-+3", 3},
      {"-5", 5},
      {"w--5", 1},
      {"w-+-3", 1},
      {"w-++3", 1},
      {"w- 3", 1},
      {"w-3 ", 1},
      {"w--", 1},
      {"w-+", 1},
      {"w-9223372036854775807", 9223372036854775807},
      {"w-9223372036854775808", 1},
      {"w-1700000000000", 1700000000000},
      {"", 1},
  };
  for (const auto& [label, key] : cases) EXPECT_EQ(window_label_number(label), key) << label;
}

// Keys here are 300, 1, 20, 1, 9 and 1; the order is numeric, so 9 comes before 20 and 300.
TEST(LabelOrder, SortIsStableAndNumeric) {
  LabelledProps pairs;
  for (const char* label : {"window-300", "window", "window-20", "window-1", "window-9", "w-x"}) {
    pairs.emplace_back(label, WindowProps{});
  }
  sort_by_window_label(pairs);
  std::vector<std::string> labels;
  for (auto& [label, _] : pairs) labels.push_back(label);
  // Labels with the key 1 keep their earlier relative order.
  EXPECT_EQ(labels, (std::vector<std::string>{"window", "window-1", "w-x", "window-9", "window-20", "window-300"}));
}

}  // namespace
}  // namespace quillon::plugins::window_manager
