#include "engine/lua/chunk_lines.h"

#include <algorithm>

namespace pua {

namespace {

// The file line, from 1, of line `chunk_line` of a chunk with `map`.
int32_t FileLineOf(const std::vector<int32_t>& map, long chunk_line) {
  if (map.empty() || chunk_line <= 0) return -1;
  return map[std::min(static_cast<size_t>(chunk_line), map.size()) - 1] + 1;
}

// Reads the digits at s[i]; returns the index after them, or i when none.
size_t ReadNumber(std::string_view s, size_t i, long& n) {
  size_t j = i;
  n = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9' && n < 100000000) n = n * 10 + (s[j++] - '0');
  return j;
}

}  // namespace

size_t PositionPrefix(std::string_view message, std::string_view id, int& line) {
  if (!message.starts_with(id) || message.size() <= id.size() || message[id.size()] != ':')
    return 0;
  size_t i = id.size() + 1;
  int n = 0;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && n < 100000000)
    n = n * 10 + (message[i++] - '0');
  if (i == id.size() + 1 || i >= message.size() || message[i] != ':') return 0;
  line = n;
  ++i;
  if (i < message.size() && message[i] == ' ') ++i;
  return i;
}

std::string_view ChunkId(std::string_view source) {
  if (!source.empty() && source.front() == '=') source.remove_prefix(1);
  return source.substr(0, LUA_IDSIZE - 1);
}

bool ChunkLines::FrameLine(const lua_Debug& ar, const ChunkInfo*& chunk, int32_t& file_line) const {
  if (ar.currentline <= 0) return false;
  auto it = chunks_.find(std::string_view(ar.source));
  if (it == chunks_.end()) return false;
  const std::vector<int32_t>& map = it->second.file_lines;
  if (map.empty()) return false;
  chunk = &it->second;
  file_line = map[std::min(static_cast<size_t>(ar.currentline), map.size()) - 1];
  return true;
}

void ChunkLines::NoteBlocks(lua_State* L, int level, std::vector<ScriptFrame>& out) const {
  // [-0, +0]; raises nothing: the debug calls used here never do, and the
  // C++ allocation that may throw is caught.
  lua_Debug ar;
  for (; lua_getstack(L, level, &ar); ++level) {
    const ChunkInfo* chunk = nullptr;
    int32_t file_line = -1;
    if (!lua_getinfo(L, "Sl", &ar) || !FrameLine(ar, chunk, file_line)) continue;
    try {
      out.push_back(ScriptFrame{chunk->location, file_line});
    } catch (...) {
      return;
    }
  }
}

int32_t ChunkLines::BlockLineOf(lua_State* L) const {
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    const ChunkInfo* chunk = nullptr;
    int32_t file_line = -1;
    if (lua_getinfo(L, "Sl", &ar) && FrameLine(ar, chunk, file_line)) return file_line;
  }
  return -1;
}

ScriptError ChunkLines::Report(const char* chunk_source, int chunk_line, const std::string& message,
                               bool compile_error, std::vector<ScriptFrame> callers) const {
  ScriptError err{"", -1, message, std::move(callers)};
  const ChunkInfo* own = nullptr;
  auto chunk = chunks_.find(std::string_view(chunk_source));
  if (chunk != chunks_.end()) {
    own = &chunk->second;
    err.location = chunk->second.location;
    if (chunk_line <= 0) {
      chunk_line = 0;
      PositionPrefix(message, ChunkId(chunk_source), chunk_line);
    }
    const std::vector<int32_t>& map = chunk->second.file_lines;
    if (chunk_line > 0 && static_cast<size_t>(chunk_line) <= map.size())
      err.file_line = map[chunk_line - 1];
    else if (chunk_line > 0 && !map.empty())
      err.file_line = map.back();  // at the end of the block ("near '<eof>'")
  }
  try {
    err.message = InFileLines(message, compile_error ? own : nullptr, err);
  } catch (...) {
    // Out of memory: Lua's message as it is.
  }
  return err;
}

std::string ChunkLines::InFileLines(const std::string& message, const ChunkInfo* compiled,
                                    const ScriptError& err) const {
  // Chunk ids as Lua prints them, to the chunks of this text.
  std::map<std::string_view, const ChunkInfo*> ids;
  for (const auto& [name, info] : chunks_) ids.emplace(ChunkId(name), &info);

  std::string out;
  size_t p = 0;
  bool first = true;
  for (;;) {
    // "ID:N:" at p, for the id of one of our chunks (ids are short).
    const ChunkInfo* chunk = nullptr;
    std::string_view id;
    long n = 0;
    size_t after = 0;
    for (size_t colon = message.find(':', p); colon != std::string::npos && colon - p < LUA_IDSIZE;
         colon = message.find(':', colon + 1)) {
      size_t end = ReadNumber(message, colon + 1, n);
      if (end == colon + 1 || end >= message.size() || message[end] != ':') continue;
      auto it = ids.find(std::string_view(message).substr(p, colon - p));
      if (it == ids.end()) continue;
      chunk = it->second;
      id = it->first;
      after = end + 1;
      break;
    }
    if (chunk == nullptr) break;
    const int32_t file_line = FileLineOf(chunk->file_lines, n);
    // The report names its own location and line already.
    const bool repeats = first && chunk->location == err.location && file_line == err.file_line + 1;
    if (!repeats) {
      out.append(id);
      out += ':';
      out += std::to_string(file_line);
      out += ':';
    }
    p = after;
    if (p < message.size() && message[p] == ' ') {
      if (!repeats) out += ' ';
      ++p;
    }
    first = false;
  }
  std::string_view rest = std::string_view(message).substr(p);
  if (compiled == nullptr) return out.append(rest);
  // A compile error names other lines of its chunk: "(to close 'x' at line N)".
  constexpr std::string_view kAtLine = "at line ";
  for (size_t at; (at = rest.find(kAtLine)) != std::string_view::npos;) {
    size_t digits = at + kAtLine.size();
    long n = 0;
    size_t end = ReadNumber(rest, digits, n);
    out.append(rest.substr(0, digits));
    if (end > digits) out += std::to_string(FileLineOf(compiled->file_lines, n));
    rest.remove_prefix(end);
  }
  return out.append(rest);
}

}  // namespace pua
