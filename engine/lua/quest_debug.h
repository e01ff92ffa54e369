// The frames and hooks of the quest's standard library: debug.getinfo,
// getlocal, setlocal, traceback, sethook and gethook, and the base functions
// that count frames (error, getfenv, setfenv, xpcall, coroutine.running and
// coroutine.status). Part of the library of quest_stdlib.h, whose header
// lists how it differs from stock Lua 5.1.
//
// Frames. Quest code sees the frames stock Lua would show it: Lua frames
// and the standard library's C frames (their functions and "(*temporary)"
// slots) as stock Lua does. The host's own C functions (ScriptHost::
// IsHostFunction, and the two of this module) have no frames for quest
// code; they sit only at the top or the bottom of a thread, never between
// the frames of quest code. Other C functions (the script functions) show
// their frames and functions but no slots, since their slots may hold the
// host's values. No C frame's slot can be changed.
//
// Hooks. A hook set with debug.sethook is kept per thread in a weak-keyed
// table in the registry: it goes with its thread, inside the state's memory
// limit. The host's count hook stays on every thread beside the quest's
// events, and calls RunQuestHook. Lua runs a hook with the thread's hooks
// off, where a hook that never ends could not be stopped; so a quest's hook
// runs on a hook thread of its own that has the host's count hook, and the
// functions above count its frames on into the thread it hooks, as if it
// ran there. The same holds for the xpcall handler of an error that a
// quest's hook raised.
//
// Failures: the functions raise Lua errors as their stock counterparts do;
// RunQuestHook raises the quest hook's error in the hooked thread.
//
// Threads: as the rest of the library (quest_stdlib.h).
#ifndef PUA_ENGINE_LUA_QUEST_DEBUG_H_
#define PUA_ENGINE_LUA_QUEST_DEBUG_H_

#include "engine/lua/lua.h"

namespace pua {

// A quest hook running on a hook thread; a list through the C stack, the
// innermost first.
struct HookCall;

// What the library keeps outside Lua for one state; owned by its host.
struct QuestDebugState {
  HookCall* hook_calls = nullptr;
  bool hooks_set = false;  // quest code has set a hook since the state began
};

// Installs the functions above into the globals and the debug table, and
// the registry tables they keep. [-0, +0]; raises on memory.
void OpenQuestDebug(lua_State* L);

// Notes the C functions of the standard library, as found in its tables
// now; call once every library function is in place. [-0, +0]; raises on
// memory.
void NoteLibraryFunctions(lua_State* L);

// From the host's hook on L: calls the hook quest code set on L, when it
// asked for the event `ar`. [-0, +0]; raises the quest hook's error.
void RunQuestHook(lua_State* L, lua_Debug* ar);

// Installs the host's hook on L with the events of L's quest hook. [-0, +0];
// never raises. L needs three free stack slots.
void InstallQuestHook(lua_State* L);

// Before an error is raised from the host's hook on L (the stop, or a
// quest hook's error): the innermost xpcall of L lets it pass without
// calling the quest's handler, which would run where it cannot be stopped.
// [-0, +0]; never raises.
void SkipInnermostHandler(lua_State* L);

}  // namespace pua

#endif  // PUA_ENGINE_LUA_QUEST_DEBUG_H_
