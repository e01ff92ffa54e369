#include "engine/lua/script_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pua {
namespace {

// A host over a quest text, with error reports collected.
class HostTest : public ::testing::Test {
 protected:
  HostTest() : host_(text_) {
    host_.InitScriptHost(options_);
    host_.on_script_error = [this](const ScriptError& e) { errors_.push_back(e); };
  }
  void Load(std::string_view quest) {
    text_.SetText(std::string(quest));
    text_.BuildLabelTable();
  }
  void Run(std::string_view location) {
    int32_t line = text_.FindLocation(location);
    ASSERT_GE(line, 0) << location;
    host_.RunLocation(line);
    EXPECT_EQ(lua_gettop(host_.LuaState()), 0) << "stack after " << location;
  }
  std::string Global(std::string_view name) { return host_.GetGlobalText(name); }

  ScriptHostOptions options_;
  QuestText text_;
  ScriptHost host_;
  std::vector<ScriptError> errors_;
};

TEST_F(HostTest, LibrariesOpened) {
  Load(
      ":a\n"
      "r = type(string) .. type(table) .. type(math) .. type(debug) .. type(coroutine)\n"
      "r = r .. type(io) .. type(os) .. type(package) .. type(require)\n"
      "r = r .. tostring(math.mod ~= nil) .. tostring(string.gfind ~= nil)\n"
      "r = r .. type(newproxy) .. type(debug.getregistry)\n");
  Run("a");
  // No newproxy: a finalizer runs with hooks off, so a runaway one could not
  // be stopped.
  EXPECT_EQ(Global("r"), "tabletabletabletabletablenilnilnilniltruetruenilnil");
}

TEST_F(HostTest, GlobalText) {
  host_.SetGlobalText("e", "");
  Load(":a\nn = 3\nf = 2.5\nt = {}\nz = 'ab\\0cd'\nb = true\nisempty = (e == '')\n");
  Run("a");
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"n", "3"}, {"f", "2.5"},  {"t", ""},       {"z", "ab"},
               {"b", ""},  {"unset", ""}, {"isempty", ""}, {"e", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Global(c.name), c.text);
  }
  Load(":a\nok = tostring(e == '')\n");
  Run("a");
  EXPECT_EQ(Global("ok"), "true");  // the empty text is a string, not nil
}

TEST_F(HostTest, ErrorsStopTheChunkAndAreReported) {
  Load(
      ":syntax\n"       // 0
      "ran = 1\n"       // 1
      "x = = 2\n"       // 2
      ":runtime\n"      // 3
      "before = 1\n"    // 4
      "\n"              // 5 dropped from the block
      "nothing()\n"     // 6
      "after = 1\n"     // 7
      ":next\n"         // 8
      "fine = 1\n"      // 9
      ":open\n"         // 10
      "if fine then\n"  // 11: the error is found at the block's end
      "endl\n");
  Run("syntax");
  EXPECT_EQ(Global("ran"), "");  // compiled whole before any of it ran
  Run("runtime");
  EXPECT_EQ(Global("before"), "1");
  EXPECT_EQ(Global("after"), "");
  Run("next");
  EXPECT_EQ(Global("fine"), "1");
  Run("open");
  ASSERT_EQ(errors_.size(), 3u);
  EXPECT_EQ(errors_[2].file_line, 11);
  EXPECT_EQ(errors_[0].location, "syntax");
  EXPECT_EQ(errors_[0].file_line, 2);
  EXPECT_EQ(errors_[1].location, "runtime");
  EXPECT_EQ(errors_[1].file_line, 6);
  EXPECT_NE(errors_[1].message.find("nothing"), std::string::npos) << errors_[1].message;
}

// A block is read as Lua reads a file: a first line that begins with '#' is
// skipped, and the lines after it keep their numbers.
TEST_F(HostTest, AFirstLineBeginningWithHashIsSkipped) {
  Load(
      ":hash\n"           // 0
      "#!note\n"          // 1
      "ran = 1\n"         // 2
      "nothing()\n"       // 3
      ":indented\n"       // 4
      " # not skipped\n"  // 5
      "ran2 = 1\n"        // 6
      ":later\n"          // 7
      "ran3 = 1\n"        // 8
      "# not first\n");   // 9
  Run("hash");
  EXPECT_EQ(Global("ran"), "1");
  Run("indented");
  EXPECT_EQ(Global("ran2"), "");
  Run("later");
  EXPECT_EQ(Global("ran3"), "");
  ASSERT_EQ(errors_.size(), 3u);
  EXPECT_EQ(errors_[0].file_line, 3);
  EXPECT_EQ(errors_[1].file_line, 5);
  EXPECT_EQ(errors_[2].file_line, 9);
}

