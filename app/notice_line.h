// The notice line under the page: something the reader should know that
// needs no answer (the autosave failing, a save made). It lies in the
// window's status bar, which shows only while there is a notice: without one
// the page fills the window. It never takes the keyboard focus; screen
// readers are told of a new notice at once.
//
// Invariant: the line is as high as its text's lines at the window's width
// (a status bar does not ask a wrapped label for that itself).
// Nothing here fails. The GUI thread only.
#ifndef PUA_APP_NOTICE_LINE_H_
#define PUA_APP_NOTICE_LINE_H_

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLabel;
class QMainWindow;
class QTimer;
QT_END_NAMESPACE

namespace pua {

class NoticeLine : public QObject {
  Q_OBJECT

 public:
  // The line in `window`'s status bar, hidden.
  explicit NoticeLine(QMainWindow* window);

  // Shows `text` until the next notice or Hide, or for `timeout_ms` when
  // that is positive.
  void Show(const QString& text, int timeout_ms = 0);
  void Hide();
  QLabel* label() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fit();

  QMainWindow* window_;
  QLabel* label_;
  QTimer* timer_;
};

}  // namespace pua

#endif  // PUA_APP_NOTICE_LINE_H_
