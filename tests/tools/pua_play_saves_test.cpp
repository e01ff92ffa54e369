// End-to-end tests of pua-play's saves: what cannot be loaded, what a save
// holds whatever ends the play, a write that fails, the folder a save may
// open quests from, a save cut short, and interactive play's autosave and
// lists.
#include <gtest/gtest.h>

#include "tests/tools/pua_play_support.h"

namespace pua::testing {
namespace {

TEST(PuaPlaySaves, SavesThatCannotBeLoadedAreExitOne) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a', rnd(9))\nbtn('a', 'A')\nendl\n");
  const std::string save = (dir.path() / "s.jsonl").string();
  ASSERT_EQ(RunPlay(dir.path(), {"--save", save, "--choose", "a", "q.pua"}, "").status, 0);
  const std::string good = ReadFile(save);
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"not a save", [&] { dir.Write("s.jsonl", "{}\n"); }, "is not a pua save"},
      {"a later format",
       [&] {
         std::string s = good;
         s.replace(s.find("\"pua_journal\":1"), 15, "\"pua_journal\":3");
         dir.Write("s.jsonl", s);
       },
       "was saved by a later version of pua"},
      {"a damaged line",
       [&] {
         std::string s = good;
         s.insert(s.find("{\"go\""), "x");
         dir.Write("s.jsonl", s + "{\"go\":\"a\",\"d\":\"0\"}\n");
       },
       "is damaged at line 3"},
      {"a missing quest",
       [&] {
         dir.Write("s.jsonl", good);
         fs::rename(dir.path() / "q.pua", dir.path() / "r.pua");
       },
       "is not there"},
      {"a changed quest",
       [&] {
         fs::remove(dir.path() / "r.pua");
         dir.Write("q.pua", ":s\nbtn('a', 'A!')\nendl\n");
       },
       "has changed since the save was made"},
      {"no such file", [&] { fs::remove(save); }, "Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    Output got = RunPlay(dir.path(), {"--load", save}, "");
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    EXPECT_EQ(got.out, "");
  }
  // The changed quest, on request: replay goes as far as it agrees.
  dir.Write("s.jsonl", good);
  Output changed = RunPlay(dir.path(), {"--load", save, "--load-changed"}, "");
  EXPECT_EQ(changed.status, 0);
  EXPECT_NE(changed.err.find("replay stopped at event 1 of 2: the quest file has changed"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(changed.out, "A!\n");
}

TEST(PuaPlaySaves, ASaveIsWrittenWhenPlayStopsAtABadChoice) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "b", "q.pua"}, "");
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(ReadLines(dir.path() / "s.jsonl").size(), 3u) << "the header, the open, one move";
}

TEST(PuaPlaySaves, TranscriptHoldsEveryPageInOrder) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('первая')\nbtn('a', 'A')\nendl\n:a\ncls()\npln('<b>вторая</b>')\n"
            "btn('a', 'Снова')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--transcript", "t.txt", "--choose", "a", "--choose", "a", "q.pua"}, "");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ReadFile(dir.path() / "t.txt"),
            "первая\nA\n----------------------------------------\nвторая\nСнова\n"
            "----------------------------------------\nвторая\nСнова\n");
  got = RunPlay(dir.path(), {"--transcript", "t.html", "--choose", "a", "q.pua"}, "");
  const std::string html = ReadFile(dir.path() / "t.html");
  EXPECT_EQ(html.find("<!DOCTYPE html>"), 0u);
  EXPECT_LT(html.find("первая"), html.find("<b>вторая</b>"));
}

TEST(PuaPlaySaves, TerminalCommandsGoBackAndForwardAndSave) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('start')\nbtn('a', 'A')\nendl\n:a\npln('in a')\nbtn('/b', 'B')\nendl\n"
            ":/b\npln('in slash b')\nendl\n");
  std::optional<Output> terminal =
      RunPlayOnTerminal(dir.path(), {"q.pua"},
                        "a\n/back\n/forward\n//b\n/save s.jsonl\n/restart\n/nonsense\n/quit\n");
  if (!terminal) GTEST_SKIP() << "no pseudo-terminal";
  const std::string& out = terminal->out;
  SCOPED_TRACE(out);
  EXPECT_EQ(terminal->status, 0);
  const size_t back = out.find("> /back");
  const size_t forward = out.find("> /forward");
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(forward, std::string::npos);
  // After /back the page is as it was before the move, and /forward makes it again.
  EXPECT_EQ(out.find("in a", back), out.find("in a", forward));
  EXPECT_NE(out.find("in slash b"), std::string::npos);
  EXPECT_NE(out.find("saved to s.jsonl"), std::string::npos);
  EXPECT_NE(out.find("no command /nonsense"), std::string::npos);
  EXPECT_EQ(ReadLines(dir.path() / "s.jsonl").size(), 4u);
  Output loaded = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
  EXPECT_EQ(loaded.out, "start\nAin a\nBin slash b\n");
}

