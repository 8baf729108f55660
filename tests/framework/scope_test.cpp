// What pages may reach outside the webview: files and external programs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "modules/modules.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::framework {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

using ::quillon::testing::write_file;

// The shell's configuration of scopes and programs.
AppConfig shell_config(const fs::path& root) {
  // Starts from the test defaults and points both directories below the scratch root, so every
  // case path is built from tmp.
  AppConfig config = TestApp::default_config();
  config.app_data_dir = root / "data";
  config.resource_dir = root / "app";
  // The cases below show each pattern matching entries below its directory but not the directory
  // itself: the data directory and data/"" are refused.
  config.fs_scope = {"$APPDATA/**/*", "$RESOURCE/**/*"};
  // Each entry gives a name, a path under resource_dir and one rule per argument; by the cases, a
  // rule marked true is a regular expression the argument must contain a match of (a single dot is
  // enough, "main" fails), a rule marked false must equal the argument, and the argument count
  // must equal the rule count.
  config.programs = {
      {"pnpm", "bin/pnpm", {{false, "--prefix"}, {true, R"(\.+)"}, {false, "install"}}},
      {"esbuild",
       "bin/esbuild",
       {{true, R"(\.+)"}, {false, "--bundle"}, {false, "--charset=utf8"}, {false, "--minify"}, {false, "--format=esm"}}},
  };
  return config;
}

struct Scope : ::testing::Test {
  ::quillon::testing::ScratchDir tmp;
  // tmp is declared first, so it exists when config is built from its path.
  AppConfig config = shell_config(tmp.path());
  // Besides the files in scope, this lays out a secret outside the data directory, a sibling
  // "data2" whose name starts with "data", a file link leading out and a directory link to the
  // scratch root.
  void SetUp() override {
    write_file(config.app_data_dir / "preferences.json", "{}");
    write_file(config.app_data_dir / "sub" / "notes.txt", "notes");
    write_file(config.resource_dir / "bin" / "tool.txt", "tool");
    write_file(tmp / "secret.txt", "secret");
    write_file(tmp / "data2" / "x.txt", "sibling");
    fs::create_symlink(tmp / "secret.txt", config.app_data_dir / "link.txt");
    fs::create_directory_symlink(tmp.path(), config.app_data_dir / "up");
  }
};

TEST_F(Scope, FilesInsideTheDataOrResourceDirectoriesOnly) {
  const fs::path data = config.app_data_dir;
  struct Case {
    fs::path path;
    bool allowed;
  };
  // ".." steps that stay inside are allowed, a file not yet written is allowed, links whose
  // targets leave the scope are refused, and "data2" is refused although its path text begins with
  // the data path.
  const std::vector<Case> cases = {
      {data / "preferences.json", true},
      {data / "sub" / "notes.txt", true},
      {data / "sub" / ".." / "preferences.json", true},
      {data / "not-yet.txt", true},
      {config.resource_dir / "bin" / "tool.txt", true},
      {data, false},
      {data / "", false},
      {data / ".." / "secret.txt", false},
      {data / "sub" / ".." / ".." / "secret.txt", false},
      {data / "link.txt", false},
      {data / "up" / "secret.txt", false},
      {tmp / "data2" / "x.txt", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(detail::check_fs_scope(config, c.path.string(), detail::FsUse::Read)), c.allowed) << c.path;
  }
  // With only the resource pattern left, the same preferences file is refused, so the check reads
  // config.fs_scope on each call.
  config.fs_scope = {"$RESOURCE/**/*"};
  EXPECT_FALSE(detail::check_fs_scope(config, (data / "preferences.json").string(), detail::FsUse::Read));
}

