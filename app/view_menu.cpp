#include "app/view_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>
#include <QSettings>
#include <QWidget>

#include "view/browser/browser_page.h"
#include "view/browser/page_reading.h"

namespace pua {

namespace {

constexpr char kZoomKey[] = "view/zoom";
constexpr char kNarrowKey[] = "view/narrowColumn";
constexpr char kThemeKey[] = "view/theme";
constexpr char kFontKey[] = "view/font";
constexpr char kSpaciousKey[] = "view/spacious";
constexpr char kNumbersKey[] = "view/linkNumbers";

// After a move made with the mouse the browser rings no focus; the reader
// sees where the keys are all the same.
constexpr char kFocusRing[] = "a[href]:focus { outline: auto 1px -webkit-focus-ring-color; }";
// The story's settled groups out of sight are styled and laid out only when
// they come into view (as a replay's groups are: see markup_scan.h), so that
// a change of the reader's style costs what the view holds, not the story.
constexpr char kGroupsInView[] =
    " pua-group { content-visibility: auto; contain-intrinsic-size: auto 600px; }";
// Each live link's number (the digit keys choose the first ten), as
// generated content: no text of the document. Inert links have no href.
constexpr char kLinkNumbers[] =
    ":root { counter-reset: pua-link; }"
    " a[href]:not([href=\"\"]) { counter-increment: pua-link; }"
    " a[href]:not([href=\"\"])::after { content: \"\\00a0[\" counter(pua-link) \"]\";"
    " font-size: 0.8em; opacity: 0.75; }";

const char* ThemeName(ViewMenu::Theme t) {
  return t == ViewMenu::Theme::kLight ? "light" : t == ViewMenu::Theme::kDark ? "dark" : "quest";
}
const char* FontName(ViewMenu::Font f) {
  return f == ViewMenu::Font::kSans ? "sans" : f == ViewMenu::Font::kSerif ? "serif" : "quest";
}

}  // namespace

QString ViewMenu::NarrowColumnStyle() {
  return QStringLiteral(
      "body { max-width: 40em; margin-left: auto; margin-right: auto;"
      " padding-left: 1.5em; padding-right: 1.5em; }");
}

QString ViewMenu::ReaderStyle(const Look& look) {
  QString css = QString(kFocusRing) + kGroupsInView;
  if (look.theme != Theme::kQuest) {
    const bool dark = look.theme == Theme::kDark;
    // Colours alone: a switch between the themes restyles the page without
    // laying a long story out again.
    css += QString(
               " :root { color-scheme: %1; background: %2; color: %3; }"
               " a:link { color: %4; } a:visited { color: %5; }")
               .arg(dark ? "dark" : "light", dark ? "#1f2023" : "#fbf8f1",
                    dark ? "#dcdcdc" : "#24211c", dark ? "#8ab4f8" : "#1a55a6",
                    dark ? "#c58af9" : "#6b3fa0");
  }
  if (look.font == Font::kSans) css += " body { font-family: \"DejaVu Sans\", sans-serif; }";
  if (look.font == Font::kSerif) css += " body { font-family: \"DejaVu Serif\", serif; }";
  if (look.spacious)
    css +=
        " body { margin: 1.5em 2.5em; line-height: 1.7; } img { max-width: 100%; height: auto; }";
  if (look.narrow_column) css += " " + NarrowColumnStyle();
  if (look.link_numbers) css += QString(" ") + kLinkNumbers;
  return css;
}

ViewMenu::Theme ViewMenu::DefaultTheme() {
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < 128 ? Theme::kDark : Theme::kQuest;
}

ViewMenu::ViewMenu(QMenu* menu, BrowserPage& page, QWidget* window)
    : QObject(menu), page_(page), window_(window) {
  zoom_in = menu->addAction(QCoreApplication::translate("pua", "&Крупнее"));
  zoom_in->setObjectName("ZoomIn");
  zoom_in->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(zoom_in, &QAction::triggered, &page_.reading(), &PageReading::ZoomIn);

  zoom_out = menu->addAction(QCoreApplication::translate("pua", "&Мельче"));
  zoom_out->setObjectName("ZoomOut");
  zoom_out->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
  connect(zoom_out, &QAction::triggered, &page_.reading(), &PageReading::ZoomOut);

  zoom_reset = menu->addAction(QCoreApplication::translate("pua", "&Обычный размер"));
  zoom_reset->setObjectName("ZoomReset");
  zoom_reset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  connect(zoom_reset, &QAction::triggered, this, [this] { page_.reading().SetZoomFactor(1.0); });

  menu->addSeparator();
  narrow_column = menu->addAction(QCoreApplication::translate("pua", "&Узкая колонка"));
  narrow_column->setObjectName("NarrowColumn");
  narrow_column->setCheckable(true);
  connect(narrow_column, &QAction::toggled, this, &ViewMenu::SetNarrowColumn);

  QMenu* looks = menu->addMenu(QCoreApplication::translate("pua", "&Оформление"));
  looks->setObjectName("LookMenu");
  auto choice = [&](QMenu* in, QActionGroup* group, const QString& title, const char* name) {
    QAction* a = in->addAction(title);
    a->setObjectName(name);
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, &ViewMenu::LookChanged);
    return a;
  };
  auto* themes = new QActionGroup(this);
  quest_look =
      choice(looks, themes, QCoreApplication::translate("pua", "Как задумал &автор"), "QuestLook");
  light_theme = choice(looks, themes, QCoreApplication::translate("pua", "&Светлое"), "LightTheme");
  dark_theme = choice(looks, themes, QCoreApplication::translate("pua", "&Тёмное"), "DarkTheme");
  looks->addSeparator();
  auto* fonts = new QActionGroup(this);
  quest_font =
      choice(looks, fonts, QCoreApplication::translate("pua", "Шрифт квеста"), "QuestFont");
  sans_font =
      choice(looks, fonts, QCoreApplication::translate("pua", "Шрифт без &засечек"), "SansFont");
  serif_font =
      choice(looks, fonts, QCoreApplication::translate("pua", "Шрифт с за&сечками"), "SerifFont");
  looks->addSeparator();
  spacious = looks->addAction(QCoreApplication::translate("pua", "&Просторные строки и поля"));
  spacious->setObjectName("Spacious");
  spacious->setCheckable(true);
  connect(spacious, &QAction::triggered, this, &ViewMenu::LookChanged);

