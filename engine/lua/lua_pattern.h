// Lua 5.1 string patterns, matched without recursion and stoppable: the
// matcher behind string.find, string.match, string.gmatch (and its old name
// string.gfind) and string.gsub of the quest's state.
//
// Semantics are exactly Lua 5.1's, quirks included: the pattern ends at its
// first zero byte (use %z), '^' anchors only at the start of a pattern given
// to find, match and gsub (gmatch reads it as a plain character), '$' only at
// the end; classes are those of the C locale whatever the process's locale; a
// back reference to a position capture never matches; a replacement string
// copies the character after any '%' that is not a digit (a final '%' adds a
// zero byte); find without special characters in the pattern's text up to its
// first zero byte searches the whole pattern as plain bytes. Errors of the
// pattern are raised when the matcher reaches them, with Lua's texts.
//
// Two differences from stock Lua 5.1, both where it cannot go on:
//   - every so often the matcher asks the state's PatternStop whether it must
//     stop; when it must, the function raises the stop's error;
//   - backtracking is kept on a stack of its own, sized by the pattern, not
//     on the C stack: a pattern of any length is matched (stock Lua overflows
//     the C stack and crashes on long ones), or fails with "not enough memory".
//
// The matcher itself (MatchPattern) never raises or throws: it answers a
// status. The Lua functions raise Lua errors (longjmp) with no C++ object
// with a destructor alive.
//
// Threads: the matcher is plain code over the data given, for any thread;
// the Lua functions run on the thread that runs their state.
#ifndef PUA_ENGINE_LUA_LUA_PATTERN_H_
#define PUA_ENGINE_LUA_LUA_PATTERN_H_

#include <cstddef>
#include <cstdint>

#include "engine/lua/lua.h"

namespace pua {

// How a state's matcher asks whether to stop. Both functions are called with
// the state that runs the match.
struct PatternStop {
  // Whether the running code must stop; asked about every kPatternPollSteps
  // steps of matching.
  bool (*must_stop)(lua_State* L);
  // Raises the error of stopped code; does not return.
  void (*raise_stopped)(lua_State* L);
};

// Replaces find, match, gmatch, gfind (when present) and gsub in the table
// at `index` (the string library) with ours, and keeps `stop` in the
// registry for them; `stop` must outlive the state. A null `stop` never
// stops. [-0, +0]; raises on a memory error.
void OpenPatternFunctions(lua_State* L, int index, const PatternStop* stop);

// The matcher. -----------------------------------------------------------

constexpr int kPatternMaxCaptures = 32;
constexpr int kPatternPollSteps = 8192;
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;

enum class PatternStatus : uint8_t {
  kMatch,
  kNoMatch,
  kStopped,  // must_stop answered true
  // Errors of the pattern; PatternMessage gives Lua's text.
  kEndsWithEscape,
  kMissingBracket,
  kUnbalanced,
  kMissingFrontierBracket,
  kTooManyCaptures,
  kInvalidCaptureIndex,
  kInvalidPatternCapture,
  kTooComplex,  // more backtracking than the choice stack holds
};

// Lua's message for an error status.
const char* PatternMessage(PatternStatus status);

struct PatternCapture {
  const char* init;
  ptrdiff_t len;  // a length, kCaptureUnfinished or kCapturePosition
};

// One way back: a place where the matcher may try another way.
struct PatternChoice {
  const char* a;
  const char* b;
  const char* c;
  uint8_t kind;
  uint8_t level;  // captures open when the choice was made
  uint8_t trail;  // closed captures on the trail then
};

// The state of a match over one subject; plain data, set by the caller.
struct PatternMatcher {
  const char* src_init;
  const char* src_end;
  // The choice stack: PatternChoicesNeeded(pattern) entries are enough.
  PatternChoice* choices;
  size_t choice_capacity;
  // Asked, with stop_ctx, whenever `budget` steps have been spent; then the
  // budget starts again from kPatternPollSteps. Null: never stops.
  bool (*must_stop)(void* ctx);
  void* stop_ctx;
  int64_t budget;
  // Out, after kMatch: the captures.
  int level;
  PatternCapture capture[kPatternMaxCaptures];
};

// The size of choice stack that a pattern (a C string) can need.
size_t PatternChoicesNeeded(const char* pattern);

// Matches `pattern` (a C string, without the anchor) at `s`, which lies in
// [src_init, src_end]. On kMatch, *end is the end of the match.
PatternStatus MatchPattern(PatternMatcher& m, const char* s, const char* pattern, const char** end);

}  // namespace pua

#endif  // PUA_ENGINE_LUA_LUA_PATTERN_H_
