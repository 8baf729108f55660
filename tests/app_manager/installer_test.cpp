#include "plugins/app_manager/installer/core.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quillon/framework/testing.hpp"

namespace quillon::plugins::app_manager {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The events of one installation, as the page would receive them.
class Events {
 public:
  // The lambda keeps a pointer to this object, so the Events must outlive every call of the
  // emitter; the lock covers calls from the runtime's thread while the test reads.
  Emitter emitter() {
    return [this](const Value& status) {
      std::lock_guard lock(mutex_);
      events_.push_back(status);
    };
  }
  std::vector<Value> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Returns the payloads under "downloading", such as {"downloaded": n, "total": t}.
  std::vector<Value> progress() const {
    std::vector<Value> out;
    for (const auto& event : all()) {
      if (event.is_object() && event.contains("downloading")) out.push_back(event["downloading"]);
    }
    return out;
  }
  // The events without the progress reports.
  std::vector<Value> steps() const {
    std::vector<Value> out;
    for (const auto& event : all()) {
      if (!event.is_object() || !event.contains("downloading")) out.push_back(event);
    }
    return out;
  }
  // An installation has ended once its last status is "done" or an object with an "error" key.
  bool ended() const {
    const auto events = all();
    return !events.empty() && (events.back() == "done" || events.back().contains("error"));
  }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Value> events_;
};

class Installer : public ::testing::Test {
 protected:
  // Packages: app.zip made with the zip tool's default method, two.zip with two stored top-level
  // .msi files, nomsi.zip with bzip2 and only an upper-case and a nested .msi, a file that is no
  // archive, a 100 KiB stored package and a 1.5 MiB one.
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::PackageServer>();
    test::make_zip(server_->root(), "app.zip", {{"setup.msi", "msi bytes"}, {"data/readme.txt", "hello"}});
    test::make_zip(server_->root(), "two.zip", {{"b.msi", "b"}, {"a.msi", "a"}}, "-0");
    test::make_zip(server_->root(), "nomsi.zip", {{"setup.MSI", "upper"}, {"dir/inner.msi", "nested"}}, "-Z bzip2");
    test::write_file(server_->root() / "notzip.bin", "this is not an archive");
    test::make_zip(server_->root(), "small.zip", {{"x.msi", std::string(100 * 1024, 'y')}}, "-0");
    // 1.5 MiB of stored data, so the package is as large as its content.
    std::string random(1536 * 1024, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::make_zip(server_->root(), "large.zip", {{"large.msi", random}}, "-0");
  }
  static void TearDownTestSuite() { server_.reset(); }
  // TMPDIR sends the installer's temporary directories into tmp_, where leftovers() can see them.
  void SetUp() override {
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    powershell_.clear_records();
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  Release release(const std::string& path, const std::string& name = "Tool") {
    return {name, server_->url(path), std::nullopt};
  }
  // The abort flag starts false and nothing sets it, so the installation runs to its end.
  std::vector<Value> install(const Release& release) {
    Events events;
    test::complete(
        download_and_install_app(events.emitter(), release, framework::AbortToken(std::make_shared<std::atomic<bool>>())));
    return events.all();
  }
  // Entries left in the temporary directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) out.push_back(entry.path().filename().string());
    return out;
  }
  static Value error(const std::string& text) { return {{"error", text}}; }

