// Broken and hostile quests: each either plays or fails with a clear error,
// and afterwards the player goes on. Nothing here may crash, and nothing may
// stall for long.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/session.h"
#include "tests/bounded_child.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/file_kinds.h"

namespace pua {
namespace {

constexpr size_t kMemoryLimit = size_t{64} << 20;

// A quest with a modest memory limit whose blocks are stopped when they run
// for long, as a player that asks "stop the script?" and is answered yes.
class HostileTest : public EngineTest {
 protected:
  HostileTest() {
    ScriptHostOptions options;
    options.memory_limit = kMemoryLimit;
    quest_.InitScriptHost(options);
    quest_.RegisterScriptFunctions();
    quest_.host().stop_question.after = std::chrono::seconds(1);
    quest_.host().stop_question.ask = [this] {
      ++slow_;
      return StopQuestion::Answer::kStop;
    };
  }

  // Follows a move as a click on a link to `target` would.
  void Move(const std::string& target) { page_.Navigate("about:blank" + target); }

  // The player goes on: a quest opens and a move in it runs its block.
  void ExpectPlayGoesOn() {
    errors_.clear();
    Open(":start\ncls()\nbtn('next', 'Next')\n:next\np('moved')\n");
    ASSERT_TRUE(page_.Click("next"));
    EXPECT_EQ(page_.Text(), "Nextmoved");
    EXPECT_EQ(Global("current_loc"), "next");
    EXPECT_TRUE(errors_.empty()) << errors_.front().message;
  }

  std::string Messages() const {
    std::string out;
    for (const ScriptError& e : errors_) out += "[" + e.location + "] " + e.message + "\n";
    return out;
  }

