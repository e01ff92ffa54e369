#include "engine/quest/script_functions.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/lua/script_host.h"
#include "engine/source/quest_text.h"

namespace pua {

namespace {

// The quest the functions serve: the owner of the state's host. [-0, +0];
// raises while the state closes, when the host has no owner any more.
const ScriptQuest& QuestOf(lua_State* L) {
  const void* quest = ScriptHost::Of(L)->owner;
  if (quest == nullptr) luaL_error(L, "the player's quest state is gone");
  return *static_cast<const ScriptQuest*>(quest);
}

// Turns number arguments into their text in place, so that reading argument
// text later cannot raise. [-0, +0]; may raise (memory).
void PrepareArgs(lua_State* L, int n) {
  for (int i = 1; i <= n; ++i)
    if (lua_type(L, i) == LUA_TNUMBER) lua_tolstring(L, i, nullptr);
}

// The text of argument i, up to its first zero byte; "" for non-strings.
// Never raises once PrepareArgs has run.
std::string_view ArgText(lua_State* L, int i) {
  if (lua_type(L, i) != LUA_TSTRING) return {};
  const char* s = lua_tostring(L, i);
  return std::string_view(s, std::strlen(s));
}

void AppendArgs(lua_State* L, int from, int to, std::string& out) {
  for (int i = from; i <= to; ++i) out += ArgText(L, i);
}

// Runs host code; an exception is parked in the script host.
template <class F>
bool Guard(const ScriptQuest& quest, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    quest.host->ParkException(std::current_exception());
    return false;
  }
}

// Raises the parked host error in Lua; RunLocation rethrows it in C++.
int RaiseParked(lua_State* L, const ScriptQuest& quest) {
  lua_pushstring(L, quest.host->ParkedMessage());
  return lua_error(L);
}

int Print(lua_State* L, bool with_break) {
  const ScriptQuest& quest = QuestOf(L);
  int n = lua_gettop(L);
  PrepareArgs(L, n);
  bool ok = Guard(quest, [&] {
    for (int i = 1; i <= n; ++i) quest.write_html(quest.quest, ArgText(L, i), with_break);
  });
  if (!ok) return RaiseParked(L, quest);
  return 0;
}

int Link(lua_State* L, bool with_break) {
  const ScriptQuest& quest = QuestOf(L);
  int n = lua_gettop(L);
  PrepareArgs(L, n);
  bool ok = Guard(quest, [&] {
    std::string& fragment = quest.host->Scratch();
    fragment.assign("<a href=\"");
    if (n >= 2) fragment += ArgText(L, 1);
    fragment += "\">";
    if (n >= 2) AppendArgs(L, 2, n, fragment);
    fragment += "</a>";
    quest.write_html(quest.quest, fragment, with_break);
    if (n >= 2 && quest.notes_missing(quest.quest))
      quest.note_link(quest.quest, ArgText(L, 1), quest.host->BlockLineOf(L));
  });
  if (!ok) return RaiseParked(L, quest);
  return 0;
}

int LuaPrint(lua_State* L) { return Print(L, false); }
int LuaPrintLines(lua_State* L) { return Print(L, true); }
int LuaLink(lua_State* L) { return Link(L, false); }
int LuaLinkLine(lua_State* L) { return Link(L, true); }

int LuaClear(lua_State* L) {
  const ScriptQuest& quest = QuestOf(L);
  if (!Guard(quest, [&] { quest.close_stream(quest.quest); })) return RaiseParked(L, quest);
  return 0;
}

int LuaRunLocation(lua_State* L) {
  const ScriptQuest& quest = QuestOf(L);
  int n = lua_gettop(L);
  PrepareArgs(L, n);
  bool ok = Guard(quest, [&] {
    std::string name;
    AppendArgs(L, 1, n, name);
    int32_t line = quest.text->FindLocation(name);
    if (line >= 0) {
      quest.host->RunLocation(line, L);
    } else if (quest.notes_missing(quest.quest)) {
      // Only a proc from a block: the host's own "proc(common_loc)" finds
      // no common block in most quests, by design.
      int32_t at = quest.host->BlockLineOf(L);
      if (at >= 0) quest.note_missing_proc(quest.quest, name, at);
    }
  });
  if (!ok) return RaiseParked(L, quest);
  return 0;
}

// Appends the encoding of `name` to `out` through `put(out, char)`;
// `first` tells whether `name` begins the whole variable name.
template <class Out, class Put>
void EncodeInto(std::string_view name, bool first, Out& out, Put put) {
  if (first && !name.empty() && static_cast<unsigned char>(name.front()) >= 192) put(out, '_');
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 192) {
      put(out, static_cast<char>('0' + b / 100));
      put(out, static_cast<char>('0' + b / 10 % 10));
      put(out, static_cast<char>('0' + b % 10));
    } else {
      put(out, c);
    }
  }
}

