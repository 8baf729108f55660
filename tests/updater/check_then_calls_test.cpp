// Two update checks that end at their 30-second limit, one against a service
// that never answers and one that sends a byte every 2 seconds, then 30,000
// calls at once from the same framed page of the real shell while its parent
// keeps loading: the shell lives on and every call gets its own answer. Before,
// the shell crashed in about two runs of five (WebKit's release of its shared
// script context, after a reply had kept the one before alive).
#include <gtest/gtest.h>

#include "quillon/testing/e2e.hpp"
#include "test_util.hpp"

namespace quillon::updater {
namespace {

namespace e2e = quillon::testing;
using test::Value;

const std::string kCheck = "/pub/v2/check_update";

TEST(CheckThenCalls, CallsAfterTwoTimedOutChecksAllSettle) {
  QUILLON_REQUIRE_DISPLAY();
  test::Scratch tmp;
  test::UpdateServer server;
  server.set_routes({{kCheck, {{"silent_s", 40}}}});
  e2e::ShellProcess shell({UPDATER_SHELL,
                           UPDATER_SHELL_ID,
                           {{"QUILLON_TEST_FIRST_CHECK_DELAY_MS", "1800000"},
                            {"TMPDIR", tmp.path().string()},
                            {"QUILLON_TEST_UPDATE_ENDPOINT", test::check_endpoint(server)}},
                           {}});
  shell.write_app_file("preferences.json",
                       Value{{"version", 1}, {"user_data", {{"e2e_calls", "30000"}}}}.dump());
  ASSERT_TRUE(shell.start());

  // Each check waits out the product's 30-second limit before the next step,
  // so the waits add that limit to the one bound.
  constexpr auto kCheckLimit = std::chrono::seconds(30);
  ASSERT_TRUE(e2e::wait_until([&] { return server.requests().size() == 1; }, kCheckLimit + e2e::wait_bound()))
      << shell.app_log();
  server.set_routes({{kCheck, {{"body", std::string(100, ' ')}, {"chunk", 1}, {"delay_ms", 2000}}}});
  ASSERT_TRUE(shell.wait_for_log("e2e: calls ", 2 * kCheckLimit + e2e::wait_bound())) << shell.app_log() << shell.stderr_text();

  const auto checks = shell.log_tails("e2e: check ");
  ASSERT_EQ(checks.size(), 2u) << shell.app_log();
  EXPECT_TRUE(checks[0].starts_with(R"(Network("Timeout was reached: Operation timed out after )") &&
              checks[0].ends_with(R"( with 0 bytes received"))"))
      << checks[0];
  EXPECT_TRUE(checks[1].starts_with(R"(Network("Timeout was reached: Operation timed out after )") &&
              checks[1].find("out of 100 bytes received") != std::string::npos)
      << checks[1];
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(shell.log_tails("e2e: calls "), std::vector<std::string>{R"({"settled":30000,"own":30000})"});
  EXPECT_TRUE(shell.wait_for_log("e2e: after")) << shell.stderr_text();
  EXPECT_TRUE(shell.running());
  EXPECT_EQ(shell.stop(), 0);
}

}  // namespace
}  // namespace quillon::updater
