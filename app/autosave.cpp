#include "app/autosave.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/session/autosave_slots.h"
#include "engine/session/journal.h"

namespace pua {

namespace {

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

size_t MovesOf(const std::vector<JournalEvent>& events, size_t count) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count),
                    [](const JournalEvent& e) { return e.kind == JournalEvent::Kind::kMove; }));
}

}  // namespace

Autosave::Autosave(QString folder) : folder_(std::move(folder)) {}

Autosave::~Autosave() {
  Close();
  Release();
  if (lock_ >= 0) ::close(lock_);
}

QString Autosave::PathOf(int slot) const {
  return QFile::decodeName(QByteArray::fromStdString(AutosavePath(Bytes(folder_), slot)));
}

QStringList Autosave::Continuable() const {
  QStringList out;
  for (const std::string& path : ContinuableAutosaves(Bytes(folder_), slot_))
    out << QFile::decodeName(QByteArray::fromStdString(path));
  return out;
}

bool Autosave::Take(const QString& path) {
  const int slot = AutosaveSlotOf(Bytes(folder_), Bytes(path));
  if (slot == 0) return false;
  if (slot == slot_) return true;
  const int lock = LockAutosaveSlot(Bytes(folder_), slot);
  if (lock < 0) return false;
  Release();
  Close();
  kept_slot_ = std::exchange(slot_, slot);
  kept_lock_ = std::exchange(lock_, lock);
  kept_on_disk_ = std::exchange(on_disk_, 0);
  return true;
}

void Autosave::Release() {
  if (kept_lock_ >= 0) ::close(kept_lock_);
  kept_lock_ = -1;
  kept_slot_ = 0;
}

void Autosave::Revert() {
  if (kept_slot_ == 0 && kept_lock_ < 0) return;
  Close();
  if (lock_ >= 0) ::close(lock_);
  slot_ = std::exchange(kept_slot_, 0);
  lock_ = std::exchange(kept_lock_, -1);
  on_disk_ = kept_on_disk_;
}

void Autosave::Close() {
  if (writer_) writer_->Close();
}

void Autosave::Write(const Session& session, bool appended) {
  const std::vector<JournalEvent>& events = session.events();
  // A session that has opened no quest yet (only files that could not be
  // read) is nothing to continue: the last one's autosave stays.
  if (std::none_of(events.begin(), events.end(), OpenedAQuest)) return;
  if (!appended) on_disk_ = 0;  // a game of its own now
  if (slot_ == 0) {
    // The first slot no other player holds.
    int error = 0;
    slot_ = TakeFreeAutosaveSlot(Bytes(folder_), lock_, error);
    if (slot_ == 0) return Failed(error, session);
  }
  if (!writer_ || writer_->path() != Bytes(path()))
    writer_ = std::make_unique<SaveFileWriter>(Bytes(path()));
  QDir().mkpath(folder_);
  try {
    writer_->Update(session.Header(), events, appended);
  } catch (const SaveFileError& e) {
    writer_->Close();
    return Failed(e.error, session);
  }
  on_disk_ = events.size();
  status_ = {};
  status_.moves = status_.saved_moves = MovesOf(events, events.size());
}

void Autosave::Failed(int error, const Session& session) {
  const std::vector<JournalEvent>& events = session.events();
  status_.failing = true;
  status_.reason = QString("%1: %2").arg(path(), QString::fromLocal8Bit(std::strerror(error)));
  status_.moves = MovesOf(events, events.size());
  status_.saved_moves = MovesOf(events, std::min(on_disk_, events.size()));
  status_.saved_other = on_disk_ == 0;
}

}  // namespace pua
