/*
 * Exercises the update download end to end: each test serves a package from a local test server,
 * runs download_and_install_update as an abortable task against the "_update" window of a test
 * application, then checks the status events that page received, the requests the server saw, the
 * window operations and what remains in the scratch temporary directory. The helpers are used in
 * order: serve or signed_package registers a route, update_for builds an Update pointing at it,
 * and run or start launches the task. Runs report PENDING first, then PROGRESS, then an ERROR on
 * failure, while a started installer ends the run with no further status.
 */
#include <gtest/gtest.h>

#include "quillon/support/http.hpp"
#include "quillon/testing/e2e.hpp"
#include "test_util.hpp"
#include "updater/install.hpp"

namespace quillon::updater {
namespace {

using framework::testing::TestApp;
using test::Value;
namespace fs = std::filesystem;

// Downloads run in a window "_update" of a test application, with the system
// temporary directory in a scratch directory so that leftovers show.
class DownloadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and tmpdir_ comes last, so tmp already exists when its
  // path is read for TMPDIR.
  DownloadTest() : tmpdir_("TMPDIR", tmp.path().string()) {
    // value() needs the window to have been built; the page query names the same version that
    // update_for offers.
    window = t.build_window({.label = "_update", .page = "update.html?version=1.0.56"}).value();
  }

  // Offers a version one above the current one. Without a signature, the bytes still download and
  // the run then stops with the PubkeyButNoSignature text, as the first test shows.
  Update update_for(std::string url, std::optional<std::string> signature = std::nullopt) {
    Update u;
    u.should_update = true;
    u.version = "1.0.56";
    u.current_version = "1.0.55";
    u.date = "N/A";
    u.target = "win64";
    u.download_url = std::move(url);
    u.signature = std::move(signature);
    return u;
  }
  framework::Task start(const Update& update) {
    // The lambda captures the window and the update by value, so the task holds its own copies;
    // the token is what abort() acts on.
    return framework::spawn([w = *window, update](framework::AbortToken token) {
      return download_and_install_update(w, update, token);
    });
  }
  // Runs the task to its end; the statuses the page received.
  std::vector<Value> run(const Update& update) {
    auto task = start(update);
    // On timeout wait_until returns false, which fails this expectation but still lets the
    // statuses be read.
    EXPECT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
    return statuses();
  }
  std::vector<Value> statuses() {
    // Waiting for idle lets events sent by the task reach the page before they are read.
    t.wait_idle();
    return test::page_events(t.backend(), "_update", kStatusEvent);
  }
  // Serves `bytes` as the package at /pkg/<name> with extra route settings.
  std::string serve(const std::string& name, const std::string& bytes, Value route = Value::object()) {
    // Each test gets its own scratch work directory, so file names only need to be unique within
    // one test.
    const auto file = work / name;
    test::write_file(file, bytes);
    route["file"] = file.string();
    // The whole routes table is passed to set_routes each time, so packages served earlier stay
    // reachable.
    routes["/pkg/" + name] = route;
    server.set_routes(routes);
    return server.url("/pkg/" + name);
  }
  // A zip package holding these files, signed with the key this build trusts.
  std::pair<std::string, std::string> signed_package(const std::string& name,
                                                     const std::vector<std::pair<std::string, std::string>>& files) {
    // Files are written to a sibling directory and zipped under their bare names, so they sit at
    // the archive's top level where the installer search looks.
    const auto dir = work / (name + ".d");
    std::vector<std::string> names;
    for (const auto& [file, bytes] : files) {
      test::write_file(dir / file, bytes);
      names.push_back(file);
    }
    const auto archive = work / name;
    test::make_zip(dir, archive, names);
    // Signed with the embedded key pair, the one the build checks against, so verification passes
    // and the run reaches the installer step.
    const auto signature = test::sign(test::embedded_key_pair(), archive);
    return {serve(name, test::read_file(archive)), signature};
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    // Lists only direct entries, so any file or folder a run leaves in the temporary directory
    // shows here.
    for (const auto& entry : fs::directory_iterator(tmp.path())) out.push_back(entry.path());
    return out;
  }

  test::Scratch tmp;
  test::Scratch work;
  TestApp t;
  std::optional<framework::Window> window;
  test::UpdateServer server;
  Value routes = Value::object();

