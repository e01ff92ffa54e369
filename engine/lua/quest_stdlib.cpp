#include "engine/lua/quest_stdlib.h"

#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine/lua/library_host.h"
#include "engine/lua/lua_pattern.h"
#include "engine/lua/quest_debug.h"
#include "engine/platform/platform.h"

namespace pua {

namespace {

// Library work that may run long asks the host every kPollEvery steps
// whether to stop, as the count hook asks between Lua instructions; the
// stop is raised from there. No C++ object may be alive in the caller.
constexpr unsigned kPollEvery = 1024;

void Step(lua_State* L, unsigned& steps) {
  if (++steps % kPollEvery != 0) return;
  const LibraryHost* host = LibraryHostOf(L);
  if (host->poll_stop(host->host)) host->raise_stop(L);
}

// Between two pieces of source, the compiler asks too: it takes time
// quadratic in the length of some constructs (a chain of `or`, of
// `elseif`), so that a block of a few megabytes would hold it for hours.
constexpr size_t kSourcePiece = 256;

void PollBetweenPieces(lua_State* L) {
  const LibraryHost* host = LibraryHostOf(L);
  if (host->poll_stop(host->host)) host->raise_stop(L);
}

struct BufferReader {
  const char* s;
  size_t left;
};

const char* ReadBufferPiece(lua_State* L, void* ud, size_t* size) {
  auto* r = static_cast<BufferReader*>(ud);
  if (r->left == 0) return nullptr;
  PollBetweenPieces(L);
  *size = std::min(r->left, kSourcePiece);
  const char* piece = r->s;
  r->s += *size;
  r->left -= *size;
  return piece;
}

// Reads a source file for loadfile/dofile, refusing binary chunks, and
// digests the bytes it reads.
struct FileReader {
  FILE* f;
  bool extraline;
  bool first;
  bool refused;
  sha256_ctx hash;
  char buf[kSourcePiece];
};

const char* ReadFilePiece(lua_State* L, void* ud, size_t* size) {
  auto* r = static_cast<FileReader*>(ud);
  if (r->extraline) {
    r->extraline = false;
    *size = 1;
    return "\n";
  }
  if (std::feof(r->f)) return nullptr;
  PollBetweenPieces(L);
  *size = std::fread(r->buf, 1, sizeof r->buf, r->f);
  sha256_update(&r->hash, *size, reinterpret_cast<const uint8_t*>(r->buf));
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

// Tells the host that quest code read `filename`: the first 64 bits of the
// SHA-256 of what `r` read, or "" for a file not opened (r null).
void NoteFileRead(lua_State* L, const char* filename, FileReader* r) {
  const LibraryHost* host = LibraryHostOf(L);
  if (host == nullptr) return;
  char hex[17] = "";
  if (r != nullptr) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&r->hash, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 15];
    }
  }
  host->file_read(host->host, filename, hex);
}

// Loads a file as source text. [-0, +1]: the function, or an error message.
// Returns 0 on success. Every file named is noted with the host, read or not.
int LoadSourceFile(lua_State* L, const char* filename) {
  FileReader r{};
  r.first = true;
  sha256_init(&r.hash);
  int fnameindex = lua_gettop(L) + 1;
  if (filename == nullptr) {
    // The player's standard input is its own (pua-play reads the reader's
    // choices from it), never the quest's.
    lua_pushliteral(L, "cannot read stdin: it is not the quest's");
    return LUA_ERRFILE;
  }
  lua_pushfstring(L, "@%s", filename);
  const char* reason = nullptr;
  const LibraryHost* host = LibraryHostOf(L);
  int fd = platform::OpenBeneath(host->quest_folder(host->host), filename, &reason);
  if (reason == nullptr) reason = NotReadable(fd);
  if (reason == nullptr && (r.f = ::fdopen(fd, "r")) == nullptr) reason = std::strerror(errno);
  if (reason != nullptr) {
    if (fd >= 0 && r.f == nullptr) ::close(fd);
    NoteFileRead(L, filename, nullptr);
    lua_pushfstring(L, "cannot open %s: %s", filename, reason);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
  }
  int c = std::getc(r.f);
  if (c == '#') {  // a first line starting with '#' is skipped, as lua does
    r.extraline = true;
    do {
      const uint8_t byte = static_cast<uint8_t>(c);
      sha256_update(&r.hash, 1, &byte);
    } while ((c = std::getc(r.f)) != EOF && c != '\n');
    if (c == '\n') {
      sha256_update(&r.hash, 1, reinterpret_cast<const uint8_t*>("\n"));
      c = std::getc(r.f);
    }
  }
  if (c != EOF) std::ungetc(c, r.f);
  int status = lua_load(L, ReadFilePiece, &r, lua_tostring(L, fnameindex));
  bool read_error = std::ferror(r.f) != 0;
  std::fclose(r.f);
  NoteFileRead(L, filename, &r);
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
  PollBetweenPieces(L);  // the reader may be a C function that never ends the text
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

// unpack, with the count of values worked out without overflow: Lua 5.1
// computes it in an int, and a range of 2^31 wrote past the stack. Bounds
// are cut to integers toward zero, as Lua 5.1 cuts them. The count is
// bounded before anything is pushed, and the keys step by an integer from
// the first bound: past 2^53 a double no longer steps by one. [-0, +n]
int Unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const double first = std::trunc(luaL_optnumber(L, 2, 1));
  const double last = std::trunc(lua_isnoneornil(L, 3) ? static_cast<double>(lua_objlen(L, 1))
                                                       : luaL_checknumber(L, 3));
  if (!(first <= last)) return 0;  // an empty range, or NaN
  // Whole bounds less than 10^6 apart differ by a whole number, exactly.
  const double span = last - first;
  if (!(span < 1e6) || !lua_checkstack(L, static_cast<int>(span) + 1))
    return luaL_error(L, "too many results to unpack");
  const int count = static_cast<int>(span) + 1;
  for (int k = 0; k < count; ++k) {
    lua_pushnumber(L, first + k);
    lua_rawget(L, 1);
  }
  return count;
}