// Reads go to what a link leads to; changes act on the link itself; a link
// whose target is outside is refused either way; the resource directory is
// read-only.
TEST_F(Scope, EachUseActsOnItsOwnEntryBelowItsScopeDirectory) {
  const fs::path data = config.app_data_dir;
  const fs::path app = config.resource_dir;
  // Links living in data: to a file in data, to a directory in data and to a resource file; a
  // fourth lives outside and points into data.
  fs::create_symlink(data / "sub" / "notes.txt", data / "link-in");
  fs::create_directory_symlink(data / "sub", data / "sub-link");
  fs::create_symlink(app / "bin" / "tool.txt", data / "to-tool");
  fs::create_symlink(data / "sub" / "notes.txt", tmp.path() / "pointing-in");
  using detail::FsUse;
  struct Case {
    fs::path path;
    FsUse use;
    std::string expected;  // root:relative, or the rejection
  };
  const std::string refused = "path not allowed on the configured scope: ";
  const std::string read_only = "path not writable on the configured scope: ";
  // Read and MakeDirectory follow a final link to its target; Change resolves links only in the
  // parent part, so "link-in" stays itself, "sub-link/notes.txt" becomes "sub/notes.txt", and
  // "sub/.." resolves to the data directory, which the scope excludes.
  const std::vector<Case> cases = {
      {data / "link-in", FsUse::Read, "data:sub/notes.txt"},
      {data / "link-in", FsUse::MakeDirectory, "data:sub/notes.txt"},
      {data / "link-in", FsUse::Change, "data:link-in"},
      {data / "sub-link" / "notes.txt", FsUse::Change, "data:sub/notes.txt"},
      {data / "sub-link" / ".", FsUse::Change, "data:sub"},
      {data / "sub" / "new" / ".." / "notes.txt", FsUse::Change, "data:sub/notes.txt"},
      {data / "to-tool", FsUse::Change, "data:to-tool"},
      {data / "link.txt", FsUse::Change, refused + (data / "link.txt").string()},
      {data / "up" / "secret.txt", FsUse::Change, refused + (data / "up" / "secret.txt").string()},
      {data / "sub" / "..", FsUse::Change, refused + (data / "sub" / "..").string()},
      {tmp.path() / "pointing-in", FsUse::Read, "data:sub/notes.txt"},
      {tmp.path() / "pointing-in", FsUse::Change, refused + (tmp.path() / "pointing-in").string()},
      {app / "bin" / "tool.txt", FsUse::Read, "app:bin/tool.txt"},
      {app / "bin" / "tool.txt", FsUse::Change, read_only + (app / "bin" / "tool.txt").string()},
      {app / "bin" / "new", FsUse::MakeDirectory, read_only + (app / "bin" / "new").string()},
      {data / "to-tool", FsUse::MakeDirectory, read_only + (data / "to-tool").string()},
  };
  for (const auto& c : cases) {
    const auto below = detail::check_fs_scope(config, c.path.string(), c.use);
    // The root is shown by its last name, "data" or "app", as set in shell_config, then the path
    // relative to it.
    const std::string got = below ? below->root.filename().string() + ":" + below->relative.string() : below.error().message;
    EXPECT_EQ(got, c.expected) << c.path << " " << static_cast<int>(c.use);
  }

  // Where the directories nest, the inner one decides.
  config.resource_dir = data / "sub";
  EXPECT_EQ(detail::check_fs_scope(config, (data / "sub" / "notes.txt").string(), FsUse::Change).error().message,
            read_only + (data / "sub" / "notes.txt").string());
  // A file in data outside the nested resource directory stays writable.
  EXPECT_TRUE(detail::check_fs_scope(config, (data / "preferences.json").string(), FsUse::Change));
}

TEST_F(Scope, PagesReadAllowedFilesAndAreRefusedTheRest) {
  // A running app with a window whose page calls the fs plugin through invoke.
  TestApp t({}, config);
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "index.html"}));
  auto read = [&](const fs::path& path) {
    return t.invoke("window-1", "plugin:fs|read_text_file", Json{{"path", path.string()}});
  };
  auto notes = read(config.app_data_dir / "sub" / "notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->ok);
  EXPECT_EQ(notes->value, "notes");

  // The directory link "up" leads outside, so the read through it is refused.
  auto escaped = read(config.app_data_dir / "up" / "secret.txt");
  ASSERT_TRUE(escaped);
  EXPECT_FALSE(escaped->ok);
  // The error may name the path but must not carry the file's text, which would appear as secret
  // followed by a quote.
  EXPECT_EQ(escaped->value.get<std::string>().find("secret\""), std::string::npos);

  // Both paths are in scope, yet a missing file and a directory cannot be read as text, so the
  // call fails.
  for (const auto& unreadable : {config.app_data_dir / "missing.txt", config.app_data_dir / "sub"}) {
    auto r = read(unreadable);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok) << unreadable;
  }
}

