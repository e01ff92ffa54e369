// The View menu ("Вид"): the page's zoom, the narrow reading column and
// full screen. Zoom and the column are the reader's settings, kept between
// runs (QSettings keys "view/zoom" and "view/narrowColumn"); full screen is
// not kept.
//
// Invariant: the page shows what the menu's checks say; every change, by
// the menu, a key or Ctrl with the mouse wheel over the page, is written to
// the settings at once. Nothing here fails: a setting that cannot be read
// is taken as its default.
#ifndef PUA_APP_VIEW_MENU_H_
#define PUA_APP_VIEW_MENU_H_

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QAction;
class QMenu;
class QWidget;
QT_END_NAMESPACE

namespace pua {

class BrowserPage;

class ViewMenu : public QObject {
  Q_OBJECT

 public:
  // Fills `menu` with the commands, acting on `page` and on `window`'s full
  // screen, and applies the kept settings to the page.
  ViewMenu(QMenu* menu, BrowserPage& page, QWidget* window);

  // The style sheet of the narrow column, for the page's user style sheet.
  static QString NarrowColumnStyle();

  QAction* zoom_in = nullptr;
  QAction* zoom_out = nullptr;
  QAction* zoom_reset = nullptr;
  QAction* narrow_column = nullptr;
  QAction* full_screen = nullptr;

 private:
  void SetNarrowColumn(bool on);
  void SetFullScreen(bool on);

  BrowserPage& page_;
  QWidget* window_;
};

}  // namespace pua

#endif  // PUA_APP_VIEW_MENU_H_