TEST_F(HostTest, ErrorObjectsOfAnyType) {
  Load(":t\nerror({})\n:n\nerror(42)\n:nil\nerror()\n");
  Run("t");
  Run("n");
  Run("nil");
  ASSERT_EQ(errors_.size(), 3u);
  EXPECT_EQ(errors_[0].message, "(error object is a table value)");
  EXPECT_EQ(errors_[1].message, "42");  // its position is the report's own
  EXPECT_EQ(errors_[2].message, "(error object is a nil value)");
}

// Every line a report names is a line of the quest file (from 1 in the
// message, from 0 in the fields), through blank lines the chunk leaves out.
// Calls through proc are in the script functions' tests.
TEST_F(HostTest, ReportsCountFileLines) {
  struct Case {
    const char* name;
    const char* quest;
    std::vector<const char*> run;
    std::vector<std::string> reports;  // "LINE LOCATION: MESSAGE <- LOCATION:LINE ..."
  };
  const Case cases[] = {
      {"a run-time error: the position that repeats the report's goes",
       ":a\n\n-- note\n\nnothing()\n",
       {"a"},
       {"4 a: attempt to call global 'nothing' (a nil value)"}},
      {"a compile error: 'at line' too",
       ":a\n\nprint('x'\n\n\ny = 1\n",
       {"a"},
       {"5 a: ')' expected (to close '(' at line 3) near 'y'"}},
      {"a function of another block fails: its place, then the caller's",
       ":a\n\nfunction boom()\n\n  error('no')\nend\n:b\n\nboom()\n",
       {"a", "b"},
       {"4 a: no <- b:8"}},
      {"error(level 2) names the caller's line, in another block",
       ":a\n\nfunction check(x) if not x then error('bad', 2) end end\n:b\n\n\ncheck(false)\n",
       {"a", "b"},
       {"2 a: b:7: bad <- b:6"}},
      {"a message raised again carries both places",
       ":a\nlocal ok, e = pcall(function()\n\n  error('boom')\nend)\n\nerror(e)\n",
       {"a"},
       {"6 a: a:4: boom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "\n" + c.quest);
    Load(c.quest);
    errors_.clear();
    for (const char* location : c.run) Run(location);
    std::vector<std::string> got;
    for (const ScriptError& e : errors_) {
      std::string r = std::to_string(e.file_line) + " " + e.location + ": " + e.message;
      for (const ScriptFrame& f : e.callers)
        r += " <- " + f.location + ":" + std::to_string(f.file_line);
      got.push_back(r);
    }
    EXPECT_EQ(got, c.reports);
  }
}

TEST_F(HostTest, KeptChunkRunsAsAFreshCompile) {
  // Each run sees the globals table, whatever the last run did to its env.
  Load(":a\nn = (n or 0) + 1\nsetfenv(1, {})\nlost = 1\n");
  Run("a");
  Run("a");
  EXPECT_EQ(Global("n"), "2");
  EXPECT_EQ(Global("lost"), "");
}

TEST_F(HostTest, NewTextCompilesAfresh) {
  Load(":a\nv = 'one'\n");
  Run("a");
  Load(":a\nv = 'two'\n");
  Run("a");
  EXPECT_EQ(Global("v"), "two");
}

TEST_F(HostTest, BinaryChunksAreRefused) {
  std::string dir = ::testing::TempDir() + "/pua-bin-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir + "/bin.luac", std::ios::binary) << "\x1bLua";
    std::ofstream(dir + "/src.lua", std::ios::binary) << "#!/usr/bin/lua\nsrc = 'yes'\n";
  }
  host_.SetQuestFolder(dir);
  Load(
      ":a\n"
      "local d = string.dump(function() return 1 end)\n"
      "f1, e1 = loadstring(d)\n"
      "local sent = false\n"
      "f2, e2 = load(function() if sent then return nil end sent = true return d end)\n"
      "f3, e3 = loadfile('bin.luac')\n"
      "ok4, e4 = pcall(dofile, 'bin.luac')\n"
      "f5 = loadstring('return 5')()\n"
      "dofile('src.lua')\n"
      "refused = tostring(f1 == nil and f2 == nil and f3 == nil and not ok4)\n");
  Run("a");
  EXPECT_EQ(Global("refused"), "true");
  for (const char* e : {"e1", "e2", "e3", "e4"}) {
    SCOPED_TRACE(e);
    EXPECT_NE(Global(e).find("binary chunks are not accepted"), std::string::npos) << Global(e);
  }
  EXPECT_EQ(Global("f5"), "5");
  EXPECT_EQ(Global("src"), "yes");
  EXPECT_TRUE(errors_.empty());

  // A block that is itself a binary chunk.
  Load(":b\n\x1bLuaQ\nran = 1\n");
  Run("b");
  EXPECT_EQ(Global("ran"), "");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].message.find("binary chunks are not accepted"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(HostTest, StatementOutcomeIsIgnored) {
  host_.RunStatement("x = = 1");
  host_.RunStatement("error('boom')");
  host_.RunStatement("y = 1");
  EXPECT_EQ(lua_gettop(host_.LuaState()), 0);
  EXPECT_EQ(Global("y"), "1");
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(HostTest, HostileGlobalsTableCannotBreakTheHost) {
  Load(
      ":a\nsetmetatable(_G, {__index = function() error('no') end,"
      " __newindex = function() error('no') end})\n");
  Run("a");
  EXPECT_EQ(Global("missing"), "");
  host_.SetGlobalText("missing", "x");  // the metamethod refuses; no crash
  EXPECT_EQ(lua_gettop(host_.LuaState()), 0);
}

TEST_F(HostTest, NothingIsWrittenToTheCurrentDirectory) {
  std::string dir = ::testing::TempDir() + "/pua-cwd-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::filesystem::permissions(
      dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Load(":a\nran = 1\n");
  Run("a");
  EXPECT_EQ(Global("ran"), "1");
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

// A host function registered by the test: run(line) runs a block nested,
// fail(msg) raises a C++ exception from host code.
// Runs `body` as host code does: an exception is parked in the host and
// raised in Lua once no C++ object is left on this frame.
template <class F>
int AsHostCode(lua_State* L, F&& body) {
  auto* host = static_cast<ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  bool failed = false;
  try {
    body(host);
  } catch (...) {
    host->ParkException(std::current_exception());
    failed = true;
  }
  if (failed) {
    lua_pushstring(L, host->ParkedMessage());
    return lua_error(L);
  }
  return 0;
}

int TestRun(lua_State* L) {
  int32_t line = static_cast<int32_t>(lua_tointeger(L, 1));
  return AsHostCode(L, [&](ScriptHost* host) { host->RunLocation(line, L); });
}

int TestFail(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  return AsHostCode(L, [&](ScriptHost*) { throw std::runtime_error(msg ? msg : ""); });
}

class NestedTest : public HostTest {
 protected:
  NestedTest() {
    lua_State* L = host_.LuaState();
    lua_pushlightuserdata(L, &host_);
    lua_pushcclosure(L, TestRun, 1);
    lua_setglobal(L, "run");
    lua_pushlightuserdata(L, &host_);
    lua_pushcclosure(L, TestFail, 1);
    lua_setglobal(L, "fail");
  }
};

TEST_F(NestedTest, InnerBlockRunsInsideOuter) {
  Load(
      ":outer\n"  // 0
      "log = 'o1 '\n"
      "run(4)\n"
      "log = log .. 'o2'\n"
      ":inner\n"  // 4
      "log = log .. 'i '\n"
      "oops()\n");
  Run("outer");
  EXPECT_EQ(Global("log"), "o1 i o2");  // the inner error does not stop the outer
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].location, "inner");
  EXPECT_EQ(errors_[0].file_line, 6);
}

TEST_F(NestedTest, HostErrorCrossesChunksAndIsRethrown) {
  Load(
      ":outer\n"  // 0
      "log = 'o1 '\n"
      "run(4)\n"
      "log = log .. 'o2'\n"
      ":inner\n"  // 4
      "log = log .. 'i '\n"
      "fail('page is gone')\n"
      "log = log .. 'never'\n");
  try {
    host_.RunLocation(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "page is gone");
  }
  EXPECT_EQ(lua_gettop(host_.LuaState()), 0);
  EXPECT_EQ(Global("log"), "o1 i ");
  EXPECT_TRUE(errors_.empty());  // a host error is not the quest's
  // Caught by the quest's own pcall: still rethrown when the chunk ends.
  Load(":p\npcall(fail, 'swallowed')\nafter = 1\n");
  EXPECT_THROW(host_.RunLocation(0), std::runtime_error);
  EXPECT_EQ(Global("after"), "1");
  host_.RunStatement("fine = 1");  // the host goes on
  EXPECT_EQ(Global("fine"), "1");
}

class LimitedHostTest : public HostTest {
 protected:
  LimitedHostTest() {
    options_.memory_limit = 64 << 20;
    host_.InitScriptHost(options_);
  }
};

TEST_F(LimitedHostTest, MemoryLimitIsTheQuestsError) {
  Load(":a\ns = 'x'\nwhile true do s = s .. s end\n:b\nr = string.rep('x', 2^30)\n:c\nok = 1\n");
  Run("a");
  Run("b");
  host_.RunStatement("s = nil collectgarbage()");
  Run("c");
  EXPECT_EQ(Global("ok"), "1");
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0].message, "not enough memory");
  EXPECT_LE(host_.MemoryInUse(), size_t{64} << 20);
}

