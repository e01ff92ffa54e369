#include "engine/quest/quest_globals.h"

#include <cassert>
#include <cstdio>

#include "engine/quest/script_functions.h"

namespace pua {

QuestGlobals ReadQuestGlobals(const ScriptHost& host, size_t max_count, size_t max_value,
                              size_t max_name) {
  QuestGlobals out;
  lua_State* L = host.LuaState();
  if (L == nullptr) return out;
  assert(!host.running());
  // [-0, +0]. Only calls that neither raise nor allocate: the stack has
  // LUA_MINSTACK free slots between runs (so lua_checkstack grows nothing),
  // and lua_next and the lua_to* of values already of their type touch no
  // memory.
  if (!lua_checkstack(L, 3)) return out;
  const int base = lua_gettop(L);
  lua_pushvalue(L, LUA_GLOBALSINDEX);  // base + 1
  lua_pushnil(L);
  while (lua_next(L, base + 1) != 0) {  // key at -2, value at -1
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 1);
      continue;
    }
    if (out.globals.size() == max_count) {
      out.more = true;
      lua_pop(L, 2);
      break;
    }
    QuestGlobal g;
    size_t len = 0;
    const char* key = lua_tolstring(L, -2, &len);  // a string already: not converted
    g.name_cut = len > max_name;
    g.key.assign(key, g.name_cut ? max_name : len);
    g.name = DecodeVarName(g.key);
    switch (lua_type(L, -1)) {
      case LUA_TSTRING: {
        const char* s = lua_tolstring(L, -1, &len);
        g.type = QuestGlobal::Type::kString;
        g.cut = len > max_value;
        g.value.assign(s, g.cut ? max_value : len);
        break;
      }
      case LUA_TNUMBER: {
        char buf[LUAI_MAXNUMBER2STR];
        int n = std::snprintf(buf, sizeof buf, LUA_NUMBER_FMT, lua_tonumber(L, -1));
        g.type = QuestGlobal::Type::kNumber;
        g.value.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        break;
      }
      case LUA_TBOOLEAN:
        g.type = QuestGlobal::Type::kBoolean;
        g.value = lua_toboolean(L, -1) ? "true" : "false";
        break;
      case LUA_TTABLE:
        g.type = QuestGlobal::Type::kTable;
        break;
      case LUA_TFUNCTION:
        g.type = QuestGlobal::Type::kFunction;
        break;
      default:
        break;
    }
    out.globals.push_back(std::move(g));
    lua_pop(L, 1);  // the key stays for lua_next
  }
  lua_settop(L, base);
  return out;
}

}  // namespace pua
