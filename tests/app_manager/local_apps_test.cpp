/*
 * Tests the helpers that turn an app name into PowerShell work: escaping for double-quoted
 * strings, the hidden PowerShell invocation, deriving the installation directory and parsing the
 * JSON from the registry query. It also tests the asynchronous query, launch and stop calls
 * against a scripted PowerShell fake. A scenario tells the fake what to report: uninstall entries,
 * running processes, launchable paths or the stop exit code. The fake records each call's argument
 * list under "PWSH_RECORD" and each launched or stopped target under "PWSH_LAUNCHED" or
 * "PWSH_STOPPED". Results of the asynchronous calls are read through test::complete.
 */
#include "plugins/app_manager/local_apps.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quillon::plugins::app_manager {
namespace {

using json::Value;

// The backtick is PowerShell's escape character. A double quote, a dollar sign, a backtick and the
// typographic double quotes U+201C, U+201D and U+201E each get one. Single quotes, U+2018 and
// U+2019, wildcard characters and non-ASCII text pass through unchanged, and an empty string stays
// empty.
TEST(EscapePsString, PutsABacktickBeforeEveryCharacterThatEndsOrExpandsAString) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"a\"b", "a`\"b"},
      {"$env:PATH", "`$env:PATH"},
      {"tick`", "tick``"},
      {"\u201cq\u201d \u201e", "`\u201cq`\u201d `\u201e"},
      {"quillon本地容器", "quillon本地容器"},
      {"'single' \u2018x\u2019 *?[]", "'single' \u2018x\u2019 *?[]"},
      {"", ""},
  };
  // The input is streamed after a failure so that the failing case is named.
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_ps_string(text), escaped) << text;
}

// The program name passes through unchanged and the arguments are exactly these three in this
// order. Later recorded calls show that the script pieces are appended after them.
TEST(HiddenPowerShell, StartsWithTheThreeOptions) {
  const auto command = hidden_powershell_command("pwsh");
  EXPECT_EQ(command.program, "pwsh");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden"}));
  EXPECT_TRUE(command.hidden);
}

// Trailing separators and a trailing "." are dropped before the parent is taken, so
// "D:\\Apps\\Tool\\" gives the parent "D:\\Apps" and then "D:\\Apps\\Tool". The name is always
// joined with a backslash, even after forward slashes. When only a root or nothing is left (a
// drive root, a bare drive, an empty string, a lone backslash or a UNC share root), the result
// falls back to "C:\\Program Files\\Tool". A bare "App" has an empty parent and yields just
// "Tool".
TEST(InstallationDir, IsTheParentOfTheInstallLocationJoinedWithTheName) {
  const std::pair<std::string, std::string> cases[] = {
      {"D:\\Apps\\Tool\\", "D:\\Apps\\Tool"},
      {"D:\\Apps\\Tool", "D:\\Apps\\Tool"},
      {"C:\\Program Files\\App\\\\", "C:\\Program Files\\Tool"},
      {"C:/Program Files/App", "C:/Program Files\\Tool"},
      {"C:\\App", "C:\\Tool"},
      {"C:\\", "C:\\Program Files\\Tool"},
      {"C:", "C:\\Program Files\\Tool"},
      {"", "C:\\Program Files\\Tool"},
      {"\\", "C:\\Program Files\\Tool"},
      {"App", "Tool"},
      {"\\\\server\\share\\App", "\\\\server\\share\\Tool"},
      {"\\\\server\\share", "C:\\Program Files\\Tool"},
      {"D:\\Apps\\Tool\\.", "D:\\Apps\\Tool"},
  };
  for (const auto& [location, dir] : cases) EXPECT_EQ(installation_dir(location, "Tool"), dir) << location;
}

