#include "utils/logger.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/base_sink.h>

#include "quillon/platform/clock.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/log.hpp"

namespace quillon::utils::logger {
namespace {

namespace fs = std::filesystem;

// A log file closes with its owner; stdout is only borrowed.
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
FilePtr open_file(const fs::path& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode), &std::fclose);
}
FilePtr borrowed(std::FILE* file) {
  return FilePtr(file, [](std::FILE*) { return 0; });
}

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

spdlog::level::level_enum facade_level(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Off: return spdlog::level::off;
    case LevelFilter::Error: return spdlog::level::err;
    case LevelFilter::Warn: return spdlog::level::warn;
    case LevelFilter::Info: return spdlog::level::info;
    case LevelFilter::Debug: return spdlog::level::debug;
    case LevelFilter::Trace: return spdlog::level::trace;
  }
  return spdlog::level::debug;
}

// Writes "[date time]<LEVEL>[target:line] message\n" to every output and
// flushes each line: a process that ends without unwinding (a crash, or a
// second end signal) still leaves every line written before.
// Before each line, a log file that has grown past its limit is moved aside,
// as at start-up: every line lands whole in one of the two files.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Output {
    FilePtr file;
    fs::path path;      // a log file: where it lives (empty for stdout)
    fs::path old_path;  // and where it is moved when it grows too large
  };
  LineSink(std::vector<Output> outputs, std::uintmax_t max_size) : outputs_(std::move(outputs)), max_size_(max_size) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::tm local = platform::local_time(msg.time);
    char stamp[32];
    const std::size_t stamp_len = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    line_.clear();
    line_ += '[';
    line_.append(stamp, stamp_len);
    line_ += "]<";
    line_ += level_name(msg.level);
    line_ += ">[";
    line_.append(msg.logger_name.data(), msg.logger_name.size());
    line_ += ':';
    line_ += std::to_string(msg.source.empty() ? 0 : msg.source.line);
    line_ += "] ";
    line_.append(msg.payload.data(), msg.payload.size());
    line_ += '\n';
    for (auto& out : outputs_) {
      if (!out.path.empty()) rotate_when_over(out);
      std::fwrite(line_.data(), 1, line_.size(), out.file.get());
      std::fflush(out.file.get());
    }
  }
  void flush_() override {
    for (const auto& out : outputs_) std::fflush(out.file.get());
  }

 private:
  // The start-up rule, applied while running; a failure leaves the lines
  // going where they went. In append mode the position is the file's end.
  void rotate_when_over(Output& out) {
    const long size = std::ftell(out.file.get());
    if (size < 0 || static_cast<std::uintmax_t>(size) <= max_size_) return;
    if (std::rename(out.path.c_str(), out.old_path.c_str()) != 0) return;
    FilePtr fresh = open_file(out.path, "ab");
    if (fresh) out.file = std::move(fresh);
  }

  std::vector<Output> outputs_;
  std::uintmax_t max_size_;
  std::string line_;
};

Status rotate(const fs::path& log, const fs::path& old, std::uintmax_t max_size) {
  if (!metadata_readable(log)) return {};  // no app.log yet
  if (!open_file(log, "rb")) return fail(platform::files::os_error_text(errno));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(log, ec);
  if (ec) return fail(platform::files::os_error_text(ec.value()));
  if (size <= max_size) return {};
  if (metadata_readable(old)) {
    fs::remove(old, ec);
    if (ec) return fail(platform::files::os_error_text(ec.value()));
  }
  fs::rename(log, old, ec);
  if (ec) return fail(platform::files::os_error_text(ec.value()));
  return {};
}

Result<LineSink::Output> open_folder(const fs::path& dir, std::uintmax_t max_size) {
  if (!metadata_readable(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(platform::files::os_error_text(ec.value()));
  }
  const fs::path log = dir / "app.log";
  if (auto rotated = rotate(log, dir / "app.log.old", max_size); !rotated) return fail(rotated.error());
  FilePtr file = open_file(log, "ab");
  if (!file) return fail(platform::files::os_error_text(errno));
  return LineSink::Output{std::move(file), log, dir / "app.log.old"};
}

std::atomic<bool> g_installed{false};

}  // namespace

LoggerConfig add_log_target(LoggerConfig config, std::vector<LogTarget> targets) {
  for (auto& target : targets) config.targets.push_back(std::move(target));
  return config;
}

Status init_logger(const LoggerConfig& config) {
  if (g_installed.exchange(true)) return fail(std::string("a logger is already installed"));
  std::vector<LineSink::Output> outputs;
  for (const auto& target : config.targets) {
    if (std::holds_alternative<Stdout>(target)) {
      outputs.push_back({borrowed(stdout), {}, {}});
      continue;
    }
    auto opened = open_folder(std::get<Folder>(target).dir, config.max_file_size);
    if (!opened) {
      g_installed = false;
      return fail(opened.error());
    }
    outputs.push_back(std::move(*opened));
  }
  auto sink = std::make_shared<LineSink>(std::move(outputs), config.max_file_size);
  if (!quillon::log::install_output(sink)) return fail(std::string("a logger is already installed"));
  quillon::log::set_max_level(facade_level(config.level));
  return {};
}

}  // namespace quillon::utils::logger
