#include "app/autosave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
  return folder_ +
         (slot == 1 ? QString("/autosave.puasave") : QString("/autosave-%1.puasave").arg(slot));
}

int Autosave::Lock(int slot) const {
  const std::string lock = Bytes(PathOf(slot) + ".lock");
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  // Another player's lock, or this player's own through another descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

QStringList Autosave::Continuable() const {
  struct Found {
    QString path;
    qint64 time;
  };
  std::vector<Found> others;
  QStringList out;
  for (int slot = 1; slot <= kSlots; ++slot) {
    const QFileInfo file(PathOf(slot));
    if (!file.isFile()) continue;
    if (slot == slot_) {
      out << file.filePath();
      continue;
    }
    const int lock = Lock(slot);
    if (lock < 0) continue;  // another player's game, played on as we look
    ::close(lock);
    others.push_back({file.filePath(), file.lastModified().toMSecsSinceEpoch()});
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const Found& a, const Found& b) { return a.time > b.time; });
  for (const Found& f : others) out << f.path;
  return out;
}

bool Autosave::Take(const QString& path) {
  int slot = 0;
  for (int s = 1; s <= kSlots && slot == 0; ++s)
    if (PathOf(s) == path) slot = s;
  if (slot == 0) return false;
  if (slot == slot_) return true;
  const int lock = Lock(slot);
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
  if (std::none_of(events.begin(), events.end(), [](const JournalEvent& e) {
        return e.kind == JournalEvent::Kind::kOpen && !e.sha256.empty();
      }))
    return;
  if (!appended) on_disk_ = 0;  // a game of its own now
  if (slot_ == 0) {
    // The first slot no other player holds.
    QDir().mkpath(folder_);
    int first_error = 0;
    for (int slot = 1; slot <= kSlots && slot_ == 0; ++slot) {
      const int lock = Lock(slot);
      if (lock >= 0) {
        slot_ = slot;
        lock_ = lock;
      } else if (first_error == 0) {
        first_error = errno;
      }
    }
    if (slot_ == 0) return Failed(first_error, session);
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
