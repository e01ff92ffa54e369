// What a quest's blocks do, read from their compiled bytecode: the targets
// of their links and procs, the globals they read and set, the pictures
// their markup shows and the files they load. The checks are made over
// these facts; nothing here runs quest code.
//
// Registers are followed through each function's straight-line code (a
// loop's head is taken to know nothing), so that a call's arguments are
// known when they are constants or joined from constants; what is put
// together while the quest runs is only marked as computed. Markup in
// string constants is read by the HTML parser the headless page uses, and
// a link's target and a picture's source as the pages read them.
//
// Invariant: facts are only added to, in the order the code holds them.
// Failures: none of its own (std::bad_alloc aside); a chunk that does not
// parse fails before, in DumpLuaFunction.
//
// Threads: any; a Facts is filled by one thread at a time.
#ifndef PUA_CHECK_BLOCK_FACTS_H_
#define PUA_CHECK_BLOCK_FACTS_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/lua_bytecode.h"

namespace pua::checker {

struct Site {
  int32_t line;  // index in QuestLines
};

struct Target : Site {
  std::string name;
  std::string via;  // the function, "href", or "common_loc"
};

struct Read : Site {
  std::string key;      // the global's key
  std::string shown;    // the name as the quest wrote it
  bool by_get = false;  // get("name") rather than an identifier
};

struct Picture : Site {
  std::string src;
};

struct Facts {
  std::vector<Target> targets;
  bool computed_targets = false;
  std::vector<Read> reads;
  std::set<std::string> written;       // keys of globals set
  std::vector<std::string> set_names;  // names given to set(), as written
  std::set<std::string> identifiers;   // globals assigned as identifiers
  bool computed_sets = false;
  std::vector<std::pair<Site, std::string>> empty_links;  // and the function
  std::vector<Picture> pictures;
  std::vector<std::string> loaded;  // names loadfile and dofile get as constants
};

// Adds to `facts` what the block compiled into `f` (and the functions it
// holds) does. `file_lines` maps the block's lines (from 1) to the quest's
// (QuestText::BlockSource gives it). Reads of the names in `predefined` are
// not kept: they are never a finding, and a block of a million lines makes
// millions of them.
void ReadBlockFacts(const LuaFunction& f, const std::set<std::string>& predefined,
                    const std::vector<int32_t>& file_lines, Facts& facts);

}  // namespace pua::checker

#endif  // PUA_CHECK_BLOCK_FACTS_H_
