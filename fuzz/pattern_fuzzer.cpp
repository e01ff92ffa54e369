// Fuzzes the pattern functions against stock Lua 5.1's: each input is one
// call, run in a plain state (Lua's own string library) and in one with
// ours; their answers, results or error messages, must be the same.
//
// The input: byte 0 picks the function (find, find plain, match, gmatch,
// gsub), byte 1 the init argument or the replacement, byte 2 gsub's count,
// byte 3 the subject's length; the subject follows, and the rest is the
// pattern (zero bytes anywhere).
//
// Ours runs first, with a budget of steps: a call that backtracks past it is
// stopped, and then stock Lua, which would take as long, is not asked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/lua/lua_pattern.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int64_t kPollBudget = 24;  // times kPatternPollSteps steps

constexpr char kSetup[] = R"lua(
local function ser(...)
  local t = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    t[i] = type(v) == 'string' and string.format('%q', v) or tostring(v)
  end
  return table.concat(t, ',')
end
INITS = {1, 0, -1, -3, 2, 4, 50, -50, 2.5, '2'}
MAXES = {0, 1, 2, -1, 1.5, '1'}
REPLS = {
  'x', '', '%0', '<%1>', '%2%1', '%%', '%', 'a%', '%a', '%9', '%1%0%1', 7,
  {a = 'A', b = false, ab = 12, x = {}, [1] = 'one', ['('] = 'paren'},
  function(...) return ser(...) end,
  function() return nil end,
  function(a) if a == 'a' then return false end return #tostring(a) end,
  function() return {} end,
  true,
}
)lua";

struct Budget {
  int64_t polls = 0;
};

void* Allocate(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

bool OverBudget(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return ++static_cast<Budget*>(ud)->polls > kPollBudget;
}

void RaiseOverBudget(lua_State* L) { luaL_error(L, "over budget"); }

constexpr pua::PatternStop kBudgetStop = {&OverBudget, &RaiseOverBudget};

lua_State* NewState(bool ours, Budget* budget) {
  lua_State* L = lua_newstate(&Allocate, budget);
  PUA_FUZZ_CHECK(L != nullptr);
  luaL_openlibs(L);
  if (ours) {
    lua_getglobal(L, "string");
    pua::OpenPatternFunctions(L, -1, &kBudgetStop);
    lua_pop(L, 1);
  }
  PUA_FUZZ_CHECK(luaL_dostring(L, kSetup) == 0);
  return L;
}

// Appends the values at [from, top] as text.
void AppendValues(lua_State* L, int from, std::string& out) {
  for (int i = from; i <= lua_gettop(L); ++i) {
    size_t len = 0;
    switch (lua_type(L, i)) {
      case LUA_TSTRING: {
        const char* s = lua_tolstring(L, i, &len);
        out += "s" + std::to_string(len) + ":";
        out.append(s, len);
        break;
      }
      case LUA_TNUMBER: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "n%.17g", lua_tonumber(L, i));
        out += buf;
        break;
      }
      default:
        out += luaL_typename(L, i);
        break;
    }
    out += ',';
  }
  out += ';';
}

struct Call {
  int op;
  int arg;
  int max;
  std::string_view subject;
  std::string_view pattern;
};

// The call's answer in L: its results, or "error" and the message.
std::string Answer(lua_State* L, const Call& c) {
  static const char* const kNames[] = {"find", "find", "match", "gmatch", "gsub"};
  std::string out;
  lua_getglobal(L, "string");
  lua_getfield(L, -1, kNames[c.op]);
  lua_remove(L, -2);
  lua_pushlstring(L, c.subject.data(), c.subject.size());
  lua_pushlstring(L, c.pattern.data(), c.pattern.size());
  int nargs = 2;
  if (c.op <= 2) {
    lua_getglobal(L, "INITS");
    lua_rawgeti(L, -1, 1 + c.arg % 10);
    lua_remove(L, -2);
    ++nargs;
    if (c.op == 1) {
      lua_pushboolean(L, 1);
      ++nargs;
    }
  } else if (c.op == 4) {
    lua_getglobal(L, "REPLS");
    lua_rawgeti(L, -1, 1 + c.arg % 18);
    lua_remove(L, -2);
    ++nargs;
    if (c.max % 7 != 6) {
      lua_getglobal(L, "MAXES");
      lua_rawgeti(L, -1, 1 + c.max % 7);
      lua_remove(L, -2);
      ++nargs;
    }
  }
  if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) {
    out = "error ";
    AppendValues(L, 1, out);
    lua_settop(L, 0);
    return out;
  }
  if (c.op != 3) {
    AppendValues(L, 1, out);
    lua_settop(L, 0);
    return out;
  }
  // gmatch: every match, until the iterator answers nothing.
  for (;;) {
    lua_settop(L, 1);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
      out += "error ";
      AppendValues(L, 2, out);
      break;
    }
    if (lua_gettop(L) == 1) break;
    AppendValues(L, 2, out);
  }
  lua_settop(L, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  Call c{data[0] % 5, data[1], data[2], {}, {}};
  size_t n = data[3] <= rest.size() ? data[3] : rest.size();
  c.subject = rest.substr(0, n);
  c.pattern = rest.substr(n);

  Budget ours_budget, stock_budget;
  lua_State* ours = NewState(true, &ours_budget);
  std::string mine = Answer(ours, c);
  PUA_FUZZ_CHECK(lua_gettop(ours) == 0);
  if (ours_budget.polls <= kPollBudget) {
    lua_State* stock = NewState(false, &stock_budget);
    std::string theirs = Answer(stock, c);
    if (mine != theirs) {
      std::fprintf(stderr, "ours:  %s\nstock: %s\n", mine.c_str(), theirs.c_str());
      PUA_FUZZ_CHECK(mine == theirs);
    }
    lua_close(stock);
  }
  lua_close(ours);
  return 0;
}
