#include "app/recent_quests.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace pua {

namespace {

constexpr char kKey[] = "recent/quests";
constexpr char kPlayedKey[] = "recent/played";

// "&1 lodge.pua  (/home/me/quests)": the name first, with a digit to choose it by.
QString Caption(int index, const QString& path) {
  const QFileInfo file(path);
  QString name = file.fileName();
  name.replace('&', "&&");
  QString folder = QDir::toNativeSeparators(file.absolutePath());
  folder.replace('&', "&&");
  const QString number = index < 9 ? QString("&%1").arg(index + 1) : QString("1&0");
  return QString("%1 %2  (%3)").arg(number, name, folder);
}

}  // namespace

RecentQuests::RecentQuests(QMenu* menu) : QObject(menu), menu_(menu) { Refill(); }

QStringList RecentQuests::paths() const {
  QStringList kept;
  for (const QString& path : QSettings().value(kKey).toStringList()) {
    if (!path.isEmpty() && QDir::isAbsolutePath(path) && !kept.contains(path)) kept << path;
    if (kept.size() == kMax) break;
  }
  return kept;
}

std::vector<RecentQuests::Entry> RecentQuests::entries() const {
  const QVariantMap played = QSettings().value(kPlayedKey).toMap();
  std::vector<Entry> out;
  for (const QString& path : paths()) {
    const QStringList kept = played.value(path).toStringList();
    out.push_back({path, kept.value(0), QDateTime::fromString(kept.value(1), Qt::ISODate)});
  }
  return out;
}

void RecentQuests::Add(const QString& path) {
  QStringList list = paths();
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > kMax) list.removeLast();
  Store(list);
  Played(path, {});
}

void RecentQuests::Played(const QString& path, const QString& title) {
  const QStringList list = paths();
  if (!list.contains(path)) return;
  QSettings settings;
  const QVariantMap before = settings.value(kPlayedKey).toMap();
  QVariantMap played;  // of the listed quests only
  for (const QString& p : list)
    if (before.contains(p)) played[p] = before.value(p);
  const QString kept_title = title.isEmpty() ? played.value(path).toStringList().value(0) : title;
  played[path] = QStringList{kept_title, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)};
  settings.setValue(kPlayedKey, played);
}

void RecentQuests::Clear() { Store({}); }

void RecentQuests::Store(const QStringList& list) {
  QSettings().setValue(kKey, list);
  Refill();
}

void RecentQuests::Refill() {
  // Later: the action being triggered may be one of these.
  for (QAction* action : menu_->actions()) {
    menu_->removeAction(action);
    action->deleteLater();
  }
  const QStringList list = paths();
  for (int i = 0; i < list.size(); ++i) {
    QAction* action = menu_->addAction(Caption(i, list[i]));
    action->setToolTip(list[i]);
    const QString path = list[i];
    connect(action, &QAction::triggered, this, [this, path] { emit chosen(path); });
  }
  if (list.isEmpty()) {
    menu_->addAction(QCoreApplication::translate("pua", "(пусто)"))->setEnabled(false);
    return;
  }
  menu_->addSeparator();
  QAction* clear = menu_->addAction(QCoreApplication::translate("pua", "&Очистить список"));
  connect(clear, &QAction::triggered, this, &RecentQuests::Clear);
}

}  // namespace pua