TEST_F(HostTest, SlowScriptCanBeStopped) {
  int asked = 0;
  host_.stop_question.after = std::chrono::milliseconds(20);
  host_.stop_question.ask = [&] {
    return ++asked < 2 ? StopQuestion::Answer::kWait : StopQuestion::Answer::kStop;
  };
  Load(":a\nwhile true do pcall(function() while true do end end) end\n:b\nok = 1\n");
  Run("a");
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].message.find("script stopped"), std::string::npos);
  Run("b");  // the next block runs normally
  EXPECT_EQ(Global("ok"), "1");
}

// The stop points a run passes are counted from the start of each outermost
// run, the same for the same code, so that a stop can be placed again.
TEST_F(HostTest, StopTicksCountEachOutermostRun) {
  Load(":long\nfor i = 1, 1e6 do end\n:short\nx = 1\n");
  Run("long");  // compiles it too
  Run("long");
  const uint64_t ticks = host_.stop_ticks();
  EXPECT_GT(ticks, 10u);
  Run("short");
  EXPECT_LT(host_.stop_ticks(), 2u);
  Run("long");
  EXPECT_EQ(host_.stop_ticks(), ticks);
}

// Library calls that run no Lua code for a long while ask for the stop as
// they go.
TEST_F(HostTest, LongLibraryCallsAreStopped) {
  host_.stop_question.after = std::chrono::milliseconds(20);
  bool armed = false;
  host_.stop_question.ask = [&] {
    return armed ? StopQuestion::Answer::kStop : StopQuestion::Answer::kWait;
  };
  Load(
      ":setup\n"
      "t = {}\n"
      "for i = 1, 1e6 do t[i] = (i * 7919) % 1000003 end\n"
      ":sort\n"
      "table.sort(t) done = 1\n"
      ":foreach\n"
      "table.foreach(t, math.randomseed) done = 1\n");
  Run("setup");
  armed = true;
  for (const char* block : {"sort", "foreach"}) {
    SCOPED_TRACE(block);
    errors_.clear();
    Run(block);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].message.find("script stopped"), std::string::npos) << errors_[0].message;
    EXPECT_EQ(Global("done"), "");
  }
}