// --- The table library's loops, stoppable -----------------------------------
//
// Lua 5.1's own algorithms step for step, so that every result, the order
// of a sort with an inconsistent comparator included, is Lua's; they only
// ask the host whether to stop as they go. The length of a table may be
// 2^29 for a table of thirty entries, and the default comparator of a sort
// runs no Lua code at all.

int TableLength(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return static_cast<int>(lua_objlen(L, 1));
}

// table.insert. A position below 1 would shift the elements up from there
// one by one (2^31 of them for -2^31): refused with Lua 5.2's error. A
// position past the end is set as Lua 5.1 sets it.
int TableInsert(lua_State* L) {
  int e = TableLength(L) + 1;  // the first empty element
  int pos;
  switch (lua_gettop(L)) {
    case 2:
      pos = e;
      break;
    case 3: {
      pos = luaL_checkint(L, 2);
      luaL_argcheck(L, pos >= 1, 2, "position out of bounds");
      if (pos > e) e = pos;
      unsigned steps = 0;
      for (int i = e; i > pos; i--) {
        Step(L, steps);
        lua_rawgeti(L, 1, i - 1);
        lua_rawseti(L, 1, i);
      }
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments to " LUA_QL("insert"));
  }
  lua_rawseti(L, 1, pos);
  return 0;
}

int TableRemove(lua_State* L) {
  int e = TableLength(L);
  int pos = luaL_optint(L, 2, e);
  if (!(1 <= pos && pos <= e)) return 0;  // nothing to remove
  lua_rawgeti(L, 1, pos);
  unsigned steps = 0;
  for (; pos < e; pos++) {
    Step(L, steps);
    lua_rawgeti(L, 1, pos + 1);
    lua_rawseti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, e);
  return 1;
}

int TableForEachI(lua_State* L) {
  int n = TableLength(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  unsigned steps = 0;
  for (int i = 1; i <= n; i++) {
    Step(L, steps);
    lua_pushvalue(L, 2);
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

int TableForEach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  unsigned steps = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    Step(L, steps);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
  }
  return 0;
}

// table.sort: Lua 5.1's quicksort (median of three), whose worst case is
// quadratic. The table is at 1, the comparator (or nil) at 2.
struct Sort {
  lua_State* L;
  unsigned steps;

  void Set2(int i, int j) {
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
  }

  // Whether the value at `a` sorts before the one at `b` (negative indices).
  bool Less(int a, int b) {
    Step(L, steps);
    if (lua_isnil(L, 2)) return lua_lessthan(L, a, b);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    bool less = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return less;
  }

  void Run(int l, int u) {
    while (l < u) {  // the larger part loops, the smaller one recurses
      lua_rawgeti(L, 1, l);
      lua_rawgeti(L, 1, u);
      if (Less(-1, -2))  // a[u] < a[l]
        Set2(l, u);
      else
        lua_pop(L, 2);
      if (u - l == 1) break;
      int i = (l + u) / 2;
      lua_rawgeti(L, 1, i);
      lua_rawgeti(L, 1, l);
      if (Less(-2, -1)) {  // a[i] < a[l]
        Set2(i, l);
      } else {
        lua_pop(L, 1);
        lua_rawgeti(L, 1, u);
        if (Less(-1, -2))  // a[u] < a[i]
          Set2(i, u);
        else
          lua_pop(L, 2);
      }
      if (u - l == 2) break;
      lua_rawgeti(L, 1, i);  // the pivot P
      lua_pushvalue(L, -1);
      lua_rawgeti(L, 1, u - 1);
      Set2(i, u - 1);
      // a[l] <= P == a[u-1] <= a[u]: partition a[l+1..u-2].
      i = l;
      int j = u - 1;
      for (;;) {
        while (lua_rawgeti(L, 1, ++i), Less(-1, -2)) {
          if (i > u) luaL_error(L, "invalid order function for sorting");
          lua_pop(L, 1);
        }
        while (lua_rawgeti(L, 1, --j), Less(-3, -1)) {
          if (j < l) luaL_error(L, "invalid order function for sorting");
          lua_pop(L, 1);
        }
        if (j < i) {
          lua_pop(L, 3);
          break;
        }
        Set2(i, j);
      }
      lua_rawgeti(L, 1, u - 1);
      lua_rawgeti(L, 1, i);
      Set2(u - 1, i);
      if (i - l < u - i) {
        j = l;
        i = i - 1;
        l = i + 2;
      } else {
        j = i + 1;
        i = u;
        u = j - 2;
      }
      Run(j, i);
    }
  }
};

int TableSort(lua_State* L) {
  int n = TableLength(L);
  luaL_checkstack(L, 40, "");  // the array is smaller than 2^40
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  Sort sort{L, 0};
  sort.Run(1, n);
  return 0;
}

// --- string.rep ---------------------------------------------------------------

// string.rep, built by doubling in one block: Lua 5.1 adds the piece n
// times (2^31 times for an empty one), and a result near the memory limit
// took seconds before it failed.
int StringRep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int n = luaL_checkint(L, 2);
  if (n <= 0 || l == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const size_t count = static_cast<size_t>(n);
  const size_t most = static_cast<size_t>(-1) >> 1;
  const size_t total = l > most / count ? most : l * count;  // `most`: more than any memory
  char small[LUAL_BUFFERSIZE];
  char* out = total <= sizeof small ? small : static_cast<char*>(lua_newuserdata(L, total));
  std::memcpy(out, s, l);
  for (size_t done = l; done < total;) {
    size_t chunk = std::min(done, total - done);
    std::memcpy(out + done, out, chunk);
    done += chunk;
  }
  lua_pushlstring(L, out, total);
  if (out != small) lua_replace(L, -2);  // a return hook sees only the result
  return 1;
}

// tostring, as Lua 5.1's but that a table, function or coroutine shows its
// place in the state's own heap, the same in every run that made the same
// allocations, where Lua shows the process's address. [-0, +1]
int ToString(lua_State* L) {
  luaL_checkany(L, 1);
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      break;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
      break;
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    default: {
      const void* p = lua_topointer(L, 1);
      const LibraryHost* host = LibraryHostOf(L);
      const unsigned long long place =
          host != nullptr ? host->heap_offset(host->host, p) : reinterpret_cast<uintptr_t>(p);
      char text[24];
      std::snprintf(text, sizeof text, "0x%08llx", place);
      lua_pushfstring(L, "%s: %s", luaL_typename(L, 1), text);
      break;
    }
  }
  return 1;
}

// debug.debug: returns at once, as it does at the end of its input. It
// would read the player's standard input (pua-play reads the reader's
// choices from it) and run what it reads.
int DebugPrompt(lua_State*) { return 0; }

// debug.setmetatable, refusing userdata. Quest code makes no userdata; what
// it can reach is the library's own (a buffer, a hook), and a __gc given to
// one would run quest code with hooks off, where it cannot be stopped.
int DebugSetMetatable(lua_State* L) {
  luaL_argcheck(L, lua_type(L, 1) != LUA_TUSERDATA, 1, "the metatable of a userdata is fixed");
  const int t = lua_type(L, 2);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  lua_settop(L, 2);
  lua_pushboolean(L, lua_setmetatable(L, 1));
  return 1;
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
  return LoadResult(L, LoadQuestSource(L, s, len, chunkname));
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

// --- Calls whose work grows with what they make or read ------------------------
//
// A call of these is one instruction however many bytes it copies, so its
// bytes count toward the stop as instructions do (RunStops::ChargeWork):
// a loop of few instructions and calls that make megabytes is stopped as a
// long loop is, at the same point in every run. Each runs the library's own
// function (kept in the registry, under its entry here) in its own frame,
// so that its messages and frames are the library's.
enum class Charge {
  kResults,    // after the call: the bytes of the values it returns
  kArguments,  // before: the bytes of its string arguments
  kCollect,    // before, when it collects: the state's memory in use
};
struct Charged {
  const char* table;  // the library's table; "_G" for the base library
  const char* name;
  Charge charge;
};
constexpr Charged kCharged[] = {
    {"string", "rep", Charge::kResults},     {"string", "sub", Charge::kResults},
    {"string", "upper", Charge::kResults},   {"string", "lower", Charge::kResults},
    {"string", "reverse", Charge::kResults}, {"string", "format", Charge::kResults},
    {"string", "gsub", Charge::kResults},    {"table", "concat", Charge::kResults},
    {"_G", "tonumber", Charge::kArguments},  {"_G", "collectgarbage", Charge::kCollect},
};

// The bytes a value stands for: a slot, and a string's characters.
size_t BytesOf(lua_State* L, int index) {
  return sizeof(lua_Number) * 2 + (lua_type(L, index) == LUA_TSTRING ? lua_objlen(L, index) : 0);
}

template <size_t I>
int ChargedCall(lua_State* L) {
  constexpr const Charged& c = kCharged[I];
  lua_pushlightuserdata(L, const_cast<Charged*>(&c));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const lua_CFunction own = lua_tocfunction(L, -1);
  lua_pop(L, 1);
  const LibraryHost* host = LibraryHostOf(L);
  size_t bytes = 0;
  if (c.charge == Charge::kArguments) {
    for (int i = 1, n = lua_gettop(L); i <= n; ++i)
      if (lua_type(L, i) == LUA_TSTRING) bytes += lua_objlen(L, i);
  } else if (c.charge == Charge::kCollect) {
    const char* option = luaL_optstring(L, 1, "collect");
    if (std::strcmp(option, "collect") == 0 || std::strcmp(option, "step") == 0)
      bytes = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) << 10;
  }
  if (c.charge != Charge::kResults) {
    if (host->charge_work(host->host, bytes)) host->raise_stop(L);
    return own(L);
  }
  const int n = own(L);
  for (int i = 1; i <= n; ++i) bytes += BytesOf(L, -i);
  if (host->charge_work(host->host, bytes)) host->raise_stop(L);
  return n;
}

// Puts ChargedCall in place of each function of kCharged. [-0, +0]
template <size_t... I>
void ChargeCalls(lua_State* L, std::index_sequence<I...>) {
  const lua_CFunction charged[] = {&ChargedCall<I>...};
  for (size_t i = 0; i < sizeof...(I); ++i) {
    const Charged& c = kCharged[i];
    lua_getfield(L, LUA_GLOBALSINDEX, c.table);
    lua_pushlightuserdata(L, const_cast<Charged*>(&c));
    lua_getfield(L, -2, c.name);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, charged[i]);
    lua_setfield(L, -2, c.name);
    lua_pop(L, 1);
  }
}

