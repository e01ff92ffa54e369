#include "app/variables_panel.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <string_view>

#include "engine/lua/lua.h"
#include "text/cp1251.h"

namespace pua {

namespace {

enum Column { kName, kValue, kType, kColumns };
constexpr int kKeyRole = Qt::UserRole;
constexpr int kMaxNameWidth = 160;  // pixels

QString Text(const std::string& cp1251) { return QString::fromStdString(Cp1251ToUtf8(cp1251)); }

QString TypeName(QuestGlobal::Type type) {
  switch (type) {
    case QuestGlobal::Type::kString:
      return QCoreApplication::translate("pua", "строка");
    case QuestGlobal::Type::kNumber:
      return QCoreApplication::translate("pua", "число");
    case QuestGlobal::Type::kBoolean:
      return QCoreApplication::translate("pua", "логическое");
    case QuestGlobal::Type::kTable:
      return QCoreApplication::translate("pua", "таблица");
    case QuestGlobal::Type::kFunction:
      return QCoreApplication::translate("pua", "функция");
    case QuestGlobal::Type::kOther:
      break;
  }
  return QCoreApplication::translate("pua", "другое");
}

// Lua's own libraries and _VERSION, which every quest state has (unless
// the quest changed them).
bool IsLibrary(const QuestGlobal& g) {
  static const std::set<std::string_view> kLibraries = {"_G",   "coroutine", "debug",
                                                        "math", "string",    "table"};
  if (g.key == "_VERSION") return g.type == QuestGlobal::Type::kString && g.value == LUA_VERSION;
  return g.type == QuestGlobal::Type::kTable && kLibraries.count(g.key) > 0;
}

}  // namespace

VariablesPanel::VariablesPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("VariablesPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  filter_ = new QLineEdit(this);
  filter_->setObjectName("VariablesFilter");
  filter_->setPlaceholderText(QCoreApplication::translate("pua", "Фильтр по имени или значению"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);
  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName("VariablesTable");
  table_->setHorizontalHeaderLabels({QCoreApplication::translate("pua", "Имя"),
                                     QCoreApplication::translate("pua", "Значение"),
                                     QCoreApplication::translate("pua", "Тип")});
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setSectionResizeMode(kValue, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kType, QHeaderView::ResizeToContents);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  layout->addWidget(table_);
  more_ = new QLabel(this);
  more_->hide();
  layout->addWidget(more_);
  connect(filter_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(table_, &QTableWidget::itemChanged, this, &VariablesPanel::ItemChanged);
}

void VariablesPanel::Show(const QuestGlobals& read) {
  std::vector<const QuestGlobal*> shown;
  for (const QuestGlobal& g : read.globals)
    if (g.type != QuestGlobal::Type::kFunction && !IsLibrary(g)) shown.push_back(&g);
  std::sort(shown.begin(), shown.end(),
            [](const QuestGlobal* a, const QuestGlobal* b) { return a->name < b->name; });
  filling_ = true;
  // An edit in progress is given up: the value it began from is gone.
  table_->setCurrentItem(nullptr);
  table_->setRowCount(static_cast<int>(shown.size()));
  for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
    const QuestGlobal& g = *shown[row];
    auto* name = new QTableWidgetItem(Text(g.name) + (g.name_cut ? QString::fromUtf8("…") : ""));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    name->setData(kKeyRole, QByteArray::fromStdString(g.key));
    if (g.name != g.key)  // as text, not markup: the key is the quest's
      name->setToolTip(Qt::convertFromPlainText(
          QCoreApplication::translate("pua", "Ключ: %1").arg(Text(g.key))));
    QString value_text = Text(g.value);
    if (g.cut) value_text += QString::fromUtf8("…");
    auto* value = new QTableWidgetItem(value_text);
    const bool editable =
        !g.cut && !g.name_cut &&
        (g.type == QuestGlobal::Type::kString || g.type == QuestGlobal::Type::kNumber ||
         g.type == QuestGlobal::Type::kBoolean);
    value->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                             : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    value->setData(kKeyRole, QByteArray::fromStdString(g.key));
    auto* type = new QTableWidgetItem(TypeName(g.type));
    type->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table_->setItem(row, kName, name);
    table_->setItem(row, kValue, value);
    table_->setItem(row, kType, type);
  }
  filling_ = false;
  // The names as wide as they are, but never so wide that the values, the
  // column that matters, are squeezed out.
  table_->resizeColumnToContents(kName);
  table_->setColumnWidth(kName, std::min(table_->columnWidth(kName), kMaxNameWidth));
  more_->setVisible(read.more);
  if (read.more)
    more_->setText(QCoreApplication::translate("pua", "Показаны не все переменные: их больше %1.")
                       .arg(VariablesPanel::kMaxVariables));
  ApplyFilter();
}

void VariablesPanel::SetFilter(const QString& text) { filter_->setText(text); }

int VariablesPanel::RowOf(const QString& name) const {
  for (int row = 0; row < table_->rowCount(); ++row)
    if (table_->item(row, kName)->text() == name) return row;
  return -1;
}

void VariablesPanel::ApplyFilter() {
  const QString f = filter_->text().trimmed();
  for (int row = 0; row < table_->rowCount(); ++row) {
    const bool match = f.isEmpty() ||
                       table_->item(row, kName)->text().contains(f, Qt::CaseInsensitive) ||
                       table_->item(row, kValue)->text().contains(f, Qt::CaseInsensitive);
    table_->setRowHidden(row, !match);
  }
}

void VariablesPanel::ItemChanged(QTableWidgetItem* item) {
  if (filling_ || item->column() != kValue) return;
  const std::string key = item->data(kKeyRole).toByteArray().toStdString();
  // Emitted after the editor has closed: the change refreshes the table.
  const QString value = item->text();
  QMetaObject::invokeMethod(
      this, [this, key, value] { emit edited(key, value); }, Qt::QueuedConnection);
}

}  // namespace pua