TEST_F(HostTest, QuestHooksCannotUnhookTheStop) {
  host_.stop_question.after = std::chrono::milliseconds(20);
  host_.stop_question.ask = [] { return StopQuestion::Answer::kStop; };
  struct Case {
    const char* name;
    const char* block;
  } cases[] = {
      {"removed", ":a\ndebug.sethook()\nwhile true do end\n"},
      {"replaced", ":a\ndebug.sethook(function() end, '', 1000000000)\nwhile true do end\n"},
      {"in a coroutine",
       ":a\ncoroutine.wrap(function() debug.sethook() while true do end end)()\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    Load(c.block);
    Run("a");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].message.find("script stopped"), std::string::npos) << errors_[0].message;
  }
}

TEST_F(HostTest, QuestHooksStillRun) {
  Load(
      ":a\n"
      "lines, counts = 0, 0\n"
      "local function f(event) if event == 'line' then lines = lines + 1 else counts = counts + 1 "
      "end end\n"
      "debug.sethook(f, 'l')\n"
      "local x = 1\n"
      "x = x + 1\n"
      "local h, mask = debug.gethook()\n"
      "same = tostring(h == f) .. mask\n"
      "debug.sethook(f, '', 100)\n"
      "for i = 1, 1000 do end\n"
      "debug.sethook()\n"
      "gone = tostring(debug.gethook() == nil)\n");
  Run("a");
  EXPECT_TRUE(errors_.empty()) << errors_[0].message;
  EXPECT_EQ(Global("same"), "truel");
  EXPECT_EQ(Global("gone"), "true");
  EXPECT_GE(std::stoi(Global("lines")), 3);
  EXPECT_GE(std::stoi(Global("counts")), 10);
}

}  // namespace
}  // namespace pua
