#include "engine/script_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pua {

namespace {

constexpr const char kBinaryRefused[] = "binary chunks are not accepted";
constexpr const char kStopped[] = "script stopped";
constexpr int kHookEvery = 10000;  // instructions between hook calls
constexpr int kNeedSource = -1;    // Execute: the chunk is not kept and no text was given

#ifndef NDEBUG
// Asserts that a host call leaves the stack as it found it.
class StackCheck {
 public:
  explicit StackCheck(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackCheck() { assert(lua_gettop(L_) == top_); }

 private:
  lua_State* L_;
  int top_;
};
#define PUA_STACK_CHECK(L) StackCheck stack_check_(L)
#else
#define PUA_STACK_CHECK(L) (void)0
#endif

// Copies the error value on top of the stack into `out` as text.
// [-0, +0]; never raises (a number message is read without converting it).
void CopyMessage(lua_State* L, std::string& out) {
  const char* s = nullptr;
  size_t len = 0;
  char buf[64];
  switch (lua_type(L, -1)) {
    case LUA_TSTRING:
      s = lua_tolstring(L, -1, &len);
      break;
    case LUA_TNUMBER:
      len =
          static_cast<size_t>(std::snprintf(buf, sizeof buf, LUA_NUMBER_FMT, lua_tonumber(L, -1)));
      s = buf;
      break;
    default:
      len = static_cast<size_t>(
          std::snprintf(buf, sizeof buf, "(error object is a %s value)", luaL_typename(L, -1)));
      s = buf;
      break;
  }
  try {
    out.assign(s, len);
  } catch (...) {
    out.clear();
  }
}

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

// A full collection (finalizers may run quest code), for a protected call.
// Run after a chunk ran out of memory: Lua 5.1 collects only once its heap
// has grown to twice what was live at the last collection, and under the
// memory limit that point may never come, so that what the chunk left behind
// would stay and every later chunk would fail for want of memory. [-0, +0]
int CollectProtected(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// Splits "chunk:LINE: message" (Lua's position prefix) off a message whose
// chunk id is `id`. Returns the line or 0.
int LineInMessage(const std::string& message, std::string_view id) {
  if (message.size() <= id.size() + 1 || message.compare(0, id.size(), id) != 0 ||
      message[id.size()] != ':')
    return 0;
  int line = 0;
  for (size_t i = id.size() + 1; i < message.size(); ++i) {
    char c = message[i];
    if (c == ':') return line;
    if (c < '0' || c > '9' || line > 100000000) return 0;
    line = line * 10 + (c - '0');
  }
  return 0;
}

// What Lua prints for a chunk named "=name": the name, cut to fit.
std::string_view ChunkId(std::string_view source) {
  if (!source.empty() && source.front() == '=') source.remove_prefix(1);
  return source.substr(0, LUA_IDSIZE - 1);
}

}  // namespace

struct ScriptHost::RunArgs {
  int32_t key = 0;             // cache key: a block's line, or minus a statement's id
  const char* text = nullptr;  // source to compile when the chunk is not kept, or null
  size_t len = 0;
  const char* chunkname = "";
  // Out: where the innermost Lua code stood at a run-time error;
  // err_source is set only with err_line (left unset: runs are frequent).
  int err_line = 0;
  char err_source[256];
};

ScriptHost::~ScriptHost() {
  // Finalizers of quest objects run while the state closes; with no owner,
  // the script functions they call raise instead of reaching a quest that
  // is being destroyed, and the host's members are all still alive.
  owner = nullptr;
  state_.reset();
}

void* ScriptHost::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* host = static_cast<ScriptHost*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    host->memory_in_use_ -= osize;
    return nullptr;
  }
  if (nsize > osize && host->memory_limit_ != 0 &&
      (host->memory_in_use_ + (nsize - osize) > host->memory_limit_ ||
       host->memory_in_use_ + (nsize - osize) < host->memory_in_use_))
    return nullptr;  // Lua raises "not enough memory" inside the chunk
  void* p = std::realloc(ptr, nsize);
  if (p == nullptr) return nullptr;
  host->memory_in_use_ += nsize - osize;  // wraps correctly when shrinking
  return p;
}

