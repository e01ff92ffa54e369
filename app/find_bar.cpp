#include "app/find_bar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace pua {

FindBar::FindBar(QWebEngineView* view, QWidget* parent)
    : QWidget(parent), view_(view), field_(new QLineEdit(this)), count_(new QLabel(this)) {
  setObjectName("FindBar");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 3, 6, 3);
  auto* label = new QLabel(QCoreApplication::translate("pua", "&Найти:"), this);
  label->setBuddy(field_);
  field_->setObjectName("FindText");
  field_->setClearButtonEnabled(true);
  field_->setPlaceholderText(QCoreApplication::translate("pua", "текст на странице"));
  count_->setObjectName("FindCount");
  count_->setMinimumWidth(90);
  auto button = [this](const QString& text, const QString& tip, const char* name) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
  };
  QToolButton* previous =
      button(QString::fromUtf8("▲"), QCoreApplication::translate("pua", "Предыдущее (Shift+Enter)"),
             "FindPrevious");
  QToolButton* next = button(QString::fromUtf8("▼"),
                             QCoreApplication::translate("pua", "Следующее (Enter)"), "FindNext");
  QToolButton* close = button(QString::fromUtf8("✕"),
                              QCoreApplication::translate("pua", "Закрыть (Esc)"), "FindClose");
  layout->addWidget(label);
  layout->addWidget(field_, 1);
  layout->addWidget(previous);
  layout->addWidget(next);
  layout->addWidget(count_);
  layout->addWidget(close);
  connect(previous, &QToolButton::clicked, this, &FindBar::FindPrevious);
  connect(next, &QToolButton::clicked, this, &FindBar::FindNext);
  connect(close, &QToolButton::clicked, this, &FindBar::Close);
  connect(field_, &QLineEdit::textChanged, this, [this] { Find(false); });
  connect(view_->page(), &QWebEnginePage::findTextFinished, this, &FindBar::Show);
  hide();
}

void FindBar::Open() {
  show();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
  if (!field_->text().isEmpty()) Find(false);
}

void FindBar::Close() {
  hide();
  view_->page()->findText(QString());  // the marks go
  count_->clear();
  view_->setFocus();
}

void FindBar::FindNext() { Find(false); }
void FindBar::FindPrevious() { Find(true); }

void FindBar::Find(bool backward) {
  const QString text = field_->text();
  if (text.isEmpty()) {
    view_->page()->findText(QString());
    count_->clear();
    emit found();
    return;
  }
  view_->page()->findText(text,
                          backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void FindBar::Show(const QWebEngineFindTextResult& result) {
  if (field_->text().isEmpty()) return;
  count_->setText(result.numberOfMatches() == 0 ? QCoreApplication::translate("pua", "Не найдено")
                                                : QCoreApplication::translate("pua", "%1 из %2")
                                                      .arg(result.activeMatch())
                                                      .arg(result.numberOfMatches()));
  emit found();
}

QString FindBar::CountText() const { return count_->text(); }

void FindBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      Close();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Find(event->modifiers() & Qt::ShiftModifier);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace pua
