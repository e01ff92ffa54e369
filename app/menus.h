// The window's menus: the one place where the player's menus and commands
// take their places in the menu bar. The window makes its File menu ("Файл"
// with "Открыть", its file_menu and open_action) and hands it here; every other menu
// and command joins through this module, so that the bar keeps one order
// whichever part of the player adds to it first.
//
// Invariants:
//   - Menus stand in the bar in the order of `Menu`, whatever order they are
//     asked for in; a menu appears when it is first asked for.
//   - The File menu holds its sections in the order of `FileSection`, each
//     command appended at the end of its section; separators between
//     sections show only where both sides hold something.
//   - The titles of new menus and commands carry a mnemonic ("&"), and
//     commands a shortcut where one fits; "Файл" and "Открыть" keep theirs
//     as they are, without a mnemonic or a shortcut.
// Nothing here fails; the menus belong to the bar, which the window owns.
#ifndef PUA_APP_MENUS_H_
#define PUA_APP_MENUS_H_

#include <QString>
#include <array>

QT_BEGIN_NAMESPACE
class QAction;
class QMenu;
class QMenuBar;
QT_END_NAMESPACE

namespace pua {

class WindowMenus {
 public:
  enum class Menu {
    kFile,    // "Файл": the window's own
    kGame,    // "&Игра": saves, undo
    kView,    // "&Вид": zoom, reading width, full screen
    kAuthor,  // "&Автор": author mode
    kHelp,    // "&Справка": about the player
  };
  enum class FileSection {
    kOpen,   // "Открыть", then "Недавние"
    kSaves,  // saving and loading games
    kQuit,   // "Выход"
  };

  // `file` is the window's File menu, already in `bar`, holding "Открыть".
  WindowMenus(QMenuBar* bar, QMenu* file);
  WindowMenus(const WindowMenus&) = delete;
  WindowMenus& operator=(const WindowMenus&) = delete;

  // The menu, placed in the bar the first time it is asked for.
  QMenu* menu(Menu which);
  // Appends `action` to the end of `section` of the File menu.
  void AddToFile(FileSection section, QAction* action);
  // Appends a submenu titled `title` to the end of `section`.
  QMenu* AddSubmenuToFile(FileSection section, const QString& title);

 private:
  static constexpr int kMenus = static_cast<int>(Menu::kHelp) + 1;
  static QString TitleOf(Menu which);

  QMenuBar* bar_;
  std::array<QMenu*, kMenus> menus_{};
  // The separator that ends each File section but the last.
  std::array<QAction*, 2> section_ends_{};
};

}  // namespace pua

#endif  // PUA_APP_MENUS_H_
