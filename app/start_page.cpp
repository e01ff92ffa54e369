/*
 * Builds a scrolling column of numbered buttons and turns a click, a digit or Enter into one of
 * three signals; acting on the choice is left to whoever is connected. Fill throws the old column
 * away and lays out a new one, passing each choice through AddChoice, which appends it to
 * choices_. The position in that vector gives both the number printed on the button and the index
 * keyPressEvent looks up, so buttons must enter the layout and the vector in the same order. Fill
 * may run before or after the page is shown, and whichever of Fill and showEvent comes last
 * focuses the first button.
 */
#include "app/start_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string>

#include "engine/session/journal.h"

namespace pua {

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

StartPage::StartPage(QWidget* parent) : QWidget(parent) {
  setObjectName("StartPage");
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* column = new QWidget(scroll);
  column->setBackgroundRole(QPalette::Base);
  scroll->setWidget(column);
  // The side stretches take one share each and the content four, so it gets about two thirds of
  // the width until it reaches its 640 pixel limit; beyond that the stretches share the rest and
  // keep it centred.
  auto* centre = new QHBoxLayout(column);
  auto* content = new QWidget(column);
  content->setMaximumWidth(640);
  centre->addStretch(1);
  centre->addWidget(content, 4);
  centre->addStretch(1);
  list_ = new QVBoxLayout(content);
  list_->setSpacing(6);
  list_->setContentsMargins(12, 32, 12, 32);
  setStyleSheet(
      "#StartPage QPushButton { text-align: left; padding: 8px 12px; border: 1px solid "
      "palette(mid); border-radius: 4px; background: palette(base); color: palette(text); }"
      "#StartPage QPushButton:focus { border: 2px solid palette(highlight); }"
      "#StartPage QPushButton:hover { background: palette(alternate-base); }"
      "#StartPage QLabel#StartHeading { font-size: 16pt; }");
}

// The number is the size of choices_ before the push, plus one. The tenth choice is captioned "0.
// " (10 % 10) to match the 0 key, and from the eleventh on there is no number, since no digit
// reaches them.
QPushButton* StartPage::AddChoice(const QString& text, const QString& detail) {
  const size_t number = choices_.size() + 1;
  QString caption = number <= 10 ? QString("%1. ").arg(number % 10) + text : text;
  if (!detail.isEmpty()) caption += "\n" + detail;
  auto* button = new QPushButton(caption, this);
  button->setObjectName(QString("StartChoice%1").arg(number));
  button->setAutoDefault(true);  // Enter chooses it
  button->setFocusPolicy(Qt::StrongFocus);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  list_->addWidget(button);
  choices_.push_back(button);
  return button;
}

void StartPage::Fill(const QStringList& autosaves, const std::vector<RecentQuests::Entry>& recent) {
  // This takes out spacers and the final stretch too; their widget() is null, and deleting null
  // does nothing. choices_ still points at the deleted buttons, so it must be emptied before
  // AddChoice counts from it.
  while (QLayoutItem* item = list_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  choices_.clear();
  auto* heading = new QLabel(QCoreApplication::translate("pua", "Что будем читать?"), this);
  heading->setObjectName("StartHeading");
  list_->addWidget(heading);
  for (const QString& path : autosaves) {
    try {
      // Read before AddChoice runs, so a header that throws leaves no button behind and uses up no
      // number.
      const JournalHeader header = ReadJournalHeader(QFile::encodeName(path).toStdString());
      const QDateTime time = QDateTime::fromString(Utf8(header.time), Qt::ISODate);
      QPushButton* button = AddChoice(QCoreApplication::translate("pua", "Продолжить «%1», ход %2")
                                          .arg(Utf8(GameTitle(header)))
                                          .arg(header.moves),
                                      time.toLocalTime().toString("dd.MM.yyyy hh:mm"));
      connect(button, &QPushButton::clicked, this, [this, path] { emit continueChosen(path); });
    } catch (const std::exception&) {
      // Not offered: the load list shows why it cannot be read.
    }
  }
  if (!recent.empty()) {
    auto* label = new QLabel(QCoreApplication::translate("pua", "Недавние квесты:"), this);
    list_->addSpacing(8);
    list_->addWidget(label);
  }
  for (const RecentQuests::Entry& entry : recent) {
    const QFileInfo file(entry.path);
    const QString title = entry.title.isEmpty() ? file.completeBaseName() : entry.title;
    QString detail = QDir::toNativeSeparators(entry.path);
    // The two-argument arg() fills both places in one pass, so a "%2" within the path is not taken
    // for the place of the date.
    if (entry.played.isValid())
      detail = QCoreApplication::translate("pua", "%1, играли %2")
                   .arg(detail, entry.played.toLocalTime().toString("dd.MM.yyyy hh:mm"));
    QPushButton* button = AddChoice(title, detail);
    const QString path = entry.path;
    connect(button, &QPushButton::clicked, this, [this, path] { emit questChosen(path); });
  }
  list_->addSpacing(8);
  QPushButton* open = AddChoice(QCoreApplication::translate("pua", "Открыть квест…"), {});
  connect(open, &QPushButton::clicked, this, &StartPage::openChosen);
  auto* drop = new QLabel(
      QCoreApplication::translate("pua", "Или перетащите файл квеста (.pua) в это окно."), this);
  drop->setObjectName("StartDropHint");
  drop->setWordWrap(true);
  list_->addWidget(drop);
  list_->addStretch(1);
  // A page already on screen gets no show event after a refill, and the button that had the focus
  // may be among those deleted above.
  if (isVisible() && !choices_.empty()) choices_.front()->setFocus();
}

void StartPage::keyPressEvent(QKeyEvent* event) {
  const QString key = event->text();
  // Keypad digits carry KeypadModifier and count as well; Ctrl or Alt with a digit goes on to the
  // base class. A plain digit is consumed even without a choice for it: with four choices, 7 does
  // nothing.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
      const size_t n = key[0] == '0' ? 10 : static_cast<size_t>(key[0].unicode() - '0');
      if (n <= choices_.size()) choices_[n - 1]->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void StartPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!choices_.empty()) choices_.front()->setFocus();
}

}  // namespace pua
