/*
 * Exercises the log facade over spdlog. target gives one shared logger per name and does not use
 * spdlog's registry. Nothing is written until an output is installed and a maximum level is set,
 * and install_output accepts only the first sink. The first test relies on the facade being
 * untouched, because its level and output last for the whole process.
 */
#include "quillon/support/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

namespace qlog = quillon::log;

// The facade is process-wide state, so its life is followed in one test.
TEST(LogFacade, FromSilenceToOneInstalledOutput) {
  auto logger = qlog::target("quillon::test");
  EXPECT_EQ(qlog::max_level(), spdlog::level::off);
  EXPECT_FALSE(qlog::enabled(spdlog::level::err));

  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l|%n|%#|%v");
  QLOG_ERROR(logger, "before any output");
  // Installing succeeds, but the message that follows is still dropped because the level starts at
  // off.
  ASSERT_TRUE(qlog::install_output(sink));
  QLOG_ERROR(logger, "before a level is set");
  EXPECT_EQ(out.str(), "");

  qlog::set_max_level(spdlog::level::debug);
  EXPECT_TRUE(qlog::enabled(spdlog::level::debug));
  EXPECT_FALSE(qlog::enabled(spdlog::level::trace));
  // %# prints the call's line, so this is the QLOG_INFO line. The expectation below adds 3 for the
  // QLOG_DEBUG line, so no lines may be inserted between them.
  const int line = __LINE__ + 1;
  QLOG_INFO(logger, "hello {}", 42);
  QLOG_TRACE(logger, "dropped");
  // A logger made after the level was set follows it too.
  QLOG_DEBUG(qlog::target("quillon::later"), "later");
  qlog::flush();
  EXPECT_EQ(out.str(), "info|quillon::test|" + std::to_string(line) + "|hello 42\n" +
                           "debug|quillon::later|" + std::to_string(line + 3) + "|later\n");

  std::ostringstream second_out;
  // A second install is refused and writes nothing; output keeps going to the first sink.
  EXPECT_FALSE(qlog::install_output(std::make_shared<spdlog::sinks::ostream_sink_mt>(second_out)));
  QLOG_WARN(logger, "only once");
  EXPECT_EQ(second_out.str(), "");

  // Setting off again silences loggers that already exist.
  qlog::set_max_level(spdlog::level::off);
  QLOG_ERROR(logger, "silenced");
  EXPECT_EQ(out.str().find("silenced"), std::string::npos);
}

// Eight threads asking for one name at once must all get the same shared_ptr, so concurrent first
// calls must not create two loggers.
TEST(LogFacade, OneLoggerPerTargetAcrossThreads) {
  std::vector<std::shared_ptr<spdlog::logger>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    threads.emplace_back([&seen, k] { seen[k] = qlog::target("quillon::shared_target"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_NE(qlog::target("quillon::other"), seen[0]);
  EXPECT_EQ(seen[0]->name(), "quillon::shared_target");
  // Nothing goes through spdlog's own registry.
  EXPECT_EQ(spdlog::get("quillon::shared_target"), nullptr);
}
