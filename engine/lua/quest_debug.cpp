#include "engine/lua/quest_debug.h"

#include <cstring>
#include <utility>

#include "engine/lua/library_host.h"

namespace pua {

struct HookCall {
  lua_State* thread;  // the hook thread
  lua_State* hooked;  // the thread whose frames go on below it
  HookCall* outer;
};

namespace {

// Registry keys; only their addresses matter.
const char kHooksKey[] = "quest hooks";          // thread -> QuestHook, weak keys
const char kThreadsKey[] = "hook threads";       // [depth] -> hook thread
const char kLibraryKey[] = "library functions";  // C function -> Kind
const char kPassKey[] = "pass error";            // PassError
const char kRelayKey[] = "hook error relay";     // HookErrorRelay

// A quest hook: its function is [1] of the userdata's environment.
struct QuestHook {
  int mask;       // LUA_MASKCALL, RET, LINE and COUNT, as Lua makes them
  int count;      // as given to debug.sethook
  int remaining;  // instructions to the next count event
};

enum Kind { kOther = 0, kLibrary = 1, kPCall = 2 };

constexpr const char* kHookNames[] = {"call", "return", "line", "count", "tail return"};

// [-0, +1]
void PushRegistryTable(lua_State* L, const char* key) {
  lua_pushlightuserdata(L, const_cast<char*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

QuestDebugState& StateOf(lua_State* L) { return *LibraryHostOf(L)->debug_state; }
bool Stopping(lua_State* L) {
  const LibraryHost* host = LibraryHostOf(L);
  return host->stopping(host->host);
}

// The error handler of a protected call that must not run the quest's:
// leaves the error as it is.
int PassError(lua_State*) { return 1; }

int HookErrorRelay(lua_State* T);

// The C function of frame `ar` of X, or null for a Lua frame. [-0, +0]; on
// X it pushes one value for a moment, which a thread always has room for:
// X is running, or waits in a C function or a hook, which have LUA_MINSTACK.
lua_CFunction FrameFunction(lua_State* X, lua_Debug* ar) {
  if (!lua_getinfo(X, "f", ar)) return nullptr;
  lua_CFunction f = lua_tocfunction(X, -1);
  lua_pop(X, 1);
  return f;
}

// Whether the frame of `f`, on a thread of L's state, is hidden from quest code.
bool IsHidden(lua_State* L, lua_CFunction f) {
  return f != nullptr &&
         (LibraryHostOf(L)->is_host_function(f) || f == &PassError || f == &HookErrorRelay);
}

// [-0, +0]
Kind KindOf(lua_State* L, lua_CFunction f) {
  PushRegistryTable(L, kLibraryKey);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(f));
  lua_rawget(L, -2);
  auto kind = static_cast<Kind>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  return kind;
}

// The thread that X runs a hook for, or null.
lua_State* HookedBy(lua_State* L, lua_State* X) {
  for (HookCall* c = StateOf(L).hook_calls; c != nullptr; c = c->outer)
    if (c->thread == X) return c->hooked;
  return nullptr;
}

// The thread quest code running on L takes for its own.
lua_State* QuestThread(lua_State* L) {
  lua_State* X = L;
  while (lua_State* hooked = HookedBy(L, X)) X = hooked;
  return X;
}

// Pushes the thread object of X on L. [-0, +1]
void PushThread(lua_State* L, lua_State* X) {
  lua_pushthread(X);
  if (X != L) lua_xmove(X, L, 1);
}

// The number of levels lua_getstack finds on X.
int Depth(lua_State* X) {
  lua_Debug ar;
  if (!lua_getstack(X, 0, &ar)) return 0;
  int lo = 0, hi = 1;  // level lo exists, level hi is to be tried
  while (lua_getstack(X, hi, &ar)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    int mid = lo + (hi - lo) / 2;
    (lua_getstack(X, mid, &ar) ? lo : hi) = mid;
  }
  return hi;
}

// The frames of X that quest code sees: they start at level `skip` and
// there are `count` of them.
struct Span {
  int skip;
  int count;
};

Span VisibleSpan(lua_State* X) {
  lua_Debug ar;
  Span s{0, 0};
  while (lua_getstack(X, s.skip, &ar) && IsHidden(X, FrameFunction(X, &ar))) ++s.skip;
  int end = Depth(X);
  while (end > s.skip && lua_getstack(X, end - 1, &ar) && IsHidden(X, FrameFunction(X, &ar))) --end;
  s.count = end > s.skip ? end - s.skip : 0;
  return s;
}

// Finds the frame that quest code running on L calls `level` of X: hidden
// frames are skipped, and the frames of a hook thread go on into the thread
// it hooks. Returns the thread that holds the frame, or null. [-0, +0]
lua_State* FindFrame(lua_State* L, lua_State* X, int level, lua_Debug* ar) {
  if (level < 0) return lua_getstack(X, level, ar) ? X : nullptr;  // as Lua answers it
  while (X != nullptr) {
    int skip = 0;
    while (lua_getstack(X, skip, ar) && IsHidden(X, FrameFunction(X, ar))) ++skip;
    if (lua_getstack(X, level + skip, ar) && !IsHidden(X, FrameFunction(X, ar))) return X;
    lua_State* hooked = HookedBy(L, X);
    if (hooked == nullptr) return nullptr;
    level -= VisibleSpan(X).count;
    X = hooked;
  }
  return nullptr;
}

// The number of frames FindFrame finds from X.
int CountFrames(lua_State* L, lua_State* X) {
  int n = 0;
  for (; X != nullptr; X = HookedBy(L, X)) n += VisibleSpan(X).count;
  return n;
}

// The thread argument of a debug function: *arg is 1 when there is one.
lua_State* ThreadArg(lua_State* L, int* arg, bool quest_thread) {
  if (lua_isthread(L, 1)) {
    *arg = 1;
    return lua_tothread(L, 1);
  }
  *arg = 0;
  return quest_thread ? QuestThread(L) : L;
}

// Finds the innermost xpcall of L whose handler an error raised now would
// meet: none when a pcall, or a C function of the host, comes first.
bool FindXPCallFrame(lua_State* L, lua_Debug* ar);

// Calls the function below the `nargs` arguments on top of L on a hook
// thread that goes on into L, with HookErrorRelay as its error handler when
// `relay`. [-(nargs + 1), +(nresults or the error)]; returns the status.
// Raises only for memory, before the call. L needs nresults + 3 free slots.
int CallOnHookThread(lua_State* L, int nargs, int nresults, bool relay) {
  QuestDebugState& state = StateOf(L);
  int depth = 1;
  for (HookCall* c = state.hook_calls; c != nullptr; c = c->outer) ++depth;
  PushRegistryTable(L, kThreadsKey);
  lua_rawgeti(L, -1, depth);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newthread(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, depth);
  }
  lua_State* T = lua_tothread(L, -1);
  lua_pop(L, 2);  // the pool keeps T
  if (relay) {
    PushRegistryTable(L, kRelayKey);
    lua_insert(L, -(nargs + 2));
  }
  // Nothing that may raise touches T outside its protected call: T waits
  // in no C function, so an error there would have nowhere to go.
  lua_xmove(L, T, nargs + 1 + (relay ? 1 : 0));
  // The hook thread is a stand-in for L: its globals, its C call depth, and
  // the host's hook alone, so that what runs there can be stopped.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_xmove(L, T, 1);
  lua_replace(T, LUA_GLOBALSINDEX);
  lua_setlevel(L, T);
  LibraryHostOf(T)->set_hook(T, 0, 0);
  HookCall call{T, L, state.hook_calls};
  state.hook_calls = &call;
  int status = lua_pcall(T, nargs, nresults, relay ? 1 : 0);
  state.hook_calls = call.outer;
  lua_pushvalue(T, LUA_GLOBALSINDEX);
  lua_xmove(T, L, 1);
  lua_replace(L, LUA_GLOBALSINDEX);
  lua_xmove(T, L, status == 0 ? nresults : 1);
  lua_settop(T, 0);
  return status;
}

// The error handler on a hook thread: an error leaving the quest's hook
// meets the handler of the hooked thread's innermost xpcall here, while the
// hook's frames are still there to be seen, and on a hook thread, where it
// can be stopped. [-1, +1]
int HookErrorRelay(lua_State* T) {
  lua_State* Y = HookedBy(T, T);
  lua_Debug ar;
  if (Stopping(T) || Y == nullptr || !FindXPCallFrame(Y, &ar)) return 1;
  lua_getlocal(Y, &ar, 1);  // the handler
  lua_xmove(Y, T, 1);
  lua_insert(T, -2);
  if (CallOnHookThread(T, 1, 1, false) != 0 && !Stopping(T)) {
    // An error in the handler: what Lua makes of it in the end.
    lua_pop(T, 1);
    lua_pushliteral(T, "error in error handling");
  }
  return 1;
}

// --- debug.getinfo, getlocal, setlocal, traceback -------------------------

void SetField(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, value);
  lua_setfield(L, -2, key);
}

void SetField(lua_State* L, const char* key, int value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// Moves the value that lua_getinfo pushed on X into field `name` of the
// table on top of L.
void TakeInfoValue(lua_State* L, lua_State* X, const char* name) {
  if (L == X) {
    lua_pushvalue(L, -2);
    lua_remove(L, -3);
  } else {
    lua_xmove(X, L, 1);
  }
  lua_setfield(L, -2, name);
}

int GetInfo(lua_State* L) {
  lua_Debug ar;
  int arg;
  lua_State* X = ThreadArg(L, &arg, false);
  const char* options = luaL_optstring(L, arg + 2, "flnSu");
  if (lua_isnumber(L, arg + 1)) {
    // With a level, Lua 5.1 takes '>' in the options as a function to pop
    // from a stack that holds none.
    if (std::strchr(options, '>') != nullptr) return luaL_argerror(L, arg + 2, "invalid option");
    X = FindFrame(L, X, static_cast<int>(lua_tointeger(L, arg + 1)), &ar);
    if (X == nullptr) {
      lua_pushnil(L);  // level out of range
      return 1;
    }
  } else if (lua_isfunction(L, arg + 1)) {
    lua_pushfstring(L, ">%s", options);
    options = lua_tostring(L, -1);
    lua_pushvalue(L, arg + 1);
    lua_xmove(L, X, 1);
  } else {
    return luaL_argerror(L, arg + 1, "function or level expected");
  }
  if (!lua_getinfo(X, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
  lua_createtable(L, 0, 2);
  if (std::strchr(options, 'S')) {
    SetField(L, "source", ar.source);
    SetField(L, "short_src", ar.short_src);
    SetField(L, "linedefined", ar.linedefined);
    SetField(L, "lastlinedefined", ar.lastlinedefined);
    SetField(L, "what", ar.what);
  }
  if (std::strchr(options, 'l')) SetField(L, "currentline", ar.currentline);
  if (std::strchr(options, 'u')) SetField(L, "nups", ar.nups);
  if (std::strchr(options, 'n')) {
    SetField(L, "name", ar.name);
    SetField(L, "namewhat", ar.namewhat);
  }
  if (std::strchr(options, 'L')) TakeInfoValue(L, X, "activelines");
  if (std::strchr(options, 'f')) TakeInfoValue(L, X, "func");
  return 1;
}

// Whether quest code may see the slots of frame `ar` of X: those of Lua
// frames and of the standard library's C frames, not those of another C
// function (they may hold the host's values), nor the level of a tail call
// (which Lua 5.1 takes for the bottom of the stack).
bool SlotsVisible(lua_State* L, lua_State* X, lua_Debug* ar) {
  if (!lua_getinfo(X, "S", ar) || std::strcmp(ar->what, "tail") == 0) return false;
  if (std::strcmp(ar->what, "C") != 0) return true;
  lua_CFunction f = FrameFunction(X, ar);
  return f != nullptr && KindOf(L, f) != kOther;
}

int GetLocal(lua_State* L) {
  int arg;
  lua_State* X = ThreadArg(L, &arg, false);
  lua_Debug ar;
  X = FindFrame(L, X, luaL_checkint(L, arg + 1), &ar);
  if (X == nullptr) return luaL_argerror(L, arg + 1, "level out of range");
  int n = luaL_checkint(L, arg + 2);
  const char* name = SlotsVisible(L, X, &ar) ? lua_getlocal(X, &ar, n) : nullptr;
  if (name == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  lua_xmove(X, L, 1);
  lua_pushstring(L, name);
  lua_pushvalue(L, -2);
  return 2;
}

// debug.setlocal, on Lua frames only: the slots of a C frame are its own,
// and the library's C functions keep pointers into the values there.
int SetLocal(lua_State* L) {
  int arg;
  lua_State* X = ThreadArg(L, &arg, false);
  lua_Debug ar;
  X = FindFrame(L, X, luaL_checkint(L, arg + 1), &ar);
  if (X == nullptr) return luaL_argerror(L, arg + 1, "level out of range");
  luaL_checkany(L, arg + 3);
  lua_settop(L, arg + 3);
  int n = luaL_checkint(L, arg + 2);
  if (!lua_getinfo(X, "S", &ar) ||
      (std::strcmp(ar.what, "Lua") != 0 && std::strcmp(ar.what, "main") != 0)) {
    lua_pushnil(L);
    return 1;
  }
  lua_xmove(L, X, 1);
  lua_pushstring(L, lua_setlocal(X, &ar, n));
  return 1;
}

constexpr int kLevels1 = 12;  // frames at the top of a traceback
constexpr int kLevels2 = 10;  // and at its bottom

int Traceback(lua_State* L) {
  int arg;
  lua_State* L1 = ThreadArg(L, &arg, false);
  lua_Debug ar;
  int level;
  if (lua_isnumber(L, arg + 2)) {
    level = static_cast<int>(lua_tointeger(L, arg + 2));
    lua_pop(L, 1);
  } else {
    level = L == L1 ? 1 : 0;  // level 0 may be this own function
  }
  if (lua_gettop(L) == arg)
    lua_pushliteral(L, "");
  else if (!lua_isstring(L, arg + 1))
    return 1;  // the message is not a string
  else
    lua_pushliteral(L, "\n");
  lua_pushliteral(L, "stack traceback:");
  bool firstpart = true;
  while (lua_State* X = FindFrame(L, L1, level++, &ar)) {
    if (level > kLevels1 && firstpart) {
      firstpart = false;
      int total = CountFrames(L, L1);
      if (level + kLevels2 < total) {
        lua_pushliteral(L, "\n\t...");
        level = total - kLevels2;
      } else {
        --level;
      }
      continue;
    }
    lua_pushliteral(L, "\n\t");
    lua_getinfo(X, "Snl", &ar);
    lua_pushfstring(L, "%s:", ar.short_src);
    if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
    if (*ar.namewhat != '\0')
      lua_pushfstring(L, " in function " LUA_QS, ar.name);
    else if (*ar.what == 'm')
      lua_pushliteral(L, " in main chunk");
    else if (*ar.what == 'C' || *ar.what == 't')
      lua_pushliteral(L, " ?");  // a C function or a tail call
    else
      lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
    lua_concat(L, lua_gettop(L) - arg);
  }
  lua_concat(L, lua_gettop(L) - arg);
  return 1;
}

// --- debug.sethook and gethook --------------------------------------------

int MakeMask(const char* smask, int count) {
  int mask = 0;
  if (std::strchr(smask, 'c')) mask |= LUA_MASKCALL;
  if (std::strchr(smask, 'r')) mask |= LUA_MASKRET;
  if (std::strchr(smask, 'l')) mask |= LUA_MASKLINE;
  if (count > 0) mask |= LUA_MASKCOUNT;
  return mask;
}

constexpr int kEventMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;

// Installs the host's hook on X for quest hook q (or none).
void InstallFor(lua_State* X, const QuestHook* q) {
  if (q == nullptr)
    LibraryHostOf(X)->set_hook(X, 0, 0);
  else
    LibraryHostOf(X)->set_hook(X, q->mask & kEventMask,
                               (q->mask & LUA_MASKCOUNT) ? q->remaining : 0);
}

// Pushes the thread argument of sethook and gethook, or the quest's own.
lua_State* PushHookThread(lua_State* L, int* arg) {
  lua_State* X = ThreadArg(L, arg, true);
  if (*arg == 1)
    lua_pushvalue(L, 1);
  else
    PushThread(L, X);
  return X;
}

int SetHook(lua_State* L) {
  int arg;
  lua_State* X = ThreadArg(L, &arg, true);
  int mask = 0, count = 0;
  bool on = !lua_isnoneornil(L, arg + 1);
  if (on) {
    const char* smask = luaL_checkstring(L, arg + 2);
    luaL_checktype(L, arg + 1, LUA_TFUNCTION);
    count = luaL_optint(L, arg + 3, 0);
    mask = MakeMask(smask, count);
  }
  lua_settop(L, arg + 1);
  PushRegistryTable(L, kHooksKey);
  PushHookThread(L, &arg);
  QuestHook* q = nullptr;
  if (on) {
    StateOf(L).hooks_set = true;
    q = static_cast<QuestHook*>(lua_newuserdata(L, sizeof(QuestHook)));
    *q = QuestHook{mask, count, count};
    lua_createtable(L, 1, 0);
    lua_pushvalue(L, arg + 1);
    lua_rawseti(L, -2, 1);
    lua_setfenv(L, -2);
  } else {
    lua_pushnil(L);
  }
  lua_rawset(L, -3);
  InstallFor(X, q);  // q stays alive: the table holds it
  // A return hook sees this frame's slots: the table goes first.
  lua_settop(L, 0);
  return 0;
}

int GetHook(lua_State* L) {
  int arg;
  PushRegistryTable(L, kHooksKey);
  PushHookThread(L, &arg);
  lua_rawget(L, -2);
  const auto* q = static_cast<const QuestHook*>(lua_touserdata(L, -1));
  char smask[4];
  int n = 0;
  if (q != nullptr) {
    lua_getfenv(L, -1);
    lua_rawgeti(L, -1, 1);
    if (q->mask & LUA_MASKCALL) smask[n++] = 'c';
    if (q->mask & LUA_MASKRET) smask[n++] = 'r';
    if (q->mask & LUA_MASKLINE) smask[n++] = 'l';
  } else {
    lua_pushnil(L);
  }
  smask[n] = '\0';
  const int count = q != nullptr ? q->count : 0;
  // Only the results stay on this frame, whose slots a return hook sees:
  // the table and the hook's userdata are the library's.
  lua_replace(L, 1);
  lua_settop(L, 1);
  lua_pushstring(L, smask);
  lua_pushinteger(L, count);
  return 3;
}

// --- base functions that count frames -------------------------------------

int XPCall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler under the function
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// lua_Debug of the frame at `level` of the quest's running code, or null.
lua_State* FrameAt(lua_State* L, int level, lua_Debug* ar) { return FindFrame(L, L, level, ar); }

// luaL_where, counting frames as quest code does. [-0, +1]
void Where(lua_State* L, int level) {
  lua_Debug ar;
  lua_State* X = FrameAt(L, level, &ar);
  if (X != nullptr && lua_getinfo(X, "Sl", &ar) && ar.currentline > 0) {
    lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
    return;
  }
  lua_pushliteral(L, "");
}

int Error(lua_State* L) {
  int level = luaL_optint(L, 2, 1);
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {
    Where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

// Pushes the function that getfenv or setfenv name by argument 1.
void GetFunc(lua_State* L, bool opt) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    return;
  }
  int level = opt ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
  luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
  lua_Debug ar;
  lua_State* X = FrameAt(L, level, &ar);
  if (X == nullptr) luaL_argerror(L, 1, "invalid level");
  lua_getinfo(X, "f", &ar);
  if (X != L) lua_xmove(X, L, 1);
  if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

int GetFEnv(lua_State* L) {
  GetFunc(L, true);
  if (lua_iscfunction(L, -1))
    lua_pushvalue(L, LUA_GLOBALSINDEX);  // a C function: the thread's globals
  else
    lua_getfenv(L, -1);
  return 1;
}

int SetFEnv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  GetFunc(L, false);
  lua_pushvalue(L, 2);
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
    lua_pushthread(L);  // the running thread's globals
    lua_insert(L, -2);
    lua_setfenv(L, -2);
    return 0;
  }
  if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
    luaL_error(L, LUA_QL("setfenv") " cannot change environment of given object");
  return 1;
}

int CoRunning(lua_State* L) {
  lua_State* X = QuestThread(L);
  if (X == L) {
    if (lua_pushthread(L)) lua_pushnil(L);  // the main thread is no coroutine
    return 1;
  }
  PushThread(L, X);
  if (const LibraryHost* host = LibraryHostOf(L); X == host->main_thread(host->host))
    lua_pushnil(L);
  return 1;
}

int CoStatus(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  const char* status = "dead";
  if (co == QuestThread(L)) {
    status = "running";
  } else if (lua_status(co) == LUA_YIELD) {
    status = "suspended";
  } else if (lua_status(co) == 0) {
    lua_Debug ar;
    if (lua_getstack(co, 0, &ar) > 0)
      status = "normal";  // it resumed the running one
    else if (lua_gettop(co) != 0)
      status = "suspended";  // not yet started
  }
  lua_pushstring(L, status);
  return 1;
}

bool FindXPCallFrame(lua_State* L, lua_Debug* ar) {
  for (int level = 0; lua_getstack(L, level, ar); ++level) {
    lua_CFunction f = FrameFunction(L, ar);
    if (f == nullptr) continue;
    if (f == &XPCall) return true;
    if (KindOf(L, f) != kLibrary) return false;  // pcall, or a protected call of the host
  }
  return false;
}

}  // namespace

void OpenQuestDebug(lua_State* L) {
  // Quest hooks by thread, each collected with its thread.
  lua_pushlightuserdata(L, const_cast<char*>(kHooksKey));
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  for (const char* key : {kThreadsKey, kLibraryKey}) {
    lua_pushlightuserdata(L, const_cast<char*>(key));
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  const std::pair<const char*, lua_CFunction> own[] = {{kPassKey, &PassError},
                                                       {kRelayKey, &HookErrorRelay}};
  for (const auto& [key, f] : own) {
    lua_pushlightuserdata(L, const_cast<char*>(key));
    lua_pushcfunction(L, f);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }

  const luaL_Reg base[] = {
      {"xpcall", &XPCall}, {"error", &Error}, {"getfenv", &GetFEnv}, {"setfenv", &SetFEnv}};
  for (const luaL_Reg& r : base) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, LUA_GLOBALSINDEX, r.name);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
  lua_pushcfunction(L, &CoRunning);
  lua_setfield(L, -2, "running");
  lua_pushcfunction(L, &CoStatus);
  lua_setfield(L, -2, "status");
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  const luaL_Reg debug[] = {{"getinfo", &GetInfo},   {"getlocal", &GetLocal},
                            {"setlocal", &SetLocal}, {"traceback", &Traceback},
                            {"sethook", &SetHook},   {"gethook", &GetHook}};
  for (const luaL_Reg& r : debug) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  lua_pop(L, 1);
}

void NoteLibraryFunctions(lua_State* L) {
  PushRegistryTable(L, kLibraryKey);
  const int set = lua_gettop(L);
  auto note = [&](int index, Kind kind) {
    lua_CFunction f = lua_tocfunction(L, index);
    if (f == nullptr) return;
    lua_pushlightuserdata(L, reinterpret_cast<void*>(f));
    lua_pushinteger(L, kind);
    lua_rawset(L, set);
  };
  // The functions of the library tables, and of their iterators.
  for (const char* table : {"_G", "string", "table", "math", "debug", "coroutine"}) {
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1)) note(-1, kLibrary);
    lua_pop(L, 1);
  }
  const char* iterators =
      "return ipairs({}), string.gmatch('', ''), coroutine.wrap(function() end)";
  if (luaL_loadstring(L, iterators) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  while (lua_gettop(L) > set) {
    note(-1, kLibrary);
    lua_pop(L, 1);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "pcall");
  note(-1, kPCall);
  lua_pop(L, 2);
}

void RunQuestHook(lua_State* L, lua_Debug* ar) {
  PushRegistryTable(L, kHooksKey);
  lua_pushthread(L);
  lua_rawget(L, -2);
  auto* q = static_cast<QuestHook*>(lua_touserdata(L, -1));
  if (q == nullptr) {
    lua_pop(L, 2);
    // A new coroutine takes the hook of the thread that made it; it has
    // no quest hook of its own.
    if (lua_gethookmask(L) != LUA_MASKCOUNT || lua_gethookcount(L) != kHookEvery)
      LibraryHostOf(L)->set_hook(L, 0, 0);
    return;
  }
  bool wanted = false;
  switch (ar->event) {
    case LUA_HOOKCOUNT:
      if (q->mask & LUA_MASKCOUNT) {
        q->remaining -= lua_gethookcount(L);
        wanted = q->remaining <= 0;
        if (wanted) q->remaining = q->count;
        InstallFor(L, q);
      }
      break;
    case LUA_HOOKLINE:
      wanted = (q->mask & LUA_MASKLINE) != 0;
      break;
    case LUA_HOOKCALL:
      wanted = (q->mask & LUA_MASKCALL) && !IsHidden(L, FrameFunction(L, ar));
      break;
    default:  // a return or a tail return
      wanted = (q->mask & LUA_MASKRET) && !IsHidden(L, FrameFunction(L, ar));
      break;
  }
  if (!wanted) {
    lua_pop(L, 2);
    return;
  }
  lua_getfenv(L, -1);
  lua_rawgeti(L, -1, 1);
  lua_replace(L, -4);
  lua_pop(L, 2);
  lua_pushstring(L, kHookNames[ar->event]);
  if (ar->currentline >= 0)
    lua_pushinteger(L, ar->currentline);
  else
    lua_pushnil(L);
  if (CallOnHookThread(L, 2, 0, true) == 0) return;
  // The hook's error goes on from the hooked code, as in Lua. Its xpcall
  // handler has run on the hook thread already, or must not run (for a
  // lack of memory).
  if (Stopping(L)) {
    // The stop ended the hook: it goes, or it would run away again at the
    // next event and no move could be played.
    lua_pop(L, 1);
    PushRegistryTable(L, kHooksKey);
    lua_pushthread(L);
    lua_pushnil(L);
    lua_rawset(L, -3);  // the key is there: nothing to allocate
    lua_pop(L, 1);
    LibraryHostOf(L)->raise_stop(L);
  }
  SkipInnermostHandler(L);
  lua_error(L);
}

void InstallQuestHook(lua_State* L) {
  if (!StateOf(L).hooks_set) {
    LibraryHostOf(L)->set_hook(L, 0, 0);
    return;
  }
  PushRegistryTable(L, kHooksKey);
  lua_pushthread(L);
  lua_rawget(L, -2);
  InstallFor(L, static_cast<const QuestHook*>(lua_touserdata(L, -1)));
  lua_pop(L, 2);
}

void SkipInnermostHandler(lua_State* L) {
  lua_Debug ar;
  if (!FindXPCallFrame(L, &ar)) return;
  PushRegistryTable(L, kPassKey);
  lua_setlocal(L, &ar, 1);
}

}  // namespace pua
