// Compiling a quest's blocks as the player compiles them, within bounds a
// hostile quest cannot pass: a Lua state whose memory is capped as the
// player's is, a deadline in this thread's processor time on each compile
// (Lua takes time quadratic in the length of some constructs: a chain of
// `or`, of `elseif`, hours for a block of a few megabytes), and the column
// of the token a syntax error names, found by Lua itself.
//
// Nothing here runs quest code: blocks are only loaded, never called.
// Failures: a compile that fails or comes late is a status and a message
// on the stack, never an exception; a state that cannot be made is null.
//
// Threads: any; each thread compiles in a state of its own.
#ifndef PUA_CHECK_BLOCK_COMPILE_H_
#define PUA_CHECK_BLOCK_COMPILE_H_

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/lua/lua.h"

namespace pua::checker {

// The memory a compile state holds, as its allocator counts it.
struct Limited {
  size_t used = 0;
};

// A state for compiling, its memory capped as the player's state is; null
// when none can be made. `limit` outlives it.
LuaStatePtr NewCompileState(Limited& limit);

// The globals quest code finds set before any block runs. [-0, +0]
std::set<std::string> PredefinedGlobals(lua_State* L);

// The processor time this thread has taken, in seconds: a compile's
// deadline counts the compile's own work, whatever else the machine does.
double ThreadSeconds();

// Compiles `size` bytes of `source` as the player compiles a block, unless
// that takes past `deadline` (in ThreadSeconds). [-0, +1]: the function or
// the message. Returns the status; `late` tells that the deadline passed,
// and then the source was cut short there and what is pushed means nothing.
int Compile(lua_State* L, const std::string& source, size_t size, const std::string& chunkname,
            double deadline, bool& late);

// The message `source` compiles with when cut after `size` bytes; none
// when that takes past `deadline`. [-0, +0]
std::optional<std::string> CompileMessage(lua_State* L, const std::string& source, size_t size,
                                          const std::string& chunkname, double deadline);

// The column of the token Lua stopped at ("near 'x'"), found by Lua
// itself: the shortest cut of the source after the start of the line
// `chunk_line` that fails with the same message ends with the token. 0
// when that does not hold, or the search would pass `deadline`. [-0, +0]
int TokenColumn(lua_State* L, const std::string& source, int chunk_line,
                const std::string& chunkname, const std::string& message, std::string_view token,
                double deadline);

}  // namespace pua::checker

#endif  // PUA_CHECK_BLOCK_COMPILE_H_
