// How pua-play writes an error of quest code: the error's file line, its
// location and Lua's message, then a line for each block below it, each
// line ending in a newline; UTF-8. The one form of --errors and of the
// explorer's report, so that an editor reads both alike.
//
// Threads: any.
#ifndef PUA_TOOLS_EXPLORER_ERROR_TEXT_H_
#define PUA_TOOLS_EXPLORER_ERROR_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lua/script_host.h"

namespace pua {

// "QUEST:LINE", or QUEST alone for a line that is not known (-1); `quest`
// is UTF-8, `file_line` 0-based.
std::string ErrorPlace(std::string_view quest, int32_t file_line);

// QUEST:LINE: in location "NAME": MESSAGE
// QUEST:LINE: called from location "NAME"   (for each block below, innermost first)
std::string ScriptErrorText(std::string_view quest, const ScriptError& error);

}  // namespace pua

#endif  // PUA_TOOLS_EXPLORER_ERROR_TEXT_H_
