// One play of the terminal player: a headless page, the quest that drives
// it, and the steps a command line or a reader asks for.
//
// The page and the quest live together for the whole session, wired as the
// desktop player wires them; the process's current directory is the folder
// of the last quest opened (or the one it started in, before any). Targets
// come in as UTF-8 and are compared in Windows-1251; everything the session
// writes is UTF-8.
//
// Failures: no exception leaves a step. Errors of the engine are written to
// the error stream as the desktop player's error box shows them and play goes
// on; each step says by its outcome whether it did what was asked.
#ifndef PUA_TOOLS_PUA_PLAY_PLAY_SESSION_H_
#define PUA_TOOLS_PUA_PLAY_PLAY_SESSION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/quest/quest.h"
#include "engine/session/save_file.h"
#include "engine/session/session.h"
#include "view/headless/headless_page.h"

namespace pua {

enum class StepOutcome {
  kDone,
  kOpenFailed,  // the quest file could not be read; the previous quest goes on
  kNoSuchLink,  // no live link answers the choice; nothing was clicked
};

// The text the desktop player's error box shows for an error message: the
// message with a full stop appended when its last character sorts after ".".
std::string ErrorBoxText(std::string_view message);

class PlaySession {
 public:
  // Errors of quest code, and moves and procs to locations the quest does
  // not have, go to `err` when `report_script_errors` is set.
  PlaySession(std::ostream& err, bool report_script_errors);
  PlaySession(const PlaySession&) = delete;
  PlaySession& operator=(const PlaySession&) = delete;

  // Opens the quest at `path` as File, Open does: the current directory
  // moves to its folder. `path` is absolute or relative to the current
  // directory; `shown_as` names the quest in error reports.
  StepOutcome Open(const std::string& path, const std::string& shown_as);
  // Follows the first live link whose target is `target` (UTF-8).
  StepOutcome Choose(std::string_view target);
  // Follows live link `number`, counted from 1 in document order.
  StepOutcome ChooseNumber(size_t number);

  // How quest files are read from now on (automatically until called).
  void SetEncoding(QuestEncoding encoding) {
    encoding_ = encoding;
    session_.quest().SetEncoding(encoding);
  }

  // Answers the stop question of any block that runs longer than `limit`
  // (--timeout) with a stop, as a quest error inside its chunk; play goes
  // on. Never asked until called.
  void StopBlocksAfter(std::chrono::milliseconds limit);

  // Writes the session's journal to `path`, replacing what is there only
  // once the new file is whole; false with the reason in `error`.
  bool Save(const std::string& path, std::string& error);
  // From now on keeps the session's journal in the save at `path` as play
  // goes: each event on disk before the step that made it returns, so that
  // a play ended by a signal leaves its moves (engine/session/save_file.h).
  // A write that fails is reported on the error stream (once until one
  // succeeds again) and made afresh at the next event.
  void KeepSave(const std::string& path);
  // Brings the kept save up to date (after writes that failed); false with
  // the reason in `error` when it cannot.
  bool FinishSave(std::string& error);
  // What a load may do besides replaying the save's first quest as it was.
  struct LoadOptions {
    bool allow_changed = false;  // replay a changed quest
    bool allow_outside = false;  // open quests outside the first one's folder
    // Asked, when set, about quests outside the first one's folder that are
    // not allowed (the files, each once): true opens them.
    std::function<bool(const std::vector<std::string>& files)> ask_outside;
  };
  // Replaces the session with the save at `path`, replayed; its first quest
  // at `first_quest` when that is not empty. A changed quest, and quests
  // outside the first one's folder (see LoadPlan), are replayed only as
  // `options` allow. False, with the session as it was, when the save
  // cannot be loaded; a replay that stopped early is reported on the error
  // stream and play goes on from where it got. Errors of quest code met in
  // the replay are reported as they happen (they were not, in this process).
  bool Load(const std::string& path, const std::string& first_quest, const LoadOptions& options);
  // Back over the last move, forward again, and back to the last open;
  // false when there is nothing to go to.
  bool Back();
  bool Forward();
  bool Restart();
  // Writes everything shown in the session as HTML, or as UTF-8 text.
  bool WriteTranscript(const std::string& path, bool text, std::string& error);
  // Whether a block was stopped so.
  bool stopped_a_block() const { return stopped_a_block_; }
  // Events of the session's journal (opens, moves), and its save's header.
  size_t events() const { return session_.events().size(); }
  JournalHeader Header() const { return session_.Header(); }
  // Whether a choice that names no live link lists the links' targets
  // (the default, for authors' scripts) or only their numbers and captions
  // (for a reader, to whom targets give the story away).
  void ListTargets(bool on) { list_targets_ = on; }
  // Errors of quest code reported so far.
  size_t script_errors() const { return script_errors_; }

  std::vector<HeadlessPage::Link> LiveLinks() { return page_.LiveLinks(); }
  std::string Text() { return page_.Text(); }
  std::string Html() { return page_.Html(); }
  // The page and the location globals as one JSON object (see --help).
  std::string Json();

 private:
  void ReportEngineError(const std::exception& e);
  void ReportNoSuchLink(const std::string& what);
  void ReportScriptError(const ScriptError& error) noexcept;
  void ReportMissingLocation(const MissingLocation& missing) noexcept;
  // "QUEST:LINE" for a 0-based file line, "QUEST" when it is not known.
  std::string Where(int32_t file_line) const;

  void Report(const ReplayOutcome& outcome);
  void WireQuest(Quest& quest);
  void JournalChanged(bool appended);

  HeadlessPage page_;
  Session session_;
  bool report_script_errors_;
  std::chrono::milliseconds stop_after_{0};  // 0: never
  QuestEncoding encoding_ = QuestEncoding::kAuto;
  std::ostream& err_;
  std::string quest_name_;  // the quest whose lines errors point into
  bool stopped_a_block_ = false;
  size_t script_errors_ = 0;
  bool loading_ = false;  // replaying a save
  bool list_targets_ = true;
  std::unique_ptr<SaveFileWriter> kept_save_;
  std::string save_error_;  // of the kept save's last write, when it failed
};

}  // namespace pua

#endif  // PUA_TOOLS_PUA_PLAY_PLAY_SESSION_H_