// --save keeps the save as play goes: each move is on disk before the next
// choice is read, so a play ended by any signal leaves its moves.
TEST(PuaPlaySaves, ASaveHoldsEveryMoveWhateverEndsThePlay) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('a', 'A')\nendl\n");
  const fs::path save = dir.path() / "s.jsonl";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(save);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(input[0], 0);
      close(input[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(PUA_PLAY, PUA_PLAY, "--save", "s.jsonl", "q.pua", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], "a\na\na\n", 6), 6);
    // The open and three moves, while pua-play waits for the next choice.
    bool saved = false;
    for (int waited = 0; waited < 2000 && !saved; ++waited) {
      saved = fs::exists(save) && ReadLines(save).size() == 5;
      if (!saved) usleep(10000);
    }
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(input[1]);
    ASSERT_TRUE(saved) << "no save of three moves after 20 s";
    EXPECT_TRUE(WIFSIGNALED(status));
    Output loaded = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.err, "");
    EXPECT_EQ(loaded.out, "Aa\nAa\nAa\nA\n");
  }
}

// A save that cannot be written whole (here: a file size limit, as a full
// disk) leaves the one that was there as it was, and no file of its own.
TEST(PuaPlaySaves, AWriteThatFailsKeepsTheSaveThatWasThere) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a', rnd(9))\nbtn('a', 'A')\nendl\n");
  ASSERT_EQ(RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "q.pua"}, "").status, 0);
  const std::string before = ReadFile(dir.path() / "s.jsonl");
  ASSERT_GT(before.size(), size_t{1100});
  Output got = RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "a", "q.pua"},
                       "", PUA_PLAY, {.file_size = 1100});
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(
      got.err.find("cannot write \"" + (dir.path() / "s.jsonl").string() + "\": File too large"),
      std::string::npos)
      << got.err;
  EXPECT_EQ(ReadFile(dir.path() / "s.jsonl"), before);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"q.pua", "s.jsonl"}));
}

// A save never widens what quest code may read: one that opens a quest
// outside its first quest's folder is refused unless --load-outside (or, on
// a terminal, the reader) allows it, and a file there that is not the
// recorded one is no quest of the save.
TEST(PuaPlaySaves, ASaveOpensNoQuestOutsideItsFirstOnesFolderUnasked) {
  Folder dir;
  // From its first move on, each move shows secret.lua of the folder of
  // the quest opened last.
  dir.Write("game/first.pua",
            ":s\nlocal real = proc\n"
            "function proc(name) local f = loadfile('secret.lua') if f then p(f()) end "
            "return real(name) end\np('hooked')\nbtn('x', 'X')\nendl\n");
  dir.Write("other/second.pua", ":t\np('second')\n");
  dir.Write("other/secret.lua", "return 'the secret'");
  const std::string save = (dir.path() / "s.jsonl").string();
  Output played = RunPlay(
      dir.path(), {"--save", save, "--open", "other/second.pua", "--choose", "x", "game/first.pua"},
      "");
  ASSERT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(played.out, "hookedXsecondthe secret\n");

  Output refused = RunPlay(dir.path(), {"--load", save}, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "pua-play: cannot load \"" + save +
                             "\": it opens quests outside the folder of its first quest, \"" +
                             (dir.path() / "game").string() +
                             "\", whose folders quest code could then read:\n  " +
                             (dir.path() / "other" / "second.pua").string() +
                             "\n(--load-outside opens them)\n");
  Output allowed = RunPlay(dir.path(), {"--load", save, "--load-outside"}, "");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.out, played.out);

  std::optional<Output> terminal = RunPlayOnTerminal(
      dir.path(), {"game/first.pua"}, "/load " + save + "\nn\n/load " + save + "\ny\n/quit\n");
  if (terminal) {
    SCOPED_TRACE(terminal->out);
    const size_t asked = terminal->out.find("Open them? [y/N] ");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_NE(terminal->out.find("(--load-outside opens them)", asked), std::string::npos);
    EXPECT_NE(terminal->out.find("the secret", asked), std::string::npos) << "once agreed";
  }

  dir.Write("other/second.pua", ":t\np('changed')\n");
  Output foreign = RunPlay(dir.path(), {"--load", save, "--load-outside", "--load-changed"}, "");
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "pua-play: cannot load \"" + save + "\": \"" +
                             (dir.path() / "other" / "second.pua").string() +
                             "\" is not a quest of this save\n");
}