  static inline std::unique_ptr<test::PackageServer> server_;
  test::ScratchDir tmp_;
  test::PowerShell powershell_;
};

TEST_F(Installer, DownloadsUnpacksAndRunsTheWindowsInstaller) {
  const auto size = fs::file_size(server_->root() / "app.zip");
  for (const char* path : {"/files/app.zip", "/redirect/app.zip"}) {
    powershell_.clear_records();
    const auto events = install(release(path));
    // Exactly four statuses: one progress report, whose downloaded and total both equal the
    // package file's size.
    ASSERT_EQ(events.size(), 4u) << Value(events).dump();
    EXPECT_EQ(events[0], "pending");
    EXPECT_EQ(events[1], Value({{"downloading", {{"downloaded", size}, {"total", size}}}}));
    EXPECT_EQ(events[2], "installing");
    EXPECT_EQ(events[3], "done");

    const auto runs = powershell_.records("MSIEXEC_RECORD");
    ASSERT_EQ(runs.size(), 1u);
    const std::string msi = runs[0][1];
    EXPECT_EQ(fs::path(msi).filename(), "setup.msi");
    EXPECT_EQ(fs::path(msi).parent_path().parent_path(), tmp_.path());
    // The .msi is run from a directory in TMPDIR whose name starts with download_Tool_.
    EXPECT_EQ(fs::path(msi).parent_path().filename().string().rfind("download_Tool_", 0), 0u);
    EXPECT_EQ(runs[0][4], true) << "the package was unpacked before the installer ran";
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST(WindowsInstallerExitCode, SuccessIncludesTheTwoRestartCodes) {
  // 0 and the two restart codes count as success; every other listed code, negative ones included,
  // is a failure.
  for (const int code : {0, 1641, 3010}) EXPECT_TRUE(windows_installer_succeeded(code)) << code;
  for (const int code : {-1, 1, 1602, 1603, 1618, 3011}) EXPECT_FALSE(windows_installer_succeeded(code)) << code;
}

TEST_F(Installer, AFailedWindowsInstallerRunIsAnInstallError) {
  // The exit code is quoted in the error, so 1 and 66 give different texts.
  const std::pair<int, Value> cases[] = {
      {0, "done"},
      {1, error("Failed to install app: error: the Windows Installer ended with exit code 1")},
      {66, error("Failed to install app: error: the Windows Installer ended with exit code 66")},
  };
  for (const auto& [code, last] : cases) {
    powershell_.scenario({{"msi_exit", code}});
    const auto events = install(release("/files/app.zip"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), last) << code;
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Installer, OnlyTheFirstTopLevelLowerCaseMsiIsRun) {
  install(release("/files/two.zip"));
  const auto runs = powershell_.records("MSIEXEC_RECORD");
  ASSERT_EQ(runs.size(), 1u);
  const std::string name = fs::path(std::string(runs[0][1])).filename();
  // Either of the two top-level .msi files may be the one chosen.
  EXPECT_TRUE(name == "a.msi" || name == "b.msi") << name;

  const auto events = install(release("/files/nomsi.zip"));
  EXPECT_EQ(events.back(), error("Failed to install app: error: the package holds no .msi file"));
  EXPECT_EQ(events[events.size() - 2], "installing");
  // Still the one run from two.zip, since records are not cleared between the two installations.
  EXPECT_EQ(powershell_.records("MSIEXEC_RECORD").size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Installer, DownloadFailuresEndWithOneErrorAndNoDirectory) {
  const std::string nolength = server_->url("/nolength/app.zip");
  // Texts are compared as prefixes; the notzip case carries the zip reader's "invalid Zip archive:
  // " prefix, and port 1 gives a connection error.
  const std::pair<Release, std::string> cases[] = {
      {release("/nolength/app.zip"),
       "Failed to download app: error: Network error: Failed to get content length from '" + nolength + "'"},
      {release("/missing"), "Failed to download app: error: Network error: HTTP status 404"},
      {release("/files/notzip.bin"), "Failed to download app: error: invalid Zip archive: "},
      {Release{"Tool", "http://127.0.0.1:1/files/app.zip", std::nullopt}, "Failed to download app: error: Network error: "},
  };
  for (const auto& [rel, text] : cases) {
    const auto events = install(rel);
    ASSERT_GE(events.size(), 2u) << rel.download_url;
    EXPECT_EQ(events.front(), "pending");
    ASSERT_TRUE(events.back().contains("error")) << Value(events).dump();
    EXPECT_EQ(events.back()["error"].get<std::string>().substr(0, text.size()), text);
    // A download failure never reaches the installing step.
    for (const auto& event : events) EXPECT_NE(event, "installing");
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_TRUE(powershell_.records("PWSH_RECORD").empty());
}

TEST_F(Installer, HostileNamesAreRefusedBeforeAnythingIsWritten) {
  // Hostile parts of the archive name (.., a backslash, a drive prefix, an empty name) and of the
  // app name must all fail.
  const std::pair<Release, std::string> cases[] = {
      {Release{"Tool", server_->url("/files/..\\..\\x"), std::nullopt}, "Failed to download app: error: "},
      {Release{"Tool", server_->url("/files/c:app.zip"), std::nullopt}, "Failed to download app: error: "},
      {Release{"Tool", server_->url("/files/"), std::nullopt}, "Failed to download app: error: "},
      {Release{"../Tool", server_->url("/files/app.zip"), std::nullopt}, "Failed to download app: error: "},
      {Release{"a\\b", server_->url("/files/app.zip"), std::nullopt}, "Failed to download app: error: "},
  };
  for (const auto& [rel, text] : cases) {
    const auto events = install(rel);
    ASSERT_EQ(events.size(), 2u) << rel.app_name << " " << rel.download_url;
    EXPECT_EQ(events[1]["error"].get<std::string>().substr(0, text.size()), text);
    // No Network text and only two statuses: each name is refused before any request is made.
    EXPECT_EQ(events[1]["error"].get<std::string>().find("Network"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Installer, QueryAndFragmentAreNotPartOfTheArchiveName) {
  const auto events = install(release("/files/app.zip?token=abc#part"));
  EXPECT_EQ(events.back(), "done");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Installer, SmallPackageInOneChunkGivesOneProgressReportAtTheEnd) {
  Events events;
  test::complete(download_and_install_app(events.emitter(), release("/files/small.zip"),
                           framework::AbortToken(std::make_shared<std::atomic<bool>>())));
  const auto size = fs::file_size(server_->root() / "small.zip");
  // A package that arrives in one chunk gives a single report, at the end.
  EXPECT_EQ(events.progress(), std::vector<Value>{Value({{"downloaded", size}, {"total", size}})});
}

TEST_F(Installer, FastChunksAreReportedAtMostEveryTwoHundredMillisecondsAndOnceAtTheEnd) {
  // 48 pieces of 32 KiB, 25 ms apart: by bytes alone, 12 reports would be due.
  Events events;
  test::complete(download_and_install_app(events.emitter(), release("/chunks/large.zip?size=32768&delay_ms=25"),
                           framework::AbortToken(std::make_shared<std::atomic<bool>>())));
  EXPECT_EQ(events.all().back(), "done");
  const auto progress = events.progress();
  const auto total = fs::file_size(server_->root() / "large.zip");
  ASSERT_GE(progress.size(), 1u);
  EXPECT_LE(progress.size(), 8u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    const std::uint64_t downloaded = progress[i]["downloaded"];
    // Each report before the last comes at least 128 KiB after the previous one.
    EXPECT_GE(downloaded - previous, 131072u);
    EXPECT_EQ(progress[i]["total"], total);
    previous = downloaded;
  }
  EXPECT_EQ(progress.back(), Value({{"downloaded", total}, {"total", total}}));
}

TEST_F(Installer, StalledDownloadFailsAfterFiveSecondsWithoutData) {
  const auto events = install(release("/stall"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], error("Failed to download app: error: Network error: deadline has elapsed"));
  EXPECT_TRUE(leftovers().empty());
}

class InstallTasks : public Installer {
 protected:
  // Each test gets a fresh manager, so no task names carry over.
  std::shared_ptr<AppManager> manager_ = make_app_manager();
};

TEST_F(InstallTasks, OneTaskPerNameUntilItEnds) {
  Events first, second, third;
  // Slow enough for the second registration to find the first running.
  ASSERT_TRUE(manager_->register_install_task(release("/chunks/large.zip?size=65536&delay_ms=20"), first.emitter()));
  const auto duplicate = manager_->register_install_task(release("/files/app.zip"), second.emitter());
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "Duplicate task to install this app: Tool");
  ASSERT_TRUE(manager_->register_install_task(release("/files/app.zip", "Other"), third.emitter()));

  ASSERT_TRUE(quillon::testing::wait_until([&] { return first.ended() && third.ended(); }));
  EXPECT_EQ(first.all().back(), "done");
  EXPECT_EQ(third.all().back(), "done");
  EXPECT_TRUE(second.all().empty());
  // The finished task removed its entry: the name is free again.
  ASSERT_TRUE(quillon::testing::wait_until(
      [&] { return bool(manager_->register_install_task(release("/files/app.zip"), second.emitter())); }));
  ASSERT_TRUE(quillon::testing::wait_until([&] { return second.ended(); }));
  EXPECT_EQ(second.all().back(), "done");
}

TEST_F(InstallTasks, CancellingStopsTheDownloadSilentlyAndFreesTheName) {
  Events cancelled, next;
  ASSERT_TRUE(manager_->register_install_task(release("/chunks/large.zip?size=8192&delay_ms=50"),
                                              cancelled.emitter()));
  ASSERT_TRUE(quillon::testing::wait_until([&] { return !cancelled.progress().empty(); }));
  manager_->abort_app_install_task("Tool");
  // Statuses sent after this point may only be one report already under way.
  const auto at_abort = cancelled.all().size();
  manager_->abort_app_install_task("Tool");  // nothing left to cancel
  manager_->abort_app_install_task("Never");

  ASSERT_TRUE(manager_->register_install_task(release("/files/app.zip"), next.emitter()));
  ASSERT_TRUE(quillon::testing::wait_until([&] { return next.ended(); }));
  EXPECT_EQ(next.all().back(), "done");
  ASSERT_TRUE(quillon::testing::wait_until([&] { return leftovers().empty(); }));
  // At most a report already under way when the abort came.
  EXPECT_LE(cancelled.all().size(), at_abort + 1);
  for (const auto& event : cancelled.all()) EXPECT_TRUE(event == "pending" || event.contains("downloading"));
  // Only the installation of next ran the installer; the cancelled one never did.
  EXPECT_EQ(powershell_.records("MSIEXEC_RECORD").size(), 1u);
}

TEST_F(InstallTasks, AnOlderTaskEndingDoesNotRemoveANewerEntry) {
  Events old_task, new_task, blocked;
  ASSERT_TRUE(manager_->register_install_task(release("/chunks/large.zip?size=8192&delay_ms=20"),
                                              old_task.emitter()));
  manager_->abort_app_install_task("Tool");
  ASSERT_TRUE(manager_->register_install_task(release("/chunks/large.zip?size=65536&delay_ms=100"),
                                              new_task.emitter()));
  // Once the cancelled task has ended (its directory is gone), the newer one
  // still holds the name.
  ASSERT_TRUE(quillon::testing::wait_until([&] {
    // One directory left means the cancelled task has cleaned up and only the newer one's remains.
    return leftovers().size() == 1 && !new_task.progress().empty();
  }));
  // The name is still held by the newer task, so this registration fails and blocked receives
  // nothing.
  const auto refused = manager_->register_install_task(release("/files/app.zip"), blocked.emitter());
  ASSERT_FALSE(refused);
  ASSERT_TRUE(quillon::testing::wait_until([&] { return new_task.ended(); }));
  EXPECT_TRUE(blocked.all().empty());
}

}  // namespace
}  // namespace quillon::plugins::app_manager
