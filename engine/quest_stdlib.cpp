#include "engine/quest_stdlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/lua_pattern.h"
#include "engine/script_host.h"

namespace pua {

namespace {

// Reads a source file for loadfile/dofile, refusing binary chunks.
struct FileReader {
  FILE* f;
  bool extraline;
  bool first;
  bool refused;
  char buf[LUAL_BUFFERSIZE];
};

const char* ReadFilePiece(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<FileReader*>(ud);
  if (r->extraline) {
    r->extraline = false;
    *size = 1;
    return "\n";
  }
  if (std::feof(r->f)) return nullptr;
  *size = std::fread(r->buf, 1, sizeof r->buf, r->f);
  if (r->first && *size > 0) {
    r->first = false;
    if (r->buf[0] == LUA_SIGNATURE[0]) {
      r->refused = true;
      *size = 0;
      return nullptr;
    }
  }
  return *size > 0 ? r->buf : nullptr;
}

// Why a file cannot be read as source, or null when it can: only regular
// files are read, since a FIFO, a terminal or a device would keep the player
// waiting, or reading, for good.
const char* NotReadable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "Not a regular file";
  return nullptr;
}

// Loads a file as source text. [-0, +1]: the function, or an error message.
// Returns 0 on success.
int LoadSourceFile(lua_State* L, const char* filename) {
  FileReader r{};
  r.first = true;
  int fnameindex = lua_gettop(L) + 1;
  if (filename == nullptr) {
    // The player's standard input is its own (pua-play reads the reader's
    // choices from it), never the quest's.
    lua_pushliteral(L, "cannot read stdin: it is not the quest's");
    return LUA_ERRFILE;
  }
  lua_pushfstring(L, "@%s", filename);
  // Opened without waiting for a writer, then checked before any read.
  int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const char* reason = fd < 0 ? std::strerror(errno) : NotReadable(fd);
  if (reason == nullptr && (r.f = ::fdopen(fd, "r")) == nullptr) reason = std::strerror(errno);
  if (reason != nullptr) {
    if (fd >= 0 && r.f == nullptr) ::close(fd);
    lua_pushfstring(L, "cannot open %s: %s", filename, reason);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
  }
  int c = std::getc(r.f);
  if (c == '#') {  // a first line starting with '#' is skipped, as lua does
    r.extraline = true;
    while ((c = std::getc(r.f)) != EOF && c != '\n') {
    }
    if (c == '\n') c = std::getc(r.f);
  }
  if (c != EOF) std::ungetc(c, r.f);
  int status = lua_load(L, ReadFilePiece, &r, lua_tostring(L, fnameindex));
  bool read_error = std::ferror(r.f) != 0;
  std::fclose(r.f);
  if (status == 0 && r.refused) {
    lua_pop(L, 1);
    lua_pushfstring(L, "%s: %s", lua_tostring(L, fnameindex) + 1, kBinaryRefused);
    status = LUA_ERRSYNTAX;
  } else if (status == 0 && read_error) {
    lua_pop(L, 1);
    lua_pushfstring(L, "cannot read %s", lua_tostring(L, fnameindex) + 1);
    status = LUA_ERRFILE;
  }
  lua_remove(L, fnameindex);
  return status;
}

// load()'s reader: calls the function at index 1 for each piece.
struct PieceReader {
  bool first;
};

const char* ReadFunctionPiece(lua_State* L, void* ud, size_t* size) {
  auto* r = static_cast<PieceReader*>(ud);
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
  lua_replace(L, 3);  // keep the piece alive in a reserved slot
  const char* s = lua_tolstring(L, 3, size);
  if (r->first && *size > 0) {
    r->first = false;
    if (s[0] == LUA_SIGNATURE[0]) luaL_error(L, kBinaryRefused);
  }
  return s;
}

// The result convention of loadstring/loadfile/load: the function, or nil
// and the message.
int LoadResult(lua_State* L, int status) {
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// debug.getlocal and debug.setlocal over Lua frames only. A C frame's slots
// are the host's: they hold the pointers it passes to protected calls and
// the values of its own C functions, which called with anything else would
// read through a wrong pointer. In a C frame there is no local to find;
// nor in the level of a tail call, which Lua 5.1 shows as the bottom of
// the stack, the host's.
int LocalOfLuaFrame(lua_State* L, bool set) {
  int arg = lua_isthread(L, 1) ? 1 : 0;
  lua_State* L1 = arg ? lua_tothread(L, 1) : L;
  lua_Debug ar;
  if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar))
    return luaL_argerror(L, arg + 1, "level out of range");
  int n = luaL_checkint(L, arg + 2);
  if (set) luaL_checkany(L, arg + 3);
  if (!lua_getinfo(L1, "S", &ar) ||
      (std::strcmp(ar.what, "Lua") != 0 && std::strcmp(ar.what, "main") != 0)) {
    lua_pushnil(L);
    return 1;
  }
  if (set) {
    lua_settop(L, arg + 3);
    lua_xmove(L, L1, 1);
    lua_pushstring(L, lua_setlocal(L1, &ar, n));
    return 1;
  }
  const char* name = lua_getlocal(L1, &ar, n);
  if (name == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  lua_xmove(L1, L, 1);
  lua_pushstring(L, name);
  lua_pushvalue(L, -2);
  return 2;
}

int GetLocal(lua_State* L) { return LocalOfLuaFrame(L, false); }
int SetLocal(lua_State* L) { return LocalOfLuaFrame(L, true); }

// debug.getinfo, with no `func` for a C frame (see LocalOfLuaFrame). The
// library's own getinfo is upvalue 1; called from here it counts one level
// more.
int GetInfo(lua_State* L) {
  int arg = lua_isthread(L, 1) ? 1 : 0;
  lua_State* L1 = arg ? lua_tothread(L, 1) : L;
  bool c_frame = false;
  // A level may come as a numeral string too: the library reads it as its
  // number, so it is checked and moved past this frame all the same.
  if (lua_isnumber(L, arg + 1)) {
    // With a level, Lua 5.1 takes ">" in the options as a function to pop
    // from a stack that holds none.
    if (std::strchr(luaL_optstring(L, arg + 2, ""), '>') != nullptr)
      return luaL_argerror(L, arg + 2, "invalid option");
    // The library cuts the level to an int just so.
    const int level = static_cast<int>(lua_tointeger(L, arg + 1));
    lua_Debug ar;
    if (level >= 0) {
      c_frame = lua_getstack(L1, level, &ar) && lua_getinfo(L1, "S", &ar) &&
                std::strcmp(ar.what, "C") == 0;
      if (L1 == L) {
        lua_pushinteger(L, level < INT_MAX ? level + 1 : -1);  // -1: no such level
        lua_replace(L, arg + 1);
      }
    }
  }
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, 1);
  if (c_frame && lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, "func");
  }
  return 1;
}

