// The script host: the one Lua state of the player and the runner of blocks.
//
// Every block runs as a chunk compiled from memory (no file is written),
// named after its location, in protected mode; its outcome is ignored except
// that it is reported to `on_script_error` when that is set. Compiled blocks
// are kept for the loaded quest text and each run is set up as a fresh
// compile would be (the chunk's environment is the globals table).
//
// Stack discipline: every host call leaves the Lua stack as it found it; all
// work that may raise a Lua error runs under lua_cpcall/lua_pcall, so no Lua
// error ever longjmps over a C++ frame. An exception raised by host code
// inside a chunk (a page failure, say) is parked in the host while Lua
// unwinds, and rethrown from the RunLocation that started the chunk.
//
// The state's libraries are the quest's standard library (quest_stdlib.h),
// which keeps quest code from the host's own values; the host adds its count
// hook to every thread, so that a block that runs long can be stopped, and
// chains the hooks quest code sets with it. After a chunk runs out of memory
// the state is collected in full, so that the garbage it left does not keep
// later chunks from running.
//
// Failures: ScriptHostError for a state that cannot be created; everything
// else that goes wrong inside Lua is the quest's own error.
//
// Threads: a host and its state are used by one thread at a time, the one
// that runs the quest; hosts on different threads share nothing (the
// explorer runs one on each of its threads). RequestStop may be called from
// any thread; ScriptHostOptions::on_memory is called from inside the
// state's allocator, on the thread that runs the state.
#ifndef PUA_ENGINE_LUA_SCRIPT_HOST_H_
#define PUA_ENGINE_LUA_SCRIPT_HOST_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lua/chunk_lines.h"
#include "engine/lua/library_host.h"
#include "engine/lua/lua.h"
#include "engine/lua/quest_debug.h"
#include "engine/lua/run_stops.h"
#include "engine/lua/state_heap.h"
#include "engine/source/quest_text.h"

namespace pua {

class ScriptHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScriptHostOptions {
  // Upper bound on the memory of the Lua state; 0 means no bound.
  size_t memory_limit = size_t{1} << 30;
  // Told, from inside the state's allocator, each time the memory the
  // state's heap holds crosses a multiple of kMemoryStep, up or down, with
  // what it holds then: for a bound on several states together. It may
  // wait, and must neither throw nor touch the state. Off when empty.
  std::function<void(size_t held)> on_memory;
  static constexpr size_t kMemoryStep = size_t{16} << 20;
};

// The stop of running quest code (RequestStop, PollStop, the stop question,
// the stops a replay plans) is the RunStops this host is.
class ScriptHost : public RunStops {
 public:
  explicit ScriptHost(const QuestText& text);
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;
  ~ScriptHost();

  // Creates the state with the base, table, string, math and debug libraries.
  void InitScriptHost(const ScriptHostOptions& options = {});
  lua_State* LuaState() const { return state_.get(); }

  // Runs the block of `line` (a label line, or 0 for the opening block) in
  // the state `L` is a thread of (the main state when null). `L` must have
  // a few free stack slots, as every C function called by Lua has.
  void RunLocation(int32_t line, lua_State* L = nullptr);
  // Runs `text`, a statement of the player's own ("proc(common_loc)" before
  // every move), as a chunk in the main state: compiled the first time and
  // kept, as blocks are, until the quest text changes; named after its
  // text, as lua_dostring names one. It is quest code: timed, stopped and
  // bounded like a block, and a Lua error in it, or in a block it runs, is
  // reported to on_script_error, not thrown. Throws ScriptHostError when
  // there is no state, and rethrows what host code parked while it ran (a
  // page failure in a script function, say).
  void RunStatement(std::string_view text);
  // The text of the global `name`: a string, or a number as Lua writes it,
  // up to its first zero byte; "" for any other value, for no value, and
  // when a metamethod of the globals table raises an error (which is
  // dropped). The read goes through the globals table, so quest code that
  // set an __index there runs, timed and stopped as a block is. Even a
  // plain read changes the state: the name is interned as a Lua string, an
  // allocation in the state's heap when no string of it exists yet (a
  // global that does not exist, mostly), and the places of later objects
  // follow from that. Replay, which repeats a run by repeating its
  // allocations, relies on the player reading only what it read when the
  // run was made (session.h); a look at the globals from outside that must
  // leave no trace reads them with ReadQuestGlobals (quest_globals.h).
  // Throws ScriptHostError when there is no state, and rethrows what host
  // code parked meanwhile.
  std::string GetGlobalText(std::string_view name);
  // Stores `text` as a string under the global `name`, through the globals
  // table (its __newindex, when quest code set one, runs as above; its
  // error is dropped). Interns both strings. Throws as GetGlobalText.
  void SetGlobalText(std::string_view name, std::string_view text);

