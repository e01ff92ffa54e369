// The autosave of one running player: the session's journal in the user's
// data folder, written as the session changes through a SaveFileWriter
// (engine/session/save_file.h): a new event is appended and on disk before
// the window shows the move's output, so a kill or a power cut loses no
// move; anything else (back, a load) writes the file afresh.
//
// One autosave per running player: the files are slots
// (engine/session/autosave_slots.h), each with a lock file beside it that a
// player holds (flock) for as long as it writes that slot. A player takes a slot
// when it first writes (the first one no other player holds: a player alone
// always writes the first), or the slot of the autosave it continues; so two
// players with one home never write over each other's game, and each game
// can be continued.
//
// A write that fails (a full disk, a read-only folder, a directory in the
// file's place) leaves the file the save it was. status() says whether the
// last write failed, why, and how much of the game is on disk; writes go on
// being tried with every change.
//
// Failures: none thrown; they are the status. The window's thread only.
#ifndef PUA_APP_AUTOSAVE_H_
#define PUA_APP_AUTOSAVE_H_

#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>

#include "engine/session/autosave_slots.h"
#include "engine/session/save_file.h"
#include "engine/session/session.h"

namespace pua {

class Autosave {
 public:
  static constexpr int kSlots = kAutosaveSlots;

  struct Status {
    bool failing = false;      // the last write did not reach the disk
    QString reason;            // why: the file, and the system's words
    size_t saved_moves = 0;    // of the game on screen, on disk
    size_t moves = 0;          // of the game on screen
    bool saved_other = false;  // the file holds another game (or none), not a part of this one
  };

  explicit Autosave(QString folder);
  ~Autosave();
  Autosave(const Autosave&) = delete;
  Autosave& operator=(const Autosave&) = delete;

  // The autosave of slot `slot` (from 1).
  QString PathOf(int slot) const;
  // The file this player writes (the first slot's until it has one).
  QString path() const { return PathOf(slot_ > 0 ? slot_ : 1); }
  // The autosaves that exist and that no other running player writes, this
  // player's first, then the newest first.
  QStringList Continuable() const;
  // Makes the slot of the autosave `path` this player's, for a continue of
  // it; false when another player holds it. The slot held before is kept
  // until Release, or taken back by Revert (before anything was written).
  bool Take(const QString& path);
  void Release();
  void Revert();

  // After the session's journal changed (see Session::on_journal_changed).
  void Write(const Session& session, bool appended);
  // Lets go of the file (it was removed, say): the next change writes it
  // afresh.
  void Close();
  const Status& status() const { return status_; }

 private:
  void Failed(int error, const Session& session);

  QString folder_;
  int slot_ = 0;  // 0: none yet
  int lock_ = -1;
  int kept_slot_ = 0;  // the slot Take replaced, until Release or Revert
  int kept_lock_ = -1;
  size_t kept_on_disk_ = 0;
  std::unique_ptr<SaveFileWriter> writer_;  // of the slot's file, once written
  size_t on_disk_ = 0;  // leading events of the session's journal that are on disk
  Status status_;
};

}  // namespace pua

#endif  // PUA_APP_AUTOSAVE_H_