  link_numbers = menu->addAction(QCoreApplication::translate("pua", "&Номера ссылок"));
  link_numbers->setObjectName("LinkNumbers");
  link_numbers->setCheckable(true);
  connect(link_numbers, &QAction::triggered, this, &ViewMenu::LookChanged);

  menu->addSeparator();
  full_screen = menu->addAction(QCoreApplication::translate("pua", "&Во весь экран"));
  full_screen->setObjectName("FullScreen");
  full_screen->setCheckable(true);
  full_screen->setShortcut(QKeySequence(Qt::Key_F11));
  connect(full_screen, &QAction::toggled, this, &ViewMenu::SetFullScreen);

  // The window's actions: their keys work wherever the focus is in it.
  for (QAction* action : menu->actions()) window_->addAction(action);

  QSettings settings;
  bool ok = false;
  const double zoom = settings.value(kZoomKey, 1.0).toDouble(&ok);
  page_.reading().SetZoomFactor(ok ? zoom : 1.0);
  narrow_column->setChecked(settings.value(kNarrowKey, false).toBool());
  const QString theme = settings.value(kThemeKey, ThemeName(DefaultTheme())).toString();
  (theme == "light" ? light_theme : theme == "dark" ? dark_theme : quest_look)->setChecked(true);
  const QString font = settings.value(kFontKey, "quest").toString();
  (font == "sans" ? sans_font : font == "serif" ? serif_font : quest_font)->setChecked(true);
  spacious->setChecked(settings.value(kSpaciousKey, false).toBool());
  link_numbers->setChecked(settings.value(kNumbersKey, false).toBool());
  // As kept; a reader who never chose a theme keeps following the desktop.
  look_ = Checked();
  page_.reading().SetUserStyleSheet(ReaderStyle(look_));
  connect(&page_.reading(), &PageReading::zoomChanged, this,
          [](double factor) { QSettings().setValue(kZoomKey, factor); });
}

void ViewMenu::SetNarrowColumn(bool on) {
  if (!link_numbers) return;  // still being made
  QSettings().setValue(kNarrowKey, on);
  look_ = Checked();
  page_.reading().SetUserStyleSheet(ReaderStyle(look_));
}

ViewMenu::Look ViewMenu::Checked() const {
  Look look;
  look.theme = light_theme->isChecked()  ? Theme::kLight
               : dark_theme->isChecked() ? Theme::kDark
                                         : Theme::kQuest;
  look.font = sans_font->isChecked()    ? Font::kSans
              : serif_font->isChecked() ? Font::kSerif
                                        : Font::kQuest;
  look.spacious = spacious->isChecked();
  look.narrow_column = narrow_column->isChecked();
  look.link_numbers = link_numbers->isChecked();
  return look;
}

void ViewMenu::LookChanged() {
  if (!link_numbers) return;  // still being made
  look_ = Checked();
  QSettings settings;
  settings.setValue(kThemeKey, ThemeName(look_.theme));
  settings.setValue(kFontKey, FontName(look_.font));
  settings.setValue(kSpaciousKey, look_.spacious);
  settings.setValue(kNumbersKey, look_.link_numbers);
  page_.reading().SetUserStyleSheet(ReaderStyle(look_));
}

void ViewMenu::SetFullScreen(bool on) {
  if (on) {
    window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
  } else {
    window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
  }
}

}  // namespace pua
