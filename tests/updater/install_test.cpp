#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "quillon/testing/e2e.hpp"
#include "test_util.hpp"
#include "updater/install.hpp"

namespace quillon::updater {
namespace {

using Kind = UpdaterError::Kind;
using test::Value;
using test::fs::path;
namespace fs = std::filesystem;

TEST(DecodeBase64Text, Errors) {
  // Round trip: base64 of UTF-8 text decodes back to the same text.
  EXPECT_EQ(*decode_base64_text(test::base64_of_text("key file\n")), "key file\n");
  const auto not_base64 = decode_base64_text("not base64!");
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error().kind, Kind::Base64);
  // Three characters with no padding are not a complete group, so this is a Base64 error.
  const auto unpadded = decode_base64_text("YWI");
  ASSERT_FALSE(unpadded);
  EXPECT_EQ(unpadded.error().kind, Kind::Base64);
  // Input that is valid base64 but decodes to bytes that are not UTF-8 gets the separate Utf8
  // kind.
  const auto not_utf8 = decode_base64_text(test::base64_of_text("\xff\xfe"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind, Kind::Utf8);
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two key pairs, so a signature from one can be checked against the other.
    keys = test::make_key_pair(dir.path(), "release");
    other = test::make_key_pair(dir.path(), "other");
    archive = dir / "update.zip";
    test::write_file(archive, "package bytes");
  }
  UpdaterResult<void> verify(std::string_view pubkey, std::string_view signature) {
    return verify_update_signature(archive, pubkey, signature);
  }

  test::Scratch dir;
  test::KeyPair keys, other;
  path archive;
};

TEST_F(SignatureTest, ValidSignatureVerifies) {
  const auto signature = test::sign(keys, archive);
  const auto verified = verify(keys.public_key_b64, signature);
  EXPECT_TRUE(verified) << verified.error().debug();
}

TEST_F(SignatureTest, RefusedSignatures) {
  const auto signature = test::sign(keys, archive);
  // The verifier takes the signature file's text in base64, so editing that text and encoding it
  // again gives a signature with a changed trusted comment.
  const auto signature_text = test::read_file(archive.string() + ".minisig");

  // A trusted comment changed after signing breaks the global signature.
  auto lines = signature_text;
  const auto at = lines.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  // at points at the newline; 18 is that newline plus the 17 characters of "trusted comment: ", so
  // the x goes at the start of the comment itself.
  lines.insert(at + 18, "x");
  const auto changed_comment = test::base64_of_text(lines);

  const auto legacy = [&] {
    const auto copy = dir / "legacy.zip";
    fs::copy_file(archive, copy);
    // Signs a separate copy with the extra -l flag, which the case below calls a legacy signature;
    // it is refused even with the right key.
    return test::sign(keys, copy, {"-l"});
  }();

  // The Kind shows where verification stopped: undecodable key or signature gives Base64 or Utf8,
  // while an empty key, the wrong key, an edited comment or a legacy signature give Minisign.
  const struct {
    const char* name;
    std::string pubkey, signature;
    Kind kind;
  } cases[] = {
      {"wrong key", other.public_key_b64, signature, Kind::Minisign},
      {"trusted comment changed", keys.public_key_b64, changed_comment, Kind::Minisign},
      {"legacy signature", keys.public_key_b64, legacy, Kind::Minisign},
      {"empty key setting", "", signature, Kind::Minisign},
      {"key not base64", "RWT***", signature, Kind::Base64},
      {"signature not base64", keys.public_key_b64, "%%%", Kind::Base64},
      {"signature not UTF-8", keys.public_key_b64, test::base64_of_text("\xc3\x28"), Kind::Utf8},
  };
  for (const auto& c : cases) {
    const auto verified = verify(c.pubkey, c.signature);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().kind, c.kind) << c.name << ": " << verified.error().debug();
  }

  // Changing the archive after signing fails as Minisign, and the display text carries the verify
  // prefix.
  test::write_file(archive, "package bytes, tampered");
  const auto tampered = verify(keys.public_key_b64, signature);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().kind, Kind::Minisign);
  EXPECT_EQ(tampered.error().display().rfind("Verify signature error: ", 0), 0u);

  fs::remove(archive);
  const auto missing = verify(keys.public_key_b64, signature);
  ASSERT_FALSE(missing);
  // A missing archive is reported as Io, not as a bad signature.
  EXPECT_EQ(missing.error().kind, Kind::Io);
}

// Makes a zip archive with exactly these entry names (the zip tool would
// normalise some of them).
void make_raw_zip(const path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
  // dump() quotes each name and body as a JSON string, which Python reads as a string literal.
  for (const auto& [name, data] : entries) script += "  z.writestr(" + Value(name).dump() + ", " + Value(data).dump() + ")\n";
  test::run_ok({"python3", "-c", script, archive.string()});
}