TEST_F(Scope, ProgramsRunOnlyWithTheirArgumentRules) {
  const std::vector<std::string> esbuild_flags = {"--bundle", "--charset=utf8", "--minify", "--format=esm"};
  auto esbuild = [&](const std::string& first) {
    std::vector<std::string> args{first};
    args.insert(args.end(), esbuild_flags.begin(), esbuild_flags.end());
    return args;
  };
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool allowed;
  };
  // The one-mebibyte argument of dots matches the dot rule; a missing flag, a changed flag, an
  // extra argument and an unlisted program are refused.
  const std::vector<Case> cases = {
      {"esbuild", esbuild("/home/u/scripts/main.js"), true},
      {"esbuild", esbuild("main"), false},
      {"esbuild", esbuild(""), false},
      {"esbuild", esbuild("/home/张三/脚本/main.js"), true},
      {"esbuild", esbuild(std::string(1 << 20, '.')), true},
      {"esbuild", {"/a/main.js", "--bundle", "--charset=utf8", "--minify"}, false},
      {"esbuild", {"/a/main.js", "--bundle", "--charset=utf8", "--minify", "--format=cjs"}, false},
      {"pnpm", {"--prefix", "/home/u/.quillon/pkg", "install"}, true},
      {"pnpm", {"--prefix", "nodot", "install"}, false},
      {"pnpm", {"--prefix", "/a.b", "install", "--force"}, false},
      {"sh", {"-c", "true"}, false},
  };
  // check returns the program's full path when name and arguments pass.
  const detail::ProgramScope programs(config);
  for (const auto& c : cases) {
    auto checked = programs.check(c.program, c.args);
    EXPECT_EQ(bool(checked), c.allowed) << c.program << " " << (c.args.empty() ? "" : c.args[0].substr(0, 30));
    if (checked) {
      // The returned path is resource_dir joined with the relative path from shell_config.
      EXPECT_EQ(*checked, config.resource_dir / ("bin/" + c.program));
    }
  }
}

TEST_F(Scope, AnArgumentPatternThatDoesNotCompileAllowsNothing) {
  // The unbalanced parenthesis makes the pattern fail to compile, and the program is then refused.
  config.programs = {{"esbuild", "bin/esbuild", {{true, R"(\.+()"}}}};
  EXPECT_FALSE(detail::ProgramScope(config).check("esbuild", {"/a/main.js"}));
}

TEST_F(Scope, AnAllowedProgramRunsAndItsOutputComesBack) {
  const fs::path program = config.resource_dir / "bin" / "esbuild";
  // The script echoes its first argument, writes to stderr and exits with 3; the call still
  // succeeds and reports the code with both outputs.
  write_file(program, "#!/bin/sh\necho \"built $1\"\necho warning >&2\nexit 3\n");
  // Gives the owner execute permission so the script can run.
  fs::permissions(program, fs::perms::owner_all);
  TestApp t({}, config);
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "index.html"}));
  const Json args = Json::array({"/tmp/x/main.js", "--bundle", "--charset=utf8", "--minify", "--format=esm"});
  auto r = t.invoke("window-1", "plugin:shell|execute", Json{{"program", "esbuild"}, {"args", args}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ok) << r->value;
  EXPECT_EQ(r->value, (Json{{"code", 3}, {"stdout", "built /tmp/x/main.js\n"}, {"stderr", "warning\n"}}));

  auto refused = t.invoke("window-1", "plugin:shell|execute",
                          Json{{"program", "esbuild"}, {"args", Json::array({"main", "--bundle", "--charset=utf8",
                                                                             "--minify", "--format=esm"})}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  // A string where a sequence is expected fails when the command's arguments are decoded, before
  // any program check.
  auto bad_args = t.invoke("window-1", "plugin:shell|execute", Json{{"program", "esbuild"}, {"args", "main.js"}});
  ASSERT_TRUE(bad_args);
  EXPECT_EQ(bad_args->value,
            "invalid args `args` for command `execute`: invalid type: string \"main.js\", expected a sequence");
}

TEST_F(Scope, ShellOpenFollowsTheOpenPattern) {
  TestApp t({}, config);
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "index.html"}));
  // shell_config sets no open pattern, so the one in TestApp::default_config decides; the web
  // address is opened and the local program path is refused.
  auto opened = t.invoke("window-1", "plugin:shell|open", Json{{"path", "https://example.com/help"}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ok);
  auto refused = t.invoke("window-1", "plugin:shell|open", Json{{"path", "/usr/bin/xterm"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  // Only the allowed address reached the backend, so a refused open never calls it.
  EXPECT_EQ(t.backend().opened_urls(), std::vector<std::string>{"https://example.com/help"});
}

}  // namespace
}  // namespace quillon::framework
