/*
 * Tests the platform::files helpers for whole documents, for temporary folders, and for paths
 * resolved beneath a root. FilesTest gives each test a fresh TempDir as root; the fixture removes
 * it, with everything made inside it, when the test ends. BeneathRootTest adds an inside folder as
 * the root for BeneathRoot paths and an outside folder whose files the operations must never
 * reach. It then swaps links into those paths. Most tests check two things: the returned error
 * text, written in the os_error_text form, and the state of the disk afterwards.
 */
#include "quillon/platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace files = quillon::platform::files;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

class FilesTest : public ::testing::Test {
 protected:
  // A failed create aborts the test here; root_ stays empty, so no test body runs against a
  // missing root.
  void SetUp() override {
    auto dir = files::TempDir::create(fs::temp_directory_path(), "quillon_files_test_");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // Moved into the optional so the fixture's destruction removes the root and everything a test
    // made in it.
    root_.emplace(std::move(*dir));
  }
  const fs::path& root() const { return root_->path(); }
  std::optional<files::TempDir> root_;
};

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(files::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, TempDirIsPrivateNamedAndRemovedWithItsContents) {
  fs::path path;
  {
    auto dir = files::TempDir::create(root(), "pre_");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    path = dir->path();
    EXPECT_EQ(path.parent_path(), root());
    const std::string name = path.filename().string();
    // 10 characters: the 4-character prefix "pre_" plus 6 alphanumeric characters chosen by
    // create.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), "pre_");
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Permission bits must be exactly 0700, so only the owner may list or enter the folder.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::create_directories(path / "a" / "b");
    // The nested contents check that destruction also removes a non-empty tree.
    std::ofstream(path / "a" / "b" / "f.bin") << "data";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FilesTest, TempDirReleaseAndMoveKeepOneOwner) {
  auto dir = files::TempDir::create(root(), "keep_");
  ASSERT_TRUE(dir.has_value());
  const fs::path path = dir->path();
  {
    files::TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), path);
    // The moved-from object's path is emptied, so its destruction removes nothing.
    EXPECT_TRUE(dir->path().empty());
    // release returns the path and gives up ownership, so the folder outlives moved.
    const fs::path kept = moved.release();
    EXPECT_EQ(kept, path);
  }
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FilesTest, TempDirPrefixCannotLeadElsewhere) {
  fs::create_directories(root() / "sub");
  // A parent step, a separator and an embedded NUL (length 4 keeps the NUL) would each put the
  // directory somewhere other than directly in sub, or alter its name.
  for (const std::string& prefix : {std::string("../escape_"), std::string("sub/inner_"), std::string("nul\0", 4)}) {
    auto dir = files::TempDir::create(root() / "sub", prefix);
    EXPECT_FALSE(dir.has_value()) << prefix;
  }
  // root still holds only sub, so ../escape_ created nothing beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(root() / "sub"));
}

TEST_F(FilesTest, TempDirInMissingParentFails) {
  auto dir = files::TempDir::create(root() / "missing", "p");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "No such file or directory (os error 2)");
}


