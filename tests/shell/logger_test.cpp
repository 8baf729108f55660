// The logger is installed once per process, so every case runs init_logger in
// a forked child (a death test) and the parent inspects the files it left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "quillon/support/log.hpp"
#include "quillon/testing/harness.hpp"
#include "utils/logger.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon::utils::logger;
using quillon::testing::read_file;
using quillon::testing::write_file;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  quillon::testing::ScratchDir temp_;
  fs::path dir_ = temp_.path() / "data" / "org.example";
};

// Runs `body` in a child where the logger writes to dir; the child exits 0
// only when init_logger succeeded and body returned true. _Exit skips every
// flush, so the parent sees only what the logger flushed itself.
template <class Body>
void in_logger_child(const fs::path& dir, Body body, std::uintmax_t max_file_size = 1048576) {
  EXPECT_EXIT(
      {
        const auto started =
            init_logger(add_log_target(LoggerConfig{LevelFilter::Debug, {}, max_file_size}, {Folder{dir}}));
        std::_Exit(started && body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, RotatesOnlyAboveTheLimit) {
  struct Case {
    std::uintmax_t size;
    bool has_old;
    bool rotates;
  };
  const Case cases[] = {
      {1048576, true, false},
      {1048577, true, true},
      {1048577, false, true},
      {10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.has_old ? " with app.log.old" : ""));
    fs::remove_all(dir_);
    const std::string previous(c.size, 'x');
    write_file(dir_ / "app.log", previous);
    if (c.has_old) write_file(dir_ / "app.log.old", "older run\n");

    in_logger_child(dir_, [] {
      QLOG_INFO(quillon::log::target("quillon::test"), "first line of this run");
      return true;
    });

    const std::string log = read_file(dir_ / "app.log");
    if (c.rotates) {
      EXPECT_EQ(read_file(dir_ / "app.log.old"), previous);
      EXPECT_EQ(log.find('x'), std::string::npos);
    } else {
      EXPECT_EQ(log.substr(0, previous.size()), previous);
      if (c.has_old) {
        EXPECT_EQ(read_file(dir_ / "app.log.old"), "older run\n");
      }
    }
    EXPECT_NE(log.find("first line of this run\n"), std::string::npos);
  }
}

TEST_F(LoggerTest, RotatesWhileRunningBeforeTheLineThatFindsTheFileTooLarge) {
  constexpr std::uintmax_t kLimit = 1000;
  const std::string large(5000, 'w');
  in_logger_child(
      dir_,
      [&] {
        const auto logger = quillon::log::target("quillon::test");
        for (int i = 0; i < 100; ++i) QLOG_INFO(logger, "line {:03}", i);
        QLOG_INFO(logger, "{}", large);  // larger than the limit on its own
        QLOG_INFO(logger, "after the large line");
        return true;
      },
      kLimit);

  const std::string log = read_file(dir_ / "app.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[[^\n]*\] after the large line\n)"))) << log;
  // The moved file: whole lines, the small ones in an unbroken run up to the
  // last, then the large one, which came when the file was within its limit.
  const std::string old = read_file(dir_ / "app.log.old");
  ASSERT_TRUE(old.ends_with("] " + large + "\n")) << old.substr(0, 200);
  const std::string small = old.substr(0, old.rfind('\n', old.size() - 2) + 1);
  EXPECT_LE(small.size(), kLimit);
  std::vector<int> numbers;
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]<INFO>\[quillon::test:\d+\] line (\d{3})\n)");
  for (std::sregex_iterator it(small.begin(), small.end(), line), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 99);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(std::regex_replace(small, line, ""), "") << "a line that is not whole";
}

TEST_F(LoggerTest, CreatesTheFolderAndFlushesEachLine) {
  in_logger_child(dir_, [this] {
    QLOG_DEBUG(quillon::log::target("quillon::test"), "kept");
    // Read back before the process ends: the line is already on disk.
    return read_file(dir_ / "app.log").find("kept\n") != std::string::npos;
  });
  EXPECT_FALSE(fs::exists(dir_ / "app.log.old"));
}

TEST_F(LoggerTest, LineFormat) {
  // A zone far from UTC shows that the time is local.
  in_logger_child(dir_, [] {
    setenv("TZ", "QST-05:30", 1);
    tzset();
    const auto logger = quillon::log::target("quillon::plugins::example");
    QLOG_ERROR(logger, "error record");
    QLOG_WARN(logger, "warn record");
    QLOG_INFO(logger, "info record");
    QLOG_DEBUG(logger, "debug record");
    QLOG_TRACE(logger, "trace record");
    logger->log(spdlog::level::info, "no source line");
    QLOG_INFO(logger, "two\nlines");
    return true;
  });
  const std::string log = read_file(dir_ / "app.log");
  const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])";
  const std::string target = "quillon::plugins::example";
  for (const auto& [level, text] : {std::pair{"ERROR", "error record"}, {"WARN", "warn record"},
                                    {"INFO", "info record"}, {"DEBUG", "debug record"}}) {
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + "<" + level + ">\\[" + target + ":[1-9]\\d*\\] " +
                                                  text + "\n")))
        << log;
  }
  EXPECT_EQ(log.find("trace record"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "<INFO>\\[" + target + ":0\\] no source line\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(":[1-9]\\d*\\] two\nlines\n"))) << log;
}

TEST_F(LoggerTest, TimeIsLocal) {
  const fs::path stamps = temp_.path() / "stamps";
  in_logger_child(dir_, [&] {
    setenv("TZ", "QST-05:30", 1);
    tzset();
    const auto local_now = [] {
      // Not time(): it reads a coarser clock that can lag the logger's.
      const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      std::tm tm{};
      localtime_r(&now, &tm);
      char text[32];
      return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm));
    };
    const std::string before = local_now();
    QLOG_INFO(quillon::log::target("quillon::test"), "stamped");
    write_file(stamps, before + "\n" + local_now());
    return true;
  });
  const std::string log = read_file(dir_ / "app.log");
  const std::string both = read_file(stamps);
  ASSERT_EQ(both.size(), 39u);
  const std::string stamp = log.substr(1, 19);
  EXPECT_LE(both.substr(0, 19), stamp);
  EXPECT_LE(stamp, both.substr(20, 19));
}

TEST_F(LoggerTest, SecondInitFailsWithoutTouchingFiles) {
  const fs::path other = temp_.path() / "other";
  write_file(other / "app.log", std::string(1048577, 'y'));
  in_logger_child(dir_, [&] { return !init_logger(add_log_target(LoggerConfig{}, {Folder{other}})); });
  EXPECT_EQ(read_file(other / "app.log").size(), 1048577u);
  EXPECT_FALSE(fs::exists(other / "app.log.old"));
}

TEST_F(LoggerTest, FailuresAreReported) {
  // A file where the folder should be: it cannot be created or opened.
  write_file(temp_.path() / "blocked", "file");
  EXPECT_EXIT(
      {
        const auto started = init_logger(add_log_target(LoggerConfig{}, {Folder{temp_.path() / "blocked" / "sub"}}));
        if (!started) std::fprintf(stderr, "[%s]\n", started.error().c_str());
        std::_Exit(started ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "\\[Not a directory \\(os error 20\\)\\]");
  // app.log is a directory: it has no size to rotate by.
  fs::create_directories(dir_ / "app.log");
  EXPECT_EXIT(
      {
        const auto started = init_logger(add_log_target(LoggerConfig{}, {Folder{dir_}}));
        if (!started) std::fprintf(stderr, "[%s]\n", started.error().c_str());
        std::_Exit(started ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "\\[Is a directory \\(os error 21\\)\\]");
}

}  // namespace
