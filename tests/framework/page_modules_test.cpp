// The page modules path, fs and global_shortcut on the in-memory backend, and
// the argument checks of the modules that need a desktop.
#include <gtest/gtest.h>

#include "modules/modules.hpp"
#include "quillon/framework/testing.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::framework {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

using ::quillon::testing::read_file;
using ::quillon::testing::write_file;

// Members are initialised in declaration order, so tmp exists before config() reads its path, and
// t exists before window is built on it.
struct DesktopModules : ::testing::Test {
  ::quillon::testing::ScratchDir tmp;
  // Matches config's app_data_dir. Nothing creates it until a test writes there.
  fs::path data = tmp.path() / "data";
  fs::path outside = tmp.path() / "outside";
  TestApp t{{}, config()};
  Window window = *t.build_window({.label = "window-1", .page = "index.html"});

  AppConfig config() {
    AppConfig config = TestApp::default_config();
    config.app_data_dir = tmp.path() / "data";
    config.resource_dir = tmp.path() / "app";
    config.fs_scope = {"$APPDATA/**/*", "$RESOURCE/**/*"};
    return config;
  }

  // The answer's value; a rejection as "rejected: <text>".
  Json call(const std::string& command, Json args = Json::object()) {
    auto r = t.invoke("window-1", command, std::move(args));
    if (!r) return "no answer";
    return r->ok ? r->value : Json("rejected: " + r->value.get<std::string>());
  }
};

TEST_F(DesktopModules, PathTextOperationsTouchNoFile) {
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // join drops a part when .. follows it: /a, b/, ../c, d.txt gives /a/c/d.txt. An absolute later
  // part does not restart the path, so a + /etc/passwd gives a/etc/passwd, unlike
  // std::filesystem's operator/. Empty parts are skipped, and an empty list gives ".". normalize
  // keeps extra .. on a relative path (a/../.. gives ..), but clamps /.. to /.
  const std::vector<Case> cases = {
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "/etc/passwd"}}}, "a/etc/passwd"},
      {"join", {{"paths", {"", "a", ""}}}, "a"},
      {"join", {{"paths", Json::array()}}, "."},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", "a/../.."}}, ".."},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/.."}}, "/"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"extname", {{"path", "/a/.profile"}}, ""},
      {"extname", {{"path", "/a.d/file"}}, ""},
      {"extname", {{"path", "name."}}, "."},
  };
  // dirname and basename ignore a trailing slash, and "/" has no basename. extname takes only the
  // last dot of the last component. A dotfile, a dot in a directory name, and a name with no dot
  // give "". A trailing dot gives ".".
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:path|" + c.command, c.args), c.expected) << c.command << " " << c.args;
  }
  EXPECT_EQ(call("plugin:path|app_data_dir"), data.string());
  EXPECT_EQ(call("plugin:path|resource_dir"), (tmp.path() / "app").string());
  EXPECT_TRUE(fs::path(call("plugin:path|temp_dir").get<std::string>()).is_absolute());
  // Asking for app_data_dir does not create the directory.
  EXPECT_FALSE(fs::exists(data));

  EXPECT_EQ(call("plugin:path|dirname"), "rejected: command dirname missing required key path");
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", 1}}}),
            "rejected: invalid args `paths` for command `join`: invalid type: integer `1`, expected a string");
  // home_dir is not among the path commands.
  EXPECT_EQ(call("plugin:path|home_dir"), "rejected: command home_dir not found");
}

