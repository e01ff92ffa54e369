// The window's menus keep one order in the bar and in the File menu,
// whatever order the parts of the player add to them in.
#include "app/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <string>
#include <vector>

namespace pua::testing {
namespace {

using Menu = WindowMenus::Menu;
using Section = WindowMenus::FileSection;

// What a reader sees: titles in order, separators that show as "--".
std::string Shown(const QList<QAction*>& actions) {
  std::string shown;
  for (QAction* action : actions) {
    if (!shown.empty()) shown += " | ";
    shown += action->isSeparator() ? "--" : action->text().toStdString();
  }
  return shown;
}

// Separators a collapsible menu hides: leading, trailing and doubled ones.
std::string Visible(QMenu* menu) {
  QList<QAction*> visible;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() && (visible.isEmpty() || visible.back()->isSeparator())) continue;
    visible << action;
  }
  while (!visible.isEmpty() && visible.back()->isSeparator()) visible.removeLast();
  return Shown(visible);
}

TEST(WindowMenus, KeepTheirOrderWhateverOrderTheyAreAskedFor) {
  const std::vector<std::vector<Menu>> orders = {
      {Menu::kHelp, Menu::kView, Menu::kGame, Menu::kAuthor},
      {Menu::kGame, Menu::kAuthor, Menu::kView, Menu::kHelp},
      {Menu::kAuthor, Menu::kHelp, Menu::kGame, Menu::kView, Menu::kGame},
  };
  for (const std::vector<Menu>& order : orders) {
    std::string asked;
    for (Menu m : order) asked += std::to_string(static_cast<int>(m)) + " ";
    SCOPED_TRACE("asked in the order " + asked);
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu(QString::fromUtf8("Файл"));
    file->addAction(QString::fromUtf8("Открыть"));
    WindowMenus menus(window.menuBar(), file);
    EXPECT_EQ(menus.menu(Menu::kFile), file);
    for (Menu m : order) menus.menu(m);
    EXPECT_EQ(Shown(window.menuBar()->actions()), "Файл | &Игра | &Вид | &Автор | &Справка");
    EXPECT_EQ(menus.menu(Menu::kView), menus.menu(Menu::kView));
  }
}

TEST(WindowMenus, FileSectionsKeepTheirOrderAndShowSeparatorsOnlyBetweenFullOnes) {
  QMainWindow window;
  QMenu* file = window.menuBar()->addMenu(QString::fromUtf8("Файл"));
  file->addAction(QString::fromUtf8("Открыть"));
  WindowMenus menus(window.menuBar(), file);
  EXPECT_EQ(Visible(file), "Открыть");

  auto add = [&](Section section, const char* text) {
    menus.AddToFile(section, new QAction(QString::fromUtf8(text), &window));
  };
  add(Section::kQuit, "Выход");
  EXPECT_EQ(Visible(file), "Открыть | -- | Выход");
  menus.AddSubmenuToFile(Section::kOpen, QString::fromUtf8("Недавние"));
  add(Section::kSaves, "Сохранить");
  add(Section::kOpen, "Ещё");
  add(Section::kSaves, "Загрузить");
  EXPECT_EQ(Visible(file), "Открыть | Недавние | Ещё | -- | Сохранить | Загрузить | -- | Выход");
}

}  // namespace
}  // namespace pua::testing
