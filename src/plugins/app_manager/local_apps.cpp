/*
 * Answers questions about locally installed applications and starts or stops them by building
 * PowerShell scripts, running them hidden and reading their standard output or exit status. A name
 * reaches a script only through escape_ps_string, either inside a double-quoted string or, for
 * -Name parameters, wrapped in [WildcardPattern]::Escape so that wildcard characters match
 * literally. query_installed_app looks for an exact DisplayName among the registry Uninstall keys,
 * and parse_installed_app turns the JSON it prints into an InstalledApp; check_app_installed and
 * start_app_process are built on that query. A process that cannot be run becomes an Io error, and
 * a non-zero exit status becomes FailedToLaunch or FailedToQuit.
 */
#include "plugins/app_manager/local_apps.hpp"

#include <utility>

#include "quillon/support/codec.hpp"
#include "quillon/support/json.hpp"

namespace quillon::plugins::app_manager {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a drive ("C:") or UNC ("\\server\share") prefix.
std::size_t prefix_length(std::string_view path) {
  // A letter and a colon count as a drive prefix of 2; a separator after it is left to the caller
  // as the root.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  // A UNC prefix runs through the server and share names and stops before the next separator: for
  // "\\srv\pub\a" it is "\\srv\pub", length 9.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t i = 2;
    while (i < path.size() && !is_separator(path[i])) ++i;  // server
    if (i < path.size()) {
      ++i;
      while (i < path.size() && !is_separator(path[i])) ++i;  // share
    }
    return i;
  }
  return 0;
}

// Only a bare drive such as "C:" matches, so windows_join adds no separator to it and "C:" joined
// with "x" gives "C:x".
bool is_drive_only(std::string_view path) { return path.size() == 2 && prefix_length(path) == 2; }

// The parent by path components, trailing separators and "." ignored; none
// for an empty path, a bare prefix or a root.
std::optional<std::string_view> windows_parent(std::string_view path) {
  const std::size_t prefix = prefix_length(path);
  // root_end also covers one separator after the prefix, so "C:\" or "\\srv\pub\" is kept whole as
  // the root and is never stripped as a trailing separator.
  const std::size_t root_end = prefix + ((prefix < path.size() && is_separator(path[prefix])) ? 1 : 0);
  std::size_t end = path.size();
  for (;;) {
    while (end > root_end && is_separator(path[end - 1])) --end;
    // No component is left above the root, as for "", "C:" or "C:\".
    if (end <= root_end) return std::nullopt;
    std::size_t start = end;
    while (start > root_end && !is_separator(path[start - 1])) --start;
    // For "C:\Apps\Foo\" the component is "Foo", and the parent is "C:\Apps"; for "C:\Apps\." the
    // "." is skipped, "Apps" is found, and the parent is "C:\".
    if (path.substr(start, end - start) != ".") {
      std::size_t parent_end = start;
      while (parent_end > root_end && is_separator(path[parent_end - 1])) --parent_end;
      return path.substr(0, parent_end);
    }
    end = start;
  }
}

std::string windows_join(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  // A separator is added unless dir is empty, already ends in one, or is a bare drive.
  if (!dir.empty() && !is_separator(dir.back()) && !is_drive_only(dir)) joined += '\\';
  joined += name;
  return joined;
}

// An argument that a PowerShell string compares and that may hold wildcards:
// the escaped text made literal for -Name parameters.
std::string literal_name_pattern(std::string_view name) {
  // Escape runs inside PowerShell on a string whose backticks, dollars and quotes are already
  // escaped, so the name can neither end the string nor act as a wildcard.
  return "([WildcardPattern]::Escape(\"" + escape_ps_string(name) + "\"))";
}

// Child processes cannot receive a NUL inside an argument.
std::optional<AppManagerError> refuse_nul(std::string_view name) {
  if (name.find('\0') == std::string_view::npos) return std::nullopt;
  return AppManagerError{AppManagerError::Kind::Io, "invalid application name: it contains a NUL character"};
}

AppManagerError io_error(std::string text) { return {AppManagerError::Kind::Io, std::move(text)}; }

asio::awaitable<Result<platform::Output, AppManagerError>> run_script_with_output(std::vector<std::string> script) {
  auto command = hidden_powershell_command(kPowerShell);
  // The script pieces follow the fixed options as separate arguments.
  for (auto& arg : script) command.args.push_back(std::move(arg));
  auto output = co_await platform::async_run_with_output(std::move(command));
  // Only a failure to run the process is an error here; the script's output is returned as it is,
  // even when empty.
  if (!output) co_return fail(io_error(output.error()));
  co_return std::move(output).value();
}

asio::awaitable<Result<int, AppManagerError>> run_script_status(std::string script) {
  auto command = hidden_powershell_command(kPowerShell);
  command.args.push_back(std::move(script));
  auto status = co_await platform::async_run_status(std::move(command));
  if (!status) co_return fail(io_error(status.error()));
  co_return *status;
}

