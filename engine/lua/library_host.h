// How the quest's library (quest_stdlib.h, quest_debug.h) reaches the host
// of the state it runs in: a struct of function pointers and data that the
// host fills in (script_host.h), so that the library knows no host, as the
// pattern matcher knows only its PatternStop.
//
// The host makes the user data of its state's allocator point at its
// LibraryHost: from any thread of the state it is found without a table
// lookup (LibraryHostOf), and out of reach of quest code. It lives as long
// as the state. A state whose allocator's user data is something else (the
// checker's, which only compiles) may open the library, but must run none
// of it.
//
// The functions are called on the thread that runs the state, from inside
// Lua; none throws. raise_stop raises a Lua error (a longjmp), so its caller
// must have no C++ object with a destructor alive.
#ifndef PUA_ENGINE_LUA_LIBRARY_HOST_H_
#define PUA_ENGINE_LUA_LIBRARY_HOST_H_

#include <cstddef>
#include <cstdint>

#include "engine/lua/lua.h"

namespace pua {

struct QuestDebugState;

// The host's count hook strikes every kHookEvery instructions: the steps at
// which running code is asked whether it must stop.
inline constexpr int kHookEvery = 10000;

struct LibraryHost {
  void* host;  // given to the functions below that take it
  // What the debug library keeps outside Lua for the state.
  QuestDebugState* debug_state;
  // Whether the running code must stop: library work that may run long
  // asks every so often, as the count hook asks between instructions.
  bool (*poll_stop)(void* host);
  // Counts `bytes` of work that one library call made, copied or read
  // toward the stop; true when the running code must stop.
  bool (*charge_work)(void* host, size_t bytes);
  // Whether the running code is being stopped.
  bool (*stopping)(void* host);
  // The state's main thread.
  lua_State* (*main_thread)(void* host);
  // Where `p`, an object of the state, lies in the state's own heap: the
  // same in every run that made the same allocations.
  uint64_t (*heap_offset)(void* host, const void* p);
  // A descriptor (O_PATH) of the folder loadfile and dofile read from, or
  // -1 for none.
  int (*quest_folder)(void* host);
  // Tells that quest code read the file `name` (as it named it), with the
  // digest of the bytes read, "" when it could not be opened.
  void (*file_read)(void* host, const char* name, const char* digest);
  // Raises "script stopped" in L. [-0, +1]; does not return.
  int (*raise_stop)(lua_State* L);
  // Installs the host's hook on L, with the quest's events `quest_mask`
  // (LUA_MASKCALL, RET, LINE) and a count event within `count`
  // instructions when it is positive. [-0, +0]
  void (*set_hook)(lua_State* L, int quest_mask, int count);
  // Whether `f` is one of the host's own C functions, whose frames quest
  // code never sees.
  bool (*is_host_function)(lua_CFunction f);
};

// The LibraryHost of the state L is a thread of. [-0, +0]
inline LibraryHost* LibraryHostOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<LibraryHost*>(ud);
}

}  // namespace pua

#endif  // PUA_ENGINE_LUA_LIBRARY_HOST_H_
