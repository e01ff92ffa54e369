// The View menu ("Вид"): the page's zoom, the narrow reading column, the
// look ("Оформление"), the links' numbers and full screen. All but full
// screen are the reader's settings, kept between runs (QSettings keys
// "view/zoom", "view/narrowColumn", "view/theme", "view/font",
// "view/spacious", "view/linkNumbers").
//
// The look is the quest's own by default (a dark theme instead when the
// desktop's colours are dark and the reader has chosen nothing), or a light
// or a dark theme (colours alone, so that a switch lays nothing out again),
// a sans or a serif font, and roomy lines with a comfortable margin. Themes, the column, the links'
// numbers and the focus ring are one user style sheet (ReaderStyle) in the
// page's reading layer, beneath every style of the quest's: a quest that
// sets a colour, a font or a margin keeps it. The numbers are generated
// content, never text of the document: transcripts and pua-play see none.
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

  enum class Theme { kQuest, kLight, kDark };
  enum class Font { kQuest, kSans, kSerif };
  struct Look {
    Theme theme = Theme::kQuest;
    Font font = Font::kQuest;
    bool spacious = false;       // more space between lines, and a margin
    bool narrow_column = false;  // the narrow reading column
    bool link_numbers = false;   // each live link's digit next to it
  };
  // The user style sheet of `look`.
  static QString ReaderStyle(const Look& look);
  // The style sheet of the narrow column, a part of it.
  static QString NarrowColumnStyle();
  const Look& look() const { return look_; }
  // The theme a reader who chose none gets: dark on a dark desktop.
  static Theme DefaultTheme();

  QAction* zoom_in = nullptr;
  QAction* zoom_out = nullptr;
  QAction* zoom_reset = nullptr;
  QAction* narrow_column = nullptr;
  QAction* quest_look = nullptr;  // "Оформление": the quest's own
  QAction* light_theme = nullptr;
  QAction* dark_theme = nullptr;
  QAction* quest_font = nullptr;
  QAction* sans_font = nullptr;
  QAction* serif_font = nullptr;
  QAction* spacious = nullptr;
  QAction* link_numbers = nullptr;
  QAction* full_screen = nullptr;

 private:
  // Takes the menu's checks into look_, keeps them, and restyles the page.
  void LookChanged();
  Look Checked() const;
  void SetNarrowColumn(bool on);
  void SetFullScreen(bool on);

  BrowserPage& page_;
  QWidget* window_;
  Look look_;
};

}  // namespace pua

#endif  // PUA_APP_VIEW_MENU_H_