namespace {

struct GlobalArgs {
  const char* name;
  size_t name_len;
  const char* text;  // for set
  size_t text_len;
  std::string* out;  // for get
};

int GetGlobalProtected(lua_State* L) {
  // [-0, +0] net: out = the text of the global (metamethods may run).
  auto* a = static_cast<GlobalArgs*>(lua_touserdata(L, 1));
  if (!lua_islightuserdata(L, 1) || a == nullptr) return 0;  // not called by the host
  lua_pushlstring(L, a->name, a->name_len);
  lua_gettable(L, LUA_GLOBALSINDEX);
  int t = lua_type(L, -1);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) {
    const char* s = lua_tostring(L, -1);  // converts the copy on the stack only
    try {
      a->out->assign(s, std::strlen(s));  // text ends at its first zero byte
    } catch (...) {
      a->out->clear();
    }
  }
  lua_settop(L, 0);
  return 0;
}

int SetGlobalProtected(lua_State* L) {
  // [-0, +0] net: globals[name] = text (metamethods may run).
  auto* a = static_cast<GlobalArgs*>(lua_touserdata(L, 1));
  if (!lua_islightuserdata(L, 1) || a == nullptr) return 0;  // not called by the host
  lua_pushlstring(L, a->name, a->name_len);
  lua_pushlstring(L, a->text, a->text_len);
  lua_settable(L, LUA_GLOBALSINDEX);
  lua_settop(L, 0);
  return 0;
}

int StoreProtected(lua_State* L) {
  // [-0, +0] net: t[key] = value, for arguments (t, key, value).
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 0;
}

// Pushes the registry value under `ref` and calls it protected with `ud`;
// an error is dropped. [-0, +0]; needs two free stack slots, which every C
// function and the idle state have.
int CallWith(lua_State* L, int ref, void* ud) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_pushlightuserdata(L, ud);
  int rc = lua_pcall(L, 1, 0, 0);
  if (rc != 0) lua_pop(L, 1);
  return rc;
}

}  // namespace

void ScriptHost::InitScriptHost(const ScriptHostOptions& options) {
  owner = nullptr;  // until functions are registered in the new state
  state_.reset();   // frees through the allocator: count it down first
  memory_limit_ = options.memory_limit;
  memory_in_use_ = 0;
  cache_ref_ = LUA_NOREF;
  cached_generation_ = 0;
  chunks_.clear();
  statement_ids_.clear();
  quest_hooks_.clear();
  state_.reset(lua_newstate(&ScriptHost::Allocate, this));
  if (!state_) throw ScriptHostError("Cannot create the Lua state");
  lua_State* L = state_.get();
  PUA_STACK_CHECK(L);
  struct Setup {
    static int Run(lua_State* L) {
      // [-0, +0]: opens the libraries, swaps in text-only loaders, and keeps
      // the host's own functions in the registry.
      auto* host = static_cast<ScriptHost*>(lua_touserdata(L, 1));
      const lua_CFunction libs[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math,
                                    luaopen_debug};
      for (lua_CFunction open : libs) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
      }
      lua_settop(L, 1);
      const luaL_Reg loaders[] = {{"loadstring", &ScriptHost::LoadStringText},
                                  {"loadfile", &ScriptHost::LoadFileText},
                                  {"dofile", &ScriptHost::DoFileText},
                                  {"load", &ScriptHost::LoadText}};
      for (const luaL_Reg& r : loaders) {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, LUA_GLOBALSINDEX, r.name);
      }
      lua_pushcfunction(L, &Unpack);
      lua_setfield(L, LUA_GLOBALSINDEX, "unpack");
      lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
      lua_pushcclosure(L, &XPCall, 1);
      lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
      // No newproxy: a userdata finalizer is the one place quest code runs
      // with hooks off, so a finalizer that never ends could not be
      // stopped, during play or when the player closes (newproxy is not
      // in Lua 5.0's manual).
      lua_pushnil(L);
      lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
      // The debug library keeps out of the host: no registry (which holds
      // the host's functions and kept chunks; Lua 5.0 had no getregistry),
      // and no look into the host's C frames.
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
      // Quest hooks chain with the host's, which must stay to stop a
      // runaway chunk.
      lua_getfield(L, -1, "sethook");
      lua_pushcclosure(L, &ScriptHost::SetHookChained, 1);
      lua_setfield(L, -2, "sethook");
      lua_getfield(L, -1, "gethook");
      lua_pushcclosure(L, &ScriptHost::GetHookChained, 1);
      lua_setfield(L, -2, "gethook");
      lua_settop(L, 1);
      const std::pair<int*, lua_CFunction> own[] = {
          {&host->handler_ref_, &ScriptHost::MessageHandler},
          {&host->store_ref_, &StoreProtected},
          {&host->get_ref_, &GetGlobalProtected},
          {&host->set_ref_, &SetGlobalProtected},
          {&host->collect_ref_, &CollectProtected}};
      for (const auto& [ref, f] : own) {
        lua_pushcfunction(L, f);
        *ref = luaL_ref(L, LUA_REGISTRYINDEX);
      }
      return 0;
    }
  };
  if (lua_cpcall(L, &Setup::Run, this) != 0) {
    lua_pop(L, 1);
    state_.reset();
    throw ScriptHostError("Cannot create the Lua state: not enough memory");
  }
  InstallHook(L);
}

