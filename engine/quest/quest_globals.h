// The quest's globals as the author's variables panel shows them: every
// global with a text key, by the name get would find it under, with its
// value as text.
//
// Reading runs none of the quest's code and changes nothing in its state: the
// globals table is walked with raw access only (no metamethod is asked, not
// even __tostring), numbers are written here rather than converted by Lua,
// and nothing is allocated inside the Lua state, so a read between two moves
// leaves the state, its memory and its collector exactly as they were.
//
// Precondition: no quest code is running (the host is between runs), and the
// state has a few free stack slots, as it has between runs. Nothing here
// fails: a host without a state has no globals.
//
// Threads: the thread that runs the host's state, between its runs.
#ifndef PUA_ENGINE_QUEST_QUEST_GLOBALS_H_
#define PUA_ENGINE_QUEST_QUEST_GLOBALS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "engine/lua/script_host.h"

namespace pua {

struct QuestGlobal {
  enum class Type { kString, kNumber, kBoolean, kTable, kFunction, kOther };
  std::string key;   // the global's key, Windows-1251 (at most the read's max_name)
  std::string name;  // DecodeVarName(key)
  bool name_cut = false;  // the key was longer than max_name: `key` is its beginning
  Type type = Type::kOther;
  // kString: its bytes (at most the read's max_value); kNumber: as Lua's
  // tostring writes it; kBoolean: "true" or "false"; otherwise empty.
  std::string value;
  bool cut = false;  // the string was longer than max_value
};

struct QuestGlobals {
  std::vector<QuestGlobal> globals;  // in no particular order
  bool more = false;                 // there were more than max_count
};

QuestGlobals ReadQuestGlobals(const ScriptHost& host, size_t max_count, size_t max_value,
                              size_t max_name);

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_QUEST_GLOBALS_H_