TEST_F(DesktopModules, FsWorksInsideTheScope) {
  const fs::path dir = data / "notes";
  // Without recursive, a missing parent fails with the OS error text (os error 2). With recursive,
  // the whole chain is created; a second plain mkdir of an existing directory fails with os error
  // 17.
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", (dir / "a" / "b").string()}}),
            "rejected: failed to create directory " + (dir / "a" / "b").string() +
                ": No such file or directory (os error 2)");
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", (dir / "a" / "b").string()}, {"recursive", true}}), nullptr);
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", dir.string()}}),
            "rejected: failed to create directory " + dir.string() + ": File exists (os error 17)");

  const fs::path text = dir / "today.txt";
  EXPECT_EQ(call("plugin:fs|exists", {{"path", text.string()}}), false);
  // Non-ASCII text and U+2028 are written and read back unchanged.
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", text.string()}, {"contents", "涨 \u2028 up"}}), nullptr);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", text.string()}}), "涨 \u2028 up");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", text.string()}}), true);
  // Replaced whole, through a temporary file that does not stay behind.
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", text.string()}, {"contents", "down"}}), nullptr);
  EXPECT_EQ(read_file(text), "down");

  const fs::path blob = dir / "blob.bin";
  // Bytes travel as a JSON array of integers 0..255. The length 4 in the std::string constructor
  // keeps the embedded NULs.
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", blob.string()}, {"contents", {0, 255, 10, 0}}}), nullptr);
  EXPECT_EQ(read_file(blob), std::string("\0\xff\n\0", 4));
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", blob.string()}}), Json({0, 255, 10, 0}));

  // The test expects the entries in this name order, each with three flags and no other fields.
  EXPECT_EQ(call("plugin:fs|read_dir", {{"path", dir.string()}}),
            Json::parse(R"([{"is_dir":true,"is_file":false,"is_symlink":false,"name":"a"},
                            {"is_dir":false,"is_file":true,"is_symlink":false,"name":"blob.bin"},
                            {"is_dir":false,"is_file":true,"is_symlink":false,"name":"today.txt"}])"));

  // The rename keys are camelCase and must be oldPath and newPath; the target may be in a
  // subdirectory.
  EXPECT_EQ(call("plugin:fs|rename", {{"oldPath", text.string()}, {"newPath", (dir / "a" / "moved.txt").string()}}),
            nullptr);
  EXPECT_EQ(read_file(dir / "a" / "moved.txt"), "down");
  EXPECT_FALSE(fs::exists(text));

  // A directory goes only when asked recursively; a file goes either way.
  EXPECT_EQ(call("plugin:fs|remove", {{"path", (dir / "a" / "b").string()}}),
            "rejected: failed to remove " + (dir / "a" / "b").string() + ": a directory is only removed recursively");
  EXPECT_EQ(call("plugin:fs|remove", {{"path", blob.string()}}), nullptr);
  EXPECT_EQ(call("plugin:fs|remove", {{"path", (dir / "a").string()}, {"recursive", true}}), nullptr);
  // A second remove of the same file reports the OS error (os error 2).
  EXPECT_EQ(call("plugin:fs|remove", {{"path", blob.string()}}),
            "rejected: failed to remove " + blob.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", dir.string()}}),
            "rejected: failed to read file " + dir.string() + ": Is a directory (os error 21)");
  // Removals leave the directory empty, which is read as an empty array.
  EXPECT_EQ(call("plugin:fs|read_dir", {{"path", dir.string()}}), Json::array());
}

TEST_F(DesktopModules, FsRefusesEverythingOutsideTheScope) {
  write_file(outside / "secret.txt", "secret");
  write_file(data / "in.txt", "in");
  fs::create_symlink(outside / "secret.txt", data / "link.txt");
  fs::create_directory_symlink(outside, data / "up");
  // Each of these paths is refused. They cover .. out of data, a file symlink, a directory symlink
  // to an existing file and to a new one, a plain outside path, the data root itself, a system
  // path, and the empty string.
  const std::vector<std::string> escapes = {
      (data / ".." / "outside" / "secret.txt").string(),
      (data / "link.txt").string(),
      (data / "up" / "secret.txt").string(),
      (data / "up" / "new.txt").string(),
      (outside / "secret.txt").string(),
      data.string(),
      "/etc/passwd",
      "",
  };
  for (const auto& path : escapes) {
    const std::string refused = "rejected: path not allowed on the configured scope: " + path;
    for (const std::string command : {"read_text_file", "read_file", "exists", "read_dir", "remove", "mkdir"}) {
      // recursive is set to true so that remove and mkdir are refused for scope, not for mode. The
      // rejection repeats the path as given.
      EXPECT_EQ(call("plugin:fs|" + command, {{"path", path}, {"recursive", true}}), refused) << command;
    }
    EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", path}, {"contents", "x"}}), refused);
    EXPECT_EQ(call("plugin:fs|write_file", {{"path", path}, {"contents", {1}}}), refused);
    // A rename is refused whether the outside path is the source or the target.
    EXPECT_EQ(call("plugin:fs|rename", {{"oldPath", (data / "in.txt").string()}, {"newPath", path}}), refused);
    EXPECT_EQ(call("plugin:fs|rename", {{"oldPath", path}, {"newPath", (data / "in2.txt").string()}}), refused);
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  // The entry the iterator lists first is still secret.txt.
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "secret.txt");
  EXPECT_EQ(read_file(data / "in.txt"), "in");
}

