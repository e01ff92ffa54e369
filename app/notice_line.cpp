/*
 * Shows one text at a time in the window's status bar and hides the bar when the text goes.
 * Showing, hiding and the single-shot timer share the same label and bar, and a filter on the
 * window refits the label's height after each resize.
 */
#include "app/notice_line.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

namespace pua {

NoticeLine::NoticeLine(QMainWindow* window)
    : QObject(window), window_(window), label_(new QLabel(window)), timer_(new QTimer(this)) {
  label_->setObjectName("Notice");
  label_->setWordWrap(true);
  label_->setTextFormat(Qt::PlainText);  // it may hold a path, which is no markup
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setFocusPolicy(Qt::NoFocus);
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QStatusBar* bar = window_->statusBar();
  bar->addWidget(label_, 1);
  bar->setSizeGripEnabled(false);
  bar->hide();
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &NoticeLine::Hide);
  window_->installEventFilter(this);
}

void NoticeLine::Show(const QString& text, int timeout_ms) {
  // A timer left from the previous notice would otherwise hide this one early.
  timer_->stop();
  QStatusBar* bar = window_->statusBar();
  // Taken before the label and bar change: repeating a notice already visible restarts its time
  // but is not announced again.
  const bool changed = label_->text() != text || !bar->isVisible();
  label_->setText(text);
  bar->show();
  Fit();
  if (timeout_ms > 0) timer_->start(timeout_ms);
  if (changed) {
    QAccessibleEvent alert(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

void NoticeLine::Hide() {
  timer_->stop();
  label_->clear();
  window_->statusBar()->hide();
}

void NoticeLine::Fit() {
  QStatusBar* bar = window_->statusBar();
  if (!bar->isVisible()) return;
  label_->setFixedHeight(label_->heightForWidth(bar->contentsRect().width()));
}

bool NoticeLine::eventFilter(QObject* watched, QEvent* event) {
  // The filter runs before the window handles its resize, so the fit waits for the event loop,
  // when the bar has its new width.
  if (watched == window_ && event->type() == QEvent::Resize)
    QTimer::singleShot(0, this, &NoticeLine::Fit);
  return false;
}

}  // namespace pua
