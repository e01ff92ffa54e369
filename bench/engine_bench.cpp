// The engine's costs: a move against plain Lua running the same blocks
// precompiled, a move on a long page against one on a short page, and opening
// a large quest against reading and splitting it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/story.h"
#include "engine/lua/lua.h"
#include "engine/quest/quest.h"
#include "engine/source/quest_text.h"
#include "view/headless/headless_page.h"

namespace pua {
namespace {

std::string TempFile(const std::string& name, const std::string& bytes) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("pua-bench-" + std::to_string(::getpid()) + "-" + name))
                         .string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The baseline: plain Lua with the blocks compiled once, and output
// functions that only append their arguments to a buffer.
struct PlainLua {
  LuaStatePtr L{luaL_newstate()};
  std::string out;
  std::vector<int> refs;  // compiled block of each location
  int common = LUA_NOREF;

  static int Append(lua_State* L) {
    auto* self = static_cast<PlainLua*>(lua_touserdata(L, lua_upvalueindex(1)));
    for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
      size_t len;
      const char* s = lua_tolstring(L, i, &len);
      if (s) self->out.append(s, len);
    }
    return 0;
  }
  static int Get(lua_State* L) {
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
  }
  static int Set(lua_State* L) {
    lua_tostring(L, 2);  // kept as text, as the player keeps it
    lua_settable(L, LUA_GLOBALSINDEX);
    return 0;
  }
  static int Random(lua_State* L) {
    lua_pushvalue(L, 1);
    return 1;
  }
  explicit PlainLua(const QuestText& text) {
    luaL_openlibs(L.get());
    for (const char* name : {"println", "btnl", "p", "cls"}) {
      lua_pushlightuserdata(L.get(), this);
      lua_pushcclosure(L.get(), Append, 1);
      lua_setglobal(L.get(), name);
    }
    lua_register(L.get(), "get", Get);
    lua_register(L.get(), "set", Set);
    lua_register(L.get(), "rnd", Random);
    for (const Label& p : text.Labels()) {
      std::string src;
      for (std::string_view line : text.GatherBlock(p.line)) {
        src += line;
        src += "\r\n";
      }
      luaL_loadbuffer(L.get(), src.data(), src.size(), std::string(p.text).c_str());
      int ref = luaL_ref(L.get(), LUA_REGISTRYINDEX);
      if (p.text == ":common")
        common = ref;
      else
        refs.push_back(ref);
    }
    Run(refs[0]);
  }
  void Run(int ref) {
    lua_rawgeti(L.get(), LUA_REGISTRYINDEX, ref);
    lua_pcall(L.get(), 0, 0, 0);
  }
  void Move(int location) {
    Run(common);
    Run(refs[location]);
    if (out.size() > (1 << 20)) out.clear();
  }
};

void BM_MovePlainLua(benchmark::State& state) {
  QuestText text;
  text.SetText(GenerateStory(100, 4, true));  // the blocks BM_MoveHeadless runs
  text.BuildLabelTable();
  PlainLua lua(text);
  int i = 0;
  for (auto _ : state) lua.Move(i++ % 100);
}
BENCHMARK(BM_MovePlainLua);

// Plays a story on the headless page, following link k % 4 at move k.
struct Player {
  HeadlessPage page;
  Quest quest{page, "/opt/player/"};
  uint64_t k = 0;
  explicit Player(const std::string& path) {
    quest.InitScriptHost();
    quest.RegisterScriptFunctions();
    page.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      quest.HandleNavigation(url, cancel);
    });
    quest.OpenQuest(path);
  }
  void Move() { page.ClickLink(k++ % 4); }
  void Navigate(const std::string& url) {
    bool cancel = false;
    quest.HandleNavigation(url, cancel);
  }
};

// A move as the engine makes it: the page reports a followed link and the
// handler runs to its end; nobody reads the page in between.
void BM_MoveHeadless(benchmark::State& state) {
  Player player(TempFile("story-cls.pua", GenerateStory(100, 4, true)));
  std::vector<std::string> urls;
  for (int i = 0; i < 100; ++i) urls.push_back("about:blankloc" + std::to_string(i));
  int i = 0;
  for (; i < 1000; ++i) player.Navigate(urls[i % 100]);  // warm
  for (auto _ : state) player.Navigate(urls[i++ % 100]);
}
BENCHMARK(BM_MoveHeadless);

// Both side by side, interleaved in rounds of 100 moves so that a change in
// the machine's speed hits both alike. "ratio" is engine / plain Lua.
void BM_MoveRatio(benchmark::State& state) {
  std::string story = GenerateStory(100, 4, true);
  QuestText text;
  text.SetText(story);
  text.BuildLabelTable();
  PlainLua lua(text);
  Player player(TempFile("story-ratio.pua", story));
  std::vector<std::string> urls;
  for (int i = 0; i < 100; ++i) urls.push_back("about:blankloc" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) {
    lua.Move(i % 100);
    player.Navigate(urls[i % 100]);
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, engine{};
  int64_t moves = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) lua.Move(i);
    auto t1 = Clock::now();
    for (int i = 0; i < 100; ++i) player.Navigate(urls[i]);
    auto t2 = Clock::now();
    plain += t1 - t0;
    engine += t2 - t1;
    moves += 100;
  }
  double p = std::chrono::duration<double, std::nano>(plain).count() / moves;
  double e = std::chrono::duration<double, std::nano>(engine).count() / moves;
  state.counters["plain_ns"] = p;
  state.counters["engine_ns"] = e;
  state.counters["ratio"] = e / p;
}
BENCHMARK(BM_MoveRatio);

// The same, with the reader's choice found among the live links first.
void BM_MoveHeadlessChosen(benchmark::State& state) {
  Player player(TempFile("story-cls.pua", GenerateStory(100, 4, true)));
  for (int i = 0; i < 1000; ++i) player.Move();  // warm
  for (auto _ : state) player.Move();
}
BENCHMARK(BM_MoveHeadlessChosen);

// A quest that never clears: the cost of a move after `range(0)` moves.
void BM_MoveOnLongPage(benchmark::State& state) {
  Player player(TempFile("story.pua", GenerateStory(100, 4, false)));
  for (int64_t i = 0; i < state.range(0); ++i) player.Move();
  // Measure a window of moves, replaying from a page of the same length.
  for (auto _ : state) player.Move();
}
BENCHMARK(BM_MoveOnLongPage)->Arg(1000)->Arg(10000)->Iterations(2000);

std::string BigQuest() {
  std::string q;
  for (int i = 0; i < 1000000; ++i) {
    if (i % 10 == 0)
      q += ":loc" + std::to_string(i) + "\r\n";
    else
      q += "println('line " + std::to_string(i) + "')\r\n";
  }
  return q;
}

void BM_ReadAndSplit(benchmark::State& state) {
  std::string path = TempFile("big.pua", BigQuest());
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(SplitQuestText(bytes));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

void BM_OpenBigQuest(benchmark::State& state) {
  std::string path = TempFile("big-open.pua", BigQuest());
  HeadlessPage page;
  Quest quest(page, "/opt/player/");
  quest.InitScriptHost();
  quest.RegisterScriptFunctions();
  for (auto _ : state) {
    page.CloseStream();
    quest.OpenQuest(path);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenBigQuest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pua

BENCHMARK_MAIN();