TEST_F(DesktopModules, FsReadsAndWritesPathsPickedInADialogAndNothingBesideThem) {
  write_file(outside / "picked.txt", "picked");
  write_file(outside / "beside.txt", "beside");
  // Grants exactly these two files, one of which does not exist yet. They can be read and written,
  // but their siblings and their directory stay closed.
  detail::allow_picked_paths(t.app().core(), {(outside / "picked.txt").string(), (outside / "saved.txt").string()});

  const std::string picked = (outside / "picked.txt").string();
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", picked}}), "picked");
  // A ./ spelling of a granted path matches it.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (outside / "." / "picked.txt").string()}}), "picked");
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", (outside / "saved.txt").string()}, {"contents", "new"}}),
            nullptr);
  EXPECT_EQ(read_file(outside / "saved.txt"), "new");

  const std::string beside = (outside / "beside.txt").string();
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", beside}}),
            "rejected: path not allowed on the configured scope: " + beside);
  EXPECT_EQ(call("plugin:fs|read_dir", {{"path", outside.string()}}),
            "rejected: path not allowed on the configured scope: " + outside.string());
  // Picking a file gives no right to remove or move it.
  EXPECT_EQ(call("plugin:fs|remove", {{"path", picked}}),
            "rejected: path not allowed on the configured scope: " + picked);
  EXPECT_EQ(call("plugin:fs|rename", {{"oldPath", picked}, {"newPath", (data / "x.txt").string()}}),
            "rejected: path not allowed on the configured scope: " + picked);
  EXPECT_TRUE(fs::exists(picked));
}