// The host of a state is the user data of its allocator: out of reach of
// quest code, and found without a table lookup. [-0, +0]
ScriptHost* ScriptHost::Of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<ScriptHost*>(ud);
}

void ScriptHost::InstallHook(lua_State* L) {
  int mask = LUA_MASKCOUNT, count = kHookEvery;
  auto it = quest_hooks_.find(L);
  if (it != quest_hooks_.end()) {
    mask |= it->second.mask;
    if ((it->second.mask & LUA_MASKCOUNT) && it->second.count > 0)
      count = std::min(count, it->second.count);
  }
  lua_sethook(L, &ScriptHost::Hook, mask, count);
}

int ScriptHost::SetHookChained(lua_State* L) {
  // [-n, +0]: the library's sethook (upvalue 1) with the arguments as given;
  // what it installed becomes the quest's hook of that thread, called from
  // the host's own.
  lua_State* L1 = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  int status = lua_pcall(L, n, 0, 0);
  ScriptHost* host = Of(L);
  lua_Hook installed = lua_gethook(L1);
  bool kept = true;
  if (status == 0 && installed != &ScriptHost::Hook) {
    try {
      if (installed == nullptr)
        host->quest_hooks_.erase(L1);
      else
        host->quest_hooks_[L1] = QuestHook{installed, lua_gethookmask(L1), lua_gethookcount(L1), 0};
    } catch (...) {
      kept = false;
    }
  }
  host->InstallHook(L1);
  if (status != 0) return lua_error(L);
  if (!kept) return luaL_error(L, "not enough memory");
  return 0;
}

int ScriptHost::GetHookChained(lua_State* L) {
  // [-n, +3]: the library's gethook (upvalue 1), shown the quest's hook of
  // the thread in place of the host's.
  lua_State* L1 = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
  ScriptHost* host = Of(L);
  lua_Hook ours = lua_gethook(L1);
  int mask = lua_gethookmask(L1), count = lua_gethookcount(L1);
  auto it = host->quest_hooks_.find(L1);
  if (it != host->quest_hooks_.end())
    lua_sethook(L1, it->second.hook, it->second.mask, it->second.count);
  else
    lua_sethook(L1, nullptr, 0, 0);
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  int status = lua_pcall(L, n, LUA_MULTRET, 0);
  lua_sethook(L1, ours, mask, count);
  if (status != 0) return lua_error(L);
  return lua_gettop(L);
}