  int slow_ = 0;
};

TEST_F(HostileTest, OddFilesOpen) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<size_t> lines;  // in QuestLines, when it matters
    const char* text;             // the page after opening
    size_t errors;                // of quest code
  };
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(1 + (i * 7919) % 255);
  const Case cases[] = {
      {"empty", "", 0, "", 0},
      {"only a zero byte", std::string(1, '\0'), 0, "", 0},
      {"a zero byte before the quest", std::string("\0:start\np('x')\n", 15), 0, "", 0},
      {"binary", binary, std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    Lua("cls() p('')");
    Open(c.bytes);
    if (c.lines) {
      EXPECT_EQ(quest_.text().QuestLines().size(), *c.lines);
    }
    EXPECT_EQ(page_.Text(), c.text);
    EXPECT_EQ(errors_.size(), c.errors) << Messages();
  }
  ExpectPlayGoesOn();
}

// Files that can be no quest, which the player, the planning of a load and
// author mode's watch each refuse at once: what waits for a writer, what
// never ends, what is larger than a quest may be. A load never reads more
// of a file than it said it held when opened.
TEST_F(HostileTest, FilesThatCanBeNoQuestAreRefusedAtOnce) {
  namespace fs = std::filesystem;
  const std::string dir = (dir_ / "folder.pua").string();
  const std::string fifo = (dir_ / "fifo.pua").string();
  const std::string big = (dir_ / "big.pua").string();
  const std::string largest = (dir_ / "largest.pua").string();
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, kMaxQuestBytes + 1);  // sparse: nothing is written
  std::ofstream(largest, std::ios::binary).close();
  fs::resize_file(largest, kMaxQuestBytes);
  fs::create_symlink("/proc/self/pagemap", dir_ / "pagemap.pua");
  fs::create_symlink("/dev/zero", dir_ / "zero.pua");
  const std::string pagemap = (dir_ / "pagemap.pua").string();
  const std::string zero = (dir_ / "zero.pua").string();
  struct Case {
    std::string path;
    std::string reason;  // "" when it opens
  } cases[] = {
      {dir, "Is a directory"},
      {fifo, "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {zero, "Not a regular file"},
      {"/proc/self/pagemap", "Not a regular file"},  // says it is empty, and gives gigabytes
      {pagemap, "Not a regular file"},
      {big, kQuestTooLarge},
      {largest, ""},  // zero bytes: an empty quest
  };
  for (const Case& c : cases) {
    if (!kFifosAreReal && c.path == fifo) continue;
    SCOPED_TRACE(c.path);
    Open(":start\ncls()\nbtn('next', 'Next')\n:next\np('moved')\n");
    JournalEvent open;
    open.kind = JournalEvent::Kind::kOpen;
    open.text = c.path;
    open.sha256 = std::string(64, '0');
    const std::string answer = testing::InBoundedChild(size_t{64} << 20, 20, [&] {
      std::string error = "opened";
      try {
        quest_.OpenQuest(c.path);
      } catch (const QuestFileError& e) {
        error = e.what();
      }
      const std::string sha256 = QuestFileSha256(c.path);
      const LoadPlan plan = Session::PlanLoad({open}, "", "");
      return error + "\n" + (sha256.empty() ? "no digest" : "digest") + "\n" +
             (plan.missing.empty() ? "found" : "missing") + "\n" +
             (page_.Click("next") ? page_.Text() : "no link");
    });
    const std::string refused =
        "Cannot open file \"" + c.path + "\". " + c.reason + "\nno digest\nmissing\nNextmoved";
    // The empty quest has no location "next": the link leads nowhere now.
    EXPECT_EQ(answer, c.reason.empty() ? "opened\ndigest\nfound\nNext" : refused);
  }
}

// 0x98 has no character in Windows-1251. The engine treats it as any other
// byte (it names a location); the page shows it as U+0098, as a browser
// keeps it, and a link target holding it comes back as 0x98: the link
// reaches its location.
TEST_F(HostileTest, TheUndefinedWindows1251Byte) {
  Open(
      ":start\n"
      "p('a\x98z')\n"
      "proc('\x98')\n"
      "btn('\x98', ' go')\n"
      ":\x98\n"
      "ran = (ran or 0) + 1\n");
  EXPECT_EQ(Global("ran"), "1");
  EXPECT_EQ(page_.Text(), "a\xC2\x98z go");
  ASSERT_EQ(page_.LiveLinks().size(), 1u);
  EXPECT_EQ(page_.LiveLinks()[0].written, "\x98");
  ASSERT_TRUE(page_.ClickLink(0));
  EXPECT_EQ(Global("current_loc"), "\x98");
  EXPECT_EQ(Global("ran"), "2");
  EXPECT_EQ(page_.LiveLinks().size(), 0u) << "the move made the link inert";
  EXPECT_TRUE(errors_.empty()) << Messages();
}

// Quest code reading files through loadfile and dofile: only regular files
// inside the folder of the quest opened last are read (a FIFO or a device
// would keep the player waiting), and a refusal tells nothing of the file.
TEST_F(HostileTest, LoadersReadOnlyRegularFilesOfTheQuestsFolder) {
  namespace fs = std::filesystem;
  const fs::path quest = dir_ / "quest";
  fs::create_directories(quest / "sub");
  fs::create_directories(quest / "folder");
  fs::create_directories(dir_ / "other");
  std::ofstream(dir_ / "secret.lua") << "secret = 'read'\n";
  std::ofstream(quest / "fine.lua") << "fine = (fine or 0) + 1\n";
  std::ofstream(quest / "sub" / "inner.lua") << "fine = (fine or 0) + 1\n";
  std::ofstream(dir_ / "other" / "fine.lua") << "fine = 100\n";
  fs::create_symlink("fine.lua", quest / "in.lua");
  fs::create_symlink("../secret.lua", quest / "out.lua");
  fs::create_symlink(dir_ / "secret.lua", quest / "abs.lua");
  fs::create_symlink("..", quest / "up");
  ASSERT_EQ(::mkfifo((quest / "fifo.lua").c_str(), 0600), 0);
  std::ofstream(quest / "q.pua") << ":start\np('in')\n";
  std::ofstream(dir_ / "other" / "q.pua") << ":start\np('other')\n";
  quest_.OpenQuest((quest / "q.pua").string());

  const std::string secret = (dir_ / "secret.lua").string();
  struct Case {
    std::string name;
    const char* reason;  // why it is refused, or null when it is read
  } cases[] = {
      {"fine.lua", nullptr},
      {"./sub/inner.lua", nullptr},
      {"sub/../fine.lua", nullptr},
      {"in.lua", nullptr},
      {"../secret.lua", "outside the quest's folder"},
      {"sub/../../secret.lua", "outside the quest's folder"},
      {secret, "outside the quest's folder"},
      {"/etc/os-release", "outside the quest's folder"},
      {"/proc/self/maps", "outside the quest's folder"},
      {"out.lua", "outside the quest's folder"},
      {"abs.lua", "outside the quest's folder"},
      {"up/secret.lua", "outside the quest's folder"},
      {"fifo.lua", "Not a regular file"},
      {"folder", "Is a directory"},
      {"missing.lua", "No such file or directory"},
  };
  // From another current directory: the quest's folder stays.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "other");
  for (const Case& c : cases) {
    if (!kFifosAreReal && c.name == "fifo.lua") continue;
    SCOPED_TRACE(c.name);
    quest_.host().SetGlobalText("name", c.name);
    Lua("fine, secret = nil f, e1 = loadfile(name) ok, e2 = pcall(dofile, name)");
    if (c.reason == nullptr) {
      EXPECT_EQ(Global("e1"), "");
      EXPECT_EQ(Global("fine"), "1") << "dofile ran it";
    } else {
      const std::string message = "cannot open " + c.name + ": " + c.reason;
      EXPECT_EQ(Global("e1"), message);
      EXPECT_EQ(Global("e2"), message);
    }
    EXPECT_EQ(Global("secret"), "");
  }
  fs::current_path(cwd);
  // Without a name they would read the player's standard input.
  Lua("f, e1 = loadfile() ok, e2 = pcall(dofile)");
  EXPECT_EQ(Global("e1"), "cannot read stdin: it is not the quest's");
  EXPECT_EQ(Global("e2"), "cannot read stdin: it is not the quest's");
  // The folder follows the quest opened last.
  quest_.OpenQuest((dir_ / "other" / "q.pua").string());
  Lua("fine = nil dofile('fine.lua')");
  EXPECT_EQ(Global("fine"), "100");
}

std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Writes a quest file piece by piece, without holding it in memory.
class QuestWriter {
 public:
  explicit QuestWriter(const std::string& path) : out_(path, std::ios::binary) {}
  QuestWriter& operator<<(const std::string& s) {
    out_ << s;
    return *this;
  }