TEST_F(DesktopModules, FsArgumentErrors) {
  const std::string file = (data / "f.txt").string();
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  // Byte contents must be an array of u8, so a string, 256, -1 and 1.5 are each refused. copy is
  // not a command.
  const std::vector<Case> cases = {
      {"read_text_file", Json::object(), "command read_text_file missing required key path"},
      {"read_file", {{"path", 5}}, "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {"write_text_file", {{"path", file}}, "command write_text_file missing required key contents"},
      {"write_file", {{"path", file}, {"contents", "text"}},
       "invalid args `contents` for command `write_file`: invalid type: string \"text\", expected a sequence"},
      {"write_file", {{"path", file}, {"contents", {1, 256}}},
       "invalid args `contents` for command `write_file`: invalid value: integer `256`, expected u8"},
      {"write_file", {{"path", file}, {"contents", {-1}}},
       "invalid args `contents` for command `write_file`: invalid value: integer `-1`, expected u8"},
      {"write_file", {{"path", file}, {"contents", {1.5}}},
       "invalid args `contents` for command `write_file`: invalid type: floating point `1.5`, expected u8"},
      {"mkdir", {{"path", file}, {"recursive", "yes"}},
       "invalid args `recursive` for command `mkdir`: invalid type: string \"yes\", expected a boolean"},
      {"rename", {{"newPath", file}}, "command rename missing required key oldPath"},
      {"rename", {{"oldPath", file}}, "command rename missing required key newPath"},
      {"copy", {{"path", file}}, "command copy not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:fs|" + c.command, c.args), "rejected: " + c.rejection) << c.command << " " << c.args;
  }
  // None of the refused calls created the file.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DesktopModules, GlobalShortcutsReachThePageThatRegisteredThem) {
  ASSERT_TRUE(t.build_window({.label = "window-2", .page = "index.html"}));
  auto call_from = [&](const std::string& label, const std::string& command, Json args) {
    auto r = t.invoke(label, "plugin:global_shortcut|" + command, std::move(args));
    return !r ? Json("no answer") : r->ok ? r->value : Json("rejected: " + r->value.get<std::string>());
  };
  // Registered from window-2 and queried from window-1. Key order, the case of the key letter, and
  // the spelling Ctrl for CmdOrCtrl all match the same registration.
  EXPECT_EQ(call_from("window-2", "register", {{"shortcut", "CmdOrCtrl+Shift+K"}, {"event", "chart:kline"}}), nullptr);
  EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", "Shift+Ctrl+k"}}), true);
  // fire_shortcut returns whether some registration held the keys. The press reaches only
  // window-2, with the registered spelling as a JSON string.
  ASSERT_TRUE(t.backend().fire_shortcut("CmdOrCtrl+Shift+K"));
  t.wait_idle();
  EXPECT_EQ(t.backend().event_payloads("window-2", "chart:kline"), std::vector<std::string>{"\"CmdOrCtrl+Shift+K\""});
  EXPECT_TRUE(t.backend().event_payloads("window-1", "chart:kline").empty());

  // Another spelling of the same keys is taken, from any page.
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Shift+Control+k"}, {"event", "x"}}),
            "rejected: the shortcut Shift+Control+k is registered already");

  // Only its holder ends it, in any spelling.
  EXPECT_EQ(call("plugin:global_shortcut|unregister", {{"shortcut", "Ctrl+Shift+K"}}),
            "rejected: the shortcut Ctrl+Shift+K is held by another window");
  // From window-1, unregister_all ends only window-1's registrations, so window-2's shortcut still
  // fires.
  EXPECT_EQ(call("plugin:global_shortcut|unregister_all"), nullptr);
  EXPECT_TRUE(t.backend().fire_shortcut("CmdOrCtrl+Shift+K"));
  EXPECT_EQ(call_from("window-2", "unregister", {{"shortcut", "Ctrl+Shift+K"}}), nullptr);
  EXPECT_FALSE(t.backend().fire_shortcut("CmdOrCtrl+Shift+K"));
  EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", "CmdOrCtrl+Shift+K"}}), false);
  EXPECT_EQ(call_from("window-2", "unregister", {{"shortcut", "Ctrl+Shift+K"}}),
            "rejected: the shortcut Ctrl+Shift+K is not registered");

  // Both registrations are window-1's, so unregister_all empties the backend's list.
  for (const std::string shortcut : {"Alt+F1", "Alt+F2"}) {
    EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", shortcut}, {"event", "f"}}), nullptr);
  }
  EXPECT_EQ(call("plugin:global_shortcut|unregister_all"), nullptr);
  EXPECT_TRUE(t.backend().shortcuts().empty());
}

// A page's shortcuts end with it: when its window closes and when another
// document replaces it. Then no press reaches that window, and another page
// takes the keys.
TEST_F(DesktopModules, GlobalShortcutsEndWithTheirPage) {
  auto register_from = [&](const std::string& label, const std::string& shortcut) {
    auto r = t.invoke(label, "plugin:global_shortcut|register", {{"shortcut", shortcut}, {"event", "held"}});
    // True only when an answer came and it succeeded.
    return r && r->ok;
  };
  // The two ways a page ends: its window is asked to close, or a new document loads into the same
  // window.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> endings = {
      {"closed", [&](const std::string& label) { t.backend().request_close(label); }},
      {"reloaded", [&](const std::string& label) { t.backend().load_page(label, "app://localhost/index.html"); }},
  };
  for (const auto& [ending, end] : endings) {
    SCOPED_TRACE(ending);
    // Window-2 is built anew in each pass and closed at the end of the pass when it still exists;
    // a reload leaves it open.
    ASSERT_TRUE(t.build_window({.label = "window-2", .page = "index.html"}));
    ASSERT_TRUE(register_from("window-2", "Ctrl+Alt+M"));
    ASSERT_TRUE(register_from("window-2", "Ctrl+Alt+N"));
    ASSERT_TRUE(register_from("window-1", "Ctrl+Alt+O"));
    end("window-2");
    // After the page ends, its two shortcuts are gone in any spelling, and window-1's Ctrl+Alt+O
    // remains.
    EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", "Alt+Ctrl+m"}}), false);
    EXPECT_EQ(t.backend().shortcuts(), std::vector<std::string>{"Ctrl+Alt+O"});
    EXPECT_FALSE(t.backend().fire_shortcut("Ctrl+Alt+M"));
    // Window-1 can now take the released keys, and the press reaches window-1, not window-2.
    ASSERT_TRUE(register_from("window-1", "Alt+Ctrl+m"));
    ASSERT_TRUE(t.backend().fire_shortcut("Alt+Ctrl+m"));
    t.wait_idle();
    EXPECT_TRUE(t.backend().event_payloads("window-2", "held").empty());
    // Clears window-1's two shortcuts so that the next pass can register Ctrl+Alt+O again.
    EXPECT_EQ(call("plugin:global_shortcut|unregister_all"), nullptr);
    if (t.app().get_window("window-2")) t.backend().request_close("window-2");
  }
  // One press per pass, each carrying window-1's spelling.
  EXPECT_EQ(t.backend().event_payloads("window-1", "held"), (std::vector<std::string>(2, "\"Alt+Ctrl+m\"")));
}

