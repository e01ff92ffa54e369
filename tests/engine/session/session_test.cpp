// The session journal and replay: round trips through the save file, back
// and forward, restart, a changed quest, and damaged files.
#include <gtest/gtest.h>
#ifndef __EMSCRIPTEN__
#include <sys/inotify.h>  // the web build runs under node, which has none
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "tests/engine/bounded_run.h"
#include "text/cp1251.h"
#include "view/headless/headless_page.h"
#include "tests/engine/file_kinds.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

// A session on a headless page, wired as the players wire one.
struct Rig {
  HeadlessPage page;
  Session session{page, "/opt/player/"};
  Rig() {
    page.SetBeforeNavigate(
        [this](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
    session.Start();
  }
  // Follows the live link `target` (UTF-8) as a click would.
  void Choose(const std::string& target) {
    ASSERT_TRUE(page.Click(Utf8ToCp1251(target))) << "no live link " << target;
  }
  std::string Global(const std::string& name) {
    return Cp1251ToUtf8(session.quest().host().GetGlobalText(name));
  }
  // The page and the globals that tell the state apart.
  std::string State() {
    return page.Html() + "\n" + Global("current_loc") + "|" + Global("previous_loc") + "|" +
           Global("common_loc") + "|" + Global("_242238234") + "|" + Global("n");
  }
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    dir_ = fs::temp_directory_path() /
           ("pua-session-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // An open moves the current directory into the quest's folder: it goes
  // back before the folder goes, so that later tests of the same program
  // have a directory to work in.
  ~SessionTest() override {
    std::error_code ec;
    fs::current_path(cwd_, ec);
    fs::remove_all(dir_, ec);
  }
  // Writes a quest given in UTF-8 as Windows-1251; returns its path.
  std::string Quest(const std::string& name, const std::string& utf8) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(utf8);
    return path;
  }
  const fs::path cwd_ = fs::current_path();
  fs::path dir_;
};

struct PlayCase {
  const char* name;
  const char* quest;
  std::vector<std::string> moves;  // "open:NAME" opens the second quest
  const char* second = "";         // a second quest, as second.pua
};

// Each case uses one thing that makes a run what it is.
const PlayCase kCases[] = {
    {"rnd in every block",
     ":начало\nset('ход', rnd(1000000))\nbtnl('а', 'А')\nendl\n:common\nn = rnd()\nendl\n"
     ":а\npln('а', rnd(1, 100), ' ', get('ход'))\nbtnl('б', 'Б')\nendl\n"
     ":б\npln('б', random(50))\nbtnl('а', 'А')\nendl\n",
     {"а", "б", "а", "б"}},
    {"math.random and its seed",
     ":s\nmath.randomseed(7)\nbtn('x', 'X')\nendl\n"
     ":x\npln(math.random(1, 6), math.random())\nbtn('x', 'X')\nendl\n",
     {"x", "x", "x"}},
    {"cls in the middle of a block",
     ":s\np('one')\nbtn('m', 'M')\nendl\n:m\npln('before')\ncls()\npln('after', rnd(9))\n"
     "btn('m', 'M')\nendl\n",
     {"m", "m"}},
    {"proc and a missing location",
     ":s\nbtn('a', 'A') btn('nowhere', 'N')\nendl\n:a\nproc('sub') proc('su', 'b')\n"
     "btn('a', 'A')\nendl\n:sub\nn = (n or 0) + 1 pln('sub ', n)\nendl\n",
     {"nowhere", "a", "a"}},
    {"Cyrillic names through set and get",
     ":старт\nset('кот', 'Мурзик')\nbtnl('дом', 'Домой')\nendl\n"
     ":дом\nset('кот', get('кот') .. '!')\npln(get('кот'), ' ', current_loc, ' ', previous_loc)\n"
     "btnl('дом', 'Ещё')\nendl\n",
     {"дом", "дом"}},
    {"two quests in one session",
     ":s\np('first')\nbtn('go', 'Go')\nendl\n:go\npln('went ', rnd(100))\nendl\n",
     {"go", "open:second.pua", "b"},
     ":t\npln('second')\nbtn('b', 'B')\nendl\n:b\npln('b ', rnd(100), current_loc)\nendl\n"},
    {"the author's jumps and edits",
     ":s\nset('кот', 'Мурзик')\nbtn('a', 'A')\nendl\n:common\nn = (n or 0) + 1\nendl\n"
     ":a\npln(get('кот'), ' ', n, ' ', previous_loc, rnd(100))\nbtn('a', 'A')\nendl\n"
     ":тайник\npln('тайник ', get('кот'))\nbtn('a', 'A')\nendl\n",
     {"a", "set:_234238242=Барсик", "a", "jump:тайник", "set:n=10", "a"}},
    {"tables, functions and coroutines as keys, and tostring of them",
     ":s\nkeys = {}\nfor i = 1, 40 do keys[{}] = i keys[function() end] = -i end\n"
     "keys[coroutine.create(function() end)] = 99\nbtn('a', 'A')\nendl\n"
     ":a\nlocal t = {}\nfor k, v in pairs(keys) do t[#t + 1] = v end\npln(table.concat(t, ','))\n"
     "pln(tostring(keys), ' ', tostring(print), ' ', tostring(next(keys)))\nkeys[{}] = 0\n"
     "btn('a', 'A')\nendl\n",
     {"a", "a", "a"}},
};

void Play(SessionTest* t, Rig& rig, const PlayCase& c, const std::string& path) {
  rig.session.Open(path);
  for (const std::string& m : c.moves) {
    if (m.rfind("open:", 0) == 0) {
      rig.session.Open((fs::path(path).parent_path() / m.substr(5)).string());
    } else if (m.rfind("jump:", 0) == 0) {
      rig.session.Jump(Utf8ToCp1251(m.substr(5)));
    } else if (m.rfind("set:", 0) == 0) {
      const size_t eq = m.find('=');
      rig.session.EditGlobal(Utf8ToCp1251(m.substr(4, eq - 4)), Utf8ToCp1251(m.substr(eq + 1)));
    } else {
      rig.Choose(m);
    }
  }
  (void)t;
}

TEST_F(SessionTest, SavedSessionsLoadToTheSamePageAndGlobals) {
  for (const PlayCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Quest("quest.pua", c.quest);
    if (*c.second) Quest("second.pua", c.second);
    Rig played;
    Play(this, played, c, path);
    const std::string text = JournalText(played.session.Header(), played.session.events());
    ParsedJournal parsed = ParseJournal(text, "the save");
    EXPECT_EQ(parsed.events, played.session.events());
    Rig loaded;
    ReplayOutcome outcome =
        loaded.session.Load(parsed.events, Session::PlanLoad(parsed.events, "", ""));
    EXPECT_TRUE(outcome.complete()) << outcome.Message();
    EXPECT_EQ(loaded.State(), played.State());
    EXPECT_EQ(loaded.session.events(), played.session.events());
  }
}

TEST_F(SessionTest, BackThenForwardComesBackToTheSamePage) {
  for (const PlayCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Quest("quest.pua", c.quest);
    if (*c.second) Quest("second.pua", c.second);
    Rig rig;
    Play(this, rig, c, path);
    const std::string end = rig.State();
    const size_t n = rig.session.events().size();
    // Nothing reads the globals on the way: between moves the session's
    // state is left alone, as the players leave it.
    for (size_t k = 1; k < n; ++k) {
      ReplayOutcome back = rig.session.Back();
      ASSERT_TRUE(back.complete()) << back.Message();
      EXPECT_EQ(rig.session.events().size(), n - k);
    }
    EXPECT_EQ(rig.session.Back().reached, 1u) << "never back past the first open";
    for (size_t k = n - 1; k-- > 0;) {
      ReplayOutcome forward;
      ASSERT_TRUE(rig.session.Forward(&forward));
      EXPECT_TRUE(forward.complete()) << forward.Message();
      if (k == 0) {
        EXPECT_EQ(rig.State(), end);
      }
    }
    EXPECT_FALSE(rig.session.Forward());
  }
}

TEST_F(SessionTest, BackShowsEachEarlierPage) {
  const std::string path = Quest("q.pua", kCases[0].quest);
  Rig rig;
  rig.session.Open(path);
  std::vector<std::string> seen{rig.State()};
  for (const char* m : {"а", "б", "а"}) {
    rig.Choose(m);
    seen.push_back(rig.State());
  }
  for (size_t k = seen.size() - 1; k-- > 0;) {
    ASSERT_TRUE(rig.session.Back().complete());
    EXPECT_EQ(rig.State(), seen[k]) << "back to event " << k + 1;
  }
}

TEST_F(SessionTest, ANewMoveAfterBackDropsTheUndoneTail) {
  Rig rig;
  rig.session.Open(Quest("q.pua", kCases[0].quest));
  rig.Choose("а");
  rig.Choose("б");
  rig.session.Back(1);
  EXPECT_EQ(rig.session.undone(), 1u);
  rig.Choose("б");
  EXPECT_EQ(rig.session.undone(), 0u);
  EXPECT_FALSE(rig.session.Forward());
  EXPECT_EQ(rig.session.events().size(), 3u);
}

TEST_F(SessionTest, RestartGoesBackToRightAfterTheLastOpen) {
  const PlayCase& c = kCases[5];
  const std::string path = Quest("quest.pua", c.quest);
  Quest("second.pua", c.second);
  Rig rig;
  rig.session.Open(path);
  rig.Choose("go");
  rig.session.Open((dir_ / "second.pua").string());
  const std::string opened = rig.State();
  rig.Choose("b");
  ASSERT_TRUE(rig.session.Restart().complete());
  EXPECT_EQ(rig.session.events().size(), 3u);
  EXPECT_EQ(rig.State(), opened);
}

// The reader gives up a long load or back half-way: everything stays as it
// was, down to the current directory and the folder the window shows
// pictures from (on_open); nothing is told as changed.
TEST_F(SessionTest, ACancelledReplayLeavesTheSessionAsItWas) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const std::string a = Quest("a/q.pua", kCases[0].quest);
  const std::string b = Quest("b/q.pua", kCases[2].quest);
  Rig saved;
  saved.session.Open(b);
  saved.Choose("m");
  saved.Choose("m");
  const std::vector<JournalEvent> save = saved.session.events();

  Rig rig;
  rig.session.Open(a);
  for (const char* m : {"а", "б", "а"}) rig.Choose(m);
  rig.session.Back(1);
  const std::string state = rig.State();
  const std::vector<JournalEvent> events = rig.session.events();
  std::vector<std::pair<size_t, size_t>> calls;
  std::string opened;
  int changes = 0;
  rig.session.on_open = [&](const std::string& path) { opened = path; };
  rig.session.on_journal_changed = [&](bool) { ++changes; };
  bool cancel = true;
  rig.session.on_replay_progress = [&](size_t done, size_t total) {
    calls.emplace_back(done, total);
    return !cancel || done < 1;
  };
  struct Case {
    const char* name;
    std::function<ReplayOutcome()> replay;
    size_t total;
  };
  const Case cases[] = {
      {"load", [&] { return rig.session.Load(save, Session::PlanLoad(save, "", "")); }, 3},
      {"back", [&] { return rig.session.Back(1); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    opened.clear();
    const ReplayOutcome outcome = c.replay();
    EXPECT_EQ(outcome.why, ReplayOutcome::Why::kCancelled);
    EXPECT_EQ(outcome.at, 1u);
    EXPECT_EQ(outcome.reached, events.size());
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, size_t>>{
                         {0, c.total}, {1, c.total}, {c.total, c.total}}));
    EXPECT_EQ(rig.State(), state);
    EXPECT_EQ(rig.session.events(), events);
    EXPECT_EQ(rig.session.undone(), 1u);
    EXPECT_EQ(fs::current_path(), dir_ / "a");
    EXPECT_EQ(opened, a) << "the quest in effect again";
    EXPECT_EQ(changes, 0);
  }
  // Left to run, it is told of every event and of its end.
  cancel = false;
  calls.clear();
  EXPECT_TRUE(rig.session.Load(save, Session::PlanLoad(save, "", "")).complete());
  EXPECT_EQ(calls, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(rig.session.events(), save);
  EXPECT_EQ(fs::current_path(), dir_ / "b");
}

TEST_F(SessionTest, AChangedQuestStopsReplayAtTheFirstMoveThatDiffers) {
  const std::string path = Quest("q.pua",
                                 ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('b', 'B')\nendl\n"
                                 ":b\npln('b')\nbtn('c', 'C')\nendl\n:c\npln('c')\nendl\n");
  Rig played;
  played.session.Open(path);
  for (const char* m : {"a", "b", "c"}) played.Choose(m);
  const std::vector<JournalEvent> events = played.session.events();
  // Only the block of :b changes: replay agrees up to the move into it.
  Quest("q.pua",
        ":s\nbtn('a', 'A')\nendl\n:a\npln('a')\nbtn('b', 'B')\nendl\n"
        ":b\npln('B!')\nbtn('c', 'C')\nendl\n:c\npln('c')\nendl\n");
  LoadPlan plan = Session::PlanLoad(events, "", "");
  ASSERT_EQ(plan.changed, std::vector<size_t>{0});
  Rig loaded;
  ReplayOutcome outcome = loaded.session.Load(events, plan);
  EXPECT_EQ(outcome.why, ReplayOutcome::Why::kQuestChanged);
  EXPECT_EQ(outcome.at, 2u);
  EXPECT_EQ(outcome.reached, 3u) << "the move that differed, as it ran now";
  EXPECT_EQ(outcome.Message(), "replay stopped at event 3 of 4: the quest file has changed");
  EXPECT_EQ(loaded.page.Text(), "Aa\nBB!\nC");
}

// Files that quest code reads are part of a move: replay that reads other
// bytes, or finds a file that was missing, stops there and names the file.
TEST_F(SessionTest, AFileReadByQuestCodeThatChangedStopsReplayThere) {
  const std::string path = Quest("q.pua",
                                 ":s\nbtn('a', 'A')\nendl\n:a\nlocal f = loadfile('нет.lua')\n"
                                 "pln(f and f() or 'нет')\nbtn('b', 'B')\nendl\n"
                                 ":b\npln(dofile('данные.lua'))\nbtn('a', 'A')\nendl\n");
  // Named as quest code names them, in Windows-1251 on the desktop; the
  // browser's file system keys names as text.
  auto data = [&](const std::string& name, const char* utf8) {
    const fs::path file = dir_ / (kNamesAreText ? name : Utf8ToCp1251(name));
    fs::remove(file);
    if (utf8 != nullptr) std::ofstream(file, std::ios::binary) << Utf8ToCp1251(utf8);
  };
  data("данные.lua", "#!/usr/bin/lua\nreturn 'десять'\n");
  Rig played;
  played.session.Open(path);
  for (const char* m : {"a", "b", "a"}) played.Choose(m);
  const std::vector<JournalEvent> events = played.session.events();
  ASSERT_EQ(events[2].files.size(), 1u);
  EXPECT_EQ(events[2].files[0].name, "данные.lua");
  EXPECT_EQ(events[2].files[0].digest.size(), 16u);
  ASSERT_EQ(events[1].files.size(), 1u);
  EXPECT_EQ(events[1].files[0], (FileRead{"нет.lua", ""})) << "a file that is not there";

  struct Case {
    const char* what;
    const char* file;      // the file written before the load, UTF-8
    const char* contents;  // null: none
    size_t at;             // the event that stops replay; 0: none does
    const char* named;
  } cases[] = {
      {"the same bytes", "данные.lua", "#!/usr/bin/lua\nreturn 'десять'\n", 0, ""},
      {"the skipped first line changed", "данные.lua", "#!/bin/lua\nreturn 'десять'\n", 2,
       "данные.lua"},
      {"the same page from other bytes", "данные.lua", "return  'десять'\n", 2, "данные.lua"},
      {"a missing file now there", "нет.lua", "return 'есть'", 1, "нет.lua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data("данные.lua", "#!/usr/bin/lua\nreturn 'десять'\n");
    data("нет.lua", nullptr);
    data(c.file, c.contents);
    Rig loaded;
    ReplayOutcome outcome = loaded.session.Load(events, Session::PlanLoad(events, "", ""));
    if (c.at == 0) {
      EXPECT_TRUE(outcome.complete()) << outcome.Message();
      EXPECT_EQ(loaded.State(), played.State());
      continue;
    }
    EXPECT_EQ(outcome.why, ReplayOutcome::Why::kFileChanged);
    EXPECT_EQ(outcome.at, c.at);
    EXPECT_EQ(outcome.file, c.named);
    EXPECT_EQ(outcome.Message(), "replay stopped at event " + std::to_string(c.at + 1) +
                                     " of 4: the file \"" + c.named + "\" has changed");
  }
}

TEST_F(SessionTest, AMissingQuestIsFoundNextToTheSaveOrNotAtAll) {
  const std::string path = Quest("q.pua", kCases[2].quest);
  Rig played;
  played.session.Open(path);
  played.Choose("m");
  std::vector<JournalEvent> events = played.session.events();
  fs::create_directories(dir_ / "moved");
  fs::rename(path, dir_ / "moved" / "q.pua");
  EXPECT_EQ(Session::PlanLoad(events, "", "").missing, path);
  LoadPlan plan = Session::PlanLoad(events, "", (dir_ / "moved").string());
  EXPECT_TRUE(plan.missing.empty());
  EXPECT_TRUE(plan.changed.empty());
  Rig loaded;
  EXPECT_TRUE(loaded.session.Load(events, plan).complete());
  EXPECT_EQ(loaded.State(), played.State());
}

// A save may open one large quest thousands of times, under other names:
// planning its load reads each file once, as the kernel counts its opens.
TEST_F(SessionTest, PlanningALoadReadsEachQuestFileOnce) {
  const std::string path = Quest("q.pua", kCases[2].quest);
  fs::create_directories(dir_ / "sub");
  fs::create_symlink("q.pua", dir_ / "link.pua");
  const std::string names[] = {path, (dir_ / "sub" / ".." / "q.pua").string(),
                               (dir_ / "link.pua").string()};
  std::vector<JournalEvent> events;
  for (int i = 0; i < 300; ++i) {
    JournalEvent open;
    open.kind = JournalEvent::Kind::kOpen;
    open.text = names[i % 3];
    open.sha256 = QuestFileSha256(path);
    events.push_back(open);
  }
#ifdef __EMSCRIPTEN__
  // Under node no opens can be counted: the plan's answers are checked.
  const LoadPlan plan = Session::PlanLoad(events, "", "");
#else
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes are watched too: the kernel folds an event into the same one
  // before it.
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE), 0);
  const LoadPlan plan = Session::PlanLoad(events, "", "");
  size_t opens = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      opens += (e->mask & IN_OPEN) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(opens, 1u);
#endif
  EXPECT_TRUE(plan.missing.empty());
  EXPECT_TRUE(plan.changed.empty());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(plan.paths[i], events[i].text) << i;
}

TEST_F(SessionTest, AuthorsEditsAndJumpsAreEventsOfTheirOwn) {
  const PlayCase& c = kCases[6];
  Rig rig;
  Play(this, rig, c, Quest("q.pua", c.quest));
  const auto& ev = rig.session.events();
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[2].kind, JournalEvent::Kind::kSet);
  EXPECT_EQ(ev[2].value, Utf8ToCp1251("Барсик"));
  EXPECT_TRUE(ev[4].jump);
  EXPECT_FALSE(ev[3].jump);
  // Set as set stores: the text, found by get under the name.
  EXPECT_EQ(rig.Global("n"), "11");
  EXPECT_NE(rig.page.Text().find("тайник\nБарсик"), std::string::npos) << rig.page.Text();
  // A jump is a move: the common block ran, and it is counted.
  const JournalHeader h = rig.session.Header();
  EXPECT_EQ(h.moves, 4u);
  EXPECT_EQ(h.location, "a");
  EXPECT_EQ(h.version, 2);
  const std::string text = JournalText(h, ev);
  EXPECT_NE(text.find("{\"pua_journal\":2,"), std::string::npos);
  EXPECT_NE(text.find("{\"set\":\"_234238242\",\"value\":\"Барсик\",\"d\":"), std::string::npos)
      << text;
  EXPECT_NE(text.find("{\"go\":\"тайник\",\"jump\":true,"), std::string::npos) << text;
  // Without edits a save stays in the format earlier players read.
  Rig plain;
  Play(this, plain, kCases[4], Quest("p.pua", kCases[4].quest));
  EXPECT_EQ(plain.session.Header().version, 1);
  EXPECT_NE(JournalText(plain.session.Header(), plain.session.events()).find("{\"pua_journal\":1,"),
            std::string::npos);
}

