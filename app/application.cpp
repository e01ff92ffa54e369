#include "app/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QTranslator>
#include <clocale>

// The icons are compiled into the player's library: a static library's
// resources are registered by hand.
static void RegisterIcons() { Q_INIT_RESOURCE(icons); }
static void RegisterTranslations() { Q_INIT_RESOURCE(translations); }

namespace pua {

void QuietInformationalLog() {
  // Rules set here yield to QT_LOGGING_RULES.
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

bool ChooseViewDrawing() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
    return false;
  const QStringList gpus = QDir("/dev/dri").entryList({"renderD*"}, QDir::System);
  if (!gpus.isEmpty()) return false;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return true;
}

void NameApplication() {
  QCoreApplication::setOrganizationName("pua");
  QCoreApplication::setApplicationName("pua-player");
  QCoreApplication::setApplicationVersion(PUA_VERSION);
  QGuiApplication::setDesktopFileName("io.github.pua.Player");
  QGuiApplication::setWindowIcon(PlayerIcon());
}

void RemoveSettingsThatAreNoFiles() {
  // Where QSettings keeps the user's settings of this application.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString organisation = QCoreApplication::organizationName();
  for (const QString& name : {organisation + "/" + QCoreApplication::applicationName() + ".conf",
                              organisation + ".conf", QStringLiteral("QtProject.conf")}) {
    const QByteArray path = QFile::encodeName(folder + "/" + name);
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
    ::unlink(path.constData());  // a link goes, not what it names
  }
}

bool InstallQtTranslations(const QLocale& locale) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool base = false;
  // "qt" gathers qtbase and the other modules' catalogues; the browser's
  // context menu has its own.
  for (const char* catalogue : {"qt", "qtwebengine"}) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(locale, QString::fromLatin1(catalogue), "_", folder)) {
      QCoreApplication::installTranslator(translator);
      if (QLatin1String(catalogue) == QLatin1String("qt")) base = true;
    } else {
      delete translator;
    }
  }
  return base;
}

bool InstallPlayerTranslation(const QLocale& locale) {
  if (locale.language() != QLocale::English) return false;
  static const bool registered = (RegisterTranslations(), true);
  (void)registered;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral(":/i18n/pua-player_en.qm"))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

void UseCLocaleForQuestCode() {
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_COLLATE, "C");
}

QIcon PlayerIcon() {
  static const bool registered = (RegisterIcons(), true);
  (void)registered;
  QIcon own;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    own.addFile(QString(":/icons/%1/pua-player.png").arg(size), QSize(size, size));
  return QIcon::fromTheme("pua-player", own);
}

}  // namespace pua
