// Page module "fs": files inside the configured scope, and the files the user
// picked in a file dialog of this run. Every path goes through the scope
// check, so the work is done on its real path: no "..", no link leads out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "modules.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::framework::detail {

namespace {

namespace fs = std::filesystem;

// One set per core, made on first use through module_state; its mutex guards every read and
// insert.
struct PickedPaths {
  std::mutex mutex;
  std::set<fs::path> paths;  // real paths
};

// weakly_canonical resolves the existing part of the path through links and normalizes the rest,
// so a file that does not exist yet in an existing directory still gets a real path.
std::optional<fs::path> real_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::path(path), error);
  if (error) return std::nullopt;
  return real;
}

// The real path of `path` when a page may use it: inside the scope or, when
// `picked_too`, picked by the user in a dialog of this run.
Res<fs::path> allowed_path(AppCore& core, const std::string& path, bool picked_too) {
  auto target = check_fs_scope(core.config(), path);
  // When the scope check fails and picked files also fail, the scope's error is the one returned.
  if (target || !picked_too) return target;
  if (const auto real = real_path(path)) {
    auto& picked = core.module_state<PickedPaths>();
    std::lock_guard lock(picked.mutex);
    // Matching is done on real paths, so "dir/../a.txt" matches a picked "a.txt" in the same
    // directory.
    if (picked.paths.contains(*real)) return *real;
  }
  return target;
}

std::string os_error(int error_number) { return platform::files::os_error_text(error_number); }

Result<std::string> read_bytes(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return quillon::fail(os_error(EISDIR));
  // Nothing else may block a worker: a FIFO would wait for a writer.
  if (fs::exists(path, error) && !fs::is_regular_file(path, error)) return quillon::fail("not a regular file");
  // O_NONBLOCK keeps the open from waiting if the file changed kind after the checks, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return quillon::fail(os_error(errno));
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of 0 bytes marks the end of the file.
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which could change it.
      const int err = errno;
      ::close(fd);
      return quillon::fail(os_error(err));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// File contents given as an array of byte values. Read from the JSON value
// itself: a tree node per byte would cost a hundred times the file's size.
Result<std::string> bytes_arg(const InvokeMessage& message, std::string_view key) {
  const auto it = message.payload.find(std::string(key));
  if (it == message.payload.end()) return quillon::fail(missing_arg_text(message.command, key));
  const auto invalid = [&](const std::string& text) { return quillon::fail(invalid_arg_text(message.command, key, text)); };
  if (!it->is_array()) return invalid(json::invalid_type(json::to_tree(*it), "a sequence"));
  std::string bytes;
  // One byte is reserved per array element, and each element yields exactly one byte.
  bytes.reserve(it->size());
  for (const auto& item : *it) {
    // Only 0 to 255 is accepted. For example, 256 or -1 fails as "integer `256`" or "integer
    // `-1`", expected u8, while 1.5 or "a" fails with a type error.
    if (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) {
      bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
    } else if (item.is_number_integer()) {
      return invalid("invalid value: integer `" + item.dump() + "`, expected u8");
    } else {
      return invalid(json::invalid_type(json::to_tree(item), "u8"));
    }
  }
  return bytes;
}

Json directory_entries(const fs::path& dir, std::error_code& error) {
  std::vector<Json> entries;
  // Iteration stops at the first error and leaves it in `error` for the caller.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    // A failed type query on one entry only makes that flag false.
    std::error_code ignored;
    entries.push_back(Json{{"name", it->path().filename().string()},
                           {"is_dir", it->is_directory(ignored)},
                           {"is_file", it->is_regular_file(ignored)},
                           {"is_symlink", it->is_symlink(ignored)}});
  }
  // Entries are sorted by name, so the order does not depend on the directory.
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  return Json(std::move(entries));
}

// The command's work, run on a worker once its arguments are read and its
// paths allowed; it answers a rejection text or a result.
using Work = std::function<Result<Json>()>;