TEST_F(SessionTest, ReplayOntoEditedTextShowsTheEditWhereThePlayWas) {
  const char* kOld =
      ":s\nbtn('a', 'A')\nendl\n:a\npln('old ', rnd(1000000))\nbtn('b', 'B')\nendl\n"
      ":b\npln('b ', rnd(1000000))\nbtn('a', 'A')\nendl\n";
  struct Case {
    const char* what;
    const char* edited;
    ReplayOutcome::Why why;
    size_t reached;     // events in effect after the replay
    const char* shows;  // in the page's text
  } cases[] = {
      {"a changed text",
       ":s\nbtn('a', 'A')\nendl\n:a\npln('new ', rnd(1000000))\nbtn('b', 'B')\nendl\n"
       ":b\npln('b ', rnd(1000000))\nbtn('a', 'A')\nendl\n",
       ReplayOutcome::Why::kNone, 5, "Anew"},
      {"a changed opening",
       ":s\npln('Hello')\nbtn('a', 'A')\nendl\n:a\npln('old ', rnd(1000000))\n"
       "btn('b', 'B')\nendl\n:b\npln('b ', rnd(1000000))\nbtn('a', 'A')\nendl\n",
       ReplayOutcome::Why::kNone, 5, "Hello"},
      {"a link gone",
       ":s\nbtn('a', 'A')\nendl\n:a\npln('old ', rnd(1000000))\nbtn('c', 'C')\nendl\n"
       ":b\npln('b ', rnd(1000000))\nbtn('a', 'A')\nendl\n",
       ReplayOutcome::Why::kRefused, 2, "C"},
      {"a syntax error",
       ":s\nbtn('a', 'A')\nendl\n:a\npln('old ' rnd(1000000))\nbtn('b', 'B')\nendl\n"
       ":b\npln('b ', rnd(1000000))\nbtn('a', 'A')\nendl\n",
       ReplayOutcome::Why::kRefused, 2, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Quest("q.pua", kOld);
    Rig rig;
    rig.session.Open(path);
    for (const char* m : {"a", "b", "a", "b"}) rig.Choose(m);
    const std::vector<JournalEvent> played = rig.session.events();
    Quest("q.pua", c.edited);
    // The author's gate: a move must find its link on the page.
    auto gate = [&](pua::Quest&, const JournalEvent& e) {
      return e.kind != JournalEvent::Kind::kMove || e.jump || rig.page.FindLiveLink(e.text);
    };
    ReplayOutcome outcome = rig.session.ReplayOntoCurrentText(played, gate);
    EXPECT_EQ(outcome.why, c.why) << outcome.Message();
    EXPECT_EQ(outcome.reached, c.reached);
    EXPECT_EQ(rig.session.events().size(), c.reached);
    EXPECT_NE(rig.page.Text().find(c.shows), std::string::npos) << rig.page.Text();
    if (outcome.complete()) {
      // The draws are the recorded ones.
      EXPECT_EQ(rig.session.events().back().seed, played.back().seed);
    } else {
      EXPECT_EQ(outcome.at, c.reached);
    }
  }
}

TEST_F(SessionTest, ReplayOntoEditedTextStopsAtAQuestThatCannotBeRead) {
  const std::string path = Quest("q.pua", kCases[2].quest);
  Rig rig;
  rig.session.Open(path);
  rig.Choose("m");
  const std::vector<JournalEvent> played = rig.session.events();
  fs::remove(path);
  ReplayOutcome outcome = rig.session.ReplayOntoCurrentText(played);
  EXPECT_EQ(outcome.why, ReplayOutcome::Why::kQuestUnreadable);
  EXPECT_EQ(outcome.at, 0u);
}

TEST_F(SessionTest, AFailedOpenReplaysAsAFailure) {
  const std::string path = Quest("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln(previous_loc)\nendl\n");
  Rig played;
  played.session.Open(path);
  EXPECT_THROW(played.session.Open((dir_ / "none.pua").string()), QuestFileError);
  played.Choose("a");
  ASSERT_EQ(played.session.events().size(), 3u);
  EXPECT_EQ(played.session.events()[1].sha256, "");
  // The missing file appears meanwhile: the open failed then, so it does now.
  Quest("none.pua", ":x\npln('there now')\nendl\n");
  const std::vector<JournalEvent> events = played.session.events();
  Rig loaded;
  EXPECT_TRUE(loaded.session.Load(events, Session::PlanLoad(events, "", "")).complete());
  EXPECT_EQ(loaded.State(), played.State());
}

TEST_F(SessionTest, EventsRecordSeedsOnlyWhenRndDrew) {
  Rig rig;
  rig.session.Open(Quest("q.pua", ":s\nbtn('a', 'A') btn('b', 'B')\nendl\n:a\np(rnd(5))\nendl\n"));
  rig.Choose("b");
  rig.Choose("a");
  const auto& ev = rig.session.events();
  EXPECT_FALSE(ev[0].seed);
  EXPECT_FALSE(ev[1].seed);
  EXPECT_TRUE(ev[2].seed);
}

TEST_F(SessionTest, SeedsFromAFixedSequenceAreTheSameInEveryState) {
  const std::string quest =
      Quest("q.pua",
            ":s\np(rnd(1000000))\nbtn('a', 'A') btn('b', 'B')\nendl\n:a\np(rnd(1000000))\nendl\n");
  auto play = [&](uint64_t seed) {
    Rig rig;
    rig.session.quest().DrawSeedsFrom(seed);
    rig.session.Open(quest);
    rig.Choose("b");
    rig.Choose("a");
    EXPECT_FALSE(rig.session.events()[1].seed) << "a move that drew nothing got a seed";
    return std::make_pair(rig.page.Text(), rig.session.events());
  };
  const auto first = play(42);
  EXPECT_EQ(first, play(42));
  EXPECT_NE(first.first, play(43).first);
}

std::string SaveOf(const std::string& quest_path) {
  HeadlessPage page;
  Session session(page, "/opt/player/");
  page.SetBeforeNavigate(
      [&](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
  session.Start();
  session.Open(quest_path);
  page.Click("a");
  page.Click("a");
  return JournalText(session.Header(), session.events());
}

TEST_F(SessionTest, DamagedFilesAreToldApart) {
  const std::string good =
      SaveOf(Quest("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln(rnd(3))\nbtn('a', 'A')\nendl\n"));
  ASSERT_EQ(ParseJournal(good, "s").events.size(), 3u);
  const size_t last_line = good.rfind('\n', good.size() - 2) + 1;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: reads, with `events` events
    size_t events;
    bool torn;
  };
  std::string future = good;
  future.replace(future.find("\"pua_journal\":1"), 15, "\"pua_journal\":9");
  std::string edited = good;
  edited.replace(edited.find("\"go\""), 4, "\"og\"");
  const Case cases[] = {
      {"whole", good, nullptr, 3, false},
      {"torn last line", good.substr(0, good.size() - 9), nullptr, 2, true},
      {"cut after a line", good.substr(0, last_line), nullptr, 2, false},
      {"a later format", future, "was saved by a later version of pua (save format 9", 0, false},
      {"an edited line", edited, "is damaged at line 3 (neither an open, a move nor a set)", 0,
       false},
      {"not a save", "hello\n", "is not a pua save", 0, false},
      {"empty", "", "is not a pua save", 0, false},
      {"the header alone", good.substr(0, kHeaderBytes), "holds no quest to open", 0, false},
      {"a line nested deep", good + std::string(1 << 20, '[') + "\n",
       "is damaged at line 5 (not JSON)", 0, false},
      {"a header nested deep", std::string(1 << 20, '{') + "\n" + good.substr(kHeaderBytes),
       "is not a pua save", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error == nullptr) {
      ParsedJournal p = ParseJournal(c.bytes, "s");
      EXPECT_EQ(p.events.size(), c.events);
      EXPECT_EQ(p.torn, c.torn);
      EXPECT_EQ(p.header.events, 3u);
    } else {
      try {
        ParseJournal(c.bytes, "s");
        ADD_FAILURE() << "read";
      } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
}

// A save may name anything: only a regular file of a save's size is read,
// and nothing else is opened.
TEST_F(SessionTest, OnlyRegularFilesOfASavesSizeAreRead) {
  const std::string fifo = (dir_ / "fifo.puasave").string(), big = (dir_ / "big.puasave").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big, std::ios::binary) << "x";
  fs::resize_file(big, kMaxJournalBytes + 1);  // sparse: nothing is written
  struct Case {
    std::string path;
    const char* error;
  } cases[] = {{fifo, "Not a regular file"},
               {"/dev/zero", "Not a regular file"},
               {dir_.string(), "Is a directory"},
               {big, "Too large for a pua save"}};
  for (const Case& c : cases) {
    if (!kFifosAreReal && c.path == fifo) continue;
    try {
      ReadJournalFile(c.path);
      ADD_FAILURE() << c.path << " read";
    } catch (const JournalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    try {
      ReadJournalHeader(c.path);
      ADD_FAILURE() << c.path << " read";
    } catch (const JournalError& e) {
      // Of a long file only the start is read, and it is no header.
      EXPECT_NE(std::string(e.what()).find(c.path == big ? "is not a pua save" : c.error),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(QuestFileSha256(c.path).empty(), c.path != big)
        << c.path << ": a quest may be larger";
  }
}

// A list of saves reads each one's header alone: its width at most, however
// long the first line, and nothing of the events.
TEST_F(SessionTest, AListOfSavesReadsTheHeaderAlone) {
  const std::string good =
      SaveOf(Quest("q.pua", ":s\nbtn('a', 'A')\nendl\n:a\npln(rnd(3))\nbtn('a', 'A')\nendl\n"));
  const std::string open =
      good.substr(kHeaderBytes, good.find('\n', kHeaderBytes) + 1 - kHeaderBytes);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: the header reads, of 3 events
  };
  const Case cases[] = {
      {"a save", good, nullptr},
      {"a save damaged after its header", good.substr(0, kHeaderBytes) + "{]\n", nullptr},
      {"a header of a 30 MB preview",
       "{\"pua_journal\":1,\"preview\":\"" + std::string(size_t{30} << 20, 'p') + "\"}\n" + open,
       "is not a pua save"},
      {"a header just too long",
       std::string(kHeaderBytes - 1, ' ') + "{\"pua_journal\":1}\n" + open, "is not a pua save"},
  };
  const std::string path = (dir_ / "s.puasave").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    ASSERT_TRUE(RunsWithin(5, size_t{16} << 20, [&] {
      try {
        ReadJournalHeader(path);
      } catch (const JournalError&) {
      }
    }));
    try {
      const JournalHeader h = ReadJournalHeader(path);
      EXPECT_EQ(c.error, nullptr) << "read";
      EXPECT_EQ(h.quest, "q.pua");
      EXPECT_EQ(h.events, 3u);
      EXPECT_EQ(h.moves, 2u);
    } catch (const JournalError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(JournalTest, HeaderKeepsItsWidthAndCutsALongPreview) {
  JournalHeader h;
  h.quest = "q.pua";
  h.location = "дом";
  h.preview = std::string(3000, 'x');
  std::string line = HeaderLine(h);
  EXPECT_EQ(line.size(), kHeaderBytes);
  EXPECT_EQ(line.back(), '\n');
  h.preview = "Короткий текст";
  EXPECT_EQ(HeaderLine(h).size(), kHeaderBytes);
}

// Lines of a hostile shape are read in time about linear in their size
// (an object keeps only the keys a save has), and read as the case says.
TEST(JournalTest, HostileLinesAreReadInLinearTime) {
  constexpr int kKeys = 360000;  // some 4 MB
  std::string keys, repeated, lists;
  for (int i = 0; i < kKeys; ++i) {
    keys += ",\"k" + std::to_string(i) + "\":0";
    repeated += "\"go\":\"a\",";
  }
  for (int i = 0; i < kKeys / 4; ++i) lists += "[\"a\",\"b\"],{},";
  const std::string header = "{\"pua_journal\":1}\n";
  const std::string open = "{\"open\":\"q.pua\",\"sha256\":\"\",\"d\":\"0\"}\n";
  const std::string move = "{\"go\":\"a\",\"d\":\"0\"";
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: reads, with the move
  };
  const Case cases[] = {
      {"a move with keys of its own", header + open + move + keys + "}\n", nullptr},
      {"keys in an object of its own", header + open + move + ",\"x\":{\"y\":0" + keys + "}}\n",
       nullptr},
      {"one key many times", header + open + "{" + repeated + "\"d\":\"0\"}\n", nullptr},
      {"keys in an object among the files",
       header + open + move + ",\"files\":[{\"y\":0" + keys + "}]}\n",
       "is damaged at line 3 (a file read that is not [name, digest])"},
      {"objects among the files", header + open + move + ",\"files\":[" + lists + "[]]}\n",
       "is damaged at line 3 (a file read that is not [name, digest])"},
      {"a header with keys of its own", "{\"pua_journal\":1" + keys + "}\n" + open,
       "is not a pua save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RunsWithin(10, size_t{512} << 20, [&] {
      try {
        ParseJournal(c.bytes, "s");
      } catch (const JournalError&) {
      }
    }));
    try {
      ParsedJournal p = ParseJournal(c.bytes, "s");
      EXPECT_EQ(c.error, nullptr) << "read";
      ASSERT_EQ(p.events.size(), 2u);
      EXPECT_EQ(p.events[1].text, "a");
    } catch (const JournalError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// The header is cut to its width at once, however long what it shows, and
// no more than it must: the preview gives way first, then the location.
TEST(JournalTest, ALongLocationOrPreviewIsCutOnce) {
  constexpr size_t kLong = size_t{3} << 19;  // 1.5 MB
  std::string cyrillic;
  while (cyrillic.size() < kLong) cyrillic += "дом";
  struct Case {
    const char* what;
    std::string location, preview;
    bool utf8 = true;  // else its bytes come back as U+FFFD
  };
  const Case cases[] = {
      {"a long location", std::string(kLong, 'l'), "the preview"},
      {"a long preview", "дом", std::string(size_t{30} << 20, 'p')},
      {"both long", cyrillic, cyrillic},
      {"quotes, two bytes each", std::string(kLong, '"'), ""},
      {"control characters, six bytes each", std::string(kLong, '\x01'), "p"},
      {"bytes that are no UTF-8", std::string(kLong, '\xff'), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalHeader h;
    h.quest = "q.pua";
    h.location = c.location;
    h.preview = c.preview;
    ASSERT_TRUE(RunsWithin(10, size_t{256} << 20, [&] { HeaderLine(h); }));
    const std::string line = HeaderLine(h);
    ASSERT_EQ(line.size(), kHeaderBytes);
    ASSERT_EQ(line.back(), '\n');
    const JournalHeader back =
        ParseJournal(line + "{\"open\":\"q\",\"sha256\":\"\",\"d\":\"0\"}\n", "s").header;
    if (c.utf8) {
      EXPECT_EQ(c.location.compare(0, back.location.size(), back.location), 0);
      EXPECT_EQ(c.preview.compare(0, back.preview.size(), back.preview), 0);
    }
    const bool cut =
        back.location.size() < c.location.size() || back.preview.size() < c.preview.size();
    if (back.location.size() < c.location.size()) {
      EXPECT_EQ(back.preview, "");
    }
    // The next character would not have fitted: a \u escape is the widest.
    const size_t unpadded = line.find_last_not_of(" \n") + 1;
    if (cut) {
      EXPECT_GT(unpadded + 6, kHeaderBytes - 1) << line;
    }
  }
}

// A quest that keeps a hook in the state: from its first move on, every move
// (which runs "proc(common_loc)") reads secret.lua from the folder of the
// quest opened last, and shows what it holds.
constexpr char kHookingQuest[] =
    ":s\nlocal real = proc\n"
    "function proc(name) local f = loadfile('secret.lua') if f then p(f()) end "
    "return real(name) end\np('hooked')\nbtn('x', 'X')\nendl\n";

// A save never widens what quest code may read: a later quest outside the
// first one's folder is opened only once the reader agreed, and one whose
// digest is not the recorded one is not a quest of the save at all.
TEST_F(SessionTest, ASaveOpensNoQuestOutsideItsFirstQuestsFolderUnasked) {
  for (const char* folder : {"game/sub", "other", "saves"}) fs::create_directories(dir_ / folder);
  const std::string first = Quest("game/first.pua", kHookingQuest);
  Quest("other/secret.lua", "return 'the secret'");
  fs::create_symlink(dir_ / "other" / "second.pua", dir_ / "game" / "link.pua");
  fs::create_directory_symlink(dir_ / "other", dir_ / "game" / "linked");
  struct Case {
    const char* what;
    std::string second;  // the later quest, under dir_
    bool outside;
    bool edited = false;  // since the save was made
  };
  const Case cases[] = {
      {"in the first one's folder", "game/second.pua", false},
      {"in a folder inside it", "game/sub/second.pua", false},
      {"in a folder beside it", "other/second.pua", true},
      {"named by a path that climbs out", "game/../other/second.pua", true},
      {"through a link that leads out", "game/link.pua", true},
      {"in a linked folder that leads out", "game/linked/second.pua", true},
      {"next to the save", "saves/second.pua", true},
      {"in a folder beside it, and changed", "other/second.pua", true, true},
      {"in the first one's folder, and changed", "game/second.pua", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string second = (dir_ / c.second).string();
    const std::string file = fs::relative(fs::weakly_canonical(second), dir_).string();
    Quest(file, ":t\np('second')\n");
    struct Remove {
      fs::path path;
      ~Remove() { fs::remove(path); }
    } remove{dir_ / file};  // so that no later case finds it
    Rig played;
    played.session.Open(first);
    played.session.Open(second);
    played.Choose("x");
    const std::vector<JournalEvent> events = played.session.events();
    ASSERT_EQ(events.size(), 3u);
    if (c.edited) Quest(file, ":t\np('new')\n");

    LoadPlan plan = Session::PlanLoad(events, "", (dir_ / "saves").string());
    using Indexes = std::vector<size_t>;
    EXPECT_EQ(plan.first_folder, fs::canonical(dir_ / "game").string());
    EXPECT_EQ(plan.outside, c.outside && !c.edited ? Indexes{1} : Indexes{});
    EXPECT_EQ(plan.foreign, c.outside && c.edited ? Indexes{1} : Indexes{});
    EXPECT_EQ(plan.changed, !c.outside && c.edited ? Indexes{1} : Indexes{});
    Rig loaded;
    const ReplayOutcome outcome = loaded.session.Load(events, plan);
    EXPECT_EQ(loaded.page.Text().find("the secret"), std::string::npos) << loaded.page.Text();
    if (!c.outside) continue;
    EXPECT_EQ(outcome.why,
              c.edited ? ReplayOutcome::Why::kForeign : ReplayOutcome::Why::kOutsideFolder);
    EXPECT_EQ(outcome.at, 1u);
    EXPECT_EQ(loaded.session.events().size(), 1u) << "the first quest alone";
    if (c.edited) {
      EXPECT_EQ(outcome.Message(), "replay stopped at event 2 of 3: \"" + plan.paths[1] +
                                       "\" is not a quest of this save");
      continue;
    }
    // Once the reader agreed, the save plays as it was played.
    EXPECT_EQ(plan.OutsideFiles(), std::vector<std::string>{plan.paths[1]});
    plan.outside_allowed = true;
    Rig agreed;
    EXPECT_TRUE(agreed.session.Load(events, plan).complete());
    EXPECT_EQ(agreed.page.Text(), played.page.Text());
  }
}

// The header names the location the last move set current_loc to, by the
// same reading of the address, whatever the address held.
TEST_F(SessionTest, TheHeaderNamesTheLocationAsCurrentLocHoldsIt) {
  for (const std::string url : {"about:blankhall", "about:babout:blanklank", "hall",
                                "about:blankзалabout:blank", "xabout:blanky", "http://e.org/"}) {
    SCOPED_TRACE(url);
    Rig rig;
    rig.session.Open(Quest("q.pua", ":s\np('s')\n:hall\n"));
    bool cancel = false;
    rig.session.Navigate(Utf8ToCp1251(url), cancel);
    EXPECT_EQ(rig.session.Header().location, rig.Global("current_loc"));
  }
}

// The header names the location as the move set current_loc, at once
// however long the target was.
TEST_F(SessionTest, TheHeaderOfAMoveToAHugeTargetIsMadeAtOnce) {
  Rig rig;
  rig.session.Open(Quest("q.pua", ":s\np('s')\n"));
  std::string url = "about:blank";
  for (int i = 0; i < 150000; ++i) url += "about:blank";  // 1.6 MB
  url += "about:about:blankblank";
  bool cancel = false;
  rig.session.Navigate(url, cancel);
  ASSERT_EQ(rig.Global("current_loc"), "about:blank");
  ASSERT_TRUE(RunsWithin(10, size_t{256} << 20, [&] { rig.session.Header(); }));
  EXPECT_EQ(rig.session.Header().location, "about:blank");
}

TEST(JournalTest, EventLinesRoundTripEveryField) {
  JournalEvent open{
      JournalEvent::Kind::kOpen, "/q/\xff\xfe.pua", "ab", std::nullopt, {}, {}, 7, "", false};
  JournalEvent move{JournalEvent::Kind::kMove,
                    "about:blank\xe4\xee\xec\x98",
                    "",
                    0xfedcba9876543210ull,
                    {{1, 12}, {2, 3}},
                    {{"лес.lua", "f00d"}, {"нет.lua", ""}},
                    0xffffffffu,
                    "",
                    false};
  JournalEvent jump = move;
  jump.text = "\xe4\xee\xec";
  jump.jump = true;
  JournalEvent set{
      JournalEvent::Kind::kSet, "_234238242", "", 5, {{0, 9}}, {}, 3, "\xc1\x98 \"", false};
  for (const JournalEvent& e : {open, move, jump, set}) {
    const std::string text = JournalText({}, {open, e});
    ParsedJournal p = ParseJournal(text, "s");
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[1], e) << EventLine(e);
  }
  EXPECT_LT(EventLine(move).size(), 180u);
}

}  // namespace
}  // namespace pua

namespace pua {
namespace {

TEST_F(SessionTest, AStoppedBlockStopsAtTheSameInstructionInReplay) {
  // How far the loop got shows on the next page: replay must stop it at
  // exactly the same point, without anyone asking.
  const std::string path = Quest("q.pua",
                                 ":s\nbtn('a', 'A')\nendl\n:a\nbtn('b', 'B')\nn = 0\n"
                                 "while true do n = n + 1 end\nendl\n:b\npln('n=', n)\n"
                                 "btn('a', 'A')\nendl\n");
  Rig played;
  played.session.on_new_quest = [](class Quest& q) {
    q.host().stop_question.after = std::chrono::milliseconds(30);
    q.host().stop_question.ask = [] { return StopQuestion::Answer::kStop; };
  };
  played.session.Start();
  played.session.Open(path);
  played.Choose("a");
  played.Choose("b");
  played.Choose("a");
  const std::vector<JournalEvent> events = played.session.events();
  ASSERT_EQ(events[1].stops.size(), 1u);
  EXPECT_EQ(events[1].stops[0].run, 1u) << "the common statement runs first";
  EXPECT_EQ(events[3].stops.size(), 1u);
  Rig loaded;
  ParsedJournal parsed = ParseJournal(JournalText({}, events), "s");
  ReplayOutcome outcome = loaded.session.Load(parsed.events, Session::PlanLoad(events, "", ""));
  EXPECT_TRUE(outcome.complete()) << outcome.Message();
  EXPECT_EQ(loaded.State(), played.State());
  // Back over the stopped move and forward again: the same.
  ASSERT_TRUE(loaded.session.Back(2).complete());
  ASSERT_TRUE(loaded.session.Forward());
  ASSERT_TRUE(loaded.session.Forward());
  EXPECT_EQ(loaded.State(), played.State());
}

}  // namespace
}  // namespace pua

namespace pua {
namespace {

// A list of saves names a game by the page's own title, as the browser reads
// it (the first <title>, in any case, written in one piece or several; a
// fresh page has none until it writes one), or else by its quest's file
// name; never by a location's label.
TEST_F(SessionTest, TheHeaderNamesTheGameByThePagesOwnTitle) {
  struct Case {
    const char* what;
    const char* start;  // the opening block
    const char* title;  // GameTitle after the move to "дальше"
  };
  const Case cases[] = {
      {"no title", "pln('Начало') btnl('дальше', 'Дальше')", "игра"},
      {"one fragment", "pln('<title>Тёмный  лес</title>Начало') btnl('дальше', 'Дальше')",
       "Тёмный лес"},
      {"in pieces, in capitals",
       "print('<TITLE') print(' lang=ru>Тёмный') print(' лес</Title>') btnl('дальше', 'Д')",
       "Тёмный лес"},
      {"the first of two", "pln('<title>Один</title><title>Два</title>') btnl('дальше', 'Д')",
       "Один"},
      {"gone with a fresh page", "pln('<title>Старый</title>') btnl('дальше', 'Д')", "игра"},
      {"written on the fresh page", "pln('Начало') btnl('дальше', 'Д')", "Новый"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string next = std::string(c.what) == "gone with a fresh page" ? "cls() pln('Там')"
                             : std::string(c.what) == "written on the fresh page"
                                 ? "cls() pln('<title>Новый</title>Там')"
                                 : "pln('Там')";
    const std::string path =
        Quest("игра.pua", ":s\n" + std::string(c.start) + "\n:дальше\n" + next + "\n");
    Rig rig;
    rig.session.Open(path);
    rig.Choose("дальше");
    const JournalHeader h = rig.session.Header();
    EXPECT_EQ(GameTitle(h), c.title);
    const JournalHeader back = ParseJournal(JournalText(h, rig.session.events()), "s").header;
    EXPECT_EQ(back.title, h.title);
    EXPECT_EQ(GameTitle(back), c.title);
    EXPECT_EQ(back.location, "дальше");  // still there, for older players
  }
}

// A new save is offered under the game's title and the first sentence of
// what the page said last, never a location's label; both players take it
// from here.
TEST(SaveTitleTest, NamesTheGameAndTheFirstSentenceCutAtAWord) {
  struct Case {
    const char* preview;
    const char* title;  // what the page's <title> said, or none
    const char* name;
  };
  const Case cases[] = {
      {"", "", "лес"},
      {"Вечереет. Вы стоите у леса.", "", "лес — Вечереет"},
      {"  Тропа\n\tпетляет\u00a0между елями!  Ветер", "Сторожка",
       "Сторожка — Тропа петляет между елями"},
      {"v1.2 вышла... а дальше", "", "лес — v1.2 вышла.."},
      {"Очень длинное предложение без единой точки, которое идёт и идёт дальше", "",
       "лес — Очень длинное предложение без единой точки,…"},
      {"Ааааааааааааааааааааааааааааааааааааааааааааааааааааааа", "",
       "лес — Аааааааааааааааааааааааааааааааааааааааааааааааа…"},
      {"\xff\xfe плохие байты", "", "лес — \uFFFD\uFFFD плохие байты"},
      {". начало с точки", "", "лес — . начало с точки"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preview);
    JournalHeader h;
    h.quest = "лес.pua";
    h.title = c.title;
    h.preview = c.preview;
    h.location = "тайна";
    EXPECT_EQ(SaveTitle(h), c.name);
  }
}

}  // namespace
}  // namespace pua