// Pushes EncodeVarName of the text of arguments from..to. The key is built
// in a Lua buffer from the arguments on this frame: a finalizer that runs
// while it grows, and calls get or set itself, shares nothing with it.
// [-0, +1]; may raise (memory).
void PushKey(lua_State* L, int from, int to) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  bool first = true;
  for (int i = from; i <= to; ++i) {
    std::string_view text = ArgText(L, i);
    EncodeInto(text, first, b, [](luaL_Buffer& out, char c) { luaL_addchar(&out, c); });
    if (!text.empty()) first = false;
  }
  luaL_pushresult(&b);
}

int LuaGet(lua_State* L) {
  int n = lua_gettop(L);
  PrepareArgs(L, n);
  PushKey(L, 1, n);
  lua_gettable(L, LUA_GLOBALSINDEX);  // [-1, +1]: the value, as stored
  return 1;
}

int LuaSet(lua_State* L) {
  int n = lua_gettop(L);
  if (n == 0) return 0;  // nothing to store
  PrepareArgs(L, n);
  PushKey(L, 1, n - 1);
  if (lua_type(L, n) == LUA_TSTRING) {
    const char* s = lua_tostring(L, n);
    lua_pushlstring(L, s, std::strlen(s));
  } else {
    lua_pushnil(L);
  }
  lua_settable(L, LUA_GLOBALSINDEX);  // [-2, +0]
  return 0;
}

// Uniform in [0, range), range > 0, without modulo bias.
uint64_t UniformBelow(const ScriptQuest& quest, uint64_t range) {
  uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t x;
  do x = quest.next_random(quest.quest);
  while (x >= limit);
  return x % range;
}

// rnd draws from the quest's generator, which starts each event from a seed
// of the clock (Quest::NextRandom), so that replay can draw the same.
int LuaRandom(lua_State* L) {
  const ScriptQuest& quest = QuestOf(L);
  int n = lua_gettop(L);
  if (n == 0) {
    lua_pushnumber(L, static_cast<double>(quest.next_random(quest.quest) >> 11) * 0x1.0p-53);
    return 1;
  }
  int64_t lo = RoundBound(lua_tonumber(L, 1));
  int64_t hi = n >= 2 ? RoundBound(lua_tonumber(L, 2)) : 0;
  if (lo > hi) std::swap(lo, hi);
  int64_t r = lo == hi ? lo : lo + static_cast<int64_t>(UniformBelow(quest, uint64_t(hi - lo)));
  lua_pushnumber(L, static_cast<lua_Number>(r));
  return 1;
}

