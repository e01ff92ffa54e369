/*
 * Checks the functions that quest scripts call for page output, variables, subroutines and random
 * numbers, along with the plain helpers beneath them. Most tests run a Lua snippet or a whole
 * quest and then read back the page, the globals and the list of errors. The name coding and the
 * rounding of bounds are called directly, with tables of inputs and results. set stores under the
 * key that EncodeVarName makes and get finds it again by the same name, so a change to the coding
 * shows up in both groups.
 */
#include "engine/quest/script_functions.h"

#include <cmath>
#include <limits>
#include <set>

#include "tests/engine/engine_fixture.h"

namespace pua {
namespace {

using FunctionTest = EngineTest;

TEST_F(FunctionTest, EveryRowIsRegisteredUnderBothNames) {
  lua_State* L = quest_.host().LuaState();
  std::vector<std::string> order;
  for (const ScriptFunction& f : kScriptFunctions) {
    SCOPED_TRACE(f.long_name);
    // short_first tells which of the two names comes first, so the list compared below fixes both
    // the order of the rows and the order within each pair.
    order.push_back(f.short_first ? f.short_name : f.long_name);
    order.push_back(f.short_first ? f.long_name : f.short_name);
    lua_getglobal(L, f.long_name);
    lua_getglobal(L, f.short_name);
    // The long name was pushed first, so the short one is on top at -1 and the long one is at -2.
    EXPECT_EQ(lua_tocfunction(L, -1), f.function);
    EXPECT_EQ(lua_tocfunction(L, -2), f.function);
    // When there is no upvalue nothing is pushed, so popping two values below still balances the
    // stack.
    EXPECT_EQ(lua_getupvalue(L, -1, 1), nullptr);  // no upvalues
    lua_pop(L, 2);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"rnd", "random", "clear", "cls", "proc", "prc", "b",
                                             "btn", "bl", "btnl", "p", "print", "pln", "println",
                                             "g", "get", "s", "set"}));
}

TEST_F(FunctionTest, PageOutput) {
  struct Case {
    const char* code;
    const char* html;
    // Writes made by the snippet alone. p writes once for each argument, even one that yields no
    // text: nil, 5, true, a table and a string with a zero byte make five writes but only "5x", as
    // the string ends at its zero byte. A link is one write, and cls is none.
    size_t writes;
  } cases[] = {
      {"println('a', 'b')", "a<br>b<br>", 2},
      {"pln()", "", 0},
      {"p(nil, 5, true, {}, 'x\\0y')", "5x", 5},
      {"print('<b>bold</b>')", "<b>bold</b>", 1},
      {"btn('hall')", "<a href=\"\"></a>", 1},
      {"b()", "<a href=\"\"></a>", 1},
      {"btn('hall', 'Go ', 2)", "<a href=\"hall\">Go 2</a>", 1},
      {"bl('hall', 'Go')", "<a href=\"hall\">Go</a><br>", 1},
      {"btnl(1.5, '<i>x</i>')", "<a href=\"1.5\"><i>x</i></a><br>", 1},
      {"p('a') cls() p('b')", "b", 2},
      {"cls() p('')", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Lua("cls()");
    size_t before = page_.write_count();
    // cls takes effect only at the next write, so an empty p comes first to empty the page. That
    // write is the 1 subtracted below.
    Lua(std::string("p('') ") + c.code);
    EXPECT_EQ(page_.Html(), c.html);
    EXPECT_EQ(page_.write_count() - before - 1, c.writes);
    EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].message);
  }
}

// cls only marks the page for clearing. The old text stays until something is written, so a cls at
// the end of a block does not blank the page.
TEST_F(FunctionTest, ClsKeepsThePageUntilTheNextWrite) {
  Lua("p('a') p('b') cls()");
  EXPECT_EQ(page_.Html(), "ab");
  Lua("p('c')");
  EXPECT_EQ(page_.Html(), "c");
}

