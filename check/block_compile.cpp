#include "check/block_compile.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "engine/lua/quest_stdlib.h"
#include "engine/quest/script_functions.h"

namespace pua::checker {

namespace {

constexpr size_t kMemoryLimit = size_t{1} << 30;  // as the player's state

void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* l = static_cast<Limited*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    l->used -= osize;
    return nullptr;
  }
  if (nsize > osize && l->used + (nsize - osize) > kMemoryLimit) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (p != nullptr) l->used += nsize - osize;
  return p;
}

int OpenLibraries(lua_State* L) {
  OpenQuestLibraries(L);
  return 0;
}

// A compile's source, handed to lua_load a piece at a time so that its
// deadline is looked at as it goes.
struct Reading {
  const char* s;
  size_t left;
  double deadline;
  unsigned pieces;
  bool late;
};

const char* ReadPiece(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<Reading*>(ud);
  if (r->left == 0 || r->late) return nullptr;
  if (++r->pieces % 8 == 0 && ThreadSeconds() > r->deadline) {  // every 2 KiB
    r->late = true;
    return nullptr;
  }
  *size = std::min<size_t>(r->left, 256);
  const char* piece = r->s;
  r->s += *size;
  r->left -= *size;
  return piece;
}

}  // namespace

LuaStatePtr NewCompileState(Limited& limit) {
  return LuaStatePtr(lua_newstate(&LimitedAlloc, &limit));
}

std::set<std::string> PredefinedGlobals(lua_State* L) {
  std::set<std::string> names;
  if (lua_cpcall(L, &OpenLibraries, nullptr) != 0) {
    lua_pop(L, 1);
  } else {
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
      lua_pop(L, 1);
      if (lua_type(L, -1) == LUA_TSTRING) {
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        names.emplace(s, len);
      }
    }
  }
  for (const ScriptFunction& f : kScriptFunctions) {
    names.insert(f.long_name);
    names.insert(f.short_name);
  }
  for (const char* name : {"current_loc", "previous_loc", "common_loc"}) names.insert(name);
  return names;
}

double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int Compile(lua_State* L, const std::string& source, size_t size, const std::string& chunkname,
            double deadline, bool& late) {
  Reading r{source.data(), std::min(size, source.size()), deadline, 0, false};
  const int status = lua_load(L, &ReadPiece, &r, chunkname.c_str());
  late = r.late;
  return status;
}

std::optional<std::string> CompileMessage(lua_State* L, const std::string& source, size_t size,
                                          const std::string& chunkname, double deadline) {
  bool late = false;
  std::string message;
  if (Compile(L, source, size, chunkname, deadline, late) != 0 && lua_isstring(L, -1))
    message = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (late) return std::nullopt;
  return message;
}

int TokenColumn(lua_State* L, const std::string& source, int chunk_line,
                const std::string& chunkname, const std::string& message, std::string_view token,
                double deadline) {
  if (chunk_line <= 0 || token.empty() || source.size() > (size_t{4} << 20)) return 0;
  size_t start = 0;
  for (int n = 1; n < chunk_line; ++n) {
    start = source.find('\n', start);
    if (start == std::string::npos) return 0;
    ++start;
  }
  size_t end = source.find_first_of("\r\n", start);
  if (end == std::string::npos) end = source.size();
  if (CompileMessage(L, source, end, chunkname, deadline) != message) return 0;
  size_t lo = start, hi = end;  // the answer is in (lo, hi]
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    std::optional<std::string> got = CompileMessage(L, source, mid, chunkname, deadline);
    if (!got) return 0;
    if (*got == message)
      hi = mid;
    else
      lo = mid;
  }
  if (hi - start < token.size() || source.compare(hi - token.size(), token.size(), token) != 0)
    return 0;
  return static_cast<int>(hi - token.size() - start + 1);
}

}  // namespace pua::checker
