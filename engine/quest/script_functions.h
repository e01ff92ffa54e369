// The script functions: the nine functions quest code calls, each registered
// under a long and a short global name, and the variable-name encoding of
// get and set.
//
// The functions carry no upvalues; they find their quest through the Lua
// registry. They never let a C++ exception cross Lua: a failure of the page or
// of a nested run is parked in the script host and raised in Lua as an error.
#ifndef PUA_ENGINE_QUEST_SCRIPT_FUNCTIONS_H_
#define PUA_ENGINE_QUEST_SCRIPT_FUNCTIONS_H_

#include <string>
#include <string_view>

#include "engine/lua/lua.h"

namespace pua {

class Quest;

struct ScriptFunction {
  const char* long_name;
  const char* short_name;
  lua_CFunction function;
  bool short_first;  // registered under the short name first
};

// The nine functions, in registration order: 18 names in all.
extern const ScriptFunction kScriptFunctions[9];

void RegisterScriptFunctions(Quest& quest);
// Puts math.random and math.randomseed over the quest's own generator.
void InstallMathRandom(Quest& quest);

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
