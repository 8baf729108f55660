// What pages may reach outside the webview: files under the configured
// directories, and the configured external programs with their argument rules.
#include "modules/modules.hpp"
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

struct Root {
  fs::path dir;  // canonical
  bool read_only;
};

// The scope directory that holds `path` (canonical); the innermost one where
// they nest. The shell's own programs live in the resource directory: pages
// only read there.
std::optional<Root> root_of(const AppConfig& config, const fs::path& path) {
  std::optional<Root> found;
  for (const auto& entry : config.fs_scope) {
    const auto root = scope_root(config, entry);
    if (!root || root->empty()) continue;
    std::error_code error;
    fs::path dir = fs::weakly_canonical(*root, error);
    if (error || !strictly_inside(path, dir)) continue;
    if (!dir.has_filename()) dir = dir.parent_path();
    if (found && found->dir.native().size() >= dir.native().size()) continue;
    found = Root{std::move(dir), entry == "$RESOURCE/**/*"};
  }
  return found;
}

}  // namespace

Outcome<platform::files::BeneathRoot> check_fs_scope(const AppConfig& config, const std::string& path, FsUse use) {
  const auto refused = [&] { return quillon::fail(Error{"path not allowed on the configured scope: " + path}); };
  if (path.empty()) return refused();
  std::error_code error;
  // Lexically normalised with symlinks resolved, so neither ".." nor a link
  // leads out of a scope directory.
  const fs::path target = fs::weakly_canonical(fs::path(path), error);
  if (error || !root_of(config, target)) return refused();
  // A change acts on the entry itself: its folder resolved, its own name kept.
  fs::path entry = target;
  const fs::path named = fs::absolute(fs::path(path), error);
  if (error) return refused();
  if (use == FsUse::Change && named.has_filename() && named.filename() != "." && named.filename() != "..") {
    entry = fs::weakly_canonical(named.parent_path(), error) / named.filename();
    if (error) return refused();
  }
  const auto root = root_of(config, entry);
  if (!root) return refused();
  if (use != FsUse::Read && root->read_only) {
    return quillon::fail(Error{"path not writable on the configured scope: " + path});
  }
  return platform::files::BeneathRoot{root->dir, entry.lexically_relative(root->dir)};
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

Outcome<fs::path> ProgramScope::check(const std::string& name, const std::vector<std::string>& args) const {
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