TEST_F(FilesTest, ReplaceFileSwapsTheWholeDocument) {
  const fs::path target = root() / "doc.json";
  // A long first document followed by a shorter one shows the file is replaced whole, with no tail
  // of the old text left over.
  ASSERT_TRUE(files::replace_file(target, "a much longer first document").has_value());
  EXPECT_EQ(file_text(target), "a much longer first document");
  ::chmod(target.c_str(), 0640);
  // The 0640 mode set just before must survive the replacement.
  ASSERT_TRUE(files::replace_file(target, "short").has_value());
  EXPECT_EQ(file_text(target), "short");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(files::replace_file(target, "").has_value());
  EXPECT_EQ(fs::file_size(target), 0u);
  // No temporary file is left beside the document.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, ReplaceFileFailureLeavesTheOldDocument) {
  const fs::path target = root() / "doc.json";
  ASSERT_TRUE(files::replace_file(target, "old").has_value());
  // A directory in the target's place cannot be replaced by a file.
  const fs::path blocked = root() / "blocked";
  fs::create_directories(blocked / "inside");
  // blocked is a non-empty directory; the call must fail and leave it and its contents in place.
  EXPECT_FALSE(files::replace_file(blocked, "new").has_value());
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(file_text(target), "old");
  // Two entries, doc.json and blocked, so the failed call left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);
  auto missing = files::replace_file(root() / "no" / "doc.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

namespace {

// A listening-free Unix socket bound at `path`; the descriptor stays open.
int bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf writes at most sizeof sun_path bytes, NUL included, so a longer path is cut short
  // rather than written past the field.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // -1 stands for a failed socket or a failed bind alike; the socket never listens, it only has to
  // exist as a socket file.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

mode_t type_of(const fs::path& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target; 0 stands for no entry at all.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

}  // namespace

TEST_F(FilesTest, ReadDocumentCreatesAMissingFileAndReadsAnExistingOne) {
  const fs::path path = root() / "doc.json";
  auto created = files::read_document(path);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  // A missing file is created empty and read back as empty text.
  EXPECT_EQ(*created, "");
  EXPECT_TRUE(fs::is_regular_file(path));
  // 20003 bytes must come back whole.
  std::ofstream(path) << std::string(20000, 'a') << "end";
  auto read = files::read_document(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::string(20000, 'a') + "end");

  auto missing_dir = files::read_document(root() / "no" / "doc.json");
  ASSERT_FALSE(missing_dir.has_value());
  // Step::Open marks a failure to open; a missing parent folder fails there with ENOENT's text.
  EXPECT_EQ(missing_dir.error().step, files::DocumentError::Step::Open);
  EXPECT_EQ(missing_dir.error().text, files::os_error_text(ENOENT));
}

TEST_F(FilesTest, ReadDocumentRefusesWhatIsNotARegularFileAndLeavesItAlone) {
  const fs::path fifo = root() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket = root() / "socket.json";
  const int socket_fd = bind_socket(socket);
  ASSERT_GE(socket_fd, 0);
  const fs::path device = root() / "device.json";
  // A link to /dev/null: read_document follows it and finds a character device at its end.
  fs::create_symlink("/dev/null", device);

  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "a FIFO"}, {socket, "a socket"}, {device, "a character device"}};
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path.filename().string());
    const mode_t before = type_of(path);
    auto read = files::read_document(path);  // a FIFO must not block here
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().step, files::DocumentError::Step::Open);
    EXPECT_EQ(read.error().text, path.string() + " is not a regular file (" + kind + ")");
    // The type is unchanged, so the FIFO, the socket and the link were neither replaced nor
    // removed.
    EXPECT_EQ(type_of(path), before);
  }
  ::close(socket_fd);

  const fs::path dir = root() / "dir.json";
  fs::create_directory(dir);
  auto read = files::read_document(dir);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().step, files::DocumentError::Step::Open);
  // A directory fails with EISDIR's text rather than the not-a-regular-file message, and is left
  // empty.
  EXPECT_EQ(read.error().text, files::os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FilesTest, ReplaceFileThroughALinkReplacesWhatItLeadsTo) {
  fs::create_directories(root() / "real");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it holds
    fs::path target;
  };
  // doc.json becomes in turn a relative link, an absolute link, a link through a second link, and
  // a link to a file that does not exist yet.
  const std::vector<Case> cases = {
      {"relative", {{"doc.json", "real/doc.json"}}, root() / "real" / "doc.json"},
      {"absolute", {{"doc.json", (root() / "real" / "doc.json").string()}}, root() / "real" / "doc.json"},
      {"chain", {{"doc.json", "middle"}, {"middle", "real/doc.json"}}, root() / "real" / "doc.json"},
      {"dangling", {{"doc.json", "real/new.json"}}, root() / "real" / "new.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share root, so links and targets from the previous case are cleared first.
    for (const auto& [link, to] : c.links) fs::remove(root() / link);
    fs::remove(c.target);
    // In the dangling case the target stays missing, so replace_file must create it.
    if (c.name != "dangling") std::ofstream(c.target) << "old";
    for (const auto& [link, to] : c.links) fs::create_symlink(to, root() / link);

    ASSERT_TRUE(files::replace_file(root() / "doc.json", "new").has_value());
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(root() / link)) << link;
      // Each link keeps its text, so the new content went to the end of the chain instead of
      // replacing doc.json.
      EXPECT_EQ(fs::read_symlink(root() / link), to);
    }
    EXPECT_EQ(file_text(c.target), "new");
    // The temporary file was made beside the target and is gone.
    const auto files_in_real = std::distance(fs::directory_iterator(root() / "real"), fs::directory_iterator());
    // In the dangling case real also keeps doc.json from the chain case, giving 2 entries:
    // doc.json and new.json.
    EXPECT_EQ(files_in_real, c.name == "dangling" ? 2 : 1);
  }

  fs::remove(root() / "doc.json");
  // A link naming itself never resolves, so replace_file fails with ELOOP's text.
  fs::create_symlink("doc.json", root() / "doc.json");
  auto loop = files::replace_file(root() / "doc.json", "x");
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(), files::os_error_text(ELOOP));
}

