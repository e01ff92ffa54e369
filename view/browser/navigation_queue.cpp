/*
 * Collects navigations in a queue and hands them to the handler from the event loop. Push and the
 * release of a hold both end in Schedule, which posts a Dispatch; Dispatch hands over the front
 * entry and schedules the next. The flags for scheduled, dispatching and held decide when this
 * chain pauses and who restarts it.
 */
#include "view/browser/navigation_queue.h"

#include <QByteArray>
#include <exception>
#include <utility>

#include "text/cp1251.h"
#include "text/url.h"
#include "view/browser/page_files.h"

namespace pua {

NavigationQueue::NavigationQueue(Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)) {}

std::string NavigationQueue::TargetOfAddress(const QString& address) {
  const QString base = PageFileServer::Base();
  if (address == base) return std::string(kPageBase);
  if (address.startsWith(base)) {
    // Percent codes are decoded to bytes before the text is converted, since one letter may span
    // several codes: "%D0%B0" is two bytes of UTF-8 but one Cyrillic letter.
    return Utf8ToCp1251(
        QByteArray::fromPercentEncoding(address.mid(base.size()).toUtf8()).toStdString());
  }
  return Utf8ToCp1251(address.toStdString());
}

void NavigationQueue::Push(Navigation navigation) {
  navigations_.push_back(std::move(navigation));
  Schedule();
}

void NavigationQueue::PushAddress(const QUrl& url, bool load) {
  try {
    Navigation navigation;
    navigation.target = TargetOfAddress(url.toString(QUrl::FullyEncoded));
    navigation.loads = load;
    Push(std::move(navigation));
  } catch (const std::exception& e) {
    callbacks_.failed(QString::fromUtf8(e.what()));
  }
}

void NavigationQueue::PushReport(bool written, const QString& text, int answer, int document) {
  try {
    Navigation navigation;
    navigation.answer = answer;
    navigation.document = document;
    navigation.target = written ? Utf8ToCp1251(text.toStdString()) : TargetOfAddress(text);
    navigation.loads = true;
    Push(std::move(navigation));
  } catch (const std::exception& e) {
    callbacks_.failed(QString::fromUtf8(e.what()));
  }
}

void NavigationQueue::Hold(bool hold) {
  held_ = hold;
  // Schedule does nothing while held, so the release must restart the queue.
  if (!held_) Schedule();
}

void NavigationQueue::Schedule() {
  if (scheduled_ || held_ || navigations_.empty()) return;
  scheduled_ = true;
  // Queued, so the handler runs after the caller of Push has returned.
  QMetaObject::invokeMethod(this, &NavigationQueue::Dispatch, Qt::QueuedConnection);
}

void NavigationQueue::Dispatch() {
  scheduled_ = false;
  // A Dispatch run by the handler's own event loop stops here; the Schedule after the handler
  // takes up what it left.
  if (dispatching_ || held_ || navigations_.empty()) return;
  dispatching_ = true;
  // Taken off the queue before the handler runs, which may itself push or clear.
  Navigation navigation = std::move(navigations_.front());
  navigations_.pop_front();
  callbacks_.handle(std::move(navigation));
  dispatching_ = false;
  Schedule();
  callbacks_.handled();
}

}  // namespace pua
