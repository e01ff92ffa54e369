// End-to-end tests of pua-pack, run as a process on a player folder of the
// test's own (the real web player is tested in the browser by web/test/):
// which of a quest's files go into the pack, the single file, and its
// refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PackTest : public ::testing::Test {
 protected:
  PackTest() {
    std::string pattern = (fs::temp_directory_path() / "pua-pack-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = fs::canonical(pattern);
    // A player of the test's own: its page, and a file of each other name.
    Write("player/index.html",
          "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"player.css\">"
          "<title>pua</title></head><body><script src=\"storage.js\"></script>"
          "<script src=\"player.js\"></script></body></html>");
    for (const char* f : {"player.css", "player.js", "storage.js", "worker.js", "frame.js",
                          "pua-engine.js", "pua-engine.wasm"})
      Write(std::string("player/") + f, std::string("/* ") + f + " </script> */");
  }
  ~PackTest() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Runs pua-pack with `args` (after the player's folder); its exit status.
  int Pack(const std::string& args) {
    const std::string command = std::string(PUA_PACK) + " --player '" + (dir_ / "player").string() +
                                "' " + args + " >'" + (dir_ / ".out").string() + "' 2>'" +
                                (dir_ / ".err").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() const { return ReadFile(dir_ / ".err"); }

  fs::path dir_;
};

TEST_F(PackTest, APackHoldsTheQuestAndTheFilesItNames) {
  Write("q/pics/a.png", "png");
  Write("q/pics/b c.png", "png2");
  Write("q/data.lua", "return 1");
  Write("q/\xE4\xE0\xED\xED\xFB\xE5.lua", "return 2");  // "данные.lua" in Windows-1251
  Write("q/unnamed.lua", "return 3");
  Write("secret.lua", "return 4");
  Write("q/quest.pua",
        ":start\n"
        "p('<img src=\"pics/a.png\"><img src=\"pics/b%20c.png?x=1\"><img src=\"gone.png\">')\n"
        "p('<img src=\"http://example.org/x.png\"><img src=\"../secret.png\">')\n"
        "dofile('data.lua') dofile('\xE4\xE0\xED\xED\xFB\xE5.lua') dofile('../secret.lua')\n"
        "dofile(string.lower('UNNAMED') .. '.lua')\n");
  ASSERT_EQ(Pack("'" + (dir_ / "q/quest.pua").string() + "' --out '" + (dir_ / "site").string() +
                 "'"),
            0)
      << Err();
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "site/quest"))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir_ / "site/quest").string());
  // Pictures by the picture rule, loaded files as named (as text), nothing
  // outside the quest's folder, nothing that is not named.
  EXPECT_EQ(files, (std::set<std::string>{"quest.pua", "pics/a.png", "pics/b c.png", "data.lua",
                                          "данные.lua"}));
  const std::string page = ReadFile(dir_ / "site/index.html");
  const size_t at = page.find("id=\"pua-pack\">");
  ASSERT_NE(at, std::string::npos);
  const nlohmann::json manifest = nlohmann::json::parse(
      page.substr(at + 14, page.find("</script>", at) - at - 14));
  EXPECT_EQ(manifest["quest"], "quest.pua");
  EXPECT_EQ(manifest["files"].size(), 5u);
  EXPECT_NE(page.find("<title>quest — pua</title>"), std::string::npos);
  EXPECT_LT(at, page.find("<script src=\"storage.js\">")) << "the manifest before the scripts";
  for (const char* f : {"player.js", "pua-engine.wasm", "worker.js", "frame.js"})
    EXPECT_TRUE(fs::is_regular_file(dir_ / "site" / f)) << f;
}

