// The globals as the author's variables panel reads them: by their names,
// with their values, and without the quest noticing.
#include "engine/quest/quest_globals.h"

#include <map>

#include "text/cp1251.h"
#include "tests/engine/engine_fixture.h"

namespace pua {
namespace {

using QuestGlobalsTest = EngineTest;

// Maps each name, converted to UTF-8, to its entry inside read.globals. The pointers are borrowed,
// so read must outlive the map and its list must not change meanwhile. If two globals had the same
// name, the later one would win.
std::map<std::string, const QuestGlobal*> ByName(const QuestGlobals& read) {
  std::map<std::string, const QuestGlobal*> out;
  for (const QuestGlobal& g : read.globals) out[Cp1251ToUtf8(g.name)] = &g;
  return out;
}

TEST_F(QuestGlobalsTest, ReadsEveryTextKeyByItsNameWithItsValue) {
  Open(":s\nendl\n");
  Lua(Utf8ToCp1251(
      "set('кот', 'Мурзик') set('hpжизнь', 7) x = 5 y = 1.5 z = 1e100 yes = true "
      "t = {} fn = function() end co = coroutine.create(fn) long = string.rep('a', 50) "
      "_G[1] = 'number key' _G[true] = 'boolean key' _G[string.rep('k', 30)] = 'v'"));
  // The limits are 1000 globals, 10 bytes of a value and 20 bytes of a name. So the 50 letters of
  // long come back as 10 with cut set, and the key of 30 k's comes back as 20 with name_cut set.
  const QuestGlobals read = ReadQuestGlobals(quest_.host(), 1000, 10, 20);
  EXPECT_FALSE(read.more);
  const auto by = ByName(read);
  struct Case {
    const char* name;  // UTF-8
    // For example, the three letters of the first name are bytes 234, 238 and 242. The key spells
    // them in decimal after an underscore, and the reader has to turn that back into the name.
    const char* key;   // UTF-8
    QuestGlobal::Type type;
    const char* value;
    bool cut;
    bool name_cut = false;
  } cases[] = {
      {"кот", "_234238242", QuestGlobal::Type::kString, "Мурзик", false},
      {"hpжизнь", "hp230232231237252", QuestGlobal::Type::kString, "7", false},
      {"x", "x", QuestGlobal::Type::kNumber, "5", false},
      {"y", "y", QuestGlobal::Type::kNumber, "1.5", false},
      {"z", "z", QuestGlobal::Type::kNumber, "1e+100", false},
      {"yes", "yes", QuestGlobal::Type::kBoolean, "true", false},
      {"t", "t", QuestGlobal::Type::kTable, "", false},
      {"fn", "fn", QuestGlobal::Type::kFunction, "", false},
      {"set", "set", QuestGlobal::Type::kFunction, "", false},
      {"co", "co", QuestGlobal::Type::kOther, "", false},
      {"long", "long", QuestGlobal::Type::kString, "aaaaaaaaaa", true},
      {"common_loc", "common_loc", QuestGlobal::Type::kString, "common", false},
      {"kkkkkkkkkkkkkkkkkkkk", "kkkkkkkkkkkkkkkkkkkk", QuestGlobal::Type::kString, "v", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = by.find(c.name);
    // The assertion must end the test here, since the lines below dereference the iterator.
    ASSERT_NE(it, by.end());
    EXPECT_EQ(Cp1251ToUtf8(it->second->key), c.key);
    EXPECT_EQ(it->second->type, c.type);
    EXPECT_EQ(Cp1251ToUtf8(it->second->value), c.value);
    EXPECT_EQ(it->second->cut, c.cut);
    EXPECT_EQ(it->second->name_cut, c.name_cut);
  }
  for (const QuestGlobal& g : read.globals)
    EXPECT_NE(Cp1251ToUtf8(g.value), "number key") << "keys that are no text are left out";
}

TEST_F(QuestGlobalsTest, ReadingRunsNoQuestCodeAndAllocatesNothing) {
  // Every way quest code could notice a reader: metamethods of the globals
  // and of a value, and the memory and collector of its state.
  Lua("hits = 0 "
      "local mt = {__tostring = function() hits = hits + 1 return 'x' end,"
      "            __index = function() hits = hits + 1 end,"
      "            __len = function() hits = hits + 1 return 0 end}"
      "box = setmetatable({}, mt) n = 42 s = 'text' "
      "setmetatable(_G, {__index = function(t, k) rawset(t, 'hits', rawget(t, 'hits') + 1) end,"
      "                  __newindex = function(t, k, v) rawset(t, 'hits', rawget(t, 'hits') + 1)"
      "                    rawset(t, k, v) end})");
  // hits was assigned before _G got its metatable, so counting up an existing global does not
  // itself set off the __newindex handler.
  lua_State* L = quest_.host().LuaState();
  lua_gc(L, LUA_GCSTOP, 0);  // so that the counts below tell allocation apart from collection
  const size_t memory = quest_.host().MemoryInUse();
  // Lua reports its memory in two parts, whole kilobytes and the remaining bytes, so both are
  // needed to notice a small allocation.
  const int kbytes = lua_gc(L, LUA_GCCOUNT, 0), bytes = lua_gc(L, LUA_GCCOUNTB, 0);
  const int top = lua_gettop(L);
  for (int i = 0; i < 3; ++i) {
    const QuestGlobals read = ReadQuestGlobals(quest_.host(), 1000, 1000, 1000);
    // Without this, a read that returned nothing would pass all the checks on memory and stack.
    EXPECT_GT(read.globals.size(), 20u);
  }
  EXPECT_EQ(quest_.host().MemoryInUse(), memory);
  EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), kbytes);
  EXPECT_EQ(lua_gc(L, LUA_GCCOUNTB, 0), bytes);
  EXPECT_EQ(lua_gettop(L), top);
  lua_gc(L, LUA_GCRESTART, 0);
  // This lookup waits until the counts are compared, because pushing a string may allocate. The
  // raw get keeps the __index handler of _G out of it.
  lua_getglobal(L, "_G");
  lua_pushstring(L, "hits");
  lua_rawget(L, -2);
  EXPECT_EQ(lua_tonumber(L, -1), 0);
  lua_pop(L, 2);
}

TEST_F(QuestGlobalsTest, AReadStopsAtItsCount) {
  // The large count stands for no limit, which the check that more is false confirms.
  const QuestGlobals all = ReadQuestGlobals(quest_.host(), 100000, 10, 100);
  const QuestGlobals some = ReadQuestGlobals(quest_.host(), 3, 10, 100);
  EXPECT_FALSE(all.more);
  EXPECT_TRUE(some.more);
  EXPECT_EQ(some.globals.size(), 3u);
  // The boundary case: a count equal to the number of globals returns them all, and more stays
  // false because nothing is left over.
  const QuestGlobals exactly = ReadQuestGlobals(quest_.host(), all.globals.size(), 10, 100);
  EXPECT_EQ(exactly.globals.size(), all.globals.size());
  EXPECT_FALSE(exactly.more);
}

}  // namespace
}  // namespace pua
