// The quest's standard library: Lua 5.1's base (with coroutine), table,
// string, math and debug libraries, as quest code sees them.
//
// Quests come from strangers, so the library is stock Lua 5.1 less what
// would reach past the quest: this list is every difference.
//   - No io, os or package library: no require, module or loadlib.
//   - loadstring, loadfile, dofile and load take Lua source only; a binary
//     chunk is refused with "binary chunks are not accepted". loadfile and
//     dofile read regular files only, never standard input.
//   - unpack refuses more than 10^6 results ("too many results to unpack")
//     where stock Lua miscounts a range of 2^31 and writes past its stack.
//   - xpcall: while a long block is being stopped, the stop passes by the
//     quest's handler untouched (the handler would run where it cannot be
//     stopped).
//   - string.find, match, gmatch (and gfind) and gsub are our own matcher
//     (lua_pattern.h): Lua 5.1's answers, but a long match is stopped like a
//     long block, and a long pattern is matched where stock Lua overflows
//     the C stack.
//   - No newproxy: a userdata finalizer would run quest code where it cannot
//     be stopped.
//   - No debug.getregistry: the registry holds the host's functions.
//   - debug.getinfo shows no `func` for a C frame; debug.getlocal and
//     debug.setlocal see no slots of a C frame (nil), nor below a tail call.
//   - debug.sethook and debug.gethook are the host's (see ScriptHost): the
//     host's own hook stays installed beside the quest's.
//
// Failures: opening raises Lua's memory error; the functions raise Lua
// errors as their stock counterparts do.
#ifndef PUA_ENGINE_QUEST_STDLIB_H_
#define PUA_ENGINE_QUEST_STDLIB_H_

#include "engine/lua.h"

namespace pua {

// The message of every refused binary chunk.
inline constexpr char kBinaryRefused[] = "binary chunks are not accepted";

// Opens the quest's libraries into the globals of L. [-0, +0]; raises on
// memory, so it runs in protected mode.
void OpenQuestLibraries(lua_State* L);

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_STDLIB_H_
