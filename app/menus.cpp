#include "app/menus.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace pua {

WindowMenus::WindowMenus(QMenuBar* bar, QMenu* file) : bar_(bar) {
  menus_[static_cast<int>(Menu::kFile)] = file;
  // Collapsible separators hide where a section is empty.
  file->setSeparatorsCollapsible(true);
  for (QAction*& end : section_ends_) end = file->addSeparator();
}

QString WindowMenus::TitleOf(Menu which) {
  switch (which) {
    case Menu::kFile:
      return QString::fromUtf8("Файл");
    case Menu::kGame:
      return QCoreApplication::translate("pua", "&Игра");
    case Menu::kView:
      return QCoreApplication::translate("pua", "&Вид");
    case Menu::kAuthor:
      return QCoreApplication::translate("pua", "&Автор");
    case Menu::kHelp:
      return QCoreApplication::translate("pua", "&Справка");
  }
  return {};
}

QMenu* WindowMenus::menu(Menu which) {
  const int index = static_cast<int>(which);
  if (menus_[index]) return menus_[index];
  auto* made = new QMenu(TitleOf(which), bar_);
  // Before the first menu that comes later in the order, if any is there.
  QAction* before = nullptr;
  for (int later = index + 1; later < kMenus && !before; ++later) {
    if (menus_[later]) before = menus_[later]->menuAction();
  }
  bar_->insertMenu(before, made);
  menus_[index] = made;
  return made;
}

void WindowMenus::AddToFile(FileSection section, QAction* action) {
  QMenu* file = menus_[static_cast<int>(Menu::kFile)];
  const auto index = static_cast<size_t>(section);
  if (index < section_ends_.size()) {
    file->insertAction(section_ends_[index], action);
  } else {
    file->addAction(action);
  }
}

QMenu* WindowMenus::AddSubmenuToFile(FileSection section, const QString& title) {
  auto* submenu = new QMenu(title, menus_[static_cast<int>(Menu::kFile)]);
  AddToFile(section, submenu->menuAction());
  return submenu;
}

}  // namespace pua