void ScriptHost::SyncWithText() {
  if (cache_ref_ != LUA_NOREF && cached_generation_ == text_.Generation()) return;
  lua_State* L = state_.get();
  struct Reset {
    static int Run(lua_State* L) {
      // [-0, +0]: a fresh cache table in the registry, then the old one
      // released; when memory runs out, nothing has changed.
      int* ref = static_cast<int*>(lua_touserdata(L, 1));
      lua_newtable(L);
      int fresh = luaL_ref(L, LUA_REGISTRYINDEX);
      luaL_unref(L, LUA_REGISTRYINDEX, *ref);
      *ref = fresh;
      return 0;
    }
  };
  int ref = cache_ref_;
  if (lua_cpcall(L, &Reset::Run, &ref) != 0) {
    lua_pop(L, 1);
    // Out of memory. The kept chunks are of another text: drop them (setting
    // an existing key allocates nothing), and compile afresh until a reset
    // succeeds.
    if (cache_ref_ != LUA_NOREF) {
      lua_pushnil(L);
      lua_rawseti(L, LUA_REGISTRYINDEX, cache_ref_);
      cache_ref_ = LUA_NOREF;
    }
    return;
  }
  cache_ref_ = ref;
  cached_generation_ = text_.Generation();
  chunks_.clear();
}

int ScriptHost::MessageHandler(lua_State* L) {
  // [-0, +0]: notes where the innermost Lua code stood; the message stays.
  ScriptHost* host = Of(L);
  RunArgs* args = host ? host->current_args_ : nullptr;
  if (args == nullptr) return 1;
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
      args->err_line = ar.currentline;
      std::snprintf(args->err_source, sizeof args->err_source, "%s", ar.source);
      break;
    }
  }
  return 1;
}

int ScriptHost::Execute(lua_State* L, RunArgs& a, std::string& message) {
  // [-0, +0]. Everything here is either a call that cannot raise or a
  // protected call, so no Lua error passes over this C++ frame.
  const int base = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, handler_ref_);  // base + 1
  bool kept = false;
  if (cache_ref_ != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, cache_ref_);
    lua_rawgeti(L, -1, a.key);
    lua_remove(L, -2);
    kept = !lua_isnil(L, -1);
    if (!kept) lua_pop(L, 1);
  }
  if (!kept) {
    if (a.text == nullptr) {
      lua_settop(L, base);
      return kNeedSource;
    }
    int status;
    if (a.len > 0 && a.text[0] == LUA_SIGNATURE[0]) {
      message.assign(ChunkId(a.chunkname));
      message += ": ";
      message += kBinaryRefused;
      status = LUA_ERRSYNTAX;
    } else {
      status = luaL_loadbuffer(L, a.text, a.len, a.chunkname);
      if (status != 0) CopyMessage(L, message);
    }
    if (status != 0) {
      lua_settop(L, base);
      if (status == LUA_ERRMEM) CallWith(L, collect_ref_, nullptr);  // allocates nothing
      return status;
    }
    if (cache_ref_ != LUA_NOREF) {  // keep it; when memory is short, don't
      lua_rawgeti(L, LUA_REGISTRYINDEX, store_ref_);
      lua_rawgeti(L, LUA_REGISTRYINDEX, cache_ref_);
      lua_pushinteger(L, a.key);
      lua_pushvalue(L, -4);
      if (lua_pcall(L, 3, 0, 0) != 0) lua_pop(L, 1);
    }
  }
  // A fresh compile gets the globals of the running thread; so does a kept one.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfenv(L, -2);

  EnterRun();
  RunArgs* outer = std::exchange(current_args_, &a);
  int status = lua_pcall(L, 0, 0, base + 1);
  LeaveRun();
  current_args_ = outer;
  if (status != 0) CopyMessage(L, message);
  lua_settop(L, base);
  if (status == LUA_ERRMEM) CallWith(L, collect_ref_, nullptr);  // allocates nothing
  return status;
}

void ScriptHost::EnterRun() {
  if (depth_++ > 0) return;
  next_slow_check_ = std::chrono::steady_clock::now() + slow_after;
  stop_requested_.store(false);
  InstallHook(state_.get());
}

