// What pages may reach outside the webview: files under the configured
// directories, and the configured external programs with their argument rules.
#include "core.hpp"
#include "quillon/support/log.hpp"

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

ProgramScope::ProgramScope(const AppConfig& config) {
  for (const auto& program : config.programs) {
    Program& compiled = programs_.emplace_back(Program{program.name, config.resource_dir / program.relative_path, {}});
    for (const auto& arg : program.args) {
      Rule& rule = compiled.rules.emplace_back(Rule{arg.is_pattern, arg.text, std::nullopt});
      if (!arg.is_pattern) continue;
      if (auto pattern = Pattern::compile(arg.text)) {
        rule.pattern = std::move(*pattern);
      } else {
        QLOG_ERROR(log::target(kLogTarget), "An argument pattern of program {} does not compile: {}", program.name,
                   pattern.error());
      }
    }
  }
}

Res<fs::path> ProgramScope::check(const std::string& name, const std::vector<std::string>& args) const {
  const auto matches = [](const Rule& rule, const std::string& arg) {
    if (!rule.is_pattern) return arg == rule.text;
    return rule.pattern && rule.pattern->search(arg);
  };
  for (const auto& program : programs_) {
    if (program.name != name) continue;
    bool allowed = args.size() == program.rules.size();
    for (std::size_t i = 0; allowed && i < args.size(); ++i) allowed = matches(program.rules[i], args[i]);
    if (!allowed) return quillon::fail(Error{"program " + name + " not allowed with these arguments"});
    return program.path;
  }
  return quillon::fail(Error{"program " + name + " not allowed on the configured scope"});
}

}  // namespace quillon::framework::detail
