// The recent quests: the last ten quest files opened, newest first, kept
// between runs (QSettings key "recent/quests") and offered in File, "Недавние"
// and on the start page, each with the game's title and when it was last
// played (key "recent/played": path to [title, ISO time]).
//
// Invariant: the list holds absolute paths, no path twice, at most kMax; the
// submenu always shows the list as kept. A path that no longer opens stays
// listed (the error report says why); "Очистить список" empties it. Nothing
// here fails.
#ifndef PUA_APP_RECENT_QUESTS_H_
#define PUA_APP_RECENT_QUESTS_H_

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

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

  struct Entry {
    QString path;
    QString title;     // the game's, as lists of saves name it; may be empty
    QDateTime played;  // invalid when not known
  };
  QStringList paths() const;
  std::vector<Entry> entries() const;
  // Puts `path` (absolute) at the head of the list, played now.
  void Add(const QString& path);
  // `path`, on the list, was played now, under `title` (when not empty).
  void Played(const QString& path, const QString& title);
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
