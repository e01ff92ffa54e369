// Author mode: the "Автор" menu, and what its "Режим автора" turns on for a
// quest's author. Off by default and kept between runs (QSettings key
// "author/mode"). While it is off the menu holds that one command and the
// player is the reader's: no panel, no watcher, and of errors only a word
// (readerError).
//
// While it is on:
//   - errors of the quest's code, moves and procs to locations the quest
//     lacks, notes about reloads, and the checker's findings for the open
//     quest are listed in the problems panel under the page;
//   - the quest files of the session are watched; when one has changed on
//     disk (its contents differ from those the session opened), the session
//     is replayed onto the files as they are now, so that the page shows the
//     edit at the place the play had reached. A move replays only while the
//     link it followed is on the page (checked on a headless copy of the
//     session that follows the replay event by event); where it is gone the
//     replay stops, the panel says so, and the rest of the moves are tried
//     again on the next save, as long as nothing else has changed the
//     session meanwhile;
//   - "Переменные" shows the quest's globals, refreshed after every event,
//     and edits them as set would (an event of the journal);
//   - "Перейти к месту…" moves to a location by name as a link to it would
//     (an event of the journal, marked as a jump).
//
// While it is off, an error of the quest's code is told as readerError(),
// so that the window can say the quest met one; the panel lists the last
// such error once the mode is turned on.
//
// Editors that save by writing a new file and renaming it over the old one
// are followed: the watch is put back on the path, and the folder is watched
// too so that a file that was gone a moment is seen again.
//
// Nothing here throws out of an entry point: commands that run the engine go
// through the window's run_command, which reports errors in its box.
//
// Threads: the window's. The checks run on a thread pool of their own, each
// on the bytes of the file it was given and touching nothing of the window
// or the session; their findings come back to the window's thread, where a
// check that a newer one has replaced is dropped.
#ifndef PUA_APP_AUTHOR_MODE_H_
#define PUA_APP_AUTHOR_MODE_H_

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/problems_panel.h"
#include "app/window_slice.h"
#include "check/quest_check.h"
#include "engine/quest/quest.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"

QT_BEGIN_NAMESPACE
class QAction;
class QDockWidget;
class QFileSystemWatcher;
QT_END_NAMESPACE

namespace pua {

class VariablesPanel;

class AuthorMode : public QObject {
  Q_OBJECT

 public:
  // How long after the last change on disk the quest is reloaded: editors
  // write a file in more than one step.
  static constexpr int kSettleMs = 30;

  // Adds the "Автор" menu to `window`'s bar (its session exists), and turns the
  // mode on when it was on in the last run.
  explicit AuthorMode(WindowSlice window);
  ~AuthorMode() override;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);

  // From the window's session: a fresh quest state, a quest about to be
  // opened (its full path), and a change of the journal.
  void NewQuest(Quest& quest);
  void QuestOpened(const std::string& path);
  void JournalChanged();

  // The commands, callable as the menu calls them.
  void AskForJump();
  void Jump(const QString& location);                               // UTF-8
  void EditVariable(const std::string& key, const QString& value);  // key Windows-1251
  // Reloads when a quest file of the session differs from what it opened;
  // returns whether it did.
  bool ReloadIfChanged();
  // Replays the session onto the quest files as they are now.
  void Reload();
  // Runs the checker on the open quest, off the window's thread. A check
  // still running is given up: its findings would be out of date. So is one
  // running when the mode ends or the window goes.
  void Check();

  QAction* mode_action = nullptr;
  QAction* problems_action = nullptr;
  QAction* variables_action = nullptr;
  QAction* jump_action = nullptr;
  QAction* clear_action = nullptr;
  QDockWidget* problems_dock = nullptr;
  QDockWidget* variables_dock = nullptr;
  ProblemsPanel* problems = nullptr;
  VariablesPanel* variables = nullptr;
  // The paths watched (files and folders), for tests.
  QStringList Watched() const;

 signals:
  // A reload has replayed the session (the page then shows it).
  void reloaded();
  // The checker's findings are in the panel.
  void checked();
  // With the mode off: the quest's code met an error, `message` as the panel
  // shows it. Emitted after the event that met it.
  void readerError(const QString& message);

 private:
  class Mirror;
  void ScriptErrorReported(Quest& quest, const ScriptError& error) noexcept;
  void MissingLocationReported(Quest& quest, const MissingLocation& missing) noexcept;
  void Queue(ProblemsPanel::Problem problem) noexcept;
  void ShowQueued();
  void Wire(Quest& quest);
  void UpdateWatch();
  void RefreshVariables();
  void ShowFindings(int generation, const QString& path, const std::vector<Finding>& findings,
                    const QString& error);
  void NoteStop(const ReplayOutcome& outcome, const std::vector<JournalEvent>& events);
  // The quest files of the session's opens (UTF-8), each with the digest
  // of what the session opened.
  std::vector<std::pair<QString, std::string>> QuestFiles() const;

  WindowSlice slice_;
  bool enabled_ = false;
  bool reloading_ = false;
  std::string app_folder_;              // Windows-1251, as the session has it
  QString current_path_;                // of the quest being opened or played, UTF-8
  std::vector<JournalEvent> intended_;  // the moves a stopped reload did not reach
  std::vector<ProblemsPanel::Problem> queued_;
  std::optional<ProblemsPanel::Problem> reader_error_;  // the last one met with the mode off
  std::vector<std::string> reload_seen_;                // errors already listed in this reload
  bool show_scheduled_ = false;
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer settle_;
  QString checked_path_;
  std::string checked_sha_;
  int check_generation_ = 0;
  std::shared_ptr<std::atomic<bool>> check_cancel_;  // the last check's
  QThreadPool checks_;                               // last: its tasks end before the rest goes
};

}  // namespace pua

#endif  // PUA_APP_AUTHOR_MODE_H_
