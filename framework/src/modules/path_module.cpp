// Page module "path": where the application keeps its files, and text
// operations on paths that never touch the file system.
#include "modules.hpp"
#include "quillon/platform/paths.hpp"

namespace quillon::framework::detail {

namespace {

namespace fs = std::filesystem;

std::string strip_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a/./b/../c/" -> "a/c"; "" -> ".".
std::string normalize(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  normal = strip_trailing_separators(normal);
  return normal.empty() ? "." : normal;
}

// The parts joined by separators, then normalised: a later absolute part does
// not replace the earlier ones.
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string dirname(const std::string& path) {
  const std::string trimmed = strip_trailing_separators(path);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  const std::string parent = strip_trailing_separators(trimmed.substr(0, slash));
  return parent.empty() ? "/" : parent;
}

std::string basename(const std::string& path) {
  const std::string trimmed = strip_trailing_separators(path);
  if (trimmed == "/") return "";
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// ".txt" of "a/b.txt"; empty for "a", ".profile" and "a/".
std::string extname(const std::string& path) {
  const std::string name = basename(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

Result<Json> path_text(const std::filesystem::path& path) { return Json(path.string()); }

// A command that answers with a text form of its `path` argument.
template <std::string (*op)(const std::string&)>
Result<Json> text_op(const Invoke& invoke) {
  auto path = Args(invoke.message).get<std::string>("path");
  if (!path) return quillon::fail(path.error());
  return Json(op(*path));
}

Result<Json> join_paths(const Invoke& invoke) {
  auto parts = Args(invoke.message).get<std::vector<std::string>>("paths");
  if (!parts) return quillon::fail(parts.error());
  return Json(join(*parts));
}

const Commands<AppCore&> kPathCommands = {
    {"app_data_dir", on_main([](const Invoke&, AppCore& core) { return path_text(core.config().app_data_dir); })},
    {"resource_dir", on_main([](const Invoke&, AppCore& core) { return path_text(core.config().resource_dir); })},
    {"temp_dir", on_main([](const Invoke&) { return path_text(platform::temp_dir()); })},
    {"join", on_main(join_paths)},
    {"normalize", on_main(text_op<normalize>)},
    {"dirname", on_main(text_op<dirname>)},
    {"basename", on_main(text_op<basename>)},
    {"extname", on_main(text_op<extname>)},
};

}  // namespace

void path_module(AppCore& core, Invoke& invoke) { kPathCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