 private:
  std::ofstream out_;
};

TEST_F(HostileTest, AQuarterGigabyteQuest) {
  std::string path = (dir_ / "big.pua").string();
  const std::string filler = "-- " + std::string(1021, 'f') + "\n";  // 1 KiB, in no block
  constexpr size_t kFillerLines = 256 * 1024;
  {
    QuestWriter w(path);
    w << ":start\np('start ')\nbtn('end', 'End')\nendl\n";
    for (size_t i = 0; i < kFillerLines; ++i) w << filler;
    w << ":end\np(' end reached')\n";
  }
  ASSERT_GE(std::filesystem::file_size(path), size_t{256} << 20);
  quest_.OpenQuest(path);
  std::filesystem::remove(path);
  EXPECT_EQ(quest_.text().QuestLines().size(), 4 + kFillerLines + 2);
  ASSERT_TRUE(page_.Click("end"));
  EXPECT_EQ(page_.Text(), "start End end reached");
  EXPECT_TRUE(errors_.empty()) << Messages();
}

// What the player keeps of a quest is a few times the size of its file
// however short its lines, each line a few bytes more than its text, each
// label a few more.
TEST_F(HostileTest, QuestsOfShortLinesTakeAFewTimesTheirSize) {
  constexpr size_t kBytes = size_t{16} << 20;
  struct Case {
    const char* name;
    std::string line;
    const char* answer;
  } cases[] = {
      {"empty lines", "\n", "16777216 lines, 0 labels"},
      {"empty lines ended by CR LF", "\r\n", "8388608 lines, 0 labels"},
      {"labels of nothing", ":\n", "8388608 lines, 8388608 labels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "short.pua").string();
    {
      QuestWriter w(path);
      const std::string piece = Repeat(c.line, (size_t{1} << 20) / c.line.size());
      for (size_t written = 0; written < kBytes; written += piece.size()) w << piece;
    }
    const std::string answer = testing::InBoundedChild(8 * kBytes + (size_t{32} << 20), 60, [&] {
      quest_.OpenQuest(path);
      return std::to_string(quest_.text().QuestLines().size()) + " lines, " +
             std::to_string(quest_.text().Labels().size()) + " labels";
    });
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(HostileTest, AHundredMegabyteLine) {
  std::string path = (dir_ / "line.pua").string();
  {
    QuestWriter w(path);
    w << ":start\nbefore = 1\n-- " << std::string(size_t{100} << 20, 'y')
      << "\nafter = 1\nbtn('next', 'Next')\n:next\np(' moved')\n";
  }
  quest_.OpenQuest(path);
  std::filesystem::remove(path);
  EXPECT_EQ(quest_.text().QuestLines()[2].size(), (size_t{100} << 20) + 3);
  EXPECT_EQ(Global("before"), "1");
  EXPECT_EQ(Global("after"), "1");
  ASSERT_TRUE(page_.Click("next"));
  EXPECT_EQ(page_.Text(), "Next moved");
}

// What the player keeps of quest code's doings outside the Lua state, the
// files an event read and the pages of the transcript, stays bounded however
// much the quest reads and writes.
TEST_F(HostileTest, WhatThePlayerKeepsOfReadsAndPagesIsBounded) {
  Open(
      ":start\n"
      "big = string.rep('b', 20 * 2^20)\n"
      "local name = string.rep('n', 5000)\n"
      "for i = 1, 1000 do loadfile(name .. i) end\n"
      "btn('page', 'P')\n"
      ":page\n"
      "cls() for i = 1, 2 do print(big) end btn('page', 'P')\n");
  EXPECT_TRUE(errors_.empty()) << Messages();
  const std::vector<FileRead>& files = quest_.journal().back().files;
  EXPECT_EQ(files.size(), 100u) << "of 1000 reads";
  for (const FileRead& f : files) ASSERT_EQ(f.name.size(), 1024u);

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(page_.Click("page")) << i;
  size_t kept = 0;
  for (const std::string& p : quest_.Transcript()) kept += p.size();
  EXPECT_LE(kept, Page::kMaxPageBytes + (size_t{41} << 20)) << "of 400 MB written";
  EXPECT_GE(quest_.Transcript().back().size(), size_t{40} << 20) << "the newest page";

  // A write the page refuses is not kept either.
  HeadlessPage small(true, size_t{1} << 20);
  Quest quest(small, "/opt/player/");
  quest.InitScriptHost();
  quest.RegisterScriptFunctions();
  EXPECT_THROW(quest.OpenQuest(WriteQuest("small.pua",
                                          ":start\np('start')\n"
                                          "local s = string.rep('s', 2^19)\n"
                                          "for i = 1, 3 do print(s) end\n")),
               PageError);
  ASSERT_EQ(quest.Transcript().size(), 1u);
  EXPECT_EQ(quest.Transcript()[0].size(), 5u + (size_t{1} << 19));
}

TEST_F(HostileTest, AMillionLabels) {
  constexpr int kLabels = 1000000;
  std::string path = (dir_ / "labels.pua").string();
  {
    QuestWriter w(path);
    w << ":start\nbtn('l999999', 'Last')\n";
    for (int i = 0; i < kLabels; ++i)
      w << ":l" + std::to_string(i) + "\nn = " + std::to_string(i) + "\n";
  }
  quest_.OpenQuest(path);
  std::filesystem::remove(path);
  EXPECT_EQ(quest_.text().Labels().size(), size_t{kLabels} + 1);
  EXPECT_EQ(quest_.text().FindLocation("l500000"), 2 + 2 * 500000);
  ASSERT_TRUE(page_.Click("l999999"));
  EXPECT_EQ(Global("n"), "999999");
  EXPECT_TRUE(errors_.empty()) << Messages();
}

// The entries of a table whose length is 2^29: the length of a table is any
// border, and this one is found by doubling.
const std::string kLongTable = [] {
  std::string fields;
  for (int k = 0; k < 30; ++k) fields += "[" + std::to_string(1 << k) + "] = 1, ";
  return fields;
}();

// Blocks that run away: each ends with an error of quest code inside its own
// chunk, and the quest plays on.
TEST_F(HostileTest, RunawayBlocksEndInTheirOwnError) {
  struct Case {
    const char* name;
    std::string block;
    const char* error;  // part of the one message reported
  };
  const Case cases[] = {
      {"proc of itself without end", "p('.')\nproc('go')", "stack overflow"},
      {"strings that double without bound", "local s = 'x'\nwhile true do s = s .. s end",
       "not enough memory"},
      {"string.rep of six gigabytes", "s = ('abc'):rep(2e9)", "not enough memory"},
      {"Lua recursion without end", "local function f() return 1 + f() end\nf()", "stack overflow"},
      {"coroutines nested without end",
       "local function dive() local co = coroutine.create(dive)\n"
       "assert(coroutine.resume(co)) end\ndive()",
       "stack overflow"},
      {"a hundred thousand live coroutines",
       "local cos = {}\nfor i = 1, 1e5 do cos[i] = coroutine.create(function() coroutine.yield() "
       "end)\n"
       "coroutine.resume(cos[i]) end",
       "not enough memory"},
      {"table constructors nested in the source",
       "t = " + std::string(100000, '{') + std::string(100000, '}'), "syntax levels"},
      {"an error object whose __tostring fails",
       "error(setmetatable({}, {__tostring = function() error('again') end}))",
       "(error object is a table value)"},
      {"a loop that never ends", "while true do end", "script stopped"},
      {"unpack of 2^31 values", "unpack({}, 0, 2^31 - 1)", "too many results"},
      {"an xpcall handler that never ends",
       "xpcall(function() while true do end end, function() while true do end end)",
       "script stopped"},
      {"a pattern that backtracks for ages", "string.find(('a'):rep(40), ('a*'):rep(12) .. 'b')",
       "script stopped"},
      {"such matches in a loop of pcalls",
       "while true do pcall(string.gsub, ('a'):rep(40), ('a-'):rep(12) .. 'b', '') end",
       "script stopped"},
      {"a debug hook that never ends",
       "debug.sethook(function() while true do end end, 'l')\nx = 1", "script stopped"},
      {"a count hook that never ends, in a coroutine",
       "coroutine.wrap(function()\n"
       "  debug.sethook(function() while true do end end, '', 1)\n"
       "  x = 1 end)()",
       "script stopped"},
      {"the handler of a hook's error, that never ends",
       "xpcall(function()\n"
       "  debug.sethook(function() debug.sethook() error('x') end, 'l')\n"
       "  x = 1\n"
       "end, function() while true do end end)",
       "script stopped"},
      {"table.insert at -2^31", "table.insert({}, -2^31, 1)", "position out of bounds"},
      {"table.remove from a table of thirty entries and length 2^29",
       "local t = {" + kLongTable + "}\ntable.remove(t, 1)", "script stopped"},
      {"table.insert into it", "local t = {" + kLongTable + "}\ntable.insert(t, 1, 0)",
       "script stopped"},
      {"table.foreachi over it with a C function",
       "local t = {" + kLongTable + "}\ntable.foreachi(t, math.randomseed)", "script stopped"},
      {"load with a reader that never ends the source", "assert(load(gcinfo))", "script stopped"},
      {"a compile that takes hours", "assert(loadstring('x = ' .. ('a or '):rep(1e6) .. 'a'))",
       "script stopped"},
      {"a block that takes hours to compile", "x = " + Repeat("a or ", 1000000) + "a",
       "script stopped"},
      {"full collections of a heap of megabytes",
       "local t = ('x'):rep(2^24)\nwhile true do collectgarbage() end", "script stopped"},
      {"hooks in hooks that never end",
       "local co = coroutine.create(function() while true do end end)\n"
       "debug.sethook(co, function() while true do end end, 'l')\n"
       "debug.sethook(function() assert(coroutine.resume(co)) end, 'l')\n"
       "x = 1",
       "script stopped"},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(":start\ncls()\np('before')\nbtn('go', 'Go')\n:go\n" + c.block + "\n:after\nok = 1\n");
    errors_.clear();
    slow_ = 0;
    ASSERT_TRUE(page_.Click("go"));
    ASSERT_EQ(errors_.size(), 1u) << Messages();
    EXPECT_NE(errors_[0].message.find(c.error), std::string::npos) << errors_[0].message;
    EXPECT_EQ(errors_[0].location, "go");
    EXPECT_EQ(slow_, std::string(c.error) == "script stopped" ? 1 : 0);
    EXPECT_EQ(page_.Text().rfind("beforeGo", 0), 0u) << "earlier output stays";
    errors_.clear();
    Move("after");
    EXPECT_EQ(Global("ok"), "1") << Messages() << quest_.host().MemoryInUse();
    EXPECT_EQ(Global("current_loc"), "after");
    Lua("s, t, ok = nil");
  }
  ExpectPlayGoesOn();
}

// The flow reads and writes the location globals outside any block; a
// metamethod of the globals table that runs there without end is stopped
// like a block, and a stop does not outlive the code it stopped.
TEST_F(HostileTest, RunawayMetamethodsOfTheLocationGlobalsAreStopped) {
  const char* cases[] = {
      "setmetatable(_G, {__index = function(t, k)\n"
      "  if k == 'current_loc' then while true do end end end})\n"
      "current_loc = nil",
      "setmetatable(_G, {__newindex = function(t, k, v)\n"
      "  if k == 'previous_loc' then while true do end end rawset(t, k, v) end})\n"
      "previous_loc = nil",
  };
  for (const char* block : cases) {
    SCOPED_TRACE(block);
    Open(":start\ncls()\n" + std::string(block) + "\nbtn('go', 'Go')\n:go\np(' went')\n");
    slow_ = 0;
    ASSERT_TRUE(page_.Click("go"));
    EXPECT_EQ(slow_, 1);
    EXPECT_EQ(page_.Text(), "Go went");
    EXPECT_EQ(Global("current_loc"), "go");
    Lua("setmetatable(_G, nil)");
  }
  ExpectPlayGoesOn();
}

// Blocks that push the limits but stay within them.
TEST_F(HostileTest, BigButBoundedWorkCompletes) {
  struct Case {
    const char* name;
    const char* block;
    const char* check;  // a Lua expression that must be true afterwards
  };
  const Case cases[] = {
      {"a chain of 200,000 nested tables",
       "t = {}\nfor i = 1, 2e5 do t = {t} end\ndepth = 0\n"
       "while t[1] do t = t[1] depth = depth + 1 end",
       "depth == 200000"},
      {"a deeply nested source through loadstring",
       "f, err = loadstring(string.rep('(', 1e5) .. '1' .. string.rep(')', 1e5))",
       "f == nil and err:find('syntax levels') ~= nil"},
      {"get and set with a name of a million Cyrillic letters",
       "local name = string.rep('\xFF', 2^20)\nset(name, 'v')\ngot = get(name)",
       "got == 'v' and _G['_' .. string.rep('255', 2^20)] == 'v'"},
      {"string.rep with a count that wraps", "s = string.rep('x', 2^32)", "s == ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    Open(std::string(":start\n") + c.block + "\nok = tostring(" + c.check + ")\n");
    EXPECT_TRUE(errors_.empty()) << Messages();
    EXPECT_EQ(Global("ok"), "true");
    Lua("t, f, s, got = nil collectgarbage()");
  }
  ExpectPlayGoesOn();
}

// Quest code that reaches for the host through the debug library: the
// registry, the host's own C functions and their stack slots, and objects
// whose finalizers run at awkward times.
TEST_F(HostileTest, QuestCodeCannotReachTheHost) {
  struct Case {
    const char* name;
    const char* block;  // runs when opened; a move to "again" follows
  };
  const Case cases[] = {
      {"the registry", "r = debug.getregistry()"},
      {"functions and values of the host's C frames, used afresh",
       // The flow reads current_loc and writes previous_loc, which the
       // quest has removed: its metamethods run inside the host's frames.
       "local function grab()\n"
       "  for level = 0, 30 do\n"
       "    local info = debug.getinfo(level, 'Sf')\n"
       "    if not info then break end\n"
       "    if info.what == 'C' and info.func then rawset(_G, 'taken', info.func) end\n"
       "    for i = 1, 8 do\n"
       "      local name, v = debug.getlocal(level, i)\n"
       "      if type(v) == 'function' or type(v) == 'userdata' then rawset(_G, 'taken2', v) end\n"
       "      pcall(debug.setlocal, level, i, 1)\n"
       "    end\n"
       "  end\n"
       "end\n"
       "setmetatable(_G, {__index = function() grab() end,\n"
       "                  __newindex = function(t, k, v) grab() rawset(t, k, v) end})\n"
       "current_loc = nil previous_loc = nil\n"
       ":again\n"
       "setmetatable(_G, nil)\n"
       "pcall(taken) pcall(taken, 1) pcall(taken, newproxy()) pcall(taken2) pcall(taken2, 1)"},
      {"a C frame's function asked for by a level written as a string",
       "setmetatable(_G, {__index = function(t, k)\n"
       "  if k == 'current_loc' then h = debug.getinfo('3', 'f').func end end})\n"
       "current_loc = nil\n"
       ":again\n"
       "setmetatable(_G, nil)\n"
       "if h then h({}) h() end"},
      {"a level past 2^32, which Lua cuts to an int, and '>' with a level",
       "local known = {}\n"
       "for _, t in ipairs({_G, string, table, math, debug, coroutine}) do\n"
       "  for _, v in pairs(t) do known[v] = true end end\n"
       "setmetatable(_G, {__index = function(t, k)\n"
       "  if k == 'current_loc' then\n"
       "    for lv = 0, 6 do local i = debug.getinfo(4294967296 + lv, 'f')\n"
       "      local w = debug.getinfo(lv, 'S')\n"
       "      if i and i.func and not known[i.func] and w.what == 'C' then leaked = lv end end\n"
       "    pcall(debug.getinfo, 1, '>S') pcall(debug.getinfo, 1, '>f')\n"
       "  end end})\n"
       "current_loc = nil\n"
       ":again\n"
       "setmetatable(_G, nil)"},
      {"the slots below a tail call, which are the host's",
       "local function tail()\n"
       "  for i = 1, 4 do local n, v = debug.getlocal(2, i)\n"
       "    if v ~= nil then leaked = n end\n"
       "    pcall(debug.setlocal, 2, i, print) end\n"
       "end\n"
       "local function f() return tail() end\n"
       "f()\n"
       ":again\n"
       "ok = 1"},
      {"a finalizer that calls get and set with ever longer names while get runs",
       "local n = 0\n"
       "local function arm()\n"
       "  local u = newproxy(true)\n"
       "  getmetatable(u).__gc = function() n = n + 1 set(string.rep('q', 4096 * n), 1) arm() end\n"
       "end\n"
       "arm()\n"
       "for i = 1, 20000 do local x = get(string.rep('k', 100)) end\n"
       ":again\n"
       "ok = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(std::string(":start\n") + c.block + "\n");
    Move("again");
    Lua("setmetatable(_G, nil) taken, taken2 = nil collectgarbage()");
    EXPECT_EQ(Global("leaked"), "");
    Lua("leaked = nil");
  }
  ExpectPlayGoesOn();
}

// A metamethod of the globals that runs while the player reads a location
// global sees its own frames and nothing of the player's below them.
TEST_F(HostileTest, MetamethodsRunByThePlayerSeeNoFrameOfIt) {
  Open(
      ":start\n"
      "setmetatable(_G, {__index = function(t, k)\n"
      "  if k == 'current_loc' then\n"
      "    rawset(t, 'tb', debug.traceback('at'))\n"
      "    rawset(t, 'below', tostring(debug.getinfo(3)))\n"
      "  end end})\n"
      "current_loc = nil\n"
      ":again\n"
      "setmetatable(_G, nil)\n");
  Move("again");
  EXPECT_EQ(Global("tb"), "at\nstack traceback:\n\tstart:3: in function <start:1>");
  EXPECT_EQ(Global("below"), "nil");
  EXPECT_TRUE(errors_.empty()) << Messages();
}

// debug.debug would read the player's standard input and run it.
TEST_F(HostileTest, QuestCodeCannotReadStandardInput) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const char input[] = "ran = 1\ncont\n";
  ASSERT_EQ(::write(pipe_fds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
  ::close(pipe_fds[1]);
  int saved = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  Lua("debug.debug() f, e = loadfile()");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  char left[sizeof input];
  EXPECT_EQ(::read(pipe_fds[0], left, sizeof left), static_cast<ssize_t>(sizeof input - 1))
      << "nothing was read";
  ::close(pipe_fds[0]);
  EXPECT_EQ(Global("ran"), "");
  EXPECT_EQ(Global("e"), "cannot read stdin: it is not the quest's");
}

// A finalizer is the one place quest code would run with hooks off, where a
// runaway one could not be stopped, during play or when the state closes.
// Quest code cannot make one: newproxy is gone, Lua 5.1 runs no __gc of a
// table, and the userdata of the library that a hook or a callback can see
// on the library's C frames keep their (lack of a) metatable.
TEST_F(HostileTest, QuestCodeCannotMakeFinalizers) {
  // Each block leaves what it found in `u` (nil when nothing), and tries
  // to arm it with a finalizer that never ends.
  const char* const kArm =
      "ok = tostring(pcall(newproxy, true))\n"
      "setmetatable({}, {__gc = function() while true do end end})\n"
      "if u ~= nil then\n"
      "  found = type(u)\n"
      "  refused = tostring(not pcall(debug.setmetatable, u,\n"
      "      {__gc = function() while true do end end}))\n"
      "end\n"
      "u = nil hooks = nil\n"
      "collectgarbage()\n"
      "after = 1\n";
  // Takes the first userdata among the slots of the frame at `level`.
  const std::string kGrab =
      "local function grab(level)\n"
      "  for i = 1, 12 do local n, v = debug.getlocal(level, i)\n"
      "    if type(v) == 'userdata' and u == nil then u = v end\n"
      "    if type(v) == 'table' and v ~= _G then\n"
      "      for k, w in pairs(v) do if type(w) == 'userdata' then u = w end end end\n"
      "  end\n"
      "end\n";
  struct Case {
    const char* name;
    std::string block;
    const char* found;  // what it found: the library leaves its own values on no
                        // frame it returns from
  };
  const Case cases[] = {
      {"a table's __gc", "", ""},
      {"string.rep's buffer, from a return hook",
       kGrab + "debug.sethook(function() grab(3) end, 'r')\n"
               "local s = string.rep('x', 100000)\n"
               "debug.sethook()\n",
       ""},
      {"a hook, from the return of sethook and gethook",
       kGrab + "debug.sethook(function() grab(3) end, 'r')\n"
               "debug.gethook()\n"
               "debug.sethook()\n",
       ""},
      {"the matcher's stack, from gsub's replacement function",
       kGrab + "string.gsub('ab', '(' .. ('a?'):rep(40) .. ')', function() grab(3) end)\n",
       "userdata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(":start\n" + c.block + kArm);
    EXPECT_EQ(Global("ok"), "false");
    EXPECT_EQ(Global("after"), "1");
    EXPECT_EQ(Global("found"), c.found);
    if (*c.found != '\0') {
      EXPECT_EQ(Global("refused"), "true");
    }
    quest_.InitScriptHost();  // closes the state: nothing runs forever
    quest_.RegisterScriptFunctions();
  }
  ExpectPlayGoesOn();
}

// Link targets the engine must get back exactly as the quest wrote them
// (after the "about:blank" the page puts in front of relative ones).
TEST_F(HostileTest, LinkTargetsRoundTrip) {
  struct Case {
    const char* written;  // the target argument of btn
    const char* reached;  // current_loc after the click
  };
  const Case cases[] = {
      {"it's", "it's"},
      {"100%", "100%"},
      {"a%20b", "a%20b"},
      {"#top", "#top"},
      {"?q=1&r=2", "?q=1&r=2"},
      {"hall?x#y", "hall?x#y"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"\xEE\xEF\xF3\xF8\xEA\xE0", "\xEE\xEF\xF3\xF8\xEA\xE0"},
      {"a b", "a b"},
      {"<>", "<>"},
      {"a&amp;b", "a&b"},           // the markup decodes entities
      {"a\"b", "a"},                // a double quote ends the unescaped attribute
      {"about:blankhall", "hall"},  // has a scheme: reported as is, then stripped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string reached = c.reached;
    Lua("ran = nil");
    Open(std::string(":start\ncls()\nbtn([==[") + c.written + "]==], 'go')\n:" + reached +
         "\nran = current_loc\n");
    ASSERT_EQ(page_.LiveLinks().size(), 1u);
    ASSERT_TRUE(page_.ClickLink(0));
    EXPECT_EQ(Global("current_loc"), reached);
    EXPECT_EQ(Global("ran"), reached) << "the location's block ran";
  }
}

// Memory runs out at every point of start-up, opening, a move and opening
// again, one limit after the other: each failure is Lua's "not enough
// memory" inside some chunk (or a ScriptHostError while the state is made),
// never a crash, and the last limits leave room for everything.
TEST(HostileMemory, MemoryRunsOutAtEveryPoint) {
  std::string dir = ::testing::TempDir() + "/pua-memory-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string path = dir + "/quest.pua";
  std::ofstream(path, std::ios::binary)
      << ":start\nlog = (log or '') .. 's'\nbtnl('hall', 'Hall')\n:common\nlog = log .. 'c'\n"
         ":hall\nlog = log .. 'h'\nset('\xE4\xE5\xED\xFC\xE3\xE8', 5)\nproc('start')\n";
  std::string log;
  for (size_t limit = 16 << 10; limit <= 64 << 10; limit += 32) {
    SCOPED_TRACE(limit);
    HeadlessPage page;
    Quest quest(page, "/opt/player/");
    ScriptHostOptions options;
    options.memory_limit = limit;
    try {
      quest.InitScriptHost(options);
      quest.RegisterScriptFunctions();
    } catch (const ScriptHostError&) {
      continue;
    }
    page.SetBeforeNavigate([&](const std::string& url, bool& cancel) {
      quest.HandleNavigation(url, cancel);
    });
    quest.OpenQuest(path);
    page.Navigate("about:blankhall");
    quest.OpenQuest(path);
    page.Navigate("about:blankhall");
    EXPECT_LE(quest.host().MemoryInUse(), limit);
    log = quest.host().GetGlobalText("log");
  }
  EXPECT_EQ(log, "schsschs") << "the largest limit runs everything";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pua
