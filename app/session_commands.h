// The window's commands over the session journal: the autosave and
// "Продолжить", named saves ("Сохранить…", "Загрузить…", quick save and load
// on F5 and F9, removal), "Назад", "Вперёд", "Начать заново", and
// "Сохранить протокол…". All of it is here; the window only hands over the
// slice of it these use (window_slice.h) and calls JournalChanged.
//
// The autosave (app/autosave.h) is the session's journal in the user's data
// folder (QStandardPaths::AppDataLocation), one per running player, written
// as the session changes. When it cannot be written, a notice under the
// page says so at once, why, and how much of the game is on disk, and again
// when it can be written again. "Продолжить" offers every autosave no other
// running player writes (asking which, when there are several), and
// continues the game in that autosave's file. Named saves live in its
// "saves" folder, one file each, named as the reader named the save:
// "Сохранить…" offers a new one under a name made of the game's title, what
// the page said last and the time, or to write over one of the list, rename
// or delete one, and "Другой файл…" for a file dialog. After any save a notice
// under the page says so and where, for kSavedNoticeMs. Lists of saves show
// each one's name, the game's title, the time, the moves and the preview,
// never a location's name nor a file name of the player's own ("quicksave":
// "Быстрое сохранение"); a save that cannot be read is listed, greyed, with
// why, and can be deleted. A save may be loaded from anywhere: its quest is
// looked for at its recorded path, then next to the save, then asked for.
//
// A replay (a load, "Назад", "Начать заново") that runs longer than
// kProgressAfterMs shows how far it is in a dialog of its own, whose
// "Отменить" gives it up before its next event: the session on screen stays.
//
// Failures: reported in the window's error box; the session on screen is
// never given up for a save that cannot be loaded.
#ifndef PUA_APP_SESSION_COMMANDS_H_
#define PUA_APP_SESSION_COMMANDS_H_

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstddef>

#include "app/autosave.h"
#include "app/window_slice.h"
#include "engine/session/journal.h"
#include "engine/session/save_file.h"
#include "engine/session/session.h"

QT_BEGIN_NAMESPACE
class QAction;
class QListWidget;
class QProgressDialog;
class QWidget;
QT_END_NAMESPACE

namespace pua {

class SessionCommands : public QObject {
  Q_OBJECT

 public:
  explicit SessionCommands(WindowSlice window);
  ~SessionCommands() override;

  // The session changed (see Session::on_journal_changed).
  void JournalChanged(bool appended);
  // A replay's progress (see Session::on_replay_progress); false when the
  // reader cancelled it. Runs the event loop once the dialog shows.
  bool ReplayProgress(size_t done, size_t total);
  static constexpr int kProgressAfterMs = 500;
  // How long the notice that the autosave is written again stays.
  static constexpr int kRecoveredNoticeMs = 10000;

  // The files, for tests. AutosavePath is the first slot's, which a player
  // alone writes.
  static QString DataFolder();
  static QString AutosavePath();
  static QString SavesFolder();
  static QString QuickSavePath();
  // How long the notice that a save was written stays.
  static constexpr int kSavedNoticeMs = 4000;

  // What a reader calls the save at `path`: its file's name, "Автосохранение"
  // or "Быстрое сохранение".
  QString SaveName(const QString& path) const;
  // The name a new save is offered: the game's title, the first sentence of
  // what the page said last, and the time.
  QString SuggestedSaveName() const;
  // The file of a named save in the saves folder: `name` made a file name.
  QString SlotPath(const QString& name) const;
  const Autosave& autosave() const { return autosave_; }

  // The commands, callable as the menu calls them.
  void Continue();
  void Save();
  void Load();
  void QuickSave();
  void QuickLoad();
  void Back();
  void Forward();
  void Restart();
  void SaveTranscript();
  // Loads the save at `path`; asks for a missing quest and about a changed
  // one. False when nothing was loaded.
  bool LoadFile(const QString& path);
  // Continues the game of the autosave `path`, whose file then goes on with
  // it; false when nothing was loaded (another player writes it, say).
  bool ContinueFrom(const QString& path);
  // Writes the session to `path`; false (reported) when it cannot.
  bool WriteSave(const QString& path);

  QAction* continue_action = nullptr;
  QAction* save_action = nullptr;
  QAction* load_action = nullptr;
  QAction* quick_save_action = nullptr;
  QAction* quick_load_action = nullptr;
  QAction* transcript_action = nullptr;
  QAction* back_action = nullptr;
  QAction* forward_action = nullptr;
  QAction* restart_action = nullptr;

 private:
  Session* session() const;
  void UpdateActions();
  void ShowOutcome(const ReplayOutcome& outcome);
  // Asks the reader whether the save may open the quests outside its first
  // quest's folder; true (and `plan` allowing them) when it may.
  bool AllowQuestsOutside(LoadPlan& plan);
  // Tells the reader of the autosave's status when it fails, or has come
  // back from failing.
  void NoteAutosave();
  // A save in a list: its name, its game's title, time, moves and preview
  // (never a location's name); one that cannot be read says why, `broken`.
  struct SaveLine {
    QString text;
    bool broken = false;
  };
  SaveLine Describe(const QString& path) const;
  // Fills `list` with the saves `paths`, each item's data its path.
  void FillSaveList(QListWidget* list, const QStringList& paths) const;
  // The saves of the saves folder, newest first.
  QStringList NamedSaves() const;
  // Asks whether to delete the save `path`, and does; true when it did.
  bool AskToDelete(QWidget* parent, const QString& path);

  WindowSlice slice_;
  QElapsedTimer replay_clock_;                // since the replay began
  QProgressDialog* replay_dialog_ = nullptr;  // while one shows
  Autosave autosave_;
  bool autosave_failing_ = false;  // as the notice last said
};

// The reader's text for a replay that stopped early; empty when it did not.
QString OutcomeText(const ReplayOutcome& outcome);
// A save that could not be read, in words for the reader; `path` is the
// save's file.
QString JournalErrorText(const JournalError& e, const QString& path);

}  // namespace pua

#endif  // PUA_APP_SESSION_COMMANDS_H_