 private:
  test::ScopedEnv tmpdir_;
};

// Builds the JSON each status event takes; an empty payload is the plain string "empty", as in the
// records' JSON form.
Value status(const char* name) { return {{"status", name}, {"payload", "empty"}}; }
Value progress(std::uint64_t downloaded, std::uint64_t total) {
  return {{"status", "PROGRESS"}, {"payload", {{"progress", {{"downloaded", downloaded}, {"total", total}}}}}};
}
Value error_status(const std::string& text) { return {{"status", "ERROR"}, {"payload", {{"error", text}}}}; }

TEST_F(DownloadTest, SmallPackageReportsOnceAtTheEnd) {
  // 100000 bytes is under the 131072-byte step, so the only progress report is the final one,
  // 100000 of 100000.
  const auto url = serve("u.zip", test::random_bytes(100000));
  const auto events = run(update_for(url));
  EXPECT_EQ(events, (std::vector<Value>{status("PENDING"), progress(100000, 100000),
                                        error_status("Signature not available but public key provided, skipping update")}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The package is requested as raw bytes under the shared HTTP user agent.
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], http::kUserAgent);
  // Even on this error the downloaded file is removed from the temporary directory.
  EXPECT_TRUE(leftovers().empty());
  const auto ops = t.backend().ops("_update");
  // On this error path the update window is focused exactly once.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "focus"), 1);
}

TEST_F(DownloadTest, ProgressReportsFollowTheStepRule) {
  const std::size_t total = 1 << 20;
  // 1 MiB in 32768-byte chunks 30 ms apart is 32 chunks; four chunks make 131072 bytes, so the
  // step rule can fire repeatedly before the final report at 1048576.
  const auto url = serve("u.zip", test::random_bytes(total), {{"chunk", 32768}, {"delay_ms", 30}});
  const auto events = run(update_for(url));
  std::vector<std::uint64_t> reported;
  for (const auto& event : events) {
    if (event["status"] == "PROGRESS") {
      EXPECT_EQ(event["payload"]["progress"]["total"], total);
      reported.push_back(event["payload"]["progress"]["downloaded"].get<std::uint64_t>());
    }
  }
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), total);
  // Every report but the final one comes at least 128 KiB after the previous one.
  for (std::size_t i = 0; i + 1 < reported.size(); ++i) {
    // For i = 0 the gap is measured from zero, so the first report already needs 131072 bytes; the
    // final report is left out of this loop.
    EXPECT_GE(reported[i] - (i == 0 ? 0 : reported[i - 1]), 131072u) << i;
  }
  // The final report must still move forward: above the previous report, or above zero when it is
  // the only one.
  EXPECT_GT(reported.back(), reported.size() > 1 ? reported[reported.size() - 2] : 0);
}

TEST_F(DownloadTest, SignedPackageWithoutInstallerIsAnError) {
  // Upper-case SETUP.EXE does not count as an installer, as the install tests also show, so this
  // properly signed package still fails at the installer search.
  const auto [url, signature] = signed_package("u.zip", {{"readme.txt", "notes"}, {"SETUP.EXE", "x"}});
  // A query and fragment on the URL do not keep the download from being verified and unpacked.
  const auto events = run(update_for(url + "?token=secret#top", signature));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), error_status("the update package holds no .exe or .msi installer at its top level"));
  // The unpacked folder is removed when no installer is found.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, AStartedInstallerEndsTheRunAndIsTheOnlyOne) {
  const auto first_record = work / "first.args";
  const auto [first_url, first_signature] =
      signed_package("first.zip", {{"setup.exe", test::recorder_script(first_record)}});
  const auto [second_url, second_signature] =
      signed_package("second.zip", {{"setup.exe", test::recorder_script(work / "second.args")}});

  auto first = start(update_for(first_url, first_signature));
  // ended and *ended must both be set, and **ended, the exit code, is 0: starting the installer
  // makes the application exit.
  const auto ended = t.wait_finished();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended);
  EXPECT_EQ(**ended, 0);
  EXPECT_TRUE(quillon::testing::wait_until([&] { return first.finished(); }));
  EXPECT_TRUE(quillon::testing::wait_for_file_text(first_record, "--"));
  // Nothing is reported once the installer runs, and the window keeps its place.
  const auto size = fs::file_size(work / "first.zip");
  // The zip's size is both counts of the one progress report, and no status follows it.
  EXPECT_EQ(test::page_events(t.backend(), "_update", kStatusEvent),
            (std::vector<Value>{status("PENDING"), progress(size, size)}));
  const auto ops = t.backend().ops("_update");
  // Unlike the error paths, the window gets no focus here.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "focus"), 0);

  // A later download of the same app starts no installer of its own, and
  // leaves only the folder that the first installer runs from.
  auto second = start(update_for(second_url, second_signature));
  // The second run finishes without starting its installer; its files are cleared, so the one
  // remaining entry is the first installer's folder.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return second.finished(); }));
  EXPECT_EQ(leftovers().size(), 1u);
}

