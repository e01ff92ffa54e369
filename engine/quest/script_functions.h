// The script functions: the nine functions quest code calls, each registered
// under a long and a short global name, and the variable-name encoding of
// get and set.
//
// The functions carry no upvalues; they find the quest they serve as the
// owner of the state's host, a ScriptQuest. They never let a C++ exception
// cross Lua: a failure of the page or of a nested run is parked in the script
// host and raised in Lua as an error.
//
// Threads: the functions run on the thread that runs the state; the names
// and the encoding below are plain data and code, for any thread.
#ifndef PUA_ENGINE_QUEST_SCRIPT_FUNCTIONS_H_
#define PUA_ENGINE_QUEST_SCRIPT_FUNCTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lua/lua.h"

namespace pua {

class QuestText;
class ScriptHost;

// What the script functions ask of the quest they serve: its host and text,
// and function pointers that the quest fills in, each given `quest`, so that
// the functions know no quest (as the pattern matcher knows only its
// PatternStop). It must outlive the functions' state: the quest keeps it as
// long as its host.
struct ScriptQuest {
  void* quest;
  ScriptHost* host;
  const QuestText* text;
  // The page operations of quest code; they may throw (the page's errors).
  void (*write_html)(void* quest, std::string_view text, bool with_break);
  void (*close_stream)(void* quest);
  // Whether moves and procs to locations the quest lacks are told; while
  // they are, the links written are noted, and the procs that find no
  // location. The two notes never throw.
  bool (*notes_missing)(void* quest);
  void (*note_link)(void* quest, std::string_view target, int32_t file_line);
  void (*note_missing_proc)(void* quest, std::string_view name, int32_t file_line);
  // rnd's generator, and math.random's with its seed.
  uint64_t (*next_random)(void* quest);
  uint64_t (*next_math_random)(void* quest);
  void (*seed_math_random)(void* quest, uint64_t seed);
};

struct ScriptFunction {
  const char* long_name;
  const char* short_name;
  lua_CFunction function;
  bool short_first;  // registered under the short name first
};

// The nine functions, in registration order: 18 names in all.
extern const ScriptFunction kScriptFunctions[9];

// Registers the nine functions in the state of `quest.host`, and makes
// `quest` the host's owner. Throws ScriptHostError when the state is not
// made, or has no memory for them.
void RegisterScriptFunctions(const ScriptQuest& quest);
// Puts math.random and math.randomseed over the quest's own generator.
// Throws as RegisterScriptFunctions.
void InstallMathRandom(const ScriptQuest& quest);

// Appends the key under which get and set keep the variable `name`.
void EncodeVarName(std::string_view name, std::string& out);
std::string EncodeVarName(std::string_view name);
// The variable name whose key `key` is, for showing globals by the names get
// and set find them under: EncodeVarName(DecodeVarName(key)) == key for every
// key EncodeVarName makes (none holds a byte from 192 up; any other key is
// its own name, which get cannot reach). Keys are not all encodings (quest
// code may name globals itself), and digits may be a name's own, so a run of
// digit triples (192-255 each) is read as letters only where a name would
// hold letters: right after the leading '_' that marks a name beginning with
// one, after a byte above 127, or when it spells two letters or more.
// "room200" stays itself; "hp230232" is "hp" and two letters.
std::string DecodeVarName(std::string_view key);

// rnd's rounding of one bound: to the nearest integer, halves to even, then
// its low 32 bits read as signed. Defined for every double (NaN gives 0).
int32_t RoundBound(double x);

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_SCRIPT_FUNCTIONS_H_