// Success answers null. A failure reads, for example, "failed to remove x: " followed by the
// system's error text.
Result<Json> done_or(const std::error_code& error, std::string what) {
  if (error) return quillon::fail(std::move(what) + ": " + os_error(error.value()));
  return Json(nullptr);
}

// The work of a command on one path, given the page's `path` and its allowed
// `real` path; some commands read an argument after the path.
using PathWork = Result<Work> (*)(const InvokeMessage& message, const fs::path& real, const std::string& path);

// Every command but rename: checks the path, then makes the work. `picked_too`:
// the files picked in a dialog are allowed besides the scope.
template <PathWork make, bool picked_too>
Result<Work> path_command(AppCore& core, const InvokeMessage& message) {
  auto path = arg_string(message, "path");
  if (!path) return quillon::fail(path.error());
  auto target = allowed_path(core, *path, picked_too);
  if (!target) return quillon::fail(target.error().message);
  // make also gets the page's own path, so messages show what the page asked for rather than the
  // real path.
  return make(message, *target, *path);
}

template <bool text>
Result<Work> fs_read(const InvokeMessage&, const fs::path& real, const std::string& path) {
  return Work([real, path]() -> Result<Json> {
    auto bytes = read_bytes(real);
    if (!bytes) return quillon::fail("failed to read file " + path + ": " + bytes.error());
    if (text) return Json(std::move(*bytes));
    // Binary contents go out as an array of byte values, which the page API turns into a
    // Uint8Array.
    return Json(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  });
}

template <bool text>
Result<Work> fs_write(const InvokeMessage& message, const fs::path& real, const std::string& path) {
  // The contents are read and checked here, before any work is queued, so a bad argument rejects
  // at once.
  auto contents = text ? arg_string(message, "contents") : bytes_arg(message, "contents");
  if (!contents) return quillon::fail(contents.error());
  return Work([real, path, contents = std::move(*contents)]() -> Result<Json> {
    if (auto written = platform::files::replace_file(real, contents); !written) {
      return quillon::fail("failed to write file " + path + ": " + written.error());
    }
    return Json(nullptr);
  });
}

Result<Work> fs_exists(const InvokeMessage&, const fs::path& real, const std::string&) {
  return Work([real]() -> Result<Json> {
    std::error_code error;
    // An error in the check is ignored, and the answer is then false.
    return Json(fs::exists(real, error));
  });
}

Result<Work> fs_read_dir(const InvokeMessage&, const fs::path& real, const std::string& path) {
  return Work([real, path]() -> Result<Json> {
    std::error_code error;
    Json entries = directory_entries(real, error);
    if (error) return quillon::fail("failed to read directory " + path + ": " + os_error(error.value()));
    return entries;
  });
}

Result<Work> fs_mkdir(const InvokeMessage& message, const fs::path& real, const std::string& path) {
  auto recursive = flag_arg(message, "recursive");
  if (!recursive) return quillon::fail(recursive.error());
  return Work([real, path, recursive = *recursive]() -> Result<Json> {
    std::error_code error;
    if (recursive) {
      // create_directories also succeeds when the directory already exists, while the plain mkdir
      // fails with EEXIST; the mode 0777 is reduced by the umask.
      fs::create_directories(real, error);
    } else if (::mkdir(real.c_str(), 0777) != 0) {
      error.assign(errno, std::generic_category());
    }
    return done_or(error, "failed to create directory " + path);
  });
}

Result<Work> fs_remove(const InvokeMessage& message, const fs::path& real, const std::string& path) {
  auto recursive = flag_arg(message, "recursive");
  if (!recursive) return quillon::fail(recursive.error());
  return Work([real, path, recursive = *recursive]() -> Result<Json> {
    std::error_code error;
    const auto status = fs::symlink_status(real, error);
    // Without recursive, a directory is refused even when it is empty.
    if (fs::is_directory(status) && !recursive) {
      return quillon::fail("failed to remove " + path + ": a directory is only removed recursively");
    }
    if (!error) {
      if (fs::is_directory(status)) {
        // remove_all takes the directory with everything under it.
        fs::remove_all(real, error);
      } else {
        fs::remove(real, error);
      }
    }
    return done_or(error, "failed to remove " + path);
  });
}

Result<Work> rename_command(AppCore& core, const InvokeMessage& message) {
  auto from = arg_string(message, "oldPath");
  if (!from) return quillon::fail(from.error());
  auto to = arg_string(message, "newPath");
  if (!to) return quillon::fail(to.error());
  // For rename, both paths must be inside the scope; picked files are not enough.
  auto real_from = allowed_path(core, *from, false);
  if (!real_from) return quillon::fail(real_from.error().message);
  auto real_to = allowed_path(core, *to, false);
  if (!real_to) return quillon::fail(real_to.error().message);
  // The failure message is built now, from the paths the page gave.
  return Work([real_from = *real_from, real_to = *real_to, what = "failed to rename " + *from + " to " + *to] {
    std::error_code error;
    fs::rename(real_from, real_to, error);
    return done_or(error, what);
  });
}

}  // namespace