// The pattern functions stop where the host's hook would.
bool PatternMustStop(lua_State* L) {
  const LibraryHost* host = LibraryHostOf(L);
  return host->poll_stop(host->host);
}
void PatternRaiseStop(lua_State* L) { LibraryHostOf(L)->raise_stop(L); }
constexpr PatternStop kPatternStop = {&PatternMustStop, &PatternRaiseStop};

}  // namespace

int LoadQuestSource(lua_State* L, const char* text, size_t len, const char* chunkname) {
  BufferReader r{text, len};
  return lua_load(L, &ReadBufferPiece, &r, chunkname);
}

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
  lua_pushcfunction(L, &ToString);
  lua_setfield(L, LUA_GLOBALSINDEX, "tostring");
  lua_getfield(L, LUA_GLOBALSINDEX, "string");
  OpenPatternFunctions(L, -1, &kPatternStop);
  lua_pushcfunction(L, &StringRep);
  lua_setfield(L, -2, "rep");
  lua_pop(L, 1);
  lua_getfield(L, LUA_GLOBALSINDEX, "table");
  const luaL_Reg table[] = {{"insert", &TableInsert},
                            {"remove", &TableRemove},
                            {"sort", &TableSort},
                            {"foreach", &TableForEach},
                            {"foreachi", &TableForEachI}};
  for (const luaL_Reg& r : table) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  lua_pop(L, 1);
  // No newproxy: a userdata finalizer is the one place quest code runs with
  // hooks off, so a finalizer that never ends could not be stopped, during
  // play or when the player closes (newproxy is not in Lua 5.0's manual).
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
  // The debug library keeps out of the host: no registry (which holds the
  // host's functions and kept chunks; Lua 5.0 had no getregistry).
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  lua_pushnil(L);
  lua_setfield(L, -2, "getregistry");
  lua_pushcfunction(L, &DebugPrompt);
  lua_setfield(L, -2, "debug");
  lua_pushcfunction(L, &DebugSetMetatable);
  lua_setfield(L, -2, "setmetatable");
  lua_pop(L, 1);
  ChargeCalls(L, std::make_index_sequence<std::size(kCharged)>());
  OpenQuestDebug(L);
  NoteLibraryFunctions(L);
}

}  // namespace pua