TEST(ExtractUpdateArchive, UnpacksAndRefusesEscapes) {
  test::Scratch dir;
  const auto target = dir / "out";
  fs::create_directory(target);

  // docs/ is a bare directory entry; the nested file under it is still extracted.
  make_raw_zip(dir / "good.zip", {{"setup.exe", "exe"}, {"docs/", ""}, {"docs/a.txt", "a"}});
  ASSERT_TRUE(extract_update_archive(dir / "good.zip", target));
  EXPECT_EQ(test::read_file(target / "setup.exe"), "exe");
  EXPECT_EQ(test::read_file(target / "docs" / "a.txt"), "a");

  // The escaping entry sits between two good ones: no evil.txt beside the target shows nothing was
  // written outside, and no later.txt shows extraction stops at the bad entry.
  make_raw_zip(dir / "evil.zip", {{"ok.txt", "1"}, {"../evil.txt", "2"}, {"later.txt", "3"}});
  const auto escaped = extract_update_archive(dir / "evil.zip", target);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().kind, Kind::Zip);
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(target / "later.txt"));

  test::write_file(dir / "plain.zip", "not an archive");
  const auto invalid = extract_update_archive(dir / "plain.zip", target);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, Kind::Zip);

  // A missing archive is Io, while one that exists but is not a zip is Zip.
  const auto missing = extract_update_archive(dir / "missing.zip", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Io);
}

// ---- installation, in a process of its own: the scheduled task is named
// after the running executable

struct ProbeRun {
  // From the probe: 0 when an installer started, 3 when it printed an error, 2 on wrong arguments
  // or when no temporary directory could be made.
  int exit_code;
  path directory;     // where the package was copied
  std::string error;  // the display text when no installer started
};