// Each case makes one failing update; every run must open with PENDING, end with an ERROR whose
// text starts with the case's prefix, and leave the temporary directory empty.
TEST_F(DownloadTest, Failures) {
  const auto [zip_url, zip_signature] = signed_package("good.zip", {{"readme.txt", "notes"}});
  const auto other_key = test::make_key_pair(work.path(), "other");
  // A well-formed signature over the right bytes, but made with a key the build does not embed.
  const auto foreign_signature = test::sign(other_key, work / "good.zip");
  const auto [plain_url, plain_signature] = [&] {
    // The same bytes are written for signing and served, so the signature matches and the failure
    // comes from unpacking, not verification.
    test::write_file(work / "plain.bin", "not an archive");
    return std::pair{serve("plain.bin", "not an archive"), test::sign(test::embedded_key_pair(), work / "plain.bin")};
  }();
  const auto evil = [&] {
    // Python's zipfile writes the ../ entry name as given.
    test::run_ok({"python3", "-c",
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "  z.writestr('../escaped.txt', 'x')\n",
                  (work / "evil.zip").string()});
    return std::pair{serve("evil.zip", test::read_file(work / "evil.zip")),
                     test::sign(test::embedded_key_pair(), work / "evil.zip")};
  }();
  // Without a content length the run fails before any signature check, so reusing good.zip's
  // signature is harmless.
  const auto no_length = serve("nolength.zip", "body", {{"no_length", true}});

  const struct {
    const char* name;
    Update update;
    // The last case's empty prefix accepts any error text, since rfind of an empty string at
    // position 0 returns 0.
    std::string error_prefix;
  } cases[] = {
      {"no content length", update_for(no_length, zip_signature),
       "Network error: Failed to get content length from '" + no_length + "'"},
      {"unreachable", update_for("http://127.0.0.1:9/pkg/u.zip", zip_signature), "Network error: "},
      {"signed by another key", update_for(zip_url, foreign_signature), "Verify signature error: "},
      {"not an archive", update_for(plain_url, plain_signature), "invalid Zip archive"},
      {"entry leaving the directory", update_for(evil.first, evil.second), "invalid Zip archive"},
      {"url without a file name", update_for(server.url("/pkg/"), zip_signature), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing recorded calls keeps one case's statuses out of the next case's events.
    t.backend().clear_calls();
    const auto events = run(c.update);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), status("PENDING"));
    ASSERT_EQ(events.back()["status"], "ERROR");
    const auto text = events.back()["payload"]["error"].get<std::string>();
    // rfind(prefix, 0) only tries a match starting at index 0, so it returns 0 exactly when the
    // text begins with the prefix.
    EXPECT_EQ(text.rfind(c.error_prefix, 0), 0u) << text;
    EXPECT_TRUE(leftovers().empty());
  }
  // The escaping entry must not have landed beside the temporary directory.
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escaped.txt"));
}

TEST_F(DownloadTest, FailedStatusIsNotReadAsThePackage) {
  // A 404 with a body; the run must report the status instead of treating "not found" as package
  // bytes.
  routes["/pkg/missing.zip"] = {{"status", 404}, {"body", "not found"}};
  server.set_routes(routes);
  // The signature only needs to be present, as the run fails before it is checked.
  const auto events = run(update_for(server.url("/pkg/missing.zip?token=secret"), "c2ln"));
  // The expected URL has no query, so the query is left out of the error message.
  EXPECT_EQ(events, (std::vector<Value>{status("PENDING"), error_status("Network error: Failed to download '" +
                                                                          server.url("/pkg/missing.zip") +
                                                                          "': HTTP status 404")}));
}

TEST_F(DownloadTest, StalledDownloadTimesOut) {
  // After 65536 bytes the server pauses 7 seconds; the expected deadline error means the updater
  // gives up during that pause.
  const auto url = serve("u.zip", test::random_bytes(200000), {{"stall_after", 65536}, {"stall_s", 7}});
  const auto events = run(update_for(url));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), error_status("Network error: deadline has elapsed"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadTest, AbortedDownloadReportsNothingMore) {
  const auto url = serve("u.zip", test::random_bytes(1 << 20), {{"chunk", 16384}, {"delay_ms", 50}});
  auto task = start(update_for(url));
  // Waits until the request arrived and the download file exists, so the abort lands mid-download.
  ASSERT_TRUE(quillon::testing::wait_until([&] { return !server.requests().empty() && !leftovers().empty(); }));
  task.abort();
  ASSERT_TRUE(quillon::testing::wait_until([&] { return task.finished(); }));
  for (const auto& event : statuses()) {
    // After an abort no ERROR is sent, only statuses from before it.
    EXPECT_TRUE(event["status"] == "PENDING" || event["status"] == "PROGRESS") << event.dump();
  }
  // The partial download file is removed on abort, and the window is never focused.
  EXPECT_TRUE(leftovers().empty());
  const auto ops = t.backend().ops("_update");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "focus"), 0);
}

}  // namespace
}  // namespace quillon::updater