// DisplayVersion, Publisher and InstallLocation become version, publisher and path, with the path
// passed through installation_dir. The name comes from the argument, not the JSON, and a trailing
// CRLF is accepted.
TEST(ParseInstalledApp, ReadsThreeTextsFromOneObject) {
  const auto app = parse_installed_app(
      R"({"DisplayVersion":"1.2.3","Publisher":"Maker","InstallLocation":"D:\\Apps\\Tool\\"})"
      "\r\n",
      "Tool");
  // The result has two layers: the outer one holds success or an error, and the inner optional is
  // empty when nothing was found.
  ASSERT_TRUE(app && app->has_value());
  EXPECT_EQ((*app)->name, "Tool");
  EXPECT_EQ((*app)->version, "1.2.3");
  EXPECT_EQ((*app)->publisher, "Maker");
  EXPECT_EQ((*app)->path, "D:\\Apps\\Tool");

  // Well-formed output that is not one object with text fields still counts as installed. A null
  // or a number reads as empty, and an array (several matches) or a bare string gives empty fields
  // with the fallback path. A byte that is not valid UTF-8 becomes U+FFFD instead of failing the
  // parse.
  const std::pair<std::string, InstalledApp> found[] = {
      {R"({"DisplayVersion":null,"Publisher":7})", {"Tool", "", "", "C:\\Program Files\\Tool"}},
      {R"([{"DisplayVersion":"1"},{"DisplayVersion":"2"}])", {"Tool", "", "", "C:\\Program Files\\Tool"}},
      {"\"text\"", {"Tool", "", "", "C:\\Program Files\\Tool"}},
      {"{\"Publisher\":\"M\xff\"}", {"Tool", "", "M\uFFFD", "C:\\Program Files\\Tool"}},
  };
  for (const auto& [output, expected] : found) {
    const auto parsed = parse_installed_app(output, "Tool");
    ASSERT_TRUE(parsed && parsed->has_value()) << output;
    EXPECT_EQ((*parsed)->version, expected.version);
    EXPECT_EQ((*parsed)->publisher, expected.publisher);
    EXPECT_EQ((*parsed)->path, expected.path);
  }
  // Only exactly empty output means "not installed", which is a success holding an empty optional.
  EXPECT_TRUE(parse_installed_app("", "Tool") && !parse_installed_app("", "Tool")->has_value());
  // Truncated JSON, trailing text and whitespace-only output are Json errors with non-empty text.
  // " " fails even though "" succeeds.
  for (const char* bad : {"{", "{} x", " "}) {
    const auto parsed = parse_installed_app(bad, "Tool");
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind, AppManagerError::Kind::Json);
    EXPECT_FALSE(parsed.error().text().empty());
  }
}

// Each test gets a fresh fake, and SetUp clears its records so that every record count starts at
// zero.
class LocalApps : public ::testing::Test {
 protected:
  void SetUp() override { powershell_.clear_records(); }
  test::PowerShell powershell_;
};

// The registry entry "Quillon本地容器" is found by the lower-case query. The returned name and path
// use the queried spelling: the parent of "D:\\Apps\\Tool\\" is joined with "quillon本地容器".
TEST_F(LocalApps, InstalledQueryMatchesTheDisplayNameLiterallyAndWithoutCase) {
  const std::string tricky = "My \"$HOME\" `app` \u201cx\u201d";
  powershell_.scenario({{"uninstall",
                         {{{"DisplayName", "Quillon本地容器"}, {"DisplayVersion", "2.0"}, {"Publisher", "Q"},
                           {"InstallLocation", "D:\\Apps\\Tool\\"}},
                          {{"DisplayName", tricky}, {"InstallLocation", "C:\\"}}}}});
  const auto app = test::complete(query_installed_app("quillon本地容器"));
  ASSERT_TRUE(app) << app.error().text();
  ASSERT_TRUE(app->has_value());
  EXPECT_EQ((*app)->name, "quillon本地容器");
  EXPECT_EQ((*app)->version, "2.0");
  EXPECT_EQ((*app)->path, "D:\\Apps\\quillon本地容器");

  // One query is exactly one PowerShell call. The output encoding is set to utf8 first, then the
  // uninstall entries are filtered by a whole-string -eq against the double-quoted name, and the
  // output ends as JSON for parse_installed_app.
  const auto calls = powershell_.records("PWSH_RECORD");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], Value({"-NoProfile", "-WindowStyle", "Hidden",
                             "$PSDefaultParameterValues['*:Encoding'] = 'utf8';",
                             "Get-ChildItem -Path HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                             "| Get-ItemProperty", "| Where {$_.DisplayName -eq \"quillon本地容器\"}",
                             "| Select-Object DisplayVersion, Publisher, InstallLocation", "| ConvertTo-JSON"}));

  // Quotes, "$HOME", backticks and typographic quotes in the name are matched literally because of
  // escaping. "My" is only a prefix of an entry, so it is not installed.
  const auto literal = test::complete(check_app_installed(tricky));
  ASSERT_TRUE(literal) << literal.error().text();
  EXPECT_TRUE(*literal);
  EXPECT_FALSE(*test::complete(check_app_installed("My")));
}

// The two entries differ only in case, so both match and the JSON becomes an array. That counts as
// installed but gives empty details and the fallback path.
TEST_F(LocalApps, TwoEntriesOfOneNameCountAsInstalledWithoutDetails) {
  powershell_.scenario({{"uninstall",
                         {{{"DisplayName", "Tool"}, {"DisplayVersion", "1"}, {"InstallLocation", "D:\\A\\B"}},
                          {{"DisplayName", "tool"}, {"DisplayVersion", "2"}}}}});
  const auto app = test::complete(query_installed_app("Tool"));
  ASSERT_TRUE(app && app->has_value());
  EXPECT_EQ((*app)->version, "");
  EXPECT_EQ((*app)->path, "C:\\Program Files\\Tool");
}

