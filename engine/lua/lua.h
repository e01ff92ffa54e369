// The Lua 5.1 C headers, included once with C linkage, and the owner of a
// lua_State.
//
// Threads: a lua_State, and whatever owns one, is used by one thread at a
// time; states on different threads share nothing.
#ifndef PUA_ENGINE_LUA_LUA_H_
#define PUA_ENGINE_LUA_LUA_H_

#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace pua {

struct LuaClose {
  void operator()(lua_State* L) const { lua_close(L); }
};
using LuaStatePtr = std::unique_ptr<lua_State, LuaClose>;

}  // namespace pua

#endif  // PUA_ENGINE_LUA_LUA_H_
