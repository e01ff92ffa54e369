// Help, "О программе": what the player is, its version, the versions of Lua
// and Qt it runs on, and its licence.
#ifndef PUA_APP_ABOUT_H_
#define PUA_APP_ABOUT_H_

#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace pua {

// The box's text, rich text.
QString AboutText();
// Shows the box over `parent`, modal.
void ShowAbout(QWidget* parent);

}  // namespace pua

#endif  // PUA_APP_ABOUT_H_
