// The quest's standard library: Lua 5.1's base (with coroutine), table,
// string, math and debug libraries, as quest code sees them.
//
// Quests come from strangers, so the library is stock Lua 5.1 less what
// would reach past the quest, or hold the player where it cannot be
// stopped. This list is every difference:
//   - No io, os or package library: no require, module or loadlib.
//   - loadstring, loadfile, dofile and load take Lua source only; a binary
//     chunk is refused with "binary chunks are not accepted". loadfile and
//     dofile read only regular files inside the quest's folder
//     (ScriptHost::SetQuestFolder): an absolute name, a ".." that climbs
//     out, or a symbolic link that leads out is refused with "cannot open
//     NAME: outside the quest's folder"; never standard input.
//   - tostring of a table, function or coroutine shows its place in the
//     state's own heap (engine/lua/state_heap.h), the same in every run, where
//     stock Lua shows its address in the process.
//   - unpack refuses more than 10^6 results ("too many results to unpack")
//     where stock Lua miscounts a range of 2^31 and writes past its stack.
//   - table.insert refuses a position below 1 with Lua 5.2's "position out
//     of bounds" (stock Lua shifts every element from there up, 2^31 of them
//     for -2^31). table.sort, insert, remove, foreach and foreachi, and the
//     compiler, ask for the stop as they go (Lua 5.1's algorithms otherwise:
//     the same results); string.rep builds its result in one block.
//     string.rep, sub, upper, lower, reverse, format and gsub, table.concat,
//     tonumber and collectgarbage count the bytes they make, read or collect
//     toward the stop (RunStops::ChargeWork), each running the library's
//     own function in its own frame.
//   - string.find, match, gmatch (and gfind) and gsub are our own matcher
//     (lua_pattern.h): Lua 5.1's answers, but a long match is stopped like a
//     long block, and a long pattern is matched where stock Lua overflows
//     the C stack.
//   - No newproxy (a userdata finalizer would run quest code with hooks
//     off, where it cannot be stopped), no debug.getregistry (the registry
//     holds the host's values), and debug.debug returns at once, as at the
//     end of its input (it would read the player's standard input).
//   - debug.setmetatable refuses a userdata ("the metatable of a userdata
//     is fixed"): quest code makes none, and a __gc given to one the
//     library made (string.rep's buffer, a hook) would run with hooks off,
//     where it cannot be stopped.
//   - The frames of the host's own C functions are not shown (see
//     quest_debug.h). debug.getlocal shows no slots of a C frame other than
//     the library's (the script functions' hold the host's values), nor at
//     the level of a tail call (it would read the bottom of the stack);
//     debug.setlocal changes no slot of a C frame and answers nil (the
//     library's C functions keep pointers into those values); debug.getinfo
//     with a level refuses '>' in its options ("invalid option").
//   - A hook set with debug.sethook runs on a thread of its own, so that it
//     can be stopped (quest_debug.h). Inside it, a count hook's own
//     instructions do not count towards its next count event, as stock Lua
//     counts them; debug.getinfo(1, "n") names no function; and resuming the
//     hooked coroutine fails with "cannot resume normal coroutine" where
//     stock Lua says "running". The xpcall handler of an error a hook raised
//     runs on such a thread too, and only once when it errs itself (stock
//     Lua calls it again until the C stack is full; the result is the
//     same); when the hook struck inside load's reader function, load takes
//     the error as stock Lua's does, but that xpcall has no handler left.
//   - debug.gethook on a coroutine with no hook of its own answers nil, "",
//     0, where stock Lua answers the mask and count of the thread that made
//     it (though it never calls that hook there).
//   - The stop of a long block ("script stopped") is an error that passes
//     by xpcall's handlers; when it ends a quest's hook, that hook is
//     removed, or it would run away again at its next event.
//   - The state's memory is limited (ScriptHostOptions): past the limit,
//     Lua's "not enough memory" error.
//
// Failures: opening raises Lua's memory error; the functions raise Lua
// errors as their stock counterparts do.
//
// Threads: the library runs on the thread that runs its state; a state may
// be opened on any thread (the checker opens one on its own to learn the
// globals it defines).
#ifndef PUA_ENGINE_LUA_QUEST_STDLIB_H_
#define PUA_ENGINE_LUA_QUEST_STDLIB_H_

#include "engine/lua/lua.h"

namespace pua {

// The message of every refused binary chunk.
inline constexpr char kBinaryRefused[] = "binary chunks are not accepted";

// Compiles quest source, as luaL_loadbuffer does, asking the host between
// pieces whether to stop (a compile can take hours). [-0, +1]: the function
// or the message; returns the status.
int LoadQuestSource(lua_State* L, const char* text, size_t len, const char* chunkname);

// Opens the quest's libraries into the globals of L. [-0, +0]; raises on
// memory, so it runs in protected mode.
void OpenQuestLibraries(lua_State* L);

}  // namespace pua

#endif  // PUA_ENGINE_LUA_QUEST_STDLIB_H_