// math.random and math.randomseed as Lua 5.1 has them, over the quest's own
// generator in place of the C library's rand(), whose one sequence the whole
// process shares.
int MathRandom(lua_State* L) {
  const ScriptQuest& quest = QuestOf(L);
  lua_Number r = static_cast<double>(quest.next_math_random(quest.quest) >> 11) * 0x1.0p-53;
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      int u = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      lua_pushnumber(L, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_checkint(L, 1);
      int u = luaL_checkint(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      lua_pushnumber(L, std::floor(r * (static_cast<lua_Number>(u) - l + 1)) + l);
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

int MathRandomSeed(lua_State* L) {
  const ScriptQuest& quest = QuestOf(L);
  quest.seed_math_random(quest.quest,
                         static_cast<uint64_t>(static_cast<int64_t>(luaL_checkint(L, 1))));
  return 0;
}

}  // namespace

const ScriptFunction kScriptFunctions[9] = {
    {"random", "rnd", LuaRandom, true},
    {"clear", "cls", LuaClear, false},
    {"proc", "prc", LuaRunLocation, false},
    {"btn", "b", LuaLink, true},
    {"btnl", "bl", LuaLinkLine, true},
    {"print", "p", LuaPrint, true},
    {"println", "pln", LuaPrintLines, true},
    {"get", "g", LuaGet, true},
    {"set", "s", LuaSet, true},
};

void RegisterScriptFunctions(const ScriptQuest& quest) {
  lua_State* L = quest.host->LuaState();
  if (L == nullptr) throw ScriptHostError("The Lua state has not been created");
  struct Register {
    static int Run(lua_State* L) {
      // [-0, +0]: each name.
      for (const ScriptFunction& f : kScriptFunctions) {
        const char* first = f.short_first ? f.short_name : f.long_name;
        const char* second = f.short_first ? f.long_name : f.short_name;
        for (const char* name : {first, second}) {
          lua_pushstring(L, name);
          lua_pushcclosure(L, f.function, 0);
          lua_settable(L, LUA_GLOBALSINDEX);
        }
      }
      lua_settop(L, 0);
      return 0;
    }
  };
  quest.host->owner = &quest;
  if (lua_cpcall(L, &Register::Run, nullptr) != 0) {
    lua_pop(L, 1);
    throw ScriptHostError("Cannot register the script functions: not enough memory");
  }
}

void InstallMathRandom(const ScriptQuest& quest) {
  lua_State* L = quest.host->LuaState();
  if (L == nullptr) throw ScriptHostError("The Lua state has not been created");
  struct Install {
    static int Run(lua_State* L) {
      // [-0, +0]: math.random and math.randomseed, when there is a math table.
      lua_getglobal(L, "math");
      if (!lua_istable(L, -1)) return 0;
      lua_pushcfunction(L, &MathRandom);
      lua_setfield(L, -2, "random");
      lua_pushcfunction(L, &MathRandomSeed);
      lua_setfield(L, -2, "randomseed");
      lua_settop(L, 0);
      return 0;
    }
  };
  if (lua_cpcall(L, &Install::Run, nullptr) != 0) {
    lua_pop(L, 1);
    throw ScriptHostError("Cannot register the script functions: not enough memory");
  }
}

void EncodeVarName(std::string_view name, std::string& out) {
  EncodeInto(name, true, out, [](std::string& o, char c) { o += c; });
}

std::string EncodeVarName(std::string_view name) {
  std::string out;
  EncodeVarName(name, out);
  return out;
}

std::string DecodeVarName(std::string_view key) {
  auto digit = [&](size_t i) { return i < key.size() && key[i] >= '0' && key[i] <= '9'; };
  // The letter of the digit triple at `i`, or 0 when there is none.
  auto letter = [&](size_t i) -> int {
    if (!digit(i) || !digit(i + 1) || !digit(i + 2)) return 0;
    int v = (key[i] - '0') * 100 + (key[i + 1] - '0') * 10 + (key[i + 2] - '0');
    return v >= 192 && v <= 255 ? v : 0;
  };
  std::string name;
  size_t i = 0;
  const bool marked = key.size() > 1 && key[0] == '_' && letter(1) != 0;
  if (marked) i = 1;
  while (i < key.size()) {
    if (!digit(i)) {
      name += key[i++];
      continue;
    }
    size_t end = i;
    while (digit(end)) ++end;
    size_t letters = 0;
    while (i + 3 * letters + 3 <= end && letter(i + 3 * letters) != 0) ++letters;
    const bool wordlike = (marked && i == 1) || letters >= 2 ||
                          (i > 0 && static_cast<unsigned char>(key[i - 1]) > 127);
    if (letters == 0 || !wordlike) letters = 0;
    for (size_t k = 0; k < letters; ++k) name += static_cast<char>(letter(i + 3 * k));
    name.append(key.substr(i + 3 * letters, end - i - 3 * letters));
    i = end;
  }
  if (EncodeVarName(name) != key) return std::string(key);
  return name;
}

int32_t RoundBound(double x) {
  if (!std::isfinite(x)) return 0;
  double r = std::nearbyint(x);           // the default rounding mode: halves to even
  double m = std::fmod(r, 4294967296.0);  // exact
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

}  // namespace pua