  // Reports errors of quest code; off by default.
  std::function<void(const ScriptError&)> on_script_error;
  // The file line (0-based) where the innermost of the quest's blocks on
  // L's stack stands, or -1 when no block runs there (the host's own
  // statement, say). For script functions.
  int32_t BlockLineOf(lua_State* L) const { return chunks_.BlockLineOf(L); }
  // Called as RunLocation starts a block (a move's, a proc's, the opening
  // block), with its line; off by default. Must not throw.
  std::function<void(int32_t line)> on_run_block;

  // Whether quest code is running (a box asked from inside a block, say).
  bool running() const { return depth_ > 0; }

  // Called when quest code has read a file through loadfile or dofile, with
  // the name it gave (Windows-1251) and a digest of the bytes read, "" when
  // the file could not be opened. Called from inside Lua: must not throw.
  std::function<void(const char* name, const char* digest)> on_file_read;

  // Host code inside a chunk: parks the current exception for RunLocation.
  void ParkException(std::exception_ptr e) {
    if (!parked_) parked_ = e;
  }
  // The parked exception's text; "" when none is parked.
  const char* ParkedMessage() const;
  size_t MemoryInUse() const { return heap_ ? heap_->in_use() : 0; }
  // Where `p`, an object of the state, lies in the state's own heap: the
  // same in every run that made the same allocations (see StateHeap).
  uint64_t HeapOffset(const void* p) const { return heap_ ? heap_->Offset(p) : 0; }
  // The host of a Lua state made by InitScriptHost. [-0, +0]
  static ScriptHost* Of(lua_State* L);
  // What registered functions in the state that must find it again keep
  // here: the quest keeps its ScriptQuest (engine/quest/script_functions.h).
  // The host never reads it, and it is untyped because the host lies below
  // whoever owns it: the one that sets it knows its type, and keeps it alive
  // as long as the state, or clears it. InitScriptHost clears it, and so
  // does the host's end before its state closes: the finalizers that run
  // then find no owner.
  const void* owner = nullptr;
  // Scratch text for script functions: a member, so that a Lua error raised
  // while it holds text unwinds over no C++ object.
  std::string& Scratch() { return scratch_; }

  // The folder that loadfile and dofile read from, the folder of the quest
  // opened last; kept open, so that a later change of the current
  // directory does not move it. When it cannot be opened, they read
  // nothing. Not part of the Lua state: InitScriptHost keeps it.
  void SetQuestFolder(const std::string& folder);
  // A handle on that folder (platform::OpenFolder), or -1.
  int quest_folder() const { return quest_folder_; }

 private:
  struct Chunk;
  struct RunArgs;
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize);
  // The quest's library's ways into the host (library_host.h).
  static int RaiseStop(lua_State* L);
  static void SetHook(lua_State* L, int quest_mask, int count);
  static bool IsHostFunction(lua_CFunction f);
  static int MessageHandler(lua_State* L);
  static void Hook(lua_State* L, lua_Debug* ar);
  // Runs the kept chunk of a.key, or compiles a.text first; kNeedSource
  // when the chunk is not kept and no text was given.
  int Execute(lua_State* L, RunArgs& a, std::string& message);
  // Bracket quest code run by the host. The outermost starts the clock of
  // the slow-script question, forgets an earlier stop and resets the hook.
  void EnterRun();
  void LeaveRun() {
    if (--depth_ == 0) EndRun();
  }
  // CallWith for reading or writing a global (`ref` one of get_ref_,
  // set_ref_): a run when metamethods of the globals may run quest code.
  int CallOnGlobals(int ref, void* args);
  // Reports an error of quest code to on_script_error (see
  // ChunkLines::Report).
  void ReportError(const char* chunk_source, int chunk_line, const std::string& message,
                   bool compile_error, std::vector<ScriptFrame> callers);
  void RethrowParked();
  void SyncWithText();

  const QuestText& text_;
  LibraryHost library_;              // the user data of the state's allocator
  std::unique_ptr<StateHeap> heap_;  // outlives the state it holds
  std::function<void(size_t)> on_memory_;
  size_t memory_step_ = 0;  // of what the heap held when on_memory_ was last told
  LuaStatePtr state_;
  // Compiled blocks of the current text, by line; chunk names to lines.
  uint64_t cached_generation_ = 0;
  int cache_ref_ = LUA_NOREF;
  ChunkLines chunks_;  // of the current text
  std::map<std::string, int32_t, std::less<>> statement_ids_;
  int handler_ref_ = LUA_NOREF, store_ref_ = LUA_NOREF, get_ref_ = LUA_NOREF, set_ref_ = LUA_NOREF,
      collect_ref_ = LUA_NOREF;
  RunArgs* current_args_ = nullptr;  // of the innermost running chunk
  QuestDebugState debug_state_;
  int quest_folder_ = -1;
  std::exception_ptr parked_;
  int depth_ = 0;
  std::string scratch_;
};

}  // namespace pua

#endif  // PUA_ENGINE_LUA_SCRIPT_HOST_H_
