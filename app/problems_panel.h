// The author's problems panel, docked under the page in author mode: errors
// of the quest's code, newest first, notes about replays onto edited text,
// and the checker's findings for the open quest, as one list. Clicking an
// entry that has a place copies "FILE:LINE" to the clipboard.
//
// The panel never takes the keyboard focus (the page keeps it, so the keys
// that follow links go on working) and never opens a box: it only shows.
// The quest's words may be of any length (an error of 50 MB): each text is
// shown cut to kMaxText, its lines wrapped at the column's width so that
// none of it is cut by the view. Entries of an earlier reload show greyed.
// Nothing here runs quest code or fails.
#ifndef PUA_APP_PROBLEMS_PANEL_H_
#define PUA_APP_PROBLEMS_PANEL_H_

#include <QString>
#include <QTreeWidget>
#include <vector>

namespace pua {

class ProblemsPanel : public QTreeWidget {
  Q_OBJECT

 public:
  // One entry. `file` and `line` (from 1; 0 for none) make its place.
  struct Problem {
    QString kind;      // "Ошибка Lua", "Воспроизведение", …
    QString location;  // the location's name, or empty
    QString file;      // full path of the quest file, or empty
    int line = 0;
    QString message;
    QString source;  // the quest's line, trimmed
    // Where it was called from (an error's blocks below it), innermost
    // first: shown under the entry, each with its place.
    struct Caller {
      QString location;
      int line = 0;
      QString source;
    };
    std::vector<Caller> callers;
  };

  // At most this many errors and notes are kept; the oldest go first.
  static constexpr int kMaxEntries = 500;
  // The most characters of a text an entry shows (its message, line,
  // location); a longer one is cut and ends in "…".
  static constexpr int kMaxText = 1000;
  // `text` as an entry shows it.
  static QString Cut(const QString& text);

  explicit ProblemsPanel(QWidget* parent = nullptr);

  // Adds an entry at the top. The same problem as the newest one is counted
  // on it ("×2") instead.
  void Add(const Problem& problem);
  // Replaces the checker's findings, listed under one entry after the rest.
  void SetFindings(const QString& title, const std::vector<Problem>& findings);
  void ClearEntries();
  // Marks every entry as of an earlier run (a reload replays the quest
  // afresh): shown greyed, below what comes after.
  void MarkPast();
  static bool IsPast(const QTreeWidgetItem* item);

  // "FILE:LINE" of an entry; empty when it has no place.
  static QString PlaceOf(const QTreeWidgetItem* item);
  // Entries above the findings, newest first.
  int EntryCount() const;
  QTreeWidgetItem* Entry(int index) const;
  QTreeWidgetItem* FindingsItem() const { return findings_; }

 signals:
  // A place was copied to the clipboard.
  void copied(const QString& place);

 private:
  static void Fill(QTreeWidgetItem* item, const Problem& problem);
  void Clicked(QTreeWidgetItem* item);

  QTreeWidgetItem* findings_ = nullptr;
  Problem newest_;
  int repeats_ = 0;
};

}  // namespace pua

#endif  // PUA_APP_PROBLEMS_PANEL_H_