TEST(EncodeVarName, Cases) {
  struct Case {
    const char* name;
    // Bytes from 192 up are spelled as three decimal digits and lower ones are copied. An
    // underscore goes in front only when the name begins with a spelled byte, so "\xC0" gives _192
    // but "1\xFF" gives 1255.
    const char* key;
  } cases[] = {
      {"\xE4\xE5\xED\xFC\xE3\xE8", "_228229237252227232"},  // деньги
      {"hp", "hp"},
      {"hp\xE6\xE8\xE7\xED\xFC", "hp230232231237252"},  // hpжизнь
      {"", ""},
      {"\xA8\xEB\xEA\xE0",
       "\xA8"
       "235234224"},  // Ёлка: Ё is not changed
      {"1\xFF", "1255"},
      {"\xC0", "_192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(EncodeVarName(c.name), c.key);
  }
}

// Names as quests write them come back from their keys; every key, encoded
// or not, names a variable whose key it is.
TEST(DecodeVarName, GivesBackNamesAndKeepsEveryKey) {
  struct Case {
    const char* name;  // Windows-1251
    // Digits left over after the three-digit groups belong to the name: _2452382282 splits into
    // 245, 238, 228 and a plain 2.
    const char* key;
  } cases[] = {
      {"\xE4\xE5\xED\xFC\xE3\xE8", "_228229237252227232"},  // деньги
      {"\xF5\xEE\xE4", "_245238228"},                       // ход
      {"\xF5\xEE\xE4"
       "2",
       "_2452382282"},                                  // ход2
      {"\xF5\xEE\xE4 \xE4\xE0", "_245238228 228224"},   // "ход да"
      {"hp\xE6\xE8\xE7\xED\xFC", "hp230232231237252"},  // hpжизнь
      {"\xA8\xEB\xEA\xE0",
       "\xA8"
       "235234224"},  // Ёлка: Ё stays a byte
      {"\xB8\xE6",
       "\xB8"
       "230"},  // ёж
      {"\xC0", "_192"},
      {"gold", "gold"},
      {"room200", "room200"},  // digits of the name's own
      {"x1", "x1"},
      {"_", "_"},
      {"", ""},
      {"_12", "_12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Different names can share a key: room200 is the key of that very name and also of room
    // followed by byte 200. The first check proves that a row is a true pair, the second which
    // name decoding picks.
    EXPECT_EQ(EncodeVarName(c.name), c.key);
    EXPECT_EQ(DecodeVarName(c.key), c.name);
  }
  // Keys whose digits a name may hold: each decodes to a name that encodes
  // back to it. A byte from 192 up is in no key that set makes: such a key
  // is its own name.
  const char* keys[] = {"_1921",    "a1192193", "__192",   "_999", "192193",
                        "_192_193", "x192",     "v255255", "1255", "_"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // Only the round trip is asked for, not a certain name. In 192193 the first group has to stay
    // digits, because a name that began with byte 192 would get an underscore in its key.
    EXPECT_EQ(EncodeVarName(DecodeVarName(key)), key);
  }
  for (const char* key : {"_192\xC0", "\xC0",
                          "\xFF"
                          "255"})
    EXPECT_EQ(DecodeVarName(key), key);
  // Every short key over the bytes that matter.
  const std::string alphabet =
      "_19253\xC0\xA8"
      "a";
  std::string key;
  // Tries all 66430 keys of up to five characters from the nine in the alphabet. Its digits can
  // spell 192 and 255, the ends of the coded range, and also 191 and 259 outside it. Length 0
  // gives one pass with the empty key.
  for (size_t n = 0; n <= 5; ++n) {
    std::vector<size_t> at(n, 0);
    for (;;) {
      key.clear();
      for (size_t i : at) key += alphabet[i];
      if (key.find('\xC0') == std::string::npos)
        ASSERT_EQ(EncodeVarName(DecodeVarName(key)), key) << "key: " << key;
      else
        ASSERT_EQ(DecodeVarName(key), key) << "key: " << key;
      // Counts up like an odometer whose first wheel turns fastest: with n = 2, indexes 8, 0
      // become 0, 1. When every wheel has wrapped, k reaches n and this length is done. The test k
      // < n must come first to keep at[k] in range.
      size_t k = 0;
      while (k < n && ++at[k] == alphabet.size()) at[k++] = 0;
      if (k == n) break;
    }
  }
}

TEST_F(FunctionTest, GetAndSet) {
  struct Case {
    // The last argument of set is the value and those before it are joined into the name, so
    // 'item', 3 sets item3 and a lone 5 goes under the empty name. Values are stored as text: x
    // holds '1', which Lua converts for x + 1 but does not find equal to the number 1. A nil or a
    // table clears the variable.
    const char* code;
    const char* check;  // a Lua expression that must be true
  } cases[] = {
      {"set('gold', 10)", "gold == '10'"},
      {"set('item', 3, 'key')", "item3 == 'key'"},
      {"set('\xE4\xE5\xED\xFC\xE3\xE8', 5)", "_228229237252227232 == '5'"},
      {"set('\xE4\xE5\xED\xFC\xE3\xE8', 7)", "get('\xE4\xE5\xED\xFC\xE3\xE8') == '7'"},
      {"set('w', 'a\\0b')", "w == 'a'"},
      {"w = 1 set('w', nil)", "w == nil"},
      {"w = 1 set('w', {})", "w == nil"},
      {"set(5)", "_G[''] == '5' and get() == '5'"},
      {"set('x', 1)", "x + 1 == 2 and x ~= 1"},
      {"set()", "true"},
      {"v1 = 'one'", "g('v', 1) == 'one' and get('nothing') == nil"},
      {"set('deep', string.rep('n', 100000), 'ok')",
       "get('deep', string.rep('n', 100000)) == 'ok'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // tostring turns the result into text, so a failed check reads as false or nil.
    Lua(std::string(c.code) + "\nok = tostring(" + c.check + ")");
    EXPECT_EQ(Global("ok"), "true");
  }
  EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].message);
  // Nothing protects the built-in names: this replaces the function print with the text '1', so
  // the call in the next snippet raises an error.
  Lua("set('print', 1)");
  Lua("print('x')");
  EXPECT_EQ(errors_.size(), 1u);  // print is a string now, until closed
}

TEST_F(FunctionTest, ProcRunsALocationInPlace) {
  Open(
      ":start\n"
      "log = 'a'\n"
      "proc('hall')\n"
      "proc('ha', 'll')\n"
      "proc('nowhere')\n"
      "log = log .. 'z'\n"
      "endl\n"
      ":hall\n"
      "log = log .. 'h'\n");
  // One h comes from each of the first two calls, whose arguments are joined into the same name.
  // The missing location adds nothing and does not stop the block.
  EXPECT_EQ(Global("log"), "ahhz");
  EXPECT_EQ(Global("current_loc"), "");  // a subroutine call, not a move
}

// Rounds halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and wraps modulo 2^32 into
// the signed range: 2^31 becomes INT32_MIN. NaN and the infinities give 0. As a double, 1e300 is a
// whole multiple of 2^32, so its remainder is 0.
TEST(RoundBound, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int32_t r;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {0.49, 0},
      {-0.5, 0},
      {6, 6},
      {4294967296.0 + 5, 5},
      {2147483648.0, INT32_MIN},
      {-2147483649.0, INT32_MAX},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
      {1e300, RoundBound(std::fmod(1e300, 4294967296.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(RoundBound(c.x), c.r);
  }
}

TEST_F(FunctionTest, ErrorsInProcNameTheBlocksThatCalledIt) {
  Open(
      ":start\n"                    // 0
      "\n"                          // 1
      "proc('b')\n"                 // 2
      "after = 1\n"                 // 3
      "proc('broken')\n"            // 4
      ":b\n"                        // 5
      "-- b calls c\n"              // 6
      "proc('c')\n"                 // 7
      ":c\n"                        // 8
      "\n"                          // 9
      "error('deep')\n"             // 10
      ":broken\n"                   // 11
      "x = = 1\n");                 // 12
  EXPECT_EQ(Global("after"), "1");  // the calling block goes on
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0].location, "c");
  // Lines count from 0 in the whole file, not within the block, as the numbers beside the quest
  // text show.
  EXPECT_EQ(errors_[0].file_line, 10);
  EXPECT_EQ(errors_[0].message, "deep");
  ASSERT_EQ(errors_[0].callers.size(), 2u);
  EXPECT_EQ(errors_[0].callers[0].location, "b");
  EXPECT_EQ(errors_[0].callers[0].file_line, 7);
  EXPECT_EQ(errors_[0].callers[1].location, "start");
  EXPECT_EQ(errors_[0].callers[1].file_line, 2);
  // A block that does not compile, called by proc: its callers all the same.
  EXPECT_EQ(errors_[1].location, "broken");
  // A syntax error is placed on the faulty line, 12, and not on the label above it.
  EXPECT_EQ(errors_[1].file_line, 12);
  ASSERT_EQ(errors_[1].callers.size(), 1u);
  EXPECT_EQ(errors_[1].callers[0].location, "start");
  EXPECT_EQ(errors_[1].callers[0].file_line, 4);
}

TEST_F(FunctionTest, MovesAndProcsToMissingLocationsAreTold) {
  std::vector<std::string> told;
  // Set before the quest opens, because the opening block already calls a missing location. The
  // handler holds told by reference, so it must not be called after this test ends.
  quest_.on_missing_location = [&](const MissingLocation& m) {
    told.push_back((m.by_proc ? "proc " : "move ") + m.name + " " + std::to_string(m.file_line));
  };
  Open(
      ":start\n"                                          // 0
      "btnl('start2', 'A misspelt link')\n"               // 1
      "p('<a href=\"nowhere\">markup</a>')\n"             // 2
      "\n"                                                // 3
      "proc('sub' .. 'routine')\n"                        // 4
      "btnl('hall', 'Hall')\n"                            // 5
      "endl\n"                                            // 6
      ":hall\n"                                           // 7
      "local f = loadstring('proc(\"also missing\")')\n"  // 8
      "f()\n"                                             // 9
      "common_loc = 'off'\n");                            // 10
  // No common block: the host's own proc(common_loc) is not told.
  ASSERT_TRUE(page_.Click("start2"));
  // This link and the next can still be clicked because a move to a missing location leaves the
  // earlier links live.
  ASSERT_TRUE(page_.Click("nowhere"));
  ASSERT_TRUE(page_.Click("hall"));
  EXPECT_EQ(told, (std::vector<std::string>{"proc subroutine 4", "move start2 1", "move nowhere -1",
                                            "proc also missing 9"}));
  EXPECT_EQ(Global("current_loc"), "hall");  // the moves went as they go
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FunctionTest, RandomRanges) {
  struct Case {
    const char* call;
    // The lower bound is included and the upper is not, in whichever order they are given, and a
    // single argument is paired with 0: rnd(-2) draws -2 or -1. Bounds are rounded first, so 2.5
    // twice means 2 twice, and equal bounds give that number. NaN and infinity count as 0.
    std::set<double> values;  // every draw is one of these; all come up
  } cases[] = {
      {"rnd(6)", {0, 1, 2, 3, 4, 5}},
      {"random(1, 7)", {1, 2, 3, 4, 5, 6}},
      {"rnd(7, 1)", {1, 2, 3, 4, 5, 6}},
      {"rnd(2.5, 2.5)", {2}},
      {"rnd(0)", {0}},
      {"rnd('3')", {0, 1, 2}},
      {"rnd(-2)", {-2, -1}},
      {"rnd(0/0)", {0}},
      {"rnd(1/0, 2)", {0, 1}},
  };
  lua_State* L = quest_.host().LuaState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // With six equally likely values, the chance that 600 draws miss one is far below one in
    // 10^40, so the exact comparison of sets does not fail by bad luck.
    Lua(std::string("draws = {} for i = 1, 600 do draws[i] = ") + c.call + " end");
    std::set<double> seen;
    lua_getglobal(L, "draws");
    for (int i = 1; i <= 600; ++i) {
      lua_rawgeti(L, -1, i);
      seen.insert(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    EXPECT_EQ(seen, c.values);
  }
  // Without arguments rnd gives a fraction from 0 up to but not including 1. big has no expected
  // value: its huge bounds only have to raise no error.
  Lua("r = rnd() ok = tostring(r >= 0 and r < 1 and r ~= math.floor(r))"
      " big = rnd(1e300, -1e300) huge = rnd(2^40, 2^40)");
  EXPECT_EQ(Global("ok"), "true");
  EXPECT_EQ(Global("huge"), "0");  // 2^40 reduces to its low 32 bits, 0
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FunctionTest, LuaErrorsInsideFunctionsLeaveNothingBehind) {
  // Arguments of any type, metamethods that raise, and nested calls.
  Lua("setmetatable(_G, {__index = function(t, k) error('no ' .. k) end})");
  // get respects the __index of _G, so the handler's error is raised in the middle of the function
  // and has to reach the error list with its text.
  Lua("x = get('missing')");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].message.find("no missing"), std::string::npos);
  // An empty stack shows that the failed call left none of its temporary values behind.
  EXPECT_EQ(lua_gettop(quest_.host().LuaState()), 0);
}

}  // namespace
}  // namespace pua