TEST_F(FilesTest, RemoveReplaceLeftoversRemovesOnlyTheTemporaryFilesOfThatDocument) {
  const fs::path doc = root() / "doc.json";
  std::ofstream(doc) << "kept";
  // A leftover is "." plus the document name plus ".partial-" plus exactly six letters or digits.
  const std::vector<std::string> leftovers = {".doc.json.partial-Ab12Cd", ".doc.json.partial-zzzzzz"};
  // Each of these breaks one part of that pattern: five or seven characters, an underscore, no
  // leading dot, another document, or no ".partial-".
  const std::vector<std::string> others = {".doc.json.partial-Ab12C",    ".doc.json.partial-Ab12Cde",
                                           ".doc.json.partial-Ab_2Cd",   "doc.json.partial-Ab12Cd",
                                           ".other.json.partial-Ab12Cd", ".doc.json.Ab12Cd"};
  for (const auto& name : leftovers) std::ofstream(root() / name) << "{\"half";
  for (const auto& name : others) std::ofstream(root() / name) << "someone else's";
  // A directory and a link whose names fit the pattern must be kept.
  fs::create_directory(root() / ".doc.json.partial-dir123");
  fs::create_symlink("doc.json", root() / ".doc.json.partial-link12");

  auto removed = files::remove_replace_leftovers(doc);
  // Sorted so that the comparison does not depend on the order in which files were removed.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{root() / leftovers[0], root() / leftovers[1]}));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(root() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(root() / name)) << name;
  EXPECT_TRUE(fs::is_directory(root() / ".doc.json.partial-dir123"));
  EXPECT_TRUE(fs::is_symlink(root() / ".doc.json.partial-link12"));
  EXPECT_EQ(file_text(doc), "kept");

  // Through a link: beside the file it leads to.
  fs::create_directories(root() / "real");
  fs::create_symlink("real/target.json", root() / "linked.json");
  // Through a link, leftovers are looked for beside the file it leads to and are named after that
  // file, as in .target.json.partial-.
  ASSERT_TRUE(files::replace_file(root() / "linked.json", "{}").has_value());
  std::ofstream(root() / "real" / ".target.json.partial-Q1w2E3") << "{";
  EXPECT_EQ(files::remove_replace_leftovers(root() / "linked.json"),
            std::vector<fs::path>{root() / "real" / ".target.json.partial-Q1w2E3"});
  EXPECT_EQ(file_text(root() / "real" / "target.json"), "{}");
}

// A scope folder with a file, and a file outside it that nothing below may
// reach.
class BeneathRootTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    fs::create_directories(inside() / "race");
    fs::create_directories(outside());
    std::ofstream(inside() / "race" / "f") << "inside";
    std::ofstream(outside() / "secret") << "secret";
  }
  fs::path inside() const { return root() / "inside"; }
  fs::path outside() const { return root() / "outside"; }
  // Each BeneathRoot pairs inside as root with a path relative to it, and every operation below
  // takes one.
  files::BeneathRoot below(const fs::path& relative) const { return {inside(), relative}; }
  // What the outside folder holds, each file with its text.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(outside())) found[entry.path().filename().string()] = file_text(entry.path());
    return found;
  }
};

