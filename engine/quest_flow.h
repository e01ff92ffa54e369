// The quest state and its two entries: opening a quest, and following a link.
//
// A Quest owns the quest text, its label table and the script host; it drives
// a Page it does not own. Any number of Quests may exist (each with its own
// Lua state); nothing here is process-wide.
//
// Failures: QuestFileError from OpenQuest when the file cannot be read (the
// previous quest stays loaded, its location globals reset); PageError and
// other host errors propagate from the step that raised them.
#ifndef PUA_ENGINE_QUEST_FLOW_H_
#define PUA_ENGINE_QUEST_FLOW_H_

#include <string>

#include "engine/quest_text.h"
#include "engine/script_host.h"
#include "view/page.h"

namespace pua {

class Quest {
 public:
  // `app_folder` is the folder image sources resolve in, ending in '/'.
  Quest(Page& page, std::string app_folder);
  Quest(const Quest&) = delete;
  Quest& operator=(const Quest&) = delete;

  // Start-up: the Lua state with its libraries, then the script functions.
  void InitScriptHost(const ScriptHostOptions& options = {}) { host_.InitScriptHost(options); }
  void RegisterScriptFunctions();

  void OpenQuest(const std::string& path);
  // The handler of the page's before-navigation event.
  void WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel);

  Page& page() { return page_; }
  QuestText& text() { return text_; }
  ScriptHost& host() { return host_; }
  const std::string& app_folder() const { return app_folder_; }

 private:
  Page& page_;
  QuestText text_;
  ScriptHost host_;
  std::string app_folder_;
};

// The folder of the running executable, ending in '/', in the file system's
// bytes (UTF-8). The page takes Windows-1251: convert before passing it on.
std::string ApplicationFolder();

// What the file dialog did on the original platform: makes the current
// directory the folder of `path` and returns `path` made absolute (against
// the directory that was current before). A folder that cannot be entered
// leaves the current directory as it was.
std::string EnterQuestFolder(const std::string& path);

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_FLOW_H_
