#include "app/problems_panel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTextDocument>

namespace pua {

namespace {

enum Column { kKind, kLocation, kLine, kMessage, kSource, kColumns };
constexpr int kFileRole = Qt::UserRole;
constexpr int kLineRole = Qt::UserRole + 1;
constexpr int kPastRole = Qt::UserRole + 2;

bool Same(const ProblemsPanel::Problem& a, const ProblemsPanel::Problem& b) {
  if (a.callers.size() != b.callers.size()) return false;
  for (size_t i = 0; i < a.callers.size(); ++i) {
    if (a.callers[i].location != b.callers[i].location || a.callers[i].line != b.callers[i].line)
      return false;
  }
  return a.kind == b.kind && a.location == b.location && a.file == b.file && a.line == b.line &&
         a.message == b.message && a.source == b.source;
}

}  // namespace

ProblemsPanel::ProblemsPanel(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("ProblemsPanel");
  setColumnCount(kColumns);
  setHeaderLabels({QCoreApplication::translate("pua", "Что"),
                   QCoreApplication::translate("pua", "Место"),
                   QCoreApplication::translate("pua", "Строка"),
                   QCoreApplication::translate("pua", "Сообщение"),
                   QCoreApplication::translate("pua", "Текст строки")});
  setRootIsDecorated(true);
  // A message is shown whole (up to kMaxText), wrapped, not cut at the
  // column's edge.
  setUniformRowHeights(false);
  setWordWrap(true);
  setTextElideMode(Qt::ElideNone);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The page keeps the keyboard: a click here copies, it does not take focus.
  setFocusPolicy(Qt::NoFocus);
  header()->setStretchLastSection(true);
  header()->setSectionResizeMode(kMessage, QHeaderView::Interactive);
  // Wide enough for the longest kind, a finding's under its heading.
  setColumnWidth(kKind, fontMetrics().horizontalAdvance(
                            QCoreApplication::translate("pua", "Проверка: предупреждение")) +
                            2 * indentation() + 12);
  setColumnWidth(kLocation, 110);
  setColumnWidth(kLine, 60);
  setColumnWidth(kMessage, 330);
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { Clicked(item); });
}

QString ProblemsPanel::Cut(const QString& text) {
  if (text.size() <= kMaxText) return text;
  return text.left(kMaxText) + QString::fromUtf8("…");
}

void ProblemsPanel::Fill(QTreeWidgetItem* item, const Problem& p) {
  const QString message = Cut(p.message);
  item->setText(kKind, Cut(p.kind));
  item->setText(kLocation, Cut(p.location));
  item->setText(kLine, p.line > 0 ? QString::number(p.line) : QString());
  item->setText(kMessage, message);
  item->setText(kSource, Cut(p.source));
  item->setData(0, kFileRole, p.file);
  item->setData(0, kLineRole, p.line);
  const QString place = PlaceOf(item);
  const QString tip = place.isEmpty() ? message
                                      : message + "\n" +
                                            QCoreApplication::translate(
                                                "pua", "Щелчок копирует «%1» в буфер обмена")
                                                .arg(place);
  // A tip that looks like markup is shown as markup, whose pictures Qt reads
  // from disk: the quest's message is shown as the text it is.
  for (int c = 0; c < kColumns; ++c) item->setToolTip(c, Qt::convertFromPlainText(tip));
  for (const Problem::Caller& caller : p.callers) {
    Problem from;
    from.kind = QCoreApplication::translate("pua", "вызвано из");
    from.location = caller.location;
    from.file = p.file;
    from.line = caller.line;
    from.source = caller.source;
    Fill(new QTreeWidgetItem(item), from);
  }
}

void ProblemsPanel::Add(const Problem& problem) {
  if (repeats_ > 0 && EntryCount() > 0 && Same(problem, newest_)) {
    ++repeats_;
    topLevelItem(0)->setText(kKind, problem.kind + QString::fromUtf8(" ×%1").arg(repeats_));
    return;
  }
  auto* item = new QTreeWidgetItem;
  Fill(item, problem);
  insertTopLevelItem(0, item);
  newest_ = problem;
  repeats_ = 1;
  while (EntryCount() > kMaxEntries) delete Entry(EntryCount() - 1);
}

void ProblemsPanel::SetFindings(const QString& title, const std::vector<Problem>& findings) {
  delete findings_;
  findings_ = nullptr;
  if (findings.empty() && title.isEmpty()) return;
  findings_ = new QTreeWidgetItem;
  findings_->setText(kKind, title);
  findings_->setFirstColumnSpanned(true);
  for (const Problem& f : findings) {
    auto* item = new QTreeWidgetItem(findings_);
    Fill(item, f);
  }
  addTopLevelItem(findings_);
  findings_->setFirstColumnSpanned(true);
  findings_->setExpanded(true);
}

void ProblemsPanel::ClearEntries() {
  while (EntryCount() > 0) delete Entry(0);
  repeats_ = 0;
}

void ProblemsPanel::MarkPast() {
  const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  for (int i = 0; i < EntryCount(); ++i) {
    QTreeWidgetItem* item = Entry(i);
    item->setData(0, kPastRole, true);
    for (int c = 0; c < kColumns; ++c) item->setForeground(c, grey);
  }
  repeats_ = 0;  // a problem met again is a new entry
}

bool ProblemsPanel::IsPast(const QTreeWidgetItem* item) {
  return item && item->data(0, kPastRole).toBool();
}

int ProblemsPanel::EntryCount() const { return topLevelItemCount() - (findings_ ? 1 : 0); }

QTreeWidgetItem* ProblemsPanel::Entry(int index) const {
  return index >= 0 && index < EntryCount() ? topLevelItem(index) : nullptr;
}

QString ProblemsPanel::PlaceOf(const QTreeWidgetItem* item) {
  if (!item) return {};
  const QString file = item->data(0, kFileRole).toString();
  const int line = item->data(0, kLineRole).toInt();
  if (file.isEmpty() || line <= 0) return {};
  return file + ":" + QString::number(line);
}

void ProblemsPanel::Clicked(QTreeWidgetItem* item) {
  const QString place = PlaceOf(item);
  if (place.isEmpty()) return;
  QGuiApplication::clipboard()->setText(place);
  emit copied(place);
}

}  // namespace pua