// unpack, with the count of values worked out without overflow: Lua 5.1
// computes it in an int, and a range of 2^31 wrote past the stack. Bounds
// are cut to integers toward zero, as Lua 5.1 cuts them. [-0, +n]
int Unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const double first = std::trunc(luaL_optnumber(L, 2, 1));
  const double last = std::trunc(lua_isnoneornil(L, 3) ? static_cast<double>(lua_objlen(L, 1))
                                                       : luaL_checknumber(L, 3));
  if (!(first <= last)) return 0;  // an empty range, or NaN
  const double count = last - first + 1;
  if (!(std::fabs(first) < 0x1p53 && count <= 1e6) || !lua_checkstack(L, static_cast<int>(count)))
    return luaL_error(L, "too many results to unpack");
  for (double i = first; i <= last; ++i) {
    lua_pushnumber(L, i);
    lua_rawget(L, 1);
  }
  return static_cast<int>(count);
}

// The quest's error handler of xpcall (upvalue 1), behind a guard. The stop
// of a long block is an error raised from a hook, so the handler would run
// with hooks off, where one that never ends could not be stopped: while
// stopping, the error goes through untouched. [-0, +1]
int GuardedHandler(lua_State* L) {
  ScriptHost* host = ScriptHost::Of(L);
  if (host != nullptr && host->Stopping()) return 1;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// xpcall(f, handler), the library's (upvalue 1), with the handler guarded.
// [-0, +n]: its results.
int XPCall(lua_State* L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, &GuardedHandler, 1);
  lua_call(L, 2, LUA_MULTRET);
  return lua_gettop(L) - 2;
}

int LoadStringText(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  const char* chunkname = luaL_optstring(L, 2, s);
  if (len > 0 && s[0] == LUA_SIGNATURE[0]) {
    lua_pushnil(L);
    lua_pushstring(L, kBinaryRefused);
    return 2;
  }
  return LoadResult(L, luaL_loadbuffer(L, s, len, chunkname));
}

int LoadFileText(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  return LoadResult(L, LoadSourceFile(L, fname));
}

int DoFileText(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  int n = lua_gettop(L);
  if (LoadSourceFile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

int LoadText(lua_State* L) {
  const char* cname = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 3);  // the function, the name, and a slot for the piece
  PieceReader r{true};
  return LoadResult(L, lua_load(L, ReadFunctionPiece, &r, cname));
}

// The pattern functions stop where the host's hook would.
bool PatternMustStop(lua_State* L) { return ScriptHost::Of(L)->PollStop(); }
void PatternRaiseStop(lua_State* L) { ScriptHost::RaiseStop(L); }
constexpr PatternStop kPatternStop = {&PatternMustStop, &PatternRaiseStop};

}  // namespace

void OpenQuestLibraries(lua_State* L) {
  const lua_CFunction libs[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math,
                                luaopen_debug};
  for (lua_CFunction open : libs) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  const luaL_Reg loaders[] = {
      {"loadstring", &LoadStringText},
      {"loadfile", &LoadFileText},
      {"dofile", &DoFileText},
      {"load", &LoadText},
  };
  for (const luaL_Reg& r : loaders) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, LUA_GLOBALSINDEX, r.name);
  }
  lua_pushcfunction(L, &Unpack);
  lua_setfield(L, LUA_GLOBALSINDEX, "unpack");
  lua_getfield(L, LUA_GLOBALSINDEX, "string");
  OpenPatternFunctions(L, -1, &kPatternStop);
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
  lua_pushcclosure(L, &XPCall, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
  // No newproxy: a userdata finalizer is the one place quest code runs with
  // hooks off, so a finalizer that never ends could not be stopped, during
  // play or when the player closes (newproxy is not in Lua 5.0's manual).
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
  // The debug library keeps out of the host: no registry (which holds the
  // host's functions and kept chunks; Lua 5.0 had no getregistry), and no
  // look into the host's C frames.
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  lua_pushnil(L);
  lua_setfield(L, -2, "getregistry");
  lua_getfield(L, -1, "getinfo");
  lua_pushcclosure(L, &GetInfo, 1);
  lua_setfield(L, -2, "getinfo");
  lua_pushcfunction(L, &GetLocal);
  lua_setfield(L, -2, "getlocal");
  lua_pushcfunction(L, &SetLocal);
  lua_setfield(L, -2, "setlocal");
  lua_pop(L, 1);
}

}  // namespace pua