// A move to a target of megabytes is saved at once, its header cut to its
// width.
TEST(PuaPlaySaves, AHugeTargetIsSavedAtOnce) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn(string.rep('t', 3 * 2^20), 'T')\nendl\n");
  Output got =
      RunPlay(dir.path(), {"--save", "s.jsonl", "q.pua"}, "1\n", PUA_PLAY, {.seconds = 20});
  ASSERT_EQ(got.status, 0) << got.err;
  const std::vector<std::string> lines = ReadLines(dir.path() / "s.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), size_t{1023});
  EXPECT_EQ(RunPlay(dir.path(), {"--load", "s.jsonl"}, "", PUA_PLAY, {.seconds = 20}).err, "");
}

// A save whose last write did not finish loads without it, and says so.
TEST(PuaPlaySaves, ASaveCutShortLoadsWithAWarning) {
  Folder dir;
  dir.Write("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('a', 'A')\nendl\n");
  ASSERT_EQ(
      RunPlay(dir.path(), {"--save", "s.jsonl", "--choose", "a", "--choose", "a", "q.pua"}, "")
          .status,
      0);
  const std::string whole = ReadFile(dir.path() / "s.jsonl");
  dir.Write("s.jsonl", whole.substr(0, whole.size() - 5));
  Output got = RunPlay(dir.path(), {"--load", "s.jsonl"}, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "pua-play: the last line of \"" + (dir.path() / "s.jsonl").string() +
                         "\" was cut short and is left out\npua-play: \"" +
                         (dir.path() / "s.jsonl").string() +
                         "\" is cut short: it holds 2 of 3 events\n");
  EXPECT_EQ(got.out, "Aa\nA\n");
}

// Interactive play keeps an autosave of its own and offers the quest's last
// game again; /save without a name makes a new save named by the game, /load
// without one lists the saves as a reader knows them (never a location's
// label), "~" is the home folder, and /back shows only what changed.
TEST(PuaPlaySaves, InteractivePlayAutosavesAndListsItsSaves) {
  Folder dir;
  dir.Write("q.pua",
            ":s\npln('<title>Пещера</title>Вход.')\nbtnl('клад', 'Войти')\nendl\n"
            ":клад\npln('Темно. Очень темно.')\nbtnl('клад', 'Дальше')\nendl\n");
  std::optional<Output> first =
      RunPlayOnTerminal(dir.path(), {"q.pua"}, "1\n1\n/save\n/back\n/save ~/mine.puasave\n/quit\n");
  if (!first) GTEST_SKIP() << "no pseudo-terminal";
  SCOPED_TRACE(first->out);
  EXPECT_EQ(first->status, 0);
  EXPECT_NE(first->out.find("saved to "), std::string::npos);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(fs::exists(fs::path(home) / "mine.puasave"));
  // /back: the page lost its last move's lines; what is left shows its last line only.
  const size_t back = first->out.find("> /back");
  ASSERT_NE(back, std::string::npos);
  const size_t next = first->out.find("> /save ~", back);
  EXPECT_EQ(first->out.substr(back, next - back).find("Вход."), std::string::npos)
      << "the page's start is not shown again";
  const fs::path data = fs::path(home) / ".local/share/pua/pua-play";
  EXPECT_TRUE(fs::exists(data / "autosave.puasave"));
  size_t slots = 0;
  for (const auto& e : fs::directory_iterator(data / "saves")) {
    EXPECT_EQ(e.path().filename().string().rfind("Пещера — ", 0), 0u) << e.path();
    ++slots;
  }
  EXPECT_EQ(slots, 1u);

  // The next run offers the game; continued, it is where it was.
  std::optional<Output> again = RunPlayOnTerminal(dir.path(), {"q.pua"}, "\n/load\n\n/quit\n");
  ASSERT_TRUE(again);
  SCOPED_TRACE(again->out);
  EXPECT_NE(again->out.find("An autosaved game of this quest: «Пещера», move 1"),
            std::string::npos);
  const size_t listed = again->out.find("> /load");
  ASSERT_NE(listed, std::string::npos);
  const std::string list = again->out.substr(listed);
  EXPECT_NE(list.find("[1] autosave — «Пещера»"), std::string::npos);
  EXPECT_NE(list.find("[2] Пещера — "), std::string::npos);
  EXPECT_NE(list.find("moves: 2"), std::string::npos);
  EXPECT_EQ(list.find("клад"), std::string::npos) << "no location's label";

  // Without an autosave nothing is kept or offered.
  fs::remove_all(data);
  std::optional<Output> none =
      RunPlayOnTerminal(dir.path(), {"--no-autosave", "q.pua"}, "1\n/quit\n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(fs::exists(data / "autosave.puasave"));
}

}  // namespace
}  // namespace pua::testing
