#include "engine/lua/script_host.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/lua/quest_stdlib.h"
#include "engine/platform/platform.h"

namespace pua {

namespace {

constexpr const char kStopped[] = "script stopped";
constexpr int kNeedSource = -1;  // Execute: the chunk is not kept and no text was given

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
#define PUA_STACK_CHECK(L) (void)(L)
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

// A full collection (finalizers may run quest code), for a protected call.
// Run after a chunk ran out of memory: Lua 5.1 collects only once its heap
// has grown to twice what was live at the last collection, and under the
// memory limit that point may never come, so that what the chunk left behind
// would stay and every later chunk would fail for want of memory. [-0, +0]
int CollectProtected(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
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
  // Out: the blocks running below that point, innermost first.
  std::vector<ScriptFrame> callers;
};

ScriptHost::ScriptHost(const QuestText& text)
    : text_(text),
      library_{
          .host = this,
          .debug_state = &debug_state_,
          .poll_stop = [](void* h) { return static_cast<ScriptHost*>(h)->PollStop(); },
          .charge_work =
              [](void* h, size_t bytes) { return static_cast<ScriptHost*>(h)->ChargeWork(bytes); },
          .stopping = [](void* h) { return static_cast<const ScriptHost*>(h)->Stopping(); },
          .main_thread = [](void* h) { return static_cast<const ScriptHost*>(h)->LuaState(); },
          .heap_offset =
              [](void* h, const void* p) {
                return static_cast<const ScriptHost*>(h)->HeapOffset(p);
              },
          .quest_folder = [](void* h) { return static_cast<const ScriptHost*>(h)->quest_folder(); },
          .file_read =
              [](void* h, const char* name, const char* digest) {
                ScriptHost* host = static_cast<ScriptHost*>(h);
                if (host->on_file_read) host->on_file_read(name, digest);
              },
          .raise_stop = &ScriptHost::RaiseStop,
          .set_hook = &ScriptHost::SetHook,
          .is_host_function = &ScriptHost::IsHostFunction,
      } {}

void ScriptHost::SetQuestFolder(const std::string& folder) {
  platform::CloseFolder(quest_folder_);
  quest_folder_ = platform::OpenFolder(folder);
}

ScriptHost::~ScriptHost() {
  // Finalizers of quest objects run while the state closes; with no owner,
  // the script functions they call raise instead of reaching a quest that
  // is being destroyed, and the host's members are all still alive.
  owner = nullptr;
  state_.reset();
  platform::CloseFolder(quest_folder_);
}

void* ScriptHost::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  // Null past the limit: Lua raises "not enough memory" inside the chunk.
  auto* host = static_cast<ScriptHost*>(static_cast<LibraryHost*>(ud)->host);
  void* p = host->heap_->Reallocate(ptr, osize, nsize);
  if (host->on_memory_) {
    const size_t held = host->heap_->held();
    if (held / ScriptHostOptions::kMemoryStep != host->memory_step_) {
      host->memory_step_ = held / ScriptHostOptions::kMemoryStep;
      host->on_memory_(held);
    }
  }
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
  state_.reset();   // frees through the allocator: before the heap goes
  try {
    heap_ = std::make_unique<StateHeap>(options.memory_limit);
    on_memory_ = options.on_memory;
    memory_step_ = 0;
  } catch (const StateHeapError& e) {
    heap_.reset();
    throw ScriptHostError(e.what());
  }
  cache_ref_ = LUA_NOREF;
  cached_generation_ = 0;
  chunks_.Clear();
  statement_ids_.clear();
  debug_state_ = {};
  state_.reset(lua_newstate(&ScriptHost::Allocate, &library_));
  if (!state_) throw ScriptHostError("Cannot create the Lua state");
  lua_State* L = state_.get();
  PUA_STACK_CHECK(L);
  struct Setup {
    static int Run(lua_State* L) {
      // [-0, +0]: opens the quest's libraries and keeps the host's own
      // functions in the registry.
      auto* host = static_cast<ScriptHost*>(lua_touserdata(L, 1));
      OpenQuestLibraries(L);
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
  InstallQuestHook(L);
}

// The host of a state is found through the user data of its allocator, its
// LibraryHost: out of reach of quest code, and without a table lookup.
// [-0, +0]
ScriptHost* ScriptHost::Of(lua_State* L) {
  const LibraryHost* library = LibraryHostOf(L);
  return library ? static_cast<ScriptHost*>(library->host) : nullptr;
}

void ScriptHost::SetHook(lua_State* L, int quest_mask, int count) {
  lua_sethook(L, &ScriptHost::Hook, quest_mask | LUA_MASKCOUNT,
              count > 0 && count < kHookEvery ? count : kHookEvery);
}

bool ScriptHost::IsHostFunction(lua_CFunction f) {
  return f == &ScriptHost::MessageHandler || f == &StoreProtected || f == &GetGlobalProtected ||
         f == &SetGlobalProtected || f == &CollectProtected;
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
  chunks_.Clear();
}

int ScriptHost::MessageHandler(lua_State* L) {
  // [-0, +0]: notes where the innermost Lua code stood, and the blocks
  // running below it; the message stays.
  ScriptHost* host = Of(L);
  RunArgs* args = host ? host->current_args_ : nullptr;
  if (args == nullptr) return 1;
  lua_Debug ar;
  int level = 1;
  for (; lua_getstack(L, level, &ar); ++level) {
    if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
      args->err_line = ar.currentline;
      std::snprintf(args->err_source, sizeof args->err_source, "%s", ar.source);
      break;
    }
  }
  if (host->on_script_error) host->chunks_.NoteBlocks(L, level + 1, args->callers);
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
  // The compile is part of the run: it may take long, and is stopped then.
  if (!kept && a.text == nullptr) {
    lua_settop(L, base);
    return kNeedSource;
  }
  EnterRun();
  if (!kept) {
    int status;
    if (a.len > 0 && a.text[0] == LUA_SIGNATURE[0]) {
      message.assign(ChunkId(a.chunkname));
      message += ": ";
      message += kBinaryRefused;
      status = LUA_ERRSYNTAX;
    } else {
      status = LoadQuestSource(L, a.text, a.len, a.chunkname);
      if (status != 0) CopyMessage(L, message);
    }
    if (status != 0) {
      LeaveRun();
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
  BeginRun();
  InstallQuestHook(state_.get());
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

void ScriptHost::RunLocation(int32_t line, lua_State* L) {
  if (!state_) throw ScriptHostError("The Lua state has not been created");
  if (line < 0) return;  // no such location: an empty block
  if (on_run_block) on_run_block(line);
  if (L == nullptr) L = state_.get();
  PUA_STACK_CHECK(L);
  SyncWithText();

  std::string message, chunkname, source;
  RunArgs a;
  a.key = line;
  int status = Execute(L, a, message);
  if (status == kNeedSource) {
    // The first run of this block since the text was loaded.
    std::string name = text_.LocationName(line);
    chunkname = "=" + name;
    std::vector<int32_t> map;
    source = text_.BlockSource(line, map);
    chunks_.Add(chunkname, std::move(name), std::move(map));
    a.text = source.c_str();
    a.len = source.size();
    a.chunkname = chunkname.c_str();
    status = Execute(L, a, message);
  }
  if (parked_) RethrowParked();
  if (status != 0) {
    if (a.err_line == 0 && chunkname.empty()) {
      chunkname.push_back('=');
      chunkname += text_.LocationName(line);
    }
    // A block that did not compile ran no code: the blocks that called it
    // are on the stack still.
    if (status == LUA_ERRSYNTAX && on_script_error) chunks_.NoteBlocks(L, 0, a.callers);
    ReportError(a.err_line > 0 ? a.err_source : chunkname.c_str(), a.err_line, message,
                status == LUA_ERRSYNTAX, std::move(a.callers));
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
  if (status != 0)
    ReportError(a.err_line > 0 ? a.err_source : "", a.err_line, message, status == LUA_ERRSYNTAX,
                std::move(a.callers));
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

void ScriptHost::ReportError(const char* chunk_source, int chunk_line, const std::string& message,
                             bool compile_error, std::vector<ScriptFrame> callers) {
  if (!on_script_error) return;
  on_script_error(
      chunks_.Report(chunk_source, chunk_line, message, compile_error, std::move(callers)));
}

void ScriptHost::RethrowParked() {
  std::exception_ptr e = std::exchange(parked_, nullptr);
  std::rethrow_exception(e);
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

int ScriptHost::RaiseStop(lua_State* L) {
  // Once stopped, check on every instruction so that a pcall in a loop
  // cannot hold the chunk.
  lua_sethook(L, &ScriptHost::Hook, lua_gethookmask(L) | LUA_MASKCOUNT, 1);
  SkipInnermostHandler(L);
  return luaL_error(L, kStopped);
}

void ScriptHost::Hook(lua_State* L, lua_Debug* ar) {
  ScriptHost* host = Of(L);
  if (host == nullptr) return;
  if (!host->Stopping()) RunQuestHook(L, ar);
  if (ar->event == LUA_HOOKCOUNT && host->PollStop()) RaiseStop(L);
}

}  // namespace pua
