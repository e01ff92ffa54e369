// The find bar (Ctrl+F): finds text in the page, as the browser shows it,
// with the next and the previous match and the count of matches. It lies
// over the page's top edge while open; Esc closes it, takes the marks off
// the page and gives the keys back to it.
//
// Nothing here fails; a search the page cannot make finds nothing. The GUI
// thread only.
#ifndef PUA_APP_FIND_BAR_H_
#define PUA_APP_FIND_BAR_H_

#include <QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QToolButton;
class QWebEngineFindTextResult;
class QWebEngineView;
QT_END_NAMESPACE

namespace pua {

class FindBar : public QWidget {
  Q_OBJECT

 public:
  // A bar that searches `view`'s page (which outlives it), hidden.
  FindBar(QWebEngineView* view, QWidget* parent);

  // Shows the bar with the keys in its field, its text selected.
  void Open();
  // Hides it, takes the marks off the page, and gives the page the keys.
  void Close();
  void FindNext();
  void FindPrevious();

  QLineEdit* field() const { return field_; }
  // "2 из 5", "Не найдено", or empty.
  QString CountText() const;

 signals:
  // The page's answer to the last search came.
  void found();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Find(bool backward);
  void Show(const QWebEngineFindTextResult& result);

  QWebEngineView* view_;
  QLineEdit* field_;
  QLabel* count_;
};

}  // namespace pua

#endif  // PUA_APP_FIND_BAR_H_
