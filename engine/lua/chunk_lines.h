// The quest's blocks as Lua knows them: each compiled chunk's name, the
// location it is the block of, and the quest file's line for each of its
// lines. What turns Lua's lines into the quest file's: where a running
// block stands, the blocks below an error, and an error's report with the
// positions in its message made file lines.
//
// Invariant: a chunk is known by the name it was compiled under until
// Clear; code that is not a known chunk (the host's own statements, code
// the quest loads) keeps Lua's lines.
// Failures: nothing here raises a Lua error: the stack is read only with
// debug calls that raise none, and NoteBlocks leaves out a frame it has no
// memory for; Report may throw std::bad_alloc.
//
// Threads: those of the script host that holds it, one at a time.
#ifndef PUA_ENGINE_LUA_CHUNK_LINES_H_
#define PUA_ENGINE_LUA_CHUNK_LINES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/lua/lua.h"

namespace pua {

// A block running below an error: its location and the line it stood at.
struct ScriptFrame {
  std::string location;
  int32_t file_line;  // 0-based line in QuestLines
};

// An error of quest code, as reported to on_script_error.
struct ScriptError {
  std::string location;  // the chunk's location name ("" when not ours)
  int32_t file_line;     // 0-based line in QuestLines, or -1 when unknown
  // Lua's message, its lines counted as the quest file's (from 1): a
  // position prefix "ID:N:" of one of the quest's blocks names the file
  // line, and is left out where it only repeats location and file_line; a
  // compile error's "at line N" names the file line too.
  std::string message;
  // The blocks that were running below the error (through proc, or calls
  // of functions that other blocks defined), innermost first.
  std::vector<ScriptFrame> callers;
};

// What Lua prints for a chunk named "=name": the name, cut to fit.
std::string_view ChunkId(std::string_view source);

// The length of "ID:LINE: " as Lua puts it before a message about the chunk
// whose id (as ChunkId gives it) is `id`, and LINE in `line`; 0, and `line`
// as it was, when the message has none.
size_t PositionPrefix(std::string_view message, std::string_view id, int& line);

class ChunkLines {
 public:
  void Clear() { chunks_.clear(); }
  // Notes the chunk compiled as `chunkname` for the block of `location`:
  // its line i+1 is QuestLines[file_lines[i]].
  void Add(const std::string& chunkname, std::string location, std::vector<int32_t> file_lines) {
    chunks_[chunkname] = ChunkInfo{std::move(location), std::move(file_lines)};
  }
  // The file line (0-based) where the innermost known block on L's stack
  // stands, or -1 when none runs there. [-0, +0]
  int32_t BlockLineOf(lua_State* L) const;
  // Appends the known blocks running on L's stack from `level` on. [-0, +0]
  void NoteBlocks(lua_State* L, int level, std::vector<ScriptFrame>& out) const;
  // The report of an error of the chunk `chunk_source` at its line
  // `chunk_line` (0 when not known: then read from the message's position
  // prefix), with `callers`; `compile_error` when the chunk did not
  // compile, whose message may name other lines of it.
  ScriptError Report(const char* chunk_source, int chunk_line, const std::string& message,
                     bool compile_error, std::vector<ScriptFrame> callers) const;

 private:
  struct ChunkInfo {
    std::string location;
    std::vector<int32_t> file_lines;  // chunk line i+1 is QuestLines[file_lines[i]]
  };
  // The chunk a frame runs and its file line, when it is a known one.
  bool FrameLine(const lua_Debug& ar, const ChunkInfo*& chunk, int32_t& file_line) const;
  // The report's message in file lines (see ScriptError); `compiled` is the
  // chunk of a compile error.
  std::string InFileLines(const std::string& message, const ChunkInfo* compiled,
                          const ScriptError& err) const;

  std::map<std::string, ChunkInfo, std::less<>> chunks_;  // by chunk name
};

}  // namespace pua

#endif  // PUA_ENGINE_LUA_CHUNK_LINES_H_