// The caller checked a path and then a link took the place of one of its
// parts: every operation fails on the link instead of following it.
TEST_F(BeneathRootTest, ALinkSwappedIntoThePathAfterTheCheckIsNeverFollowed) {
  const std::string loop = files::os_error_text(ELOOP);
  struct Case {
    std::string name;
    std::function<std::string()> run;  // "" or the error
  };
  // Turns a Status into "" on success or into its error text, following run's convention.
  auto status = [](const quillon::Status& s) { return s ? std::string() : s.error(); };
  const std::vector<Case> cases = {
      {"read", [&] { auto r = files::read_file(below("race/f")); return r ? *r : r.error(); }},
      {"exists", [&] { return files::exists(below("race/f")) ? std::string("exists") : std::string(); }},
      {"list", [&] { auto r = files::read_directory(below("race")); return r ? std::string("listed") : r.error(); }},
      {"write", [&] { return status(files::write_file(below("race/f"), "page")); }},
      {"mkdir", [&] { return status(files::make_directory(below("race/d"), false)); }},
      {"mkdir -p", [&] { return status(files::make_directory(below("race/d/e"), true)); }},
      {"remove", [&] { return status(files::remove_entry(below("race/f"), true)); }},
      {"rename", [&] { return status(files::rename_entry(below("race/f"), below("g"))); }},
  };
  // The folder "race" swapped for a link to the outside folder.
  fs::rename(inside() / "race", root() / "race-was");
  // race now leads outside, where an f also exists; an operation that followed the link would find
  // or change that file.
  fs::create_directory_symlink(outside(), inside() / "race");
  std::ofstream(outside() / "f") << "outside";
  for (const auto& c : cases) {
    // Every operation fails with ELOOP's text, except exists, which reports nothing there instead
    // of an error.
    EXPECT_EQ(c.run(), c.name == "exists" ? "" : loop) << c.name;
  }
  // outside still holds just its two files with their text, so nothing was written, made, renamed
  // or removed there.
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"f", "outside"}, {"secret", "secret"}}));

  // The file itself swapped for a link: reads fail, changes act on the link.
  fs::remove(inside() / "race");
  fs::rename(root() / "race-was", inside() / "race");
  fs::remove(inside() / "race" / "f");
  // Now only the last part is a link, to the secret file.
  fs::create_symlink(outside() / "secret", inside() / "race" / "f");
  auto read = files::read_file(below("race/f"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), loop);
  EXPECT_FALSE(files::exists(below("race/f")));
  // The write succeeds, but it replaces the link with a regular file instead of writing to secret.
  ASSERT_TRUE(files::write_file(below("race/f"), "page"));
  EXPECT_EQ(type_of(inside() / "race" / "f"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(file_text(inside() / "race" / "f"), "page");
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"f", "outside"}, {"secret", "secret"}}));
}

