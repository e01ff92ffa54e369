// The pattern functions of the quest's state against stock Lua 5.1's, on
// patterns quests use: the same call through the C API in a state with Lua's
// own string library and in one with ours, interleaved in rounds of 100
// calls so that a change in the machine's speed hits both alike. "ratio" is
// ours / stock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>

#include "engine/lua/lua.h"
#include "engine/lua/lua_pattern.h"

namespace pua {
namespace {

constexpr char kText[] =
    "\xc2\xfb \xf1\xf2\xee\xe8\xf2\xe5 \xed\xe0 \xee\xef\xf3\xf8\xea\xe5 "
    "old forest, lantern in hand; the path goes north to the lodge and east "
    "to the marsh. Key: none, oil: 3, moves: 12.";

bool NeverStop(lua_State*) { return false; }
void NoRaise(lua_State*) {}
constexpr PatternStop kNoStop = {&NeverStop, &NoRaise};

// A state with the string library (ours when `ours`), with string[name] at
// stack index 1 and the arguments after it.
LuaStatePtr NewState(bool ours, const char* name, std::initializer_list<const char*> args) {
  LuaStatePtr L(luaL_newstate());
  luaL_openlibs(L.get());
  lua_getglobal(L.get(), "string");
  if (ours) OpenPatternFunctions(L.get(), -1, &kNoStop);
  lua_getfield(L.get(), -1, name);
  lua_replace(L.get(), -2);
  for (const char* a : args) lua_pushstring(L.get(), a);
  return L;
}

// One call of the function at 1 with the arguments at 2..; for gmatch, the
// whole loop over its matches.
void Call(lua_State* L, bool gmatch) {
  const int top = lua_gettop(L);
  for (int i = 1; i <= top; ++i) lua_pushvalue(L, i);
  lua_call(L, top - 1, gmatch ? 1 : LUA_MULTRET);
  if (gmatch) {
    for (;;) {
      lua_pushvalue(L, top + 1);
      lua_call(L, 0, 1);
      const bool done = lua_isnil(L, -1);
      lua_pop(L, 1);
      if (done) break;
    }
  }
  lua_settop(L, top);
}

void Compare(benchmark::State& state, const char* name, std::initializer_list<const char*> args) {
  const bool gmatch = name[1] == 'm';
  LuaStatePtr stock = NewState(false, name, args), ours = NewState(true, name, args);
  for (int i = 0; i < 1000; ++i) {  // warm
    Call(stock.get(), gmatch);
    Call(ours.get(), gmatch);
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration stock_time{}, ours_time{};
  int64_t calls = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) Call(stock.get(), gmatch);
    auto t1 = Clock::now();
    for (int i = 0; i < 100; ++i) Call(ours.get(), gmatch);
    auto t2 = Clock::now();
    stock_time += t1 - t0;
    ours_time += t2 - t1;
    calls += 100;
  }
  const double s = std::chrono::duration<double, std::nano>(stock_time).count() / calls;
  const double o = std::chrono::duration<double, std::nano>(ours_time).count() / calls;
  state.counters["stock_ns"] = s;
  state.counters["ours_ns"] = o;
  state.counters["ratio"] = o / s;
}

// string.find(text, "marsh"): no special characters, a plain search.
void BM_FindPlain(benchmark::State& state) { Compare(state, "find", {kText, "marsh"}); }
BENCHMARK(BM_FindPlain);

void BM_MatchCaptures(benchmark::State& state) { Compare(state, "match", {kText, "(%a+): (%d+)"}); }
BENCHMARK(BM_MatchCaptures);

void BM_MatchAnchored(benchmark::State& state) {
  Compare(state, "match", {"  gold = 125  ", "^%s*([%w_]+)%s*=%s*(%d+)%s*$"});
}
BENCHMARK(BM_MatchAnchored);

void BM_GsubString(benchmark::State& state) {
  Compare(state, "gsub", {kText, "(%d+)", "<b>%1</b>"});
}
BENCHMARK(BM_GsubString);

void BM_GsubSpaces(benchmark::State& state) { Compare(state, "gsub", {kText, "%s+", " "}); }
BENCHMARK(BM_GsubSpaces);

// for word in string.gmatch(text, "%a+") do end
void BM_GmatchWords(benchmark::State& state) { Compare(state, "gmatch", {kText, "%a+"}); }
BENCHMARK(BM_GmatchWords);

}  // namespace
}  // namespace pua

BENCHMARK_MAIN();
