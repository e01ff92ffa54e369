/*
 * Shows the page while keeping the browser's own history, reload and zoom gestures from it. An
 * event filter on the whole application reports presses, then looks closer at events meant for
 * this view or its children: navigation keys and buttons are swallowed, and Ctrl with the wheel
 * goes to the reading settings. The context menu is the browser's, cut down to editing and
 * copying.
 */
#include "view/browser/page_view.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <utility>

namespace pua {

namespace {

// Asks the platform's bindings first, then names keys those may lack. The keypad flag is masked
// out because some platforms set it on arrow keys, which would defeat the exact test for Alt. F5
// counts with any modifiers and R with any that include Ctrl, but Alt+Shift+Left is let through.
bool IsBrowserNavigationKey(const QKeyEvent* key) {
  const QKeySequence pressed(key->keyCombination());
  for (auto standard : {QKeySequence::Back, QKeySequence::Forward, QKeySequence::Refresh}) {
    if (QKeySequence::keyBindings(standard).contains(pressed)) return true;
  }
  const auto mods = key->modifiers() & ~Qt::KeypadModifier;
  switch (key->key()) {
    case Qt::Key_Back:
    case Qt::Key_Forward:
    case Qt::Key_Refresh:
    case Qt::Key_Reload:
    case Qt::Key_F5:
      return true;
    case Qt::Key_R:
      return mods & Qt::ControlModifier;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return mods == Qt::AltModifier;
    default:
      return false;
  }
}

}  // namespace

PageView::PageView(PageReading* reading, std::function<void()> pressed)
    : reading_(reading), pressed_(std::move(pressed)) {
  // Installed on the application, since input goes to child widgets of the view and presses
  // elsewhere in the window count too.
  qApp->installEventFilter(this);
}

PageView::~PageView() { qApp->removeEventFilter(this); }

bool PageView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
      // The reader wants something: of the page, or of the window (File,
      // Open), whose answer waits behind the page's. A renderer that does not
      // answer then is hung, whether or not output was waiting.
      pressed_();
      break;
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // Returning false lets the event go on to its receiver, so other widgets keep their keys and
  // buttons.
  if (!widget || (widget != this && !isAncestorOf(widget))) return false;
  if (event->type() == QEvent::Wheel) {
    // Ctrl with the wheel zooms in the page's own steps, so that it is
    // reported and kept like the menu's zoom.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier) || !reading_) return false;
    // Small deltas add up until they make a step of 120: three of 50 give 150, so one ZoomIn, and
    // 30 stays for the next event.
    wheel_ += wheel->angleDelta().y();
    for (; wheel_ >= QWheelEvent::DefaultDeltasPerStep; wheel_ -= QWheelEvent::DefaultDeltasPerStep)
      reading_->ZoomIn();
    for (; wheel_ <= -QWheelEvent::DefaultDeltasPerStep;
         wheel_ += QWheelEvent::DefaultDeltasPerStep)
      reading_->ZoomOut();
    // Swallowed even when no full step was reached, or the browser would act on the wheel as well.
    return true;
  }
  // ShortcutOverride comes ahead of the key press, so both have to be stopped.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    return IsBrowserNavigationKey(static_cast<QKeyEvent*>(event));
  }
  const auto button = static_cast<QMouseEvent*>(event)->button();
  return button == Qt::BackButton || button == Qt::ForwardButton;
}

void PageView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  QList<QAction*> keep;
  for (auto action :
       {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste,
        QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::Undo, QWebEnginePage::Redo,
        QWebEnginePage::SelectAll, QWebEnginePage::Unselect, QWebEnginePage::CopyLinkToClipboard,
        QWebEnginePage::CopyImageToClipboard, QWebEnginePage::CopyImageUrlToClipboard,
        QWebEnginePage::CopyMediaUrlToClipboard}) {
    // These are the page's own action objects, the same ones the standard menu holds, so the
    // menu's entries can be matched by pointer.
    keep << page()->action(action);
  }
  bool separator_due = false;
  bool any = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      // Old separators all go; a new one is put in only between two kept actions. Back, separator,
      // Copy, separator, View Source thus leaves Copy alone.
      separator_due = any;
      menu->removeAction(action);
    } else if (!keep.contains(action)) {
      menu->removeAction(action);
    } else {
      if (separator_due) menu->insertSeparator(action);
      separator_due = false;
      any = true;
    }
  }
  if (!any) {
    delete menu;
    return;
  }
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace pua
