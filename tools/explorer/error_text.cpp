/*
 * Joins an error's place, location, message and callers into lines of UTF-8, converting the
 * engine's Windows-1251 strings but not `quest`.
 */
#include "tools/explorer/error_text.h"

#include "text/cp1251.h"

namespace pua {

std::string ErrorPlace(std::string_view quest, int32_t file_line) {
  std::string where(quest);
  if (file_line >= 0) {
    where += ':';
    where += std::to_string(file_line + 1);
  }
  return where;
}

std::string ScriptErrorText(std::string_view quest, const ScriptError& error) {
  std::string text = ErrorPlace(quest, error.file_line) + ": ";
  // An empty location drops the whole phrase, so the message directly follows the place, as in
  // "QUEST:5: MESSAGE" for `file_line` 4.
  if (!error.location.empty()) text += "in location \"" + Cp1251ToUtf8(error.location) + "\": ";
  text += Cp1251ToUtf8(error.message);
  text += '\n';
  for (const ScriptFrame& caller : error.callers) {
    text += ErrorPlace(quest, caller.file_line) + ": called from location \"" +
            Cp1251ToUtf8(caller.location) + "\"\n";
  }
  return text;
}

}  // namespace pua
