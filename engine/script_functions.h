// The script functions: the nine functions quest code calls, each registered
// under a long and a short global name, and the variable-name encoding of
// get and set.
//
// The functions carry no upvalues; they find their quest through the Lua
// registry. They never let a C++ exception cross Lua: a failure of the page or
// of a nested run is parked in the script host and raised in Lua as an error.
#ifndef PUA_ENGINE_SCRIPT_FUNCTIONS_H_
#define PUA_ENGINE_SCRIPT_FUNCTIONS_H_

#include <string>
#include <string_view>

#include "engine/lua.h"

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

// rnd's rounding of one bound: to the nearest integer, halves to even, then
// its low 32 bits read as signed. Defined for every double (NaN gives 0).
int32_t RoundBound(double x);

}  // namespace pua

#endif  // PUA_ENGINE_SCRIPT_FUNCTIONS_H_