class InstallPackageTest : public ::testing::Test {
 protected:
  InstallPackageTest() : tmpdir_("TMPDIR", tmp.path().string()) {
    fs::create_directory(package);
    stand_ins.add("msiexec.exe");
  }
  void add_file(const std::string& name, const std::string& bytes = "x") { test::write_file(package / name, bytes); }
  void add_installer(const std::string& name) {
    test::write_file(package / name, test::recorder_script(installer_args));
  }
  ProbeRun probe(bool elevated) {
    // The probe's first output line is its copy's directory; everything after it is the error's
    // display text.
    const auto run = quillon::testing::run_program({UPDATER_INSTALL_PROBE, package.string(), elevated ? "1" : "0"});
    const auto newline = run.out.find('\n');
    // With no newline, the whole output is taken as the directory and the error is empty.
    return {run.exit_code, run.out.substr(0, newline),
            newline == std::string::npos ? "" : run.out.substr(newline + 1)};
  }
  // The arguments of each run of a stand-in, waited for (detached programs
  // may still be starting when the probe has exited).
  static std::vector<std::vector<std::string>> read_runs(const path& record) {
    // Starts with one open run; each -- line closes it and opens the next, and the open run left
    // after the final -- is dropped. Example: "a\n--\n--\n" gives [[a], []], and an empty file
    // gives no runs.
    std::vector<std::vector<std::string>> out(1);
    std::istringstream lines(test::read_file(record));
    for (std::string line; std::getline(lines, line);) {
      if (line == "--") {
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    out.pop_back();
    return out;
  }
  std::vector<std::vector<std::string>> runs(const path& record, std::size_t expected) {
    // The wait's result is ignored: on timeout the runs read so far come back and the comparison
    // fails.
    quillon::testing::wait_until([&] { return read_runs(record).size() >= expected; });
    return read_runs(record);
  }

  test::Scratch tmp;
  test::Scratch work;
  // The source package lies outside the temporary directory, which receives the probe's copy.
  path package = work / "package";
  path installer_args = work / "installer.args";
  test::StandIns stand_ins;

 private:
  test::ScopedEnv tmpdir_;
};

TEST_F(InstallPackageTest, ExeStartsWithoutArgumentsAndTheProcessExits) {
  add_file("readme.txt");
  add_installer("setup.exe");
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  // An .exe is started with no arguments: one recorded run with an empty argument list.
  EXPECT_EQ(runs(installer_args, 1), std::vector<std::vector<std::string>>{{}});
  // The copy stays in place because the installer runs from it.
  EXPECT_TRUE(fs::exists(run.directory / "readme.txt"));
}

TEST_F(InstallPackageTest, MsiGoesToTheInstallerEvenBesideANestedExe) {
  add_file("package.msi");
  fs::create_directory(package / "tools");
  // Only top-level entries count, so the nested helper.exe never starts and the .msi goes to
  // msiexec with /i, its path in the copy, and /qf.
  add_installer("tools/helper.exe");
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  EXPECT_EQ(runs(stand_ins.args_file("msiexec.exe"), 1),
            (std::vector<std::vector<std::string>>{{"/i", (run.directory / "package.msi").string(), "/qf"}}));
  EXPECT_FALSE(fs::exists(installer_args));
}

TEST_F(InstallPackageTest, FirstInstallerByNameWins) {
  add_file("a-package.msi");
  add_installer("b-setup.exe");
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  // With an .msi and an .exe both at top level, the name that sorts first is chosen, here
  // a-package.msi.
  EXPECT_EQ(runs(stand_ins.args_file("msiexec.exe"), 1).at(0).at(1), (run.directory / "a-package.msi").string());
}

TEST_F(InstallPackageTest, NoInstallerIsAnErrorAndLeavesNothingBehind) {
  add_installer("SETUP.EXE");
  add_file("PACKAGE.MSI");
  add_file("setup.exe.txt");
  // None of these count: upper-case extensions, a name that only contains .exe, and a directory
  // named dir.exe.
  fs::create_directory(package / "dir.exe");
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 3);
  // The trailing newline comes from the probe printing the display text with endl.
  EXPECT_EQ(run.error, "the update package holds no .exe or .msi installer at its top level\n");
  EXPECT_FALSE(fs::exists(run.directory));
  EXPECT_FALSE(fs::exists(installer_args));
}

TEST_F(InstallPackageTest, ElevatedTaskRunsTheMovedPackage) {
  // With elevation and a task that exists, the .msi moves into the temporary directory under the
  // executable's name, and the task named after it is queried and then run.
  stand_ins.add("schtasks");
  add_file("package.msi", "msi bytes");
  const auto run = probe(true);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  const std::string task = "Update updater_install_probe - Skip UAC";
  EXPECT_EQ(runs(stand_ins.args_file("schtasks"), 2),
            (std::vector<std::vector<std::string>>{{"/QUERY", "/TN", task}, {"/RUN", "/TN", task}}));
  EXPECT_EQ(test::read_file(tmp / "updater_install_probe.msi"), "msi bytes");
  EXPECT_FALSE(fs::exists(run.directory / "package.msi"));
  // msiexec is never called when the task runs.
  EXPECT_FALSE(fs::exists(stand_ins.args_file("msiexec.exe")));
}

TEST_F(InstallPackageTest, ElevatedTaskFallsBackToTheInstaller) {
  add_file("package.msi");
  // The task does not exist: the package stays where it is.
  stand_ins.add("schtasks", 1);
  auto run = probe(true);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  // Only the query was recorded; no /RUN followed.
  EXPECT_EQ(runs(stand_ins.args_file("schtasks"), 1).size(), 1u);
  EXPECT_EQ(runs(stand_ins.args_file("msiexec.exe"), 1).at(0),
            (std::vector<std::string>{"/i", (run.directory / "package.msi").string(), "/qf"}));
}

TEST_F(InstallPackageTest, ElevatedTaskThatFailsToRunFallsBackWithTheMovedPackage) {
  add_file("package.msi");
  // Query succeeds, run fails.
  test::write_file(stand_ins.dir() / "schtasks",
                   "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" +
                       stand_ins.args_file("schtasks").string() + "'\n[ \"$1\" = /QUERY ]\n");
  // The script's exit status is that of its last test, so it succeeds for /QUERY and fails for
  // /RUN; owner_all makes it executable.
  fs::permissions(stand_ins.dir() / "schtasks", fs::perms::owner_all);
  const auto run = probe(true);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  EXPECT_EQ(runs(stand_ins.args_file("schtasks"), 2).size(), 2u);
  // The fallback installs from the already moved file, not from the copy.
  EXPECT_EQ(runs(stand_ins.args_file("msiexec.exe"), 1).at(0),
            (std::vector<std::string>{"/i", (tmp / "updater_install_probe.msi").string(), "/qf"}));
}

TEST_F(InstallPackageTest, InstallerThatCannotStartIsAnIoError) {
  add_file("package.msi");
  fs::remove(stand_ins.dir() / "msiexec.exe");
  test::ScopedEnv path_env("PATH", stand_ins.dir().string());
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.error.empty());
  // Nothing runs from the unpacked package: it goes.
  EXPECT_FALSE(fs::exists(run.directory));
}

TEST_F(InstallPackageTest, AWindowsProgramThatCannotStartLeavesNothingBehind) {
  // A file named setup.exe that the system cannot run gives the OS exec error text and exit 3, and
  // the copy is removed.
  add_file("setup.exe", "MZ\x90 a program of another system");
  add_file("readme.txt");
  const auto run = probe(false);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.error, "Exec format error (os error 8)\n");
  EXPECT_FALSE(fs::exists(run.directory));
}

}  // namespace
}  // namespace quillon::updater
