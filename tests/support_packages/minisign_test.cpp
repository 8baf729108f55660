#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quillon/support/codec.hpp"
#include "quillon/support/minisign.hpp"
#include "quillon/testing/package_fixtures.hpp"

namespace fs = std::filesystem;
using quillon::test::read_file;
using quillon::test::run_in;
using quillon::test::sample_bytes;
using quillon::test::ScratchDir;
using quillon::test::write_file;

namespace {

// Keys and signatures made by the real minisign tool once for the suite.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const auto& d = dir_->path();
    write_file(d / "pkg.zip", sample_bytes(100000, 11));
    write_file(d / "empty", "");
    ASSERT_EQ(0, run_in(d, "minisign -G -W -p pk -s sk >/dev/null"));
    ASSERT_EQ(0, run_in(d, "minisign -G -W -p other.pk -s other.sk >/dev/null"));
    ASSERT_EQ(0, run_in(d, "minisign -S -s sk -m pkg.zip -t 'release 1.0.56' >/dev/null"));
    ASSERT_EQ(0, run_in(d, "minisign -S -s sk -m empty >/dev/null"));
    ASSERT_EQ(0, run_in(d, "minisign -S -l -s sk -m pkg.zip -x legacy.minisig >/dev/null"));
    ASSERT_EQ(0, run_in(d, "minisign -S -s other.sk -m pkg.zip -x other.minisig >/dev/null"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path at(const char* name) { return dir_->path() / name; }

  // Parses key and signature texts and verifies `data` with them.
  static quillon::Status check(const std::string& key_text, const std::string& sig_text, const std::string& data) {
    auto key = quillon::minisign::parse_public_key(key_text);
    if (!key) return quillon::fail("key: " + key.error());
    auto sig = quillon::minisign::parse_signature(sig_text);
    if (!sig) return quillon::fail("sig: " + sig.error());
    std::istringstream in(data);
    return quillon::minisign::verify(*key, *sig, in);
  }

  static ScratchDir* dir_;
};
ScratchDir* Minisign::dir_ = nullptr;

TEST_F(Minisign, AcceptsWhatTheToolSigned) {
  auto r = check(read_file(at("pk")), read_file(at("pkg.zip.minisig")), read_file(at("pkg.zip")));
  EXPECT_TRUE(r) << r.error();
  auto empty = check(read_file(at("pk")), read_file(at("empty.minisig")), "");
  EXPECT_TRUE(empty) << empty.error();

  // From a file stream, as the updater reads the archive.
  auto key = quillon::minisign::parse_public_key(read_file(at("pk")));
  auto sig = quillon::minisign::parse_signature(read_file(at("pkg.zip.minisig")));
  ASSERT_TRUE(key && sig);
  EXPECT_EQ("release 1.0.56", sig->trusted_comment);
  std::ifstream file(at("pkg.zip"), std::ios::binary);
  EXPECT_TRUE(quillon::minisign::verify(*key, *sig, file));
}

TEST_F(Minisign, KeyFileFormsAndLineEnds) {
  std::string pk = read_file(at("pk"));
  std::string key_line = pk.substr(pk.find('\n') + 1);
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string sig = read_file(at("pkg.zip.minisig")), data = read_file(at("pkg.zip"));
  for (const std::string& key_text : {key_line, key_line.substr(0, key_line.size() - 1), crlf(pk)}) {
    auto r = check(key_text, crlf(sig), data);
    EXPECT_TRUE(r) << r.error();
  }
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
  const std::string pk = read_file(at("pk")), sig = read_file(at("pkg.zip.minisig"));
  std::string data = read_file(at("pkg.zip"));
  std::string tampered = data;
  tampered[50000] ^= 1;

  // Another key that claims this key's id.
  const std::string other_pk = read_file(at("other.pk"));
  auto key_bytes = [](const std::string& file) { return *quillon::codec::base64_decode(file.substr(file.find('\n') + 1, 56)); };
  auto forged = key_bytes(other_pk);
  auto own = key_bytes(pk);
  std::copy(own.begin() + 2, own.begin() + 10, forged.begin() + 2);
  const std::string impostor = quillon::codec::base64_encode(forged);

  std::string changed_comment = sig;
  changed_comment.replace(changed_comment.find("release 1.0.56"), 14, "release 9.9.99");

  struct Case {
    const char* what;
    std::string key, sig, data, message;
  };
  const Case cases[] = {
      {"tampered file", pk, sig, tampered, "signature verification failed"},
      {"truncated file", pk, sig, data.substr(0, data.size() - 1), "signature verification failed"},
      {"wrong key", other_pk, sig, data, "signature key id mismatch"},
      {"signed by another key", pk, read_file(at("other.minisig")), data, "signature key id mismatch"},
      {"other key with this id", impostor, sig, data, "signature verification failed"},
      {"legacy signature", pk, read_file(at("legacy.minisig")), data, "legacy signatures are not accepted"},
      {"trusted comment changed", pk, changed_comment, data, "global signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check(c.key, c.sig, c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(c.message, r.error());
  }
}

TEST_F(Minisign, RefusesMalformedTexts) {
  const std::string pk = read_file(at("pk")), sig = read_file(at("pkg.zip.minisig"));
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  auto s = lines(sig);
  auto k = lines(pk);
  ASSERT_EQ(4u, s.size());
  ASSERT_EQ(2u, k.size());

  const std::string bad_keys[] = {
      "",
      "untrusted comment: only a comment\n",
      "not base64 at all!\n",
      k[0] + "\n" + k[1].substr(0, k[1].size() - 4) + "\n",  // short key
      "comment without prefix\n" + k[1] + "\n",
      k[0] + "\n" + k[1] + "\n" + k[1] + "\n",
      k[0] + "\n" + s[1] + "\n",  // a signature line in place of the key
  };
  for (const auto& text : bad_keys) {
    SCOPED_TRACE(text);
    auto r = quillon::minisign::parse_public_key(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(0u, r.error().rfind("invalid public key", 0)) << r.error();
  }

  const std::string bad_sigs[] = {
      "",
      s[0] + "\n" + s[1] + "\n" + s[2] + "\n",
      "comment\n" + s[1] + "\n" + s[2] + "\n" + s[3] + "\n",
      s[0] + "\n" + s[1] + "\n" + "comment\n" + s[3] + "\n",
      s[0] + "\n" + s[1].substr(4) + "\n" + s[2] + "\n" + s[3] + "\n",
      s[0] + "\n" + s[1] + "\n" + s[2] + "\n" + s[3].substr(0, 40) + "\n",
      s[0] + "\n" + k[1] + "\n" + s[2] + "\n" + s[3] + "\n",  // a key line in place of the signature
  };
  for (const auto& text : bad_sigs) {
    SCOPED_TRACE(text);
    auto r = quillon::minisign::parse_signature(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(0u, r.error().rfind("invalid signature", 0)) << r.error();
  }
}

}  // namespace