// Paths that cannot be resolved are skipped, and the set drops duplicates.
void allow_picked_paths(AppCore& core, const std::vector<std::string>& paths) {
  auto& picked = core.module_state<PickedPaths>();
  std::lock_guard lock(picked.mutex);
  for (const auto& path : paths) {
    if (auto real = real_path(path)) picked.paths.insert(std::move(*real));
  }
}

void fs_module(AppCore& core, Invoke& invoke) {
  // Reading, writing, exists and read_dir also accept picked files; mkdir, remove and rename
  // accept only the scope.
  static const CommandTable<Result<Work>(AppCore&, const InvokeMessage&)> commands = {
      {"read_text_file", path_command<fs_read<true>, true>},
      {"read_file", path_command<fs_read<false>, true>},
      {"write_text_file", path_command<fs_write<true>, true>},
      {"write_file", path_command<fs_write<false>, true>},
      {"exists", path_command<fs_exists, true>},
      {"read_dir", path_command<fs_read_dir, true>},
      {"mkdir", path_command<fs_mkdir, false>},
      {"remove", path_command<fs_remove, false>},
      {"rename", rename_command},
  };
  const auto* command = commands.accept(invoke);
  // Nothing more is done here when accept gives null.
  if (!command) return;
  auto work = (*command)(core, invoke.message);
  // Argument and scope failures reject before any work is queued.
  if (!work) return invoke.resolver.reject(work.error());
  // The file work runs through in_background, with the resolver copied into the task that answers.
  in_background([resolver = invoke.resolver, work = std::move(*work)] {
    auto result = work();
    if (!result) return resolver.reject(result.error());
    resolver.resolve(std::move(*result));
  });
}

// writeFile turns a typed array into a plain array of numbers, as bytes_arg expects; readFile
// wraps the array it gets in a Uint8Array.
const char* const kFsPageApi = R"JS(function (invoke) {
  function call(command, args) { return invoke("plugin:fs|" + command, args); }
  function recursive(options) { return !!(options && options.recursive); }
  return {
    readTextFile: function (path) { return call("read_text_file", { path: path }); },
    readFile: function (path) {
      return call("read_file", { path: path }).then(function (bytes) { return new Uint8Array(bytes); });
    },
    writeTextFile: function (path, contents) { return call("write_text_file", { path: path, contents: contents }); },
    writeFile: function (path, contents) {
      var bytes = ArrayBuffer.isView(contents) ? Array.from(contents) : contents;
      return call("write_file", { path: path, contents: bytes });
    },
    exists: function (path) { return call("exists", { path: path }); },
    readDir: function (path) { return call("read_dir", { path: path }); },
    mkdir: function (path, options) { return call("mkdir", { path: path, recursive: recursive(options) }); },
    remove: function (path, options) { return call("remove", { path: path, recursive: recursive(options) }); },
    rename: function (oldPath, newPath) { return call("rename", { oldPath: oldPath, newPath: newPath }); }
  };
})JS";

}  // namespace quillon::framework::detail
