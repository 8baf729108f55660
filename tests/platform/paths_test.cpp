/*
 * Checks how the path and user helpers read the environment, changing variables only through
 * EnvOverride so they are restored when each scope ends. It also checks that a URL reaches the
 * handler as one argument and that unsafe URLs are refused before anything starts.
 */
#include "quillon/platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "quillon/testing/harness.hpp"

namespace platform = quillon::platform;
namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt, removes) an environment variable for one scope.
class EnvOverride {
 public:
  // The previous value, if any, is captured before the change so the destructor can put it back or
  // unset the variable again.
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // Copies are deleted because each copy would restore the variable again on destruction.
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string passwd_home() { return ::getpwuid(::geteuid())->pw_dir; }

}  // namespace

TEST(RoamingDataDir, FollowsXdgThenHomeThenPasswd) {
  {
    EnvOverride xdg("XDG_DATA_HOME", "/data/xdg");
    EnvOverride home("HOME", "/home/someone");
    EXPECT_EQ(platform::roaming_data_dir(), fs::path("/data/xdg"));
  }
  // A relative, an empty and an unset XDG_DATA_HOME are each ignored in favour of HOME.
  for (std::optional<std::string> xdg_value : {std::optional<std::string>("relative/dir"),
                                               std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvOverride xdg("XDG_DATA_HOME", xdg_value);
    EnvOverride home("HOME", "/home/someone");
    EXPECT_EQ(platform::roaming_data_dir(), fs::path("/home/someone/.local/share"));
  }
  // With both variables unset, the home directory from the effective user's password entry is
  // used.
  EnvOverride xdg("XDG_DATA_HOME", std::nullopt);
  EnvOverride home("HOME", std::nullopt);
  EXPECT_EQ(platform::roaming_data_dir(), fs::path(passwd_home()) / ".local" / "share");
}

TEST(TempDir, TmpdirWhenAbsolute) {
  {
    EnvOverride tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(platform::temp_dir(), fs::path("/var/tmp"));
  }
  {
    EnvOverride tmp("TMPDIR", "not/absolute");
    EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
  }
  EnvOverride tmp("TMPDIR", std::nullopt);
  EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
}

TEST(ExecutablePath, IsThisTestBinary) {
  auto path = platform::executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_EQ(*path, fs::canonical(*path));
}

TEST(UserName, IsTheEffectiveUsersLogin) {
  // USER is set to a different name to show that user_name takes the login of the effective uid
  // instead.
  EnvOverride user("USER", "someone-else");
  auto name = platform::user_name();
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(*name, ::getpwuid(::geteuid())->pw_name);
}

TEST(OpenWithDefaultHandler, PassesTheUrlAsOneArgument) {
  const quillon::testing::ScratchDir dir;
  // A stand-in for the system's handler, first on PATH.
  const fs::path handler = dir.path() / "xdg-open";
  const fs::path record = dir.path() / "args.txt";
  {
    std::ofstream script(handler);
    // The script records the argument count, then each argument on its own line. It writes to a
    // temporary file and renames it, so the record is complete whenever wait_until sees it.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << record.string() << ".tmp\"\nmv \""
           << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  fs::permissions(handler, fs::perms::owner_all);
  // Prepending the scratch directory makes this script the first xdg-open found on PATH.
  EnvOverride path("PATH", dir.path().string() + ":" + std::getenv("PATH"));

  // A shell would split or expand the space, &, $(...) and #; the expected record, 1 followed by
  // the URL, shows that one unchanged argument arrived.
  const std::string url = "https://example.com/a b?x=1&y=$(id)#frag";
  ASSERT_TRUE(platform::open_with_default_handler(url).has_value());
  ASSERT_TRUE(quillon::testing::wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(quillon::testing::read_file(record), "1\n" + url + "\n");
}

TEST(OpenWithDefaultHandler, RefusesControlCharactersAndOptions) {
  // No handler to start: a URL that got through would fail with the system's error.
  EnvOverride path("PATH", "/nonexistent");
  // A newline, a control byte, DEL, a leading dash that would read as an option, and the empty
  // string.
  for (const char* url : {"https://example.com/\n", "https://example.com/\x01x", "https://x\x7f", "--help",
                          "-https://example.com", ""}) {
    auto r = platform::open_with_default_handler(url);
    ASSERT_FALSE(r.has_value()) << url;
    // Refused before any program is started.
    EXPECT_EQ(r.error().find("os error"), std::string::npos) << r.error();
  }
}