TEST_F(LocalApps, QueryFailures) {
  // The fake prints text that is not JSON, so the check fails with a Json error instead of false.
  powershell_.scenario({{"query_output", "not json"}});
  const auto bad = test::complete(check_app_installed("Tool"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppManagerError::Kind::Json);

  // A name holding a NUL byte fails as an Io error before PowerShell is started.
  const auto nul = test::complete(check_app_installed(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, AppManagerError::Kind::Io);
  EXPECT_TRUE(powershell_.records("PWSH_RECORD").size() == 1u);  // only the first query ran
}

// The fake runs the processes "Tool" and "*". "tool" matches regardless of case. "T*" does not
// match because the name goes through [WildcardPattern]::Escape, and "*" matches only the process
// literally named "*". Each check is one PowerShell call, four in all.
TEST_F(LocalApps, RunningCheckMatchesTheExactName) {
  powershell_.scenario({{"processes", {"Tool", "*"}}});
  EXPECT_TRUE(*test::complete(is_process_running("tool")));
  EXPECT_FALSE(*test::complete(is_process_running("Other")));
  EXPECT_FALSE(*test::complete(is_process_running("T*")));  // a literal star, not a pattern
  EXPECT_TRUE(*test::complete(is_process_running("*")));
  const auto calls = powershell_.records("PWSH_RECORD");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], Value({"-NoProfile", "-WindowStyle", "Hidden",
                             "Get-Process -Name ([WildcardPattern]::Escape(\"tool\"))"}));
}

// Launching first runs the installed query, then starts installation_dir plus "\\" plus the name:
// "D:\\Apps\\Tool\\" gives "D:\\Apps\\Tool\\Tool". Only paths listed as launchable start.
TEST_F(LocalApps, LaunchStartsTheNameInsideTheInstallationDirectory) {
  powershell_.scenario({{"uninstall", {{{"DisplayName", "Tool"}, {"InstallLocation", "D:\\Apps\\Tool\\"}},
                                       {{"DisplayName", "$Gone"}, {"InstallLocation", "E:\\x\\y"}}}},
                        {"launchable", {"D:\\Apps\\Tool\\Tool"}}});
  ASSERT_TRUE(test::complete(start_app_process("Tool")));
  EXPECT_EQ(powershell_.records("PWSH_LAUNCHED"), std::vector<Value>{"D:\\Apps\\Tool\\Tool"});
  EXPECT_EQ(powershell_.records("PWSH_RECORD").back(),
            Value({"-NoProfile", "-WindowStyle", "Hidden", "Start-Process -FilePath \"D:\\Apps\\Tool\\Tool\""}));

  // "$Gone" is installed but its path is not launchable, so the attempt on "E:\\x\\$Gone\\$Gone"
  // is recorded and the call then fails with this text.
  const auto missing = test::complete(start_app_process("$Gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Failed to launch app: $Gone");
  EXPECT_EQ(powershell_.records("PWSH_LAUNCHED").back(), "E:\\x\\$Gone\\$Gone");

  // Records are cleared so the next count covers only the calls below. A name that is not
  // installed succeeds without launching anything.
  powershell_.clear_records();
  EXPECT_TRUE(test::complete(start_app_process("NotInstalled")));
  EXPECT_TRUE(powershell_.records("PWSH_LAUNCHED").empty());
  // ".", ".." and names with either slash are refused as Io errors before any query runs.
  for (const char* name : {"..", ".", "a\\b", "a/b"}) {
    const auto refused = test::complete(start_app_process(name));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, AppManagerError::Kind::Io);
  }
  // Only the query for "NotInstalled" ran after the records were cleared.
  EXPECT_EQ(powershell_.records("PWSH_RECORD").size(), 1u);
}

// The name is escaped for wildcards, so "*" stops only a process named "*". -ErrorAction
// SilentlyContinue and "exit 0" make "nothing running" a success. With stop_exit set to 1 the
// script exits non-zero and the call fails with the app name in its text.
TEST_F(LocalApps, QuitStopsOnlyTheExactNameAndSucceedsWhenNoneRuns) {
  ASSERT_TRUE(test::complete(stop_app_process("*")));
  EXPECT_EQ(powershell_.records("PWSH_STOPPED"), std::vector<Value>{"*"});
  EXPECT_EQ(powershell_.records("PWSH_RECORD").back(),
            Value({"-NoProfile", "-WindowStyle", "Hidden",
                   "Stop-Process -Name ([WildcardPattern]::Escape(\"*\")) -ErrorAction SilentlyContinue; exit 0"}));
  powershell_.scenario({{"stop_exit", 1}});
  const auto failed = test::complete(stop_app_process("Tool"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to quit app: Tool");
}

// PATH points at a directory with no PowerShell, so the program cannot be spawned and the call
// yields an Io error with text. PATH is restored before the assertions, because a failing ASSERT
// returns early and would otherwise leave it changed for later tests.
TEST(LocalAppsWithoutPowerShell, AProgramThatCannotStartIsAnIoError) {
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  const auto result = test::complete(is_process_running("Tool"));
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AppManagerError::Kind::Io);
  EXPECT_FALSE(result.error().text().empty());
}

}  // namespace
}  // namespace quillon::plugins::app_manager