TEST_F(DesktopModules, GlobalShortcutsOfTheAppAndOfOtherProgramsCannotBeTaken) {
  for (const std::string shortcut : {"CmdOrCtrl+Alt+I", "CmdOrCtrl+1", "CmdOrCtrl+2"}) {
    // The app's own shortcuts are registered through MainApp on the main thread.
    ASSERT_TRUE(t.run_on_main([&](MainApp& main) { return main.register_shortcut(shortcut, [](MainApp&) {}); }));
  }
  // Other spellings of the app's keys are refused too, for register and for unregister alike.
  // is_registered still answers true for them.
  for (const std::string shortcut : {"CmdOrCtrl+1", "Ctrl+2", "Alt+Ctrl+i"}) {
    EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", shortcut}, {"event", "mine"}}),
              "rejected: the shortcut " + shortcut + " is held by the application itself");
    EXPECT_EQ(call("plugin:global_shortcut|unregister", {{"shortcut", shortcut}}),
              "rejected: the shortcut " + shortcut + " is held by the application itself");
    EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", shortcut}}), true);
  }
  EXPECT_EQ(call("plugin:global_shortcut|unregister_all"), nullptr);
  // unregister_all from a page leaves the app's three shortcuts in place.
  EXPECT_EQ(t.backend().shortcuts().size(), 3u);

  // After the backend refuses, the shortcut does not count as registered.
  t.backend().fail_shortcuts(true);
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Alt+F3"}, {"event", "mine"}}),
            "rejected: failed to register the shortcut Alt+F3: test: shortcut Alt+F3 failed");
  EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", "Alt+F3"}}), false);

  // Event names are checked after the backend accepts the shortcut; a name with spaces is refused.
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Alt+F3"}, {"event", "no spaces"}}),
            "rejected: invalid event name `no spaces`");
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Alt+F3"}}),
            "rejected: command register missing required key event");
  EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", true}}),
            "rejected: invalid args `shortcut` for command `is_registered`: invalid type: boolean `true`, expected a "
            "string");
}