int ScriptHost::CallOnGlobals(int ref, void* args) {
  // [-0, +0]. Quest code runs here only through a metatable of the globals
  // table; then it is timed and stopped like a block.
  lua_State* L = state_.get();
  const bool quest_code = lua_getmetatable(L, LUA_GLOBALSINDEX) != 0;
  if (quest_code) {
    lua_pop(L, 1);
    EnterRun();
  }
  int rc = CallWith(L, ref, args);
  if (quest_code) LeaveRun();
  return rc;
}

std::string ScriptHost::LocationName(int32_t line) const {
  const Lines& lines = text_.QuestLines();
  if (line < 0 || static_cast<size_t>(line) >= lines.size()) return "";
  std::string_view t = Trim(lines[line]);
  if (!t.empty() && t.front() == ':') return std::string(t.substr(1));
  return line == 0 ? "(opening block)" : "";
}

void ScriptHost::RunLocation(int32_t line, lua_State* L) {
  if (!state_) throw ScriptHostError("The Lua state has not been created");
  if (line < 0) return;  // no such location: an empty block
  if (L == nullptr) L = state_.get();
  PUA_STACK_CHECK(L);
  SyncWithText();

  std::string message, chunkname, source;
  RunArgs a;
  a.key = line;
  int status = Execute(L, a, message);
  if (status == kNeedSource) {
    // The first run of this block since the text was loaded.
    std::string name = LocationName(line);
    chunkname = "=" + name;
    std::vector<int32_t> map = text_.GatherBlockLines(line);
    const Lines& lines = text_.QuestLines();
    for (int32_t i : map) {
      source += lines[i];
      source += "\r\n";
    }
    // Lua skips a first line that begins with '#' ("#!...") when it runs a
    // file; a block is read as a file would be. The line break stays, so
    // that lines keep their numbers.
    if (!source.empty() && source.front() == '#') source.erase(0, source.find('\n'));
    chunks_[chunkname] = ChunkInfo{std::move(name), std::move(map)};
    a.text = source.c_str();
    a.len = source.size();
    a.chunkname = chunkname.c_str();
    status = Execute(L, a, message);
  }
  if (parked_) RethrowParked();
  if (status != 0) {
    if (a.err_line == 0 && chunkname.empty()) chunkname = "=" + LocationName(line);
    ReportError(a.err_line > 0 ? a.err_source : chunkname.c_str(), a.err_line, message);
  }
}

void ScriptHost::RunStatement(std::string_view text) {
  if (!state_) throw ScriptHostError("The Lua state has not been created");
  lua_State* L = state_.get();
  PUA_STACK_CHECK(L);
  SyncWithText();
  auto it = statement_ids_.find(text);
  if (it == statement_ids_.end())
    it = statement_ids_.emplace(std::string(text), static_cast<int32_t>(statement_ids_.size()) + 1)
             .first;
  std::string message;
  RunArgs a;
  a.key = -it->second;
  int status = Execute(L, a, message);
  if (status == kNeedSource) {
    a.text = it->first.c_str();
    a.len = it->first.size();
    a.chunkname = it->first.c_str();  // as lua_dostring names it
    status = Execute(L, a, message);
  }
  if (parked_) RethrowParked();
  if (status != 0) ReportError(a.err_line > 0 ? a.err_source : "", a.err_line, message);
}

const char* ScriptHost::ParkedMessage() const {
  if (!parked_) return "";
  try {
    std::rethrow_exception(parked_);
  } catch (const std::exception& e) {
    return e.what();  // lives as long as the parked exception
  } catch (...) {
  }
  return "host error";
}

void ScriptHost::RethrowParked() {
  std::exception_ptr e = std::exchange(parked_, nullptr);
  std::rethrow_exception(e);
}

