// The recent quests: the last ten quest files opened, newest first, kept
// between runs (QSettings key "recent/quests") and offered in File, "Недавние".
//
// Invariant: the list holds absolute paths, no path twice, at most kMax; the
// submenu always shows the list as kept. A path that no longer opens stays
// listed (the error report says why); "Очистить список" empties it. Nothing
// here fails.
#ifndef PUA_APP_RECENT_QUESTS_H_
#define PUA_APP_RECENT_QUESTS_H_

#include <QObject>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QMenu;
QT_END_NAMESPACE

namespace pua {

class RecentQuests : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMax = 10;

  // Fills `menu`, the submenu, and keeps it up to date.
  explicit RecentQuests(QMenu* menu);

  QStringList paths() const;
  // Puts `path` (absolute) at the head of the list.
  void Add(const QString& path);
  void Clear();

 signals:
  // The reader chose a quest of the list.
  void chosen(const QString& path);

 private:
  void Store(const QStringList& paths);
  void Refill();

  QMenu* menu_;
};

}  // namespace pua

#endif  // PUA_APP_RECENT_QUESTS_H_
