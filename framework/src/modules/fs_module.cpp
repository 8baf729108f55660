// Page module "fs": files inside the configured scope, and the files the user
// picked in a file dialog of this run. Every path goes through the scope
// check, and the work is done below the scope directory it names, with the
// kernel's help, so neither "..", a link, nor a link swapped in after the
// check leads out.
#include <mutex>
#include <set>

#include "modules.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::framework::detail {

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

struct PickedPaths {
  std::mutex mutex;
  std::set<fs::path> paths;  // real paths
};

std::optional<fs::path> real_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::path(path), error);
  if (error) return std::nullopt;
  return real;
}

// What a page may act on at `path`: inside the scope or, when `picked_too`,
// the file the user picked in a dialog of this run (links followed).
Outcome<files::BeneathRoot> allowed_path(AppCore& core, const std::string& path, FsUse use, bool picked_too) {
  auto below = check_fs_scope(core.config(), path, use);
  if (below || !picked_too) return below;
  if (const auto real = real_path(path)) {
    auto& picked = core.module_state<PickedPaths>();
    std::lock_guard lock(picked.mutex);
    if (picked.paths.contains(*real)) return files::BeneathRoot{real->parent_path(), real->filename()};
  }
  return below;
}

// File contents given as an array of byte values.
Result<std::string> read_bytes(const Json& value) {
  if (!value.is_array()) return quillon::fail(json::invalid_type(value, "a sequence"));
  std::string bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    if (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) {
      bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
    } else if (item.is_number_integer()) {
      return quillon::fail("invalid value: integer `" + item.dump() + "`, expected u8");
    } else {
      return quillon::fail(json::invalid_type(item, "u8"));
    }
  }
  return bytes;
}

// The command's work, run on a worker once its arguments are read and its
// paths allowed; it answers a rejection text or a result.
using Work = std::function<Result<Json>()>;

Result<Json> done_or(const Status& done, std::string what) {
  if (!done) return quillon::fail(std::move(what) + ": " + done.error());
  return Json(nullptr);
}

// The work of a command on one path, given the page's `path` and what it
// acts on; some commands read an argument after the path.
using PathWork = Result<Work> (*)(const InvokeMessage& message, const files::BeneathRoot& below, const std::string& path);

// Every command but rename: checks the path, then makes the work. `picked_too`:
// the files picked in a dialog are allowed besides the scope.
template <PathWork make, FsUse use, bool picked_too>
Result<Work> path_command(AppCore& core, const InvokeMessage& message) {
  auto path = Args(message).get<std::string>("path");
  if (!path) return quillon::fail(path.error());
  auto below = allowed_path(core, *path, use, picked_too);
  if (!below) return quillon::fail(below.error().message);
  return make(message, *below, *path);
}

template <bool text>
Result<Work> fs_read(const InvokeMessage&, const files::BeneathRoot& below, const std::string& path) {
  return Work([below, path]() -> Result<Json> {
    auto bytes = files::read_file(below);
    if (!bytes) return quillon::fail("failed to read file " + path + ": " + bytes.error());
    if (text) return Json(std::move(*bytes));
    return Json(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  });
}

template <bool text>
Result<Work> fs_write(const InvokeMessage& message, const files::BeneathRoot& below, const std::string& path) {
  const Args args(message);
  auto contents = text ? args.get<std::string>("contents") : args.get("contents", read_bytes);
  if (!contents) return quillon::fail(contents.error());
  return Work([below, path, contents = std::move(*contents)] {
    return done_or(files::write_file(below, contents), "failed to write file " + path);
  });
}

Result<Work> fs_exists(const InvokeMessage&, const files::BeneathRoot& below, const std::string&) {
  return Work([below]() -> Result<Json> { return Json(files::exists(below)); });
}

Result<Work> fs_read_dir(const InvokeMessage&, const files::BeneathRoot& below, const std::string& path) {
  return Work([below, path]() -> Result<Json> {
    auto entries = files::read_directory(below);
    if (!entries) return quillon::fail("failed to read directory " + path + ": " + entries.error());
    std::vector<Json> list;
    for (const auto& entry : *entries) {
      list.push_back(Json{{"name", entry.name},
                          {"is_dir", entry.is_dir},
                          {"is_file", entry.is_file},
                          {"is_symlink", entry.is_symlink}});
    }
    return Json(std::move(list));
  });
}

Result<Work> fs_mkdir(const InvokeMessage& message, const files::BeneathRoot& below, const std::string& path) {
  auto recursive = flag_arg(Args(message), "recursive");
  if (!recursive) return quillon::fail(recursive.error());
  return Work([below, path, recursive = *recursive] {
    return done_or(files::make_directory(below, recursive), "failed to create directory " + path);
  });
}

Result<Work> fs_remove(const InvokeMessage& message, const files::BeneathRoot& below, const std::string& path) {
  auto recursive = flag_arg(Args(message), "recursive");
  if (!recursive) return quillon::fail(recursive.error());
  return Work([below, path, recursive = *recursive] {
    return done_or(files::remove_entry(below, recursive), "failed to remove " + path);
  });
}

Result<Work> rename_command(AppCore& core, const InvokeMessage& message) {
  const Args args(message);
  auto from = args.get<std::string>("oldPath");
  if (!from) return quillon::fail(from.error());
  auto to = args.get<std::string>("newPath");
  if (!to) return quillon::fail(to.error());
  auto below_from = allowed_path(core, *from, FsUse::Change, false);
  if (!below_from) return quillon::fail(below_from.error().message);
  auto below_to = allowed_path(core, *to, FsUse::Change, false);
  if (!below_to) return quillon::fail(below_to.error().message);
  return Work([from = *below_from, to = *below_to, what = "failed to rename " + *from + " to " + *to] {
    return done_or(files::rename_entry(from, to), what);
  });
}

// A command's body: its paths checked and its work done, both on a worker,
// away from the main thread; the task holds the app meanwhile.
template <Result<Work> (*make)(AppCore&, const InvokeMessage&)>
Result<Json> run(const Invoke& invoke, const std::shared_ptr<AppCore>& core) {
  auto work = make(*core, invoke.message);
  if (!work) return quillon::fail(work.error());
  return (*work)();
}

}  // namespace

void allow_picked_paths(AppCore& core, const std::vector<std::string>& paths) {
  auto& picked = core.module_state<PickedPaths>();
  std::lock_guard lock(picked.mutex);
  for (const auto& path : paths) {
    if (auto real = real_path(path)) picked.paths.insert(std::move(*real));
  }
}

void fs_module(AppCore& core, Invoke& invoke) {
  static const Commands<std::shared_ptr<AppCore>> commands = {
      {"read_text_file", on_pool(run<path_command<fs_read<true>, FsUse::Read, true>>)},
      {"read_file", on_pool(run<path_command<fs_read<false>, FsUse::Read, true>>)},
      {"write_text_file", on_pool(run<path_command<fs_write<true>, FsUse::Change, true>>)},
      {"write_file", on_pool(run<path_command<fs_write<false>, FsUse::Change, true>>)},
      {"exists", on_pool(run<path_command<fs_exists, FsUse::Read, true>>)},
      {"read_dir", on_pool(run<path_command<fs_read_dir, FsUse::Read, true>>)},
      {"mkdir", on_pool(run<path_command<fs_mkdir, FsUse::MakeDirectory, false>>)},
      {"remove", on_pool(run<path_command<fs_remove, FsUse::Change, false>>)},
      {"rename", on_pool(run<rename_command>)},
  };
  commands.dispatch(std::move(invoke), core.shared_from_this());
}

}  // namespace quillon::framework::detail