void ScriptHost::ReportError(const char* chunk_source, int chunk_line, const std::string& message) {
  if (!on_script_error) return;
  ScriptError err{"", -1, message};
  auto chunk = chunks_.find(std::string_view(chunk_source));
  if (chunk != chunks_.end()) {
    err.location = chunk->second.location;
    if (chunk_line <= 0) chunk_line = LineInMessage(message, ChunkId(chunk_source));
    const std::vector<int32_t>& map = chunk->second.file_lines;
    if (chunk_line > 0 && static_cast<size_t>(chunk_line) <= map.size())
      err.file_line = map[chunk_line - 1];
    else if (chunk_line > 0 && !map.empty())
      err.file_line = map.back();  // at the end of the block ("near '<eof>'")
  }
  on_script_error(err);
}

std::string ScriptHost::GetGlobalText(std::string_view name) {
  if (!state_) throw ScriptHostError("The Lua state has not been created");
  lua_State* L = state_.get();
  PUA_STACK_CHECK(L);
  std::string out;
  GlobalArgs a{name.data(), name.size(), nullptr, 0, &out};
  if (CallOnGlobals(get_ref_, &a) != 0) out.clear();  // an erring metamethod: no value
  if (parked_) RethrowParked();
  return out;
}

void ScriptHost::SetGlobalText(std::string_view name, std::string_view text) {
  if (!state_) throw ScriptHostError("The Lua state has not been created");
  lua_State* L = state_.get();
  PUA_STACK_CHECK(L);
  GlobalArgs a{name.data(), name.size(), text.data(), text.size(), nullptr};
  CallOnGlobals(set_ref_, &a);
  if (parked_) RethrowParked();
}

int ScriptHost::CheckSlow() {
  if (stop_requested_.load(std::memory_order_relaxed)) return 1;
  if (depth_ == 0 || !on_slow_script || asking_) return 0;
  auto now = std::chrono::steady_clock::now();
  if (now < next_slow_check_) return 0;
  asking_ = true;
  SlowVerdict verdict = SlowVerdict::kWait;
  try {
    verdict = on_slow_script();
  } catch (...) {
    verdict = SlowVerdict::kWait;
  }
  asking_ = false;
  next_slow_check_ = std::chrono::steady_clock::now() + slow_after;
  if (verdict == SlowVerdict::kStop) stop_requested_.store(true);
  return verdict == SlowVerdict::kStop ? 1 : 0;
}

void ScriptHost::Hook(lua_State* L, lua_Debug* ar) {
  ScriptHost* host = Of(L);
  if (host == nullptr) return;
  auto it = host->quest_hooks_.find(L);
  if (it != host->quest_hooks_.end()) {
    // The quest's own hook first, for the events it asked for. It may set
    // hooks itself: nothing of `it` is used after the call.
    QuestHook& q = it->second;
    if (ar->event == LUA_HOOKCOUNT) {
      if (q.mask & LUA_MASKCOUNT) {
        q.tally += lua_gethookcount(L);
        if (q.tally >= q.count) {
          q.tally = 0;
          q.hook(L, ar);
        }
      }
    } else {
      int bit = ar->event == LUA_HOOKLINE   ? LUA_MASKLINE
                : ar->event == LUA_HOOKCALL ? LUA_MASKCALL
                                            : LUA_MASKRET;
      if (q.mask & bit) q.hook(L, ar);
      return;
    }
  }
  if (ar->event != LUA_HOOKCOUNT || !host->CheckSlow()) return;
  // Once stopped, check on every instruction so that a pcall in a loop
  // cannot hold the chunk.
  int mask = lua_gethookmask(L);
  lua_sethook(L, &ScriptHost::Hook, mask | LUA_MASKCOUNT, 1);
  luaL_error(L, kStopped);
}

int ScriptHost::LoadStringText(lua_State* L) {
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

int ScriptHost::LoadFileText(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  return LoadResult(L, LoadSourceFile(L, fname));
}

int ScriptHost::DoFileText(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  int n = lua_gettop(L);
  if (LoadSourceFile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

int ScriptHost::LoadText(lua_State* L) {
  const char* cname = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 3);  // the function, the name, and a slot for the piece
  PieceReader r{true};
  return LoadResult(L, lua_load(L, ReadFunctionPiece, &r, cname));
}

}  // namespace pua
