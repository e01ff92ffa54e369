#include "app/about.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QCoreApplication>
#include <QMessageBox>
#include <QtGlobal>

#include "engine/lua/lua.h"

namespace pua {

QString AboutText() {
  return QCoreApplication::translate("pua",
                                     "<h3>pua-player %1</h3>"
                                     "<p>Проигрыватель текстовых квестов .pua.</p>"
                                     "<p>%2<br>Qt %3 (собран с %4)<br>Chromium %5</p>"
                                     "<p>Распространяется по лицензии MIT (файл LICENSE).</p>")
      .arg(QStringLiteral(PUA_VERSION), QStringLiteral(LUA_RELEASE),
           QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
           QString::fromLatin1(qWebEngineChromiumVersion()));
}

void ShowAbout(QWidget* parent) {
  QMessageBox box(parent);
  box.setObjectName("AboutBox");
  box.setWindowTitle(QCoreApplication::translate("pua", "О программе"));
  box.setTextFormat(Qt::RichText);
  box.setText(AboutText());
  box.setIconPixmap(parent->windowIcon().pixmap(64, 64));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  // The keys go back to the page, also where no window manager hands the
  // focus back.
  parent->activateWindow();
}

}  // namespace pua