// NumLock and the release flag add nothing to the key that a shortcut grabs:
// spellings that differ only in them are the one combination, the app's own
// included, and only the holder's registration is ever ended.
TEST_F(DesktopModules, GlobalShortcutsThatDifferOnlyInLockOrReleaseBitsAreOne) {
  for (const std::string shortcut : {"CmdOrCtrl+Alt+I", "CmdOrCtrl+1", "CmdOrCtrl+2"}) {
    ASSERT_TRUE(t.run_on_main([&](MainApp& main) { return main.register_shortcut(shortcut, [](MainApp&) {}); }));
  }
  for (const std::string shortcut : {"Ctrl+<Mod2>1", "Ctrl+<Mod2>2", "Ctrl+Alt+<Mod2>i", "Ctrl+<Release>1",
                                     "<Ctrl><Mod2><Release>2", "Alt+<Primary><Mod2>I"}) {
    const std::string refused = "rejected: the shortcut " + shortcut + " is held by the application itself";
    EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", shortcut}, {"event", "mine"}}), refused);
    EXPECT_EQ(call("plugin:global_shortcut|unregister", {{"shortcut", shortcut}}), refused);
  }

  ASSERT_TRUE(t.build_window({.label = "window-2", .page = "index.html"}));
  auto call_from = [&](const std::string& label, const std::string& command, Json args) {
    auto r = t.invoke(label, "plugin:global_shortcut|" + command, std::move(args));
    return !r ? Json("no answer") : r->ok ? r->value : Json("rejected: " + r->value.get<std::string>());
  };
  // The same rules apply between pages: window-2 holds Ctrl+Q, and window-1 can neither take it
  // nor end it in a <Mod2> spelling.
  EXPECT_EQ(call_from("window-2", "register", {{"shortcut", "Ctrl+Q"}, {"event", "quit"}}), nullptr);
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Ctrl+<Mod2>Q"}, {"event", "mine"}}),
            "rejected: the shortcut Ctrl+<Mod2>Q is registered already");
  EXPECT_EQ(call("plugin:global_shortcut|unregister", {{"shortcut", "Ctrl+<Mod2>Q"}}),
            "rejected: the shortcut Ctrl+<Mod2>Q is held by another window");
  EXPECT_EQ(call("plugin:global_shortcut|unregister_all"), nullptr);
  EXPECT_EQ(call("plugin:global_shortcut|is_registered", {{"shortcut", "Ctrl+<Release>q"}}), true);
  ASSERT_TRUE(t.backend().fire_shortcut("Ctrl+Q"));

  // Its holder ends it in any spelling, and what ends is what it registered.
  EXPECT_EQ(call_from("window-2", "unregister", {{"shortcut", "Ctrl+<Release>q"}}), nullptr);
  // Only the app's three remain, listed in name order rather than the order they were registered.
  EXPECT_EQ(t.backend().shortcuts(), (std::vector<std::string>{"CmdOrCtrl+1", "CmdOrCtrl+2", "CmdOrCtrl+Alt+I"}));
  // Once the keys are free, window-1 can take them.
  EXPECT_EQ(call("plugin:global_shortcut|register", {{"shortcut", "Ctrl+<Mod2>Q"}, {"event", "mine"}}), nullptr);
}

TEST_F(DesktopModules, DesktopModulesCheckTheirArgumentsFirst) {
  struct Case {
    std::string command;
    Json args;
    std::string rejection;
  };
  // Arguments are checked before the desktop is. Malformed or missing arguments get the parsing
  // text, and unknown commands are not found. Only well-formed calls reach "not available on this
  // desktop".
  const std::vector<Case> cases = {
      {"dialog|message", Json::object(), "command message missing required key message"},
      {"dialog|ask", {{"message", "?"}, {"title", 1}},
       "invalid args `title` for command `ask`: invalid type: integer `1`, expected a string"},
      {"dialog|confirm", {{"message", "?"}, {"kind", "fatal"}},
       "invalid args `kind` for command `confirm`: unknown variant `fatal`, expected one of `info`, `warning`, "
       "`error`"},
      {"dialog|open", {{"multiple", "yes"}},
       "invalid args `multiple` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {"dialog|open", {{"filters", {{{"name", "Text"}}}}},
       "invalid args `filters` for command `open`: missing field `extensions`"},
      {"dialog|save", {{"defaultPath", {"a"}}},
       "invalid args `defaultPath` for command `save`: invalid type: sequence, expected a string"},
      {"dialog|pick", Json::object(), "command pick not found"},
      {"dialog|message", {{"message", "hello"}}, "dialogs are not available on this desktop"},
      {"dialog|open", {{"title", "Open"}}, "dialogs are not available on this desktop"},
      {"notification|notify", {{"body", "b"}}, "command notify missing required key title"},
      {"notification|notify", {{"title", "t"}, {"body", 3}},
       "invalid args `body` for command `notify`: invalid type: integer `3`, expected a string"},
      {"notification|notify", {{"title", "t"}}, "notifications are not available on this desktop"},
      {"notification|request_permission", Json::object(), "command request_permission not found"},
      {"clipboard|write_text", Json::object(), "command write_text missing required key text"},
      {"clipboard|read_text", Json::object(), "the clipboard is not available on this desktop"},
      {"clipboard|clear", Json::object(), "command clear not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:" + c.command, c.args), "rejected: " + c.rejection) << c.command << " " << c.args;
  }
  // permission_state answers "granted" here even though notify itself is unavailable.
  EXPECT_EQ(call("plugin:notification|permission_state"), "granted");
}

}  // namespace
}  // namespace quillon::framework