TEST_F(BeneathRootTest, AWriteReplacesOnlyARegularFileOrALinkAndLeavesTheRestAsItWas) {
  const fs::path fifo = inside() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int socket_fd = bind_socket(inside() / "socket");
  ASSERT_GE(socket_fd, 0);
  fs::create_directory(inside() / "dir");
  // A FIFO and a socket are refused by type and a directory by EISDIR's text; reads return the
  // same text.
  const std::pair<std::string, std::string> refused[] = {
      {"fifo", "not a regular file (a FIFO)"},
      {"socket", "not a regular file (a socket)"},
      {"dir", files::os_error_text(EISDIR)},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const mode_t before = type_of(inside() / name);
    auto written = files::write_file(below(name), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), text);
    // The type is unchanged, so the refused entry was not replaced.
    EXPECT_EQ(type_of(inside() / name), before);
    auto read = files::read_file(below(name));  // a FIFO must not block here
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), text);
  }
  ::close(socket_fd);

  // A link is replaced, what it leads to is not; a file keeps its permissions.
  fs::create_symlink(inside() / "race" / "f", inside() / "link");
  // Writing to link replaces the link itself with a regular file, and its target race/f keeps
  // "inside".
  ASSERT_TRUE(files::write_file(below("link"), "new"));
  EXPECT_EQ(type_of(inside() / "link"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(file_text(inside() / "race" / "f"), "inside");
  ::chmod((inside() / "race" / "f").c_str(), 0640);
  ASSERT_TRUE(files::write_file(below("race/f"), "again"));
  EXPECT_EQ(file_text(inside() / "race" / "f"), "again");
  // The 0640 set before the write survives it.
  EXPECT_EQ(fs::status(inside() / "race" / "f").permissions(), fs::perms(0640));
  // No temporary file stays behind, failed or not.
  for (const auto& entry : fs::recursive_directory_iterator(inside())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
  }
}

TEST_F(BeneathRootTest, RemoveAndRenameActOnALinkNotOnWhatItLeadsTo) {
  fs::create_symlink(inside() / "race" / "f", inside() / "link");
  // rename moves the link itself, so the new name holds the same target text.
  ASSERT_TRUE(files::rename_entry(below("link"), below("moved")));
  EXPECT_EQ(fs::read_symlink(inside() / "moved"), inside() / "race" / "f");
  // remove_entry takes the link; symlink_status confirms the link itself is gone.
  ASSERT_TRUE(files::remove_entry(below("moved"), false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside() / "moved")));
  EXPECT_EQ(file_text(inside() / "race" / "f"), "inside");

  // A recursive remove takes the links inside the tree, not what they lead to.
  fs::create_directories(inside() / "tree" / "deep");
  std::ofstream(inside() / "tree" / "deep" / "file") << "x";
  fs::create_directory_symlink(outside(), inside() / "tree" / "deep" / "out");
  fs::create_symlink(outside() / "secret", inside() / "tree" / "secret");
  // Without the recursive flag a directory is refused with a message of its own rather than an OS
  // error.
  auto not_recursive = files::remove_entry(below("tree"), false);
  ASSERT_FALSE(not_recursive);
  EXPECT_EQ(not_recursive.error(), "a directory is only removed recursively");
  ASSERT_TRUE(files::remove_entry(below("tree"), true));
  EXPECT_FALSE(fs::exists(inside() / "tree"));
  // outside keeps secret: the two links were removed without following them into outside.
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"secret", "secret"}}));
}

TEST_F(BeneathRootTest, DirectoriesAreMadeListedAndFoundBelowTheRoot) {
  ASSERT_TRUE(files::make_directory(below("a/b/c"), true));
  // Making an existing path again succeeds when parents are allowed; without them an existing
  // directory fails with EEXIST's text.
  ASSERT_TRUE(files::make_directory(below("a/b/c"), true));
  auto again = files::make_directory(below("a/b"), false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), files::os_error_text(EEXIST));
  // A regular file part way along the path fails with ENOTDIR's text.
  auto through_file = files::make_directory(below("race/f/x"), true);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(), files::os_error_text(ENOTDIR));
  EXPECT_TRUE(files::exists(below("a/b/c")));
  EXPECT_FALSE(files::exists(below("a/missing")));
  // Not even an existing path may climb out.
  EXPECT_FALSE(files::exists(below("../outside/secret")));
  EXPECT_FALSE(files::read_file(below("../outside/secret")));

  fs::create_symlink(inside() / "a", inside() / "a-link");
  fs::create_symlink(outside() / "gone", inside() / "dangling");
  // The exact comparison below requires the names in this alphabetical order.
  auto entries = files::read_directory({root(), "inside"});
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> seen;
  for (const auto& e : *entries) {
    // Flags print as directory, file and link: "a-link:101" counts a link to a directory as both
    // directory and link, while a dangling link counts only as a link.
    seen.push_back(e.name + ":" + std::to_string(e.is_dir) + std::to_string(e.is_file) + std::to_string(e.is_symlink));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:100", "a-link:101", "dangling:001", "race:100"}));
}
