#include "view/browser/renderer_watch.h"

#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <utility>

namespace pua {

size_t RendererWatch::DefaultMemoryLimit() {
  constexpr size_t kLeast = size_t{1} << 30;
  constexpr size_t kMost = size_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMost;
  const size_t quarter = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
  return std::clamp(quarter, kLeast, kMost);
}

QString RendererWatch::Why(End why, size_t memory_limit) {
  switch (why) {
    case End::kTooLarge:
      return QString(
                 "The page's renderer process used more than %1 MB of memory and was ended; the "
                 "page was rebuilt without the quest's scripts")
          .arg(memory_limit >> 20);
    case End::kCrashed:
      return "The page's renderer process ended; the page was rebuilt without the quest's "
             "scripts";
    case End::kStopped:
      break;
  }
  return {};
}

RendererWatch::RendererWatch(QWebEnginePage* page, const std::chrono::milliseconds& ask_after,
                             const size_t& memory_limit, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      page_(page),
      ask_after_(ask_after),
      memory_limit_(memory_limit),
      callbacks_(std::move(callbacks)) {
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            OnEnded();
          });
  hang_timer_ = new QTimer(this);
  hang_timer_->setInterval(250);
  connect(hang_timer_, &QTimer::timeout, this, &RendererWatch::CheckHung);
  memory_timer_ = new QTimer(this);
  memory_timer_->setInterval(100);
  connect(memory_timer_, &QTimer::timeout, this, &RendererWatch::CheckMemory);
  memory_timer_->start();
}

void RendererWatch::RestartClock() {
  unanswered_.start();
  ask_at_ = ask_after_.count();
}

void RendererWatch::Owe() {
  if (hang_timer_->isActive()) return;  // it runs since the oldest answer owed
  RestartClock();
  hang_timer_->start();
}

void RendererWatch::Answered() {
  if (callbacks_.owed())
    RestartClock();
  else
    hang_timer_->stop();
}

void RendererWatch::Reset() { hang_timer_->stop(); }

bool RendererWatch::Hung() const {
  return callbacks_.owed() && unanswered_.isValid() && unanswered_.elapsed() >= ask_after_.count();
}

void RendererWatch::CheckHung() {
  if (!callbacks_.owed()) {
    hang_timer_->stop();
    return;
  }
  if (telling_ || !Hung() || unanswered_.elapsed() < ask_at_) return;
  telling_ = true;
  callbacks_.hung();
  telling_ = false;
  ask_at_ = unanswered_.elapsed() + ask_after_.count();  // again only after another while
}

void RendererWatch::StopScripts() {
  if (!callbacks_.owed()) return;  // it answered meanwhile
  const qint64 pid = page_->renderProcessPid();
  if (pid <= 0 || pid == ::getpid()) return;  // no renderer of its own to end
  stopping_ = true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A page script can take memory faster than a gigabyte a second (typed
// arrays lie outside the script heap, whose limit the engine's switches set),
// so the renderer's resident size is looked at often.
void RendererWatch::CheckMemory() {
  const qint64 pid = page_->renderProcessPid();
  if (pid <= 0 || pid == ::getpid() || too_large_) return;
  QFile statm(QString("/proc/%1/statm").arg(pid));
  if (!statm.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> fields = statm.read(128).split(' ');
  if (fields.size() < 2) return;
  const size_t resident = fields[1].toULongLong() * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (resident <= memory_limit_) return;
  too_large_ = true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void RendererWatch::OnEnded() {
  const bool stopped = std::exchange(stopping_, false);
  const bool too_large = std::exchange(too_large_, false);
  const End why = too_large ? End::kTooLarge : stopped ? End::kStopped : End::kCrashed;
  // A load of the page's that was on its way (the renderer ended while the
  // old document was being left) still ends, or even goes ahead, after the
  // renderer: a load started meanwhile would be taken for it. The page waits
  // for its end, or for a while.
  rebuild_due_ = true;
  const int end = ++ends_;
  hang_timer_->stop();
  if (!callbacks_.ended(why)) {
    Rebuild();
  } else {
    QTimer::singleShot(1000, this, [this, end] {
      if (rebuild_due_ && end == ends_) Rebuild();
    });
  }
}

bool RendererWatch::LoadEnded() {
  if (!rebuild_due_) return false;
  // The load the ended renderer left is over, one way or the other: the
  // rebuilt page is loaded after it.
  Rebuild();
  return true;
}

void RendererWatch::Rebuild() {
  rebuild_due_ = false;
  callbacks_.rebuild();
}

}  // namespace pua