TEST_F(PackTest, ASingleFileHoldsEverythingAndNothingEndsItsScriptsEarly) {
  Write("q/pics/a.png", "png");
  Write("q/quest.pua", ":start\np('<img src=\"pics/a.png\"></script>')\n");
  ASSERT_EQ(Pack("'" + (dir_ / "q/quest.pua").string() + "' --single-file --out '" +
                 (dir_ / "one").string() + "'"),
            0)
      << Err();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "one"), fs::directory_iterator()), 1);
  const std::string page = ReadFile(dir_ / "one/quest.html");
  for (const char* name : {"worker.js", "frame.js", "pua-engine.js", "pua-engine.wasm",
                           "quest/quest.pua", "quest/pics/a.png"}) {
    EXPECT_NE(page.find(std::string("data-name=\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(page.find("src=\"player.js\""), std::string::npos) << "the page's script inline";
  EXPECT_EQ(page.find("href=\"player.css\""), std::string::npos) << "its style inline";
  // A "</" inside a script is escaped, so that it cannot end the element.
  for (const char* f : {"player.js", "storage.js", "worker.js", "pua-engine.js"}) {
    EXPECT_NE(page.find(std::string("/* ") + f + " <\\/script> */"), std::string::npos) << f;
    EXPECT_EQ(page.find(std::string("/* ") + f + " </script> */"), std::string::npos) << f;
  }
}

// A quest's files are read beneath its folder: a symbolic link that leads
// out is refused, in a folder and in a single file, and nothing of what it
// names is published; one that stays inside is packed.
TEST_F(PackTest, RefusesLinksThatLeadOutOfTheQuestsFolder) {
  Write("secret.txt", "SECRET-KEY");
  Write("q/pics/real.png", "png");
  fs::create_symlink("real.png", dir_ / "q/pics/inside.png");
  struct Case {
    const char* what;
    const char* name;        // what the quest names
    std::string target;      // where its link points
  } cases[] = {
      {"a link up and out", "pics/a.png", "../../secret.txt"},
      {"an absolute link", "b.png", (dir_ / "secret.txt").string()},
      {"a loaded file", "c.lua", "../secret.txt"},
      {"a folder's link", "out/d.png", ".."},
  };
  for (const Case& c : cases) {
    for (const bool single : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (single ? ", single file" : ", folder"));
      fs::remove_all(dir_ / "q/quest.pua");
      fs::remove_all(dir_ / "q" / c.name);
      fs::remove_all(dir_ / "site");
      fs::remove_all(dir_ / "q/out");
      const fs::path link = dir_ / "q" / (std::string(c.name) == "out/d.png" ? "out" : c.name);
      fs::create_directories(link.parent_path());
      fs::create_symlink(c.target, link);
      const std::string name = std::string(c.name) == "out/d.png" ? "out/secret.txt" : c.name;
      Write("q/quest.pua", ":start\np('<img src=\"pics/inside.png\"><img src=\"" + name +
                               "\">')\ndofile('" + name + "')\n");
      EXPECT_EQ(Pack("'" + (dir_ / "q/quest.pua").string() + "' --out '" +
                     (dir_ / "site").string() + "'" + (single ? " --single-file" : "")),
                1);
      EXPECT_NE(Err().find("\"" + name + "\" leads outside the quest's folder"),
                std::string::npos)
          << Err();
      if (fs::exists(dir_ / "site")) {
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "site")) {
          if (e.is_regular_file()) {
            EXPECT_EQ(ReadFile(e.path()).find("SECRET-KEY"), std::string::npos) << e.path();
          }
        }
      }
      fs::remove(link);
    }
  }
  // A link that stays inside the folder is followed.
  fs::remove_all(dir_ / "site");
  Write("q/quest.pua", ":start\np('<img src=\"pics/inside.png\">')\n");
  ASSERT_EQ(Pack("'" + (dir_ / "q/quest.pua").string() + "' --out '" + (dir_ / "site").string() +
                 "'"),
            0)
      << Err();
  EXPECT_EQ(ReadFile(dir_ / "site/quest/pics/inside.png"), "png");
}

// The manifest holds the quest's file names as JSON inside a <script>: a
// name that would open a comment or a script there ("<!--<script>") is
// written with \u003c, and so is every "<" the player's scripts' text has
// in such a sequence.
TEST_F(PackTest, NoFileNameChangesHowThePageIsRead) {
  const std::string name = "<!--<script>";
  Write("q/" + name + ".pua", ":start\np('<img src=\"" + name + ".png\">')\n");
  Write("q/" + name + ".png", "png");
  Write("player/player.js", "/* <!--<script> */");
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single file" : "folder");
    fs::remove_all(dir_ / "site");
    ASSERT_EQ(Pack("'" + (dir_ / "q" / (name + ".pua")).string() + "' --out '" +
                   (dir_ / "site").string() + "'" + (single ? " --single-file" : "")),
              0)
        << Err();
    const std::string page =
        ReadFile(dir_ / "site" / (single ? name + ".html" : std::string("index.html")));
    const size_t at = page.find("id=\"pua-pack\">");
    ASSERT_NE(at, std::string::npos);
    const std::string json = page.substr(at + 14, page.find("</script>", at) - at - 14);
    EXPECT_EQ(json.find('<'), std::string::npos) << json;
    const nlohmann::json manifest = nlohmann::json::parse(json);
    EXPECT_EQ(manifest["quest"], name + ".pua");
    EXPECT_EQ(page.find("<!--<script>"), std::string::npos) << "the page reads as written";
  }
}

