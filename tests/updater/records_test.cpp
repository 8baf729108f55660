/*
 * Checks the updater's error and record texts: each error Kind's display and debug strings, the
 * debug and JSON forms of Update and UpdateStatus, conversion of an Update to the info pages
 * receive, and emit_update_status, which logs a status before sending it to every open window.
 */
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "updater/records.hpp"

namespace quillon::updater {
namespace {

using Kind = UpdaterError::Kind;
using test::Value;

TEST(UpdaterError, DisplayAndDebugTexts) {
  struct Case {
    Kind kind;
    std::string text;
    std::string display;
    std::string debug;
  };
  // Display adds a prefix for most kinds but passes Io, Zip and both UTF-8 kinds through
  // unchanged; debug wraps the text as Kind("...") with quotes and newlines escaped, while kinds
  // without text show only their name.
  const std::vector<Case> cases = {
      {Kind::Io, "No such file or directory", "No such file or directory", R"(Io("No such file or directory"))"},
      {Kind::Zip, "invalid Zip archive: x", "invalid Zip archive: x", R"(Zip("invalid Zip archive: x"))"},
      {Kind::Semver, "bad", "Unable to compare version: bad", R"(Semver("bad"))"},
      {Kind::SerdeJson, "EOF", "JSON error: EOF", R"(SerdeJson("EOF"))"},
      {Kind::Minisign, "bad sig", "Verify signature error: bad sig", R"(Minisign("bad sig"))"},
      {Kind::Base64, "bad pad", "Signature decoding error: bad pad", R"(Base64("bad pad"))"},
      {Kind::FromUtf8Error, "utf", "utf", R"(FromUtf8Error("utf"))"},
      {Kind::Utf8, "utf", "utf", R"(Utf8("utf"))"},
      {Kind::FrameworkApi, "gone", "Framework API error: gone", R"(FrameworkApi("gone"))"},
      {Kind::Script, "closed", "Script error: closed", R"(Script("closed"))"},
      {Kind::Network, "deadline has elapsed", "Network error: deadline has elapsed",
       R"(Network("deadline has elapsed"))"},
      {Kind::RemoteMetadata, "Release missing `url`", "Remote JSON error: Release missing `url`",
       R"(RemoteMetadata("Release missing `url`"))"},
      {Kind::Builder, "x", "Unable to prepare the updater: x", R"(Builder("x"))"},
      {Kind::UnsupportedPlatform, "", "Unsuported operating system or platform", "UnsupportedPlatform"},
      {Kind::PubkeyButNoSignature, "", "Signature not available but public key provided, skipping update",
       "PubkeyButNoSignature"},
      {Kind::UpToDate, "", "No updates available", "UpToDate"},
      {Kind::NoSuchWindow, "_update", "No such window: label: _update", R"(NoSuchWindow("_update"))"},
      {Kind::NoSuchUpdate, "1.0.56", "No such update: version: 1.0.56", R"(NoSuchUpdate("1.0.56"))"},
      {Kind::NoUpdaterEndpoints, "", "No updater endpoints", "NoUpdaterEndpoints"},
      {Kind::UndefinedError, "say \"hi\"\n", "Undefined error: say \"hi\"\n", R"(UndefinedError("say \"hi\"\n"))"},
  };
  for (const auto& c : cases) {
    const auto error = make_error(c.kind, c.text);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.debug(), c.debug);
  }
}

Update sample_update() {
  Update u;
  u.desc = "notes \"1\"";
  u.should_update = true;
  u.version = "1.0.56";
  u.current_version = "1.0.55";
  u.date = "N/A";
  u.target = "win64";
  u.extract_path = "/opt/quillon";
  u.download_url = "https://host/u.zip";
  u.with_elevated_task = false;
  return u;
}

TEST(UpdateRecords, DebugTexts) {
  // Optional fields print as Some(...) or None, and strings are quoted with escaped inner quotes.
  EXPECT_EQ(debug_text(sample_update()),
            R"(Update { desc: Some("notes \"1\""), should_update: true, version: "1.0.56", current_version: "1.0.55", )"
            R"(date: "N/A", target: "win64", extract_path: "/opt/quillon", download_url: "https://host/u.zip", )"
            R"(signature: None, with_elevated_task: false })");
  EXPECT_EQ(debug_text(UpdateStatus{"PENDING", PayloadEmpty{}}), R"(UpdateStatus { status: "PENDING", payload: Empty })");
  EXPECT_EQ(debug_text(UpdateStatus{"ERROR", PayloadError{"Network error: x"}}),
            R"(UpdateStatus { status: "ERROR", payload: Error("Network error: x") })");
  EXPECT_EQ(debug_text(UpdateStatus{"PROGRESS", PayloadProgress{5, 10}}),
            R"(UpdateStatus { status: "PROGRESS", payload: Progress { downloaded: 5, total: 10 } })");
}

TEST(UpdateRecords, StatusJson) {
  EXPECT_EQ(json_text(UpdateStatus{"PENDING", PayloadEmpty{}}), R"({"status":"PENDING","payload":"empty"})");
  // The largest 64-bit value, 18446744073709551615, must come out as an exact integer, not
  // rounded.
  EXPECT_EQ(json_text(UpdateStatus{"PROGRESS", PayloadProgress{131072, 18446744073709551615ull}}),
            R"({"status":"PROGRESS","payload":{"progress":{"downloaded":131072,"total":18446744073709551615}}})");
  EXPECT_EQ(json_text(UpdateStatus{"ERROR", PayloadError{"Network error: deadline has elapsed"}}),
            R"({"status":"ERROR","payload":{"error":"Network error: deadline has elapsed"}})");
}

TEST(UpdateRecords, UpdateInfoNeedsADescription) {
  auto update = sample_update();
  auto info = to_update_info(update);
  ASSERT_TRUE(info);
  // Keys are camelCase in this order: currentVersion, version, date, desc.
  EXPECT_EQ(json_text(*info), R"({"currentVersion":"1.0.55","version":"1.0.56","date":"N/A","desc":"notes \"1\""})");

  update.desc = "";
  // An empty description still converts; only a missing one is an UndefinedError.
  ASSERT_TRUE(to_update_info(update));
  EXPECT_EQ(to_update_info(update)->desc, "");

  update.desc.reset();
  const auto missing = to_update_info(update);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::UndefinedError);
}

TEST(UpdateRecords, EmitLogsBeforeSendingEvenWithoutWindows) {
  framework::testing::TestApp t;
  test::clear_log_records();
  emit_update_status(t.app(), "PENDING", PayloadEmpty{});
  // The status is logged even though no window exists to receive it.
  EXPECT_EQ(test::messages(kLogTarget, spdlog::level::info),
            std::vector<std::string>{R"(Update status: UpdateStatus { status: "PENDING", payload: Empty })"});

  ASSERT_TRUE(t.build_window({.label = "_update", .page = "update.html?version=1"}));
  ASSERT_TRUE(t.build_window({.label = "window-1", .page = "frame.html"}));
  emit_update_status(t.app(), "PROGRESS", PayloadProgress{1, 2});
  t.wait_idle();
  // Every open window gets the event once, not only _update.
  for (const std::string label : {"_update", "window-1"}) {
    const auto events = test::page_events(t.backend(), label, kStatusEvent);
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0], Value::parse(R"({"status":"PROGRESS","payload":{"progress":{"downloaded":1,"total":2}}})"));
  }
}

}  // namespace
}  // namespace quillon::updater
