// The author's variables panel ("Переменные"): the quest's globals by the
// names get finds them under, with their values and types, filtered by a
// text the author types. Text, numbers and booleans can be edited; the panel
// itself changes nothing, it asks for the change with edited(), and shows
// what it is given with Show().
//
// Left out: functions, and the tables of Lua's own libraries (string, math
// and the like). Strings longer than kMaxValue and names longer than
// kMaxName show cut, marked with "…", and cannot be edited here. Nothing
// here touches the quest's state or fails.
#ifndef PUA_APP_VARIABLES_PANEL_H_
#define PUA_APP_VARIABLES_PANEL_H_

#include <QString>
#include <QWidget>
#include <string>

#include "engine/quest/quest_globals.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
QT_END_NAMESPACE

namespace pua {

class VariablesPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr size_t kMaxVariables = 10000;
  static constexpr size_t kMaxValue = 4096;
  static constexpr size_t kMaxName = 1024;

  explicit VariablesPanel(QWidget* parent = nullptr);

  // Shows `read` (ReadQuestGlobals with kMaxVariables, kMaxValue and
  // kMaxName).
  void Show(const QuestGlobals& read);
  void SetFilter(const QString& text);

  QLineEdit* filter() const { return filter_; }
  QTableWidget* table() const { return table_; }
  // The row of the variable named `name` (UTF-8), or -1.
  int RowOf(const QString& name) const;

 signals:
  // The author changed the value of the global `key` (Windows-1251) to
  // `value` (UTF-8).
  void edited(const std::string& key, const QString& value);

 private:
  void ApplyFilter();
  void ItemChanged(QTableWidgetItem* item);

  QLineEdit* filter_;
  QTableWidget* table_;
  QLabel* more_;
  bool filling_ = false;
};

}  // namespace pua

#endif  // PUA_APP_VARIABLES_PANEL_H_
