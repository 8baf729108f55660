#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::framework {

// Where the embedded pages are served from; only its pages may send commands.
inline constexpr std::string_view kAppOrigin = "app://localhost/";

// One embedded asset: its path (no leading '/'), MIME type and brotli bytes.
struct Asset {
  std::string_view path;
  std::string_view mime;
  std::span<const unsigned char> brotli;
};

// An external program that pages may run: its path relative to the
// executable's directory and one rule per argument position (a regex matched
// unanchored) or a fixed text.
struct ArgRule {
  bool is_pattern;
  std::string text;  // the fixed argument, or the regular expression
};
struct ScopedProgram {
  std::string name;          // "esbuild"
  std::string relative_path; // "bin/esbuild"
  std::vector<ArgRule> args;
};

// What the framework needs of the embedded application configuration.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::span<const Asset> assets;
  std::string shell_open_pattern;              // URLs the system handler may open
  std::vector<ScopedProgram> programs;         // external programs of pages
  std::vector<std::string> fs_scope;           // "$APPDATA/**/*", "$RESOURCE/**/*"
  std::filesystem::path app_data_dir;          // $APPDATA
  std::filesystem::path resource_dir;          // $RESOURCE: the executable's directory
  std::span<const unsigned char> window_icon;  // PNG bytes: the icon of every window
};

// Serving rule of the app origin: the path, else path + ".html", else
// "index.html"; null when none exists.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace quillon::framework
