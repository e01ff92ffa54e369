#include "app/view_menu.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QSettings>
#include <QWidget>

#include "view/browser/browser_page.h"
#include "view/browser/page_reading.h"

namespace pua {

namespace {

constexpr char kZoomKey[] = "view/zoom";
constexpr char kNarrowKey[] = "view/narrowColumn";

}  // namespace

QString ViewMenu::NarrowColumnStyle() {
  return QStringLiteral(
      "body { max-width: 40em; margin-left: auto; margin-right: auto;"
      " padding-left: 1.5em; padding-right: 1.5em; }");
}

ViewMenu::ViewMenu(QMenu* menu, BrowserPage& page, QWidget* window)
    : QObject(menu), page_(page), window_(window) {
  zoom_in = menu->addAction(QString::fromUtf8("&Крупнее"));
  zoom_in->setObjectName("ZoomIn");
  zoom_in->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(zoom_in, &QAction::triggered, &page_.reading(), &PageReading::ZoomIn);

  zoom_out = menu->addAction(QString::fromUtf8("&Мельче"));
  zoom_out->setObjectName("ZoomOut");
  zoom_out->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
  connect(zoom_out, &QAction::triggered, &page_.reading(), &PageReading::ZoomOut);

  zoom_reset = menu->addAction(QString::fromUtf8("&Обычный размер"));
  zoom_reset->setObjectName("ZoomReset");
  zoom_reset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  connect(zoom_reset, &QAction::triggered, this, [this] { page_.reading().SetZoomFactor(1.0); });

  menu->addSeparator();
  narrow_column = menu->addAction(QString::fromUtf8("&Узкая колонка"));
  narrow_column->setObjectName("NarrowColumn");
  narrow_column->setCheckable(true);
  connect(narrow_column, &QAction::toggled, this, &ViewMenu::SetNarrowColumn);

  menu->addSeparator();
  full_screen = menu->addAction(QString::fromUtf8("&Во весь экран"));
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
  connect(&page_.reading(), &PageReading::zoomChanged, this,
          [](double factor) { QSettings().setValue(kZoomKey, factor); });
}

void ViewMenu::SetNarrowColumn(bool on) {
  page_.reading().SetUserStyleSheet(on ? NarrowColumnStyle() : QString());
  QSettings().setValue(kNarrowKey, on);
}

void ViewMenu::SetFullScreen(bool on) {
  if (on) {
    window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
  } else {
    window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
  }
}

}  // namespace pua
