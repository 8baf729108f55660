// What pages may reach outside the webview: files under the configured
// directories, and the configured external programs with their argument rules.
#include <regex>

#include "core.hpp"

namespace quillon::framework::detail {

namespace fs = std::filesystem;

namespace {

// `path` lies strictly below `dir` (both canonical): "dir/**/*".
bool strictly_inside(const fs::path& path, fs::path dir) {
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
  auto p = path.begin();
  for (const auto& part : dir) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end() && !p->empty();
}

std::optional<fs::path> scope_root(const AppConfig& config, std::string_view entry) {
  if (entry == "$APPDATA/**/*") return config.app_data_dir;
  if (entry == "$RESOURCE/**/*") return config.resource_dir;
  return std::nullopt;
}

bool matches(const ArgRule& rule, const std::string& arg) {
  if (!rule.is_pattern) return arg == rule.text;
  if (arg.size() > kMaxMatchedText) return false;
  try {
    return std::regex_search(arg, std::regex(rule.text));
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace

Res<fs::path> check_fs_scope(const AppConfig& config, const std::string& path) {
  const auto refused = [&] { return quillon::fail(Error{"path not allowed on the configured scope: " + path}); };
  if (path.empty()) return refused();
  std::error_code error;
  // Lexically normalised with symlinks resolved, so neither ".." nor a link
  // leads out of a scope directory.
  const fs::path target = fs::weakly_canonical(fs::path(path), error);
  if (error) return refused();
  for (const auto& entry : config.fs_scope) {
    const auto root = scope_root(config, entry);
    if (!root || root->empty()) continue;
    const fs::path dir = fs::weakly_canonical(*root, error);
    if (!error && strictly_inside(target, dir)) return target;
  }
  return refused();
}

Res<fs::path> check_program(const AppConfig& config, const std::string& name, const std::vector<std::string>& args) {
  for (const auto& program : config.programs) {
    if (program.name != name) continue;
    bool allowed = args.size() == program.args.size();
    for (std::size_t i = 0; allowed && i < args.size(); ++i) allowed = matches(program.args[i], args[i]);
    if (!allowed) return quillon::fail(Error{"program " + name + " not allowed with these arguments"});
    return config.resource_dir / program.relative_path;
  }
  return quillon::fail(Error{"program " + name + " not allowed on the configured scope"});
}

}  // namespace quillon::framework::detail