std::string member_text(const json::Value& value, const char* key) {
  // A missing member, a non-string member or a value that is not an object all read as "". For
  // example, a JSON array printed for several matching entries gives empty fields.
  if (!value.is_object()) return "";
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string escape_ps_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+201C, U+201D and U+201E are E2 80 9C, E2 80 9D and E2 80 9E.
    const bool typographic_quote = c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                                   (text[i + 2] == '\x9C' || text[i + 2] == '\x9D' || text[i + 2] == '\x9E');
    // A backtick goes before each backtick, dollar sign, double quote and typographic quote: a$b
    // becomes a`$b. For a typographic quote it goes before the E2 lead byte, so the three-byte
    // sequence stays intact.
    if (c == '`' || c == '$' || c == '"' || typographic_quote) out += '`';
    out += c;
  }
  return out;
}

platform::Command hidden_powershell_command(std::string program) {
  return platform::Command{std::move(program), {"-NoProfile", "-WindowStyle", "Hidden"}, true};
}

std::string installation_dir(std::string_view install_location, std::string_view name) {
  const auto parent = windows_parent(install_location);
  // An InstallLocation of "C:\Apps\Foo\bin" with name Foo gives "C:\Apps\Foo\Foo"; an empty one
  // gives "C:\Program Files\Foo".
  return windows_join(parent ? *parent : std::string_view("C:\\Program Files\\"), name);
}

Result<std::optional<InstalledApp>, AppManagerError> parse_installed_app(std::string_view output,
                                                                       std::string_view name) {
  // Empty output means that no registry entry matched, which is a normal result and not an error.
  if (output.empty()) return std::optional<InstalledApp>{};
  // The output is decoded lossily, so bytes that are not valid UTF-8 cannot make the decoding
  // fail; only malformed JSON gives a Json error.
  auto value = json::parse(codec::utf8_lossy(output));
  if (!value) return fail(AppManagerError{AppManagerError::Kind::Json, value.error()});
  const std::string location = member_text(*value, "InstallLocation");
  return std::optional<InstalledApp>{InstalledApp{std::string(name), member_text(*value, "DisplayVersion"),
                                                  member_text(*value, "Publisher"),
                                                  installation_dir(location, name)}};
}

asio::awaitable<Result<std::optional<InstalledApp>, AppManagerError>> query_installed_app(std::string name) {
  if (auto refused = refuse_nul(name)) co_return fail(std::move(*refused));
  std::vector<std::string> script{
      "$PSDefaultParameterValues['*:Encoding'] = 'utf8';",
      "Get-ChildItem -Path HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
      "| Get-ItemProperty",
      "| Where {$_.DisplayName -eq \"" + escape_ps_string(name) + "\"}",
      "| Select-Object DisplayVersion, Publisher, InstallLocation",
      "| ConvertTo-JSON",
  };
  auto output = co_await run_script_with_output(std::move(script));
  if (!output) co_return fail(std::move(output).error());
  co_return parse_installed_app(output->stdout_bytes, name);
}

asio::awaitable<Result<bool, AppManagerError>> check_app_installed(std::string name) {
  auto app = co_await query_installed_app(std::move(name));
  if (!app) co_return fail(std::move(app).error());
  co_return app->has_value();
}

asio::awaitable<Result<bool, AppManagerError>> is_process_running(std::string name) {
  if (auto refused = refuse_nul(name)) co_return fail(std::move(*refused));
  std::vector<std::string> script{"Get-Process -Name " + literal_name_pattern(name)};
  auto output = co_await run_script_with_output(std::move(script));
  if (!output) co_return fail(std::move(output).error());
  // Any standard output at all counts as at least one running process of that name.
  co_return !output->stdout_bytes.empty();
}

asio::awaitable<Result<void, AppManagerError>> start_app_process(std::string name) {
  // The name becomes two path components of the program started.
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    co_return fail(io_error("invalid application name: it must be one plain file name"));
  }
  auto app = co_await query_installed_app(name);
  if (!app) co_return fail(std::move(app).error());
  // An application that is not installed ends successfully without starting anything.
  if (!app->has_value()) co_return Result<void, AppManagerError>{};
  // The program started is the installation directory joined with the name, for example
  // "C:\Apps\Foo\Foo".
  const std::string target = windows_join((*app)->path, name);
  auto status = co_await run_script_status("Start-Process -FilePath \"" + escape_ps_string(target) + "\"");
  if (!status) co_return fail(std::move(status).error());
  if (*status != 0) co_return fail(AppManagerError{AppManagerError::Kind::FailedToLaunch, name});
  co_return Result<void, AppManagerError>{};
}

asio::awaitable<Result<void, AppManagerError>> stop_app_process(std::string name) {
  if (auto refused = refuse_nul(name)) co_return fail(std::move(*refused));
  // The SilentlyContinue option and "exit 0" make a missing process succeed, so FailedToQuit can
  // only come from a script that otherwise exits with a non-zero status.
  auto status = co_await run_script_status("Stop-Process -Name " + literal_name_pattern(name) +
                                           " -ErrorAction SilentlyContinue; exit 0");
  if (!status) co_return fail(std::move(status).error());
  if (*status != 0) co_return fail(AppManagerError{AppManagerError::Kind::FailedToQuit, name});
  co_return Result<void, AppManagerError>{};
}

}  // namespace quillon::plugins::app_manager