TEST_F(PackTest, RefusesWhatItCannotPack) {
  Write("q/quest.pua", ":start\n");
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* error;
  } cases[] = {
      {"a quest that is not there", "'" + (dir_ / "none.pua").string() + "' --out x", 1,
       "cannot read"},
      {"no --out", "'" + (dir_ / "q/quest.pua").string() + "'", 2, "--out is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Pack(c.args), c.status);
    EXPECT_NE(Err().find(c.error), std::string::npos) << Err();
  }
  // Without a player.
  fs::remove_all(dir_ / "player");
  EXPECT_EQ(Pack("'" + (dir_ / "q/quest.pua").string() + "' --out x"), 1);
  EXPECT_NE(Err().find("no web player"), std::string::npos) << Err();
}

// Installed, pua-pack finds the player in share/pua/web beside its own bin/
// (wherever the prefix is), unless --player or PUA_WEB_PLAYER names one; a
// folder named that lacks it is not passed over for another. Without one, it
// says where it looked and how the player is built.
TEST_F(PackTest, AnInstalledPackFindsThePlayerBesideItsProgram) {
  Write("q/quest.pua", ":start\n");
  Write("prefix/share/pua/web/index.html", ReadFile(dir_ / "player/index.html"));
  for (const char* f : {"player.css", "storage.js", "worker.js", "frame.js", "pua-engine.js",
                        "pua-engine.wasm"})
    Write(std::string("prefix/share/pua/web/") + f, "installed");
  Write("prefix/share/pua/web/player.js", "/* the installed player */");
  // The program itself, not a symbolic link to the build tree's.
  for (const char* prefix : {"prefix", "bare"}) {
    const fs::path program = dir_ / prefix / "bin/pua-pack";
    fs::create_directories(program.parent_path());
    std::error_code ec;
    fs::create_hard_link(PUA_PACK, program, ec);
    if (ec) fs::copy_file(PUA_PACK, program);
  }
  const std::string quest = "'" + (dir_ / "q/quest.pua").string() + "'";
  struct Case {
    const char* what;
    const char* prefix;
    std::string env;   // PUA_WEB_PLAYER, unset when empty
    std::string args;  // before the quest
    int status;
    std::string player_js;             // the packed player.js, on success
    std::vector<std::string> message;  // in what it says, on failure
  } cases[] = {
      {"installed beside it", "prefix", "", "", 0, "/* the installed player */", {}},
      {"PUA_WEB_PLAYER names another", "prefix", (dir_ / "player").string(), "", 0,
       "/* player.js </script> */", {}},
      {"--player names another", "prefix", "", "--player '" + (dir_ / "player").string() + "'", 0,
       "/* player.js </script> */", {}},
      {"none installed", "bare", "", "", 1, "",
       {"no web player found", "\"" + (dir_ / "bare/share/pua/web").string() + "\"",
        "scripts/build-web", "--player"}},
      {"PUA_WEB_PLAYER names a folder without it", "prefix", (dir_ / "q").string(), "", 1, "",
       {"no web player in \"" + (dir_ / "q").string() + "\"", "PUA_WEB_PLAYER",
        "scripts/build-web"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "site");
    const std::string command =
        (c.env.empty() ? std::string("env -u PUA_WEB_PLAYER ") : "PUA_WEB_PLAYER='" + c.env + "' ") +
        "'" + (dir_ / c.prefix / "bin/pua-pack").string() + "' " + c.args + " " + quest +
        " --out '" + (dir_ / "site").string() + "' >/dev/null 2>'" + (dir_ / ".err").string() +
        "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << command << "\n" << Err();
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(dir_ / "site/player.js"), c.player_js);
    }
    for (const std::string& m : c.message) EXPECT_NE(Err().find(m), std::string::npos) << Err();
  }
}

}  // namespace
