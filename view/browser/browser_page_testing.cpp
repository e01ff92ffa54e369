/*
 * Waits in a test for a browser page to come to rest, and fetches a script's value as if the call
 * were synchronous. WaitUntilSettled asks the page first and then, through Evaluate, the document.
 * Both spin nested event loops, so other events are handled during the call.
 */
#include "view/browser/browser_page_testing.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

namespace pua {

bool WaitUntilSettled(BrowserPage& page, int timeout_ms, bool filled) {
  QElapsedTimer clock;
  clock.start();
  // At least 1 ms, so that a deadline passed in mid-round does not hand a zero or negative
  // interval to a timer.
  auto remaining = [&] { return std::max<qint64>(1, timeout_ms - clock.elapsed()); };
  while (clock.elapsed() < timeout_ms) {
    if (page.Busy()) {
      QEventLoop loop;
      QObject::connect(&page, &BrowserPage::settled, &loop, &QEventLoop::quit);
      QTimer::singleShot(remaining(), &loop, &QEventLoop::quit);
      loop.exec();
      continue;
    }
    if (!page.HasDocument()) return true;
    const QVariant document_busy = Evaluate(page, "pua.busy()", remaining());
    // Evaluate ran the event loop, so the page may have work again. An invalid value (no answer in
    // time) counts as busy.
    if (page.Busy() || !document_busy.isValid() || document_busy.toBool()) continue;
    if (!filled || !Evaluate(page, "pua.filling()", remaining()).toBool()) return true;
    QEventLoop loop;  // the document fills in what was put aside, in the background
    QTimer::singleShot(std::min<qint64>(5, remaining()), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return false;
}

QVariant Evaluate(BrowserPage& page, const QString& script, int timeout_ms) {
  struct Answer {
    bool done = false;
    QVariant value;
  };
  // Shared with the callback, which may run after a timeout, when this frame and its loop are
  // gone.
  auto answer = std::make_shared<Answer>();
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  page.view()->page()->runJavaScript(script, BrowserPage::kScriptWorld,
                                     [answer, waiting](const QVariant& value) {
                                       answer->done = true;
                                       answer->value = value;
                                       if (waiting) waiting->quit();
                                     });
  // A quit before exec would be lost and the loop would sit out the whole timeout.
  if (!answer->done) {
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return answer->value;
}

}  // namespace pua
