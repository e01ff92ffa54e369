#include "app/session_commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/error_report.h"
#include "app/menus.h"
#include "app/notice_line.h"
#include "engine/session/save_file.h"
#include "view/transcript/transcript.h"

namespace pua {

namespace {

constexpr char kSaveSuffix[] = ".puasave";

// Gives the keys back to the page when a command's dialogs are over.
class KeysBackToPage {
 public:
  explicit KeysBackToPage(const WindowSlice& slice) : slice_(slice) {}
  ~KeysBackToPage() {
    if (slice_.focus_page) slice_.focus_page();
  }
  KeysBackToPage(const KeysBackToPage&) = delete;
  KeysBackToPage& operator=(const KeysBackToPage&) = delete;

 private:
  const WindowSlice& slice_;
};

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString Path(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Writes `bytes` to `path` whole (engine/session/save_file.h); false when
// it cannot.
bool WriteFileAfresh(const QString& path, const std::string& bytes) {
  try {
    WriteFileWhole(Bytes(path), bytes);
    return true;
  } catch (const SaveFileError&) {
    return false;
  }
}

// What the reader is told of a save read, in the words of SaveWarning.
QString SaveWarningText(const SaveWarning& w) {
  if (w.kind == SaveWarning::Kind::kTornLine)
    return QCoreApplication::translate("pua", "его последняя строка оборвана и пропущена");
  return QCoreApplication::translate("pua", "шагов: %1 из %2").arg(w.held).arg(w.counted);
}

// A list of saves (Describe's lines): each save two lines, told apart by
// their shade; a long preview ends in "…" rather than behind a scroll bar.
QListWidget* SaveList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setAlternatingRowColors(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  return list;
}

}  // namespace

QString OutcomeText(const ReplayOutcome& outcome) {
  // Cancelled by the reader, who knows.
  if (outcome.complete() || outcome.why == ReplayOutcome::Why::kCancelled) return {};
  QString why;
  switch (outcome.why) {
    case ReplayOutcome::Why::kQuestChanged:
      why = QCoreApplication::translate("pua", "файл квеста изменился");
      break;
    case ReplayOutcome::Why::kBehaved:
      why = QCoreApplication::translate("pua", "квест повёл себя иначе, чем при записи");
      break;
    case ReplayOutcome::Why::kQuestUnreadable:
      why = QCoreApplication::translate("pua", "файл квеста не читается");
      break;
    case ReplayOutcome::Why::kFileChanged:
      why = QCoreApplication::translate("pua", "файл «%1», который читает квест, изменился")
                .arg(QString::fromStdString(outcome.file));
      break;
    case ReplayOutcome::Why::kRefused:
      why = QCoreApplication::translate("pua", "этот шаг на нынешнем тексте квеста сделать нельзя");
      break;
    case ReplayOutcome::Why::kOutsideFolder:
      why = QCoreApplication::translate(
          "pua", "сохранение открывает квест вне папки своего первого квеста");
      break;
    case ReplayOutcome::Why::kForeign:
      why = QCoreApplication::translate("pua", "«%1» — не квест этого сохранения")
                .arg(Path(outcome.file));
      break;
    case ReplayOutcome::Why::kNone:
    case ReplayOutcome::Why::kCancelled:
      break;
  }
  return QCoreApplication::translate(
             "pua",
             "Воспроизведение остановлено на шаге %1 из %2: %3. Игра продолжается "
             "с того места, до которого оно дошло")
      .arg(outcome.at + 1)
      .arg(outcome.wanted)
      .arg(why);
}

QString JournalErrorText(const JournalError& e, const QString& path) {
  switch (e.kind) {
    case JournalError::Kind::kUnreadable:
      return QCoreApplication::translate("pua", "файл «%1» не открывается").arg(path);
    case JournalError::Kind::kNotASave:
      return QCoreApplication::translate("pua", "это не сохранение pua");
    case JournalError::Kind::kLaterVersion:
      return QCoreApplication::translate(
                 "pua",
                 "сохранено более новой версией pua (формат %1; эта версия читает формат %2)")
          .arg(e.version)
          .arg(kJournalVersion);
    case JournalError::Kind::kDamaged:
      return QCoreApplication::translate("pua", "файл повреждён в строке %1").arg(e.line);
    case JournalError::Kind::kNoQuest:
      return QCoreApplication::translate("pua", "в сохранении нет квеста");
  }
  return QString::fromUtf8(e.what());
}

SessionCommands::SessionCommands(WindowSlice window)
    : QObject(window.window), slice_(std::move(window)), autosave_(DataFolder()) {
  WindowMenus& menus = *slice_.menus;
  auto make = [this](const char* title, auto slot) {
    auto* action = new QAction(QCoreApplication::translate("pua", title), slice_.window);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  continue_action = make(QT_TRANSLATE_NOOP("pua", "&Продолжить"), &SessionCommands::Continue);
  continue_action->setObjectName("ContinueAction");
  save_action = make(QT_TRANSLATE_NOOP("pua", "&Сохранить…"), &SessionCommands::Save);
  save_action->setObjectName("SaveAction");
  save_action->setShortcut(QKeySequence::Save);
  load_action = make(QT_TRANSLATE_NOOP("pua", "&Загрузить…"), &SessionCommands::Load);
  load_action->setObjectName("LoadAction");
  load_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  quick_save_action =
      make(QT_TRANSLATE_NOOP("pua", "&Быстрое сохранение"), &SessionCommands::QuickSave);
  quick_save_action->setObjectName("QuickSaveAction");
  quick_save_action->setShortcut(QKeySequence(Qt::Key_F5));
  quick_load_action =
      make(QT_TRANSLATE_NOOP("pua", "Б&ыстрая загрузка"), &SessionCommands::QuickLoad);
  quick_load_action->setObjectName("QuickLoadAction");
  quick_load_action->setShortcut(QKeySequence(Qt::Key_F9));
  transcript_action =
      make(QT_TRANSLATE_NOOP("pua", "Сохранить &протокол…"), &SessionCommands::SaveTranscript);
  transcript_action->setObjectName("TranscriptAction");
  for (QAction* a : {continue_action, save_action, load_action, quick_save_action,
                     quick_load_action, transcript_action})
    menus.AddToFile(WindowMenus::FileSection::kSaves, a);

  QMenu* game = menus.menu(WindowMenus::Menu::kGame);
  back_action = make(QT_TRANSLATE_NOOP("pua", "&Назад"), &SessionCommands::Back);
  back_action->setObjectName("BackAction");
  back_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  forward_action = make(QT_TRANSLATE_NOOP("pua", "&Вперёд"), &SessionCommands::Forward);
  forward_action->setObjectName("ForwardAction");
  forward_action->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  restart_action = make(QT_TRANSLATE_NOOP("pua", "Начать &заново"), &SessionCommands::Restart);
  restart_action->setObjectName("RestartAction");
  for (QAction* a : {back_action, forward_action, restart_action}) {
    a->setShortcutContext(Qt::WindowShortcut);
    game->addAction(a);
  }
  UpdateActions();
}

SessionCommands::~SessionCommands() = default;

QString SessionCommands::DataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
QString SessionCommands::AutosavePath() { return DataFolder() + "/autosave" + kSaveSuffix; }
QString SessionCommands::SavesFolder() { return DataFolder() + "/saves"; }
QString SessionCommands::QuickSavePath() { return SavesFolder() + "/quicksave" + kSaveSuffix; }

Session* SessionCommands::session() const { return slice_.session(); }

void SessionCommands::UpdateActions() {
  Session* s = session();
  const bool playing = s && !s->events().empty();
  for (QAction* a : {save_action, quick_save_action, transcript_action, restart_action})
    a->setEnabled(playing);
  back_action->setEnabled(playing && s->events().size() > 1);
  forward_action->setEnabled(s && s->undone() > 0);
  continue_action->setEnabled(!autosave_.Continuable().isEmpty());
  quick_load_action->setEnabled(QFileInfo::exists(QuickSavePath()));
}

void SessionCommands::JournalChanged(bool appended) {
  Session* s = session();
  if (!s) return;
  if (s->replaying()) return;  // told once the replay is done
  autosave_.Write(*s, appended);
  NoteAutosave();
  UpdateActions();
}

void SessionCommands::NoteAutosave() {
  const Autosave::Status& status = autosave_.status();
  if (status.failing) {
    slice_.notice->Show(status.saved_other
                            ? QCoreApplication::translate(
                                  "pua",
                                  "Автосохранение не записывается (%1). Этой игры в нём нет — если "
                                  "она прервётся, «Продолжить» её не вернёт.")
                                  .arg(status.reason)
                            : QCoreApplication::translate(
                                  "pua",
                                  "Автосохранение не записывается (%1). В нём ходов этой игры: "
                                  "%2 из %3 — если игра прервётся, остальные пропадут.")
                                  .arg(status.reason)
                                  .arg(status.saved_moves)
                                  .arg(status.moves));
  } else if (autosave_failing_) {
    slice_.notice->Show(
        QCoreApplication::translate(
            "pua", "Автосохранение снова записывается: в нём все ходы этой игры (%1).")
            .arg(status.moves),
        kRecoveredNoticeMs);
  }
  autosave_failing_ = status.failing;
}

bool SessionCommands::ReplayProgress(size_t done, size_t total) {
  if (done == 0) replay_clock_.start();
  if (done >= total) {
    delete replay_dialog_;
    replay_dialog_ = nullptr;
    return true;
  }
  if (!replay_dialog_) {
    if (!replay_clock_.isValid() || replay_clock_.elapsed() < kProgressAfterMs) return true;
    replay_dialog_ = new QProgressDialog(slice_.window);
    replay_dialog_->setObjectName("ReplayProgress");
    replay_dialog_->setWindowTitle(ReportTitle());
    replay_dialog_->setCancelButtonText(QCoreApplication::translate("pua", "Отменить"));
    replay_dialog_->setWindowModality(Qt::WindowModal);
    replay_dialog_->setAutoClose(false);
    replay_dialog_->setAutoReset(false);
    replay_dialog_->setMinimumDuration(0);
    replay_dialog_->setMinimumWidth(420);
    replay_dialog_->show();
  }
  constexpr size_t kMost = 1 << 30;  // a journal is far shorter; the bar's range is an int
  replay_dialog_->setRange(0, static_cast<int>(std::min(total, kMost)));
  replay_dialog_->setValue(static_cast<int>(std::min(done, kMost)));
  replay_dialog_->setLabelText(
      QCoreApplication::translate("pua",
                                  "Игра восстанавливается по записи: шаг %1 из %2.\n"
                                  "Если отменить, останется игра, которая сейчас на экране.")
          .arg(done + 1)
          .arg(total));
  QCoreApplication::processEvents();
  return !replay_dialog_->wasCanceled();
}

void SessionCommands::ShowOutcome(const ReplayOutcome& outcome) {
  const QString text = OutcomeText(outcome);
  if (!text.isEmpty()) ShowErrorReport(slice_.window, text);
}

void SessionCommands::Back() {
  ReplayOutcome outcome;
  slice_.run_command([&] { outcome = session()->Back(); });
  ShowOutcome(outcome);
}

void SessionCommands::Forward() {
  ReplayOutcome outcome;
  slice_.run_command([&] { session()->Forward(&outcome); });
  ShowOutcome(outcome);
}

void SessionCommands::Restart() {
  ReplayOutcome outcome;
  slice_.run_command([&] { outcome = session()->Restart(); });
  ShowOutcome(outcome);
}

bool SessionCommands::WriteSave(const QString& path) {
  Session* s = session();
  if (!s) return false;
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!WriteFileAfresh(path, JournalText(s->Header(), s->events()))) {
    ShowErrorReport(slice_.window,
                    QCoreApplication::translate("pua", "Не удалось записать файл «%1»").arg(path));
    return false;
  }
  UpdateActions();
  slice_.notice->Show(QCoreApplication::translate("pua", "Сохранено: «%1» — %2")
                          .arg(SaveName(path), QDir::toNativeSeparators(path)),
                      kSavedNoticeMs);
  return true;
}

QString SessionCommands::SuggestedSaveName() const {
  Session* s = session();
  if (!s) return {};
  QString name = Utf8(SaveTitle(s->Header()));
  name += QString::fromUtf8(" — ") + QDateTime::currentDateTime().toString("dd.MM.yyyy hh.mm");
  return name;
}

QString SessionCommands::SlotPath(const QString& name) const {
  // A file name: no folder in it, no hidden file, no control character.
  QString file;
  for (const QChar c : name.simplified()) file += c == '/' ? QChar(0x2215) : c;
  while (file.startsWith('.')) file.remove(0, 1);
  file = file.left(120).trimmed();
  if (file.isEmpty()) file = QCoreApplication::translate("pua", "Сохранение");
  return SavesFolder() + "/" + file + kSaveSuffix;
}

void SessionCommands::Save() {
  const KeysBackToPage keys(slice_);
  if (!session() || session()->events().empty()) return;
  QDir().mkpath(SavesFolder());
  QDialog dialog(slice_.window);
  dialog.setObjectName("SaveSlotsDialog");
  dialog.setWindowTitle(QCoreApplication::translate("pua", "Сохранить игру"));
  dialog.resize(640, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QCoreApplication::translate("pua", "&Название:"), &dialog);
  auto* name = new QLineEdit(SuggestedSaveName(), &dialog);
  name->setObjectName("SaveName");
  name->selectAll();
  label->setBuddy(name);
  layout->addWidget(label);
  layout->addWidget(name);
  auto* over =
      new QLabel(QCoreApplication::translate("pua", "Или записать поверх сохранения:"), &dialog);
  layout->addWidget(over);
  QListWidget* list = SaveList(&dialog, "SaveList");
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* save = buttons->addButton(QCoreApplication::translate("pua", "Сохранить"),
                                         QDialogButtonBox::AcceptRole);
  save->setObjectName("SaveButton");
  save->setDefault(true);
  QPushButton* rename = buttons->addButton(QCoreApplication::translate("pua", "Переименовать…"),
                                           QDialogButtonBox::ActionRole);
  rename->setObjectName("RenameButton");
  QPushButton* remove = buttons->addButton(QCoreApplication::translate("pua", "Удалить"),
                                           QDialogButtonBox::ActionRole);
  remove->setObjectName("DeleteButton");
  QPushButton* other = buttons->addButton(QCoreApplication::translate("pua", "Другой файл…"),
                                          QDialogButtonBox::ActionRole);
  other->setObjectName("OtherFileButton");
  buttons->addButton(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  auto fill = [&] {
    FillSaveList(list, NamedSaves());
    list->setCurrentRow(-1);  // a new save, until one is chosen to write over
    over->setVisible(list->count() > 0);
    list->setVisible(list->count() > 0);
  };
  fill();
  auto chosen = [&]() -> QString {
    return list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
  };
  connect(list, &QListWidget::currentItemChanged, &dialog, [&](QListWidgetItem* item) {
    if (item) name->setText(SaveName(item->data(Qt::UserRole).toString()));
    rename->setEnabled(item != nullptr);
    remove->setEnabled(item != nullptr);
  });
  rename->setEnabled(false);
  remove->setEnabled(false);
  QString target;
  connect(save, &QPushButton::clicked, &dialog, [&] {
    target = SlotPath(name->text());
    // Another save of that name is written over only when the reader says so.
    if (QFileInfo::exists(target) && target != chosen()) {
      QMessageBox ask(
          QMessageBox::Question, ReportTitle(),
          QCoreApplication::translate("pua", "Сохранение «%1» уже есть. Записать поверх него?")
              .arg(SaveName(target)),
          QMessageBox::Yes | QMessageBox::No, &dialog);
      ask.setObjectName("OverwriteQuestion");
      ask.setTextFormat(Qt::PlainText);
      if (ask.exec() != QMessageBox::Yes) return;
    }
    dialog.accept();
  });
  connect(list, &QListWidget::itemDoubleClicked, save, &QPushButton::click);
  connect(rename, &QPushButton::clicked, &dialog, [&] {
    const QString path = chosen();
    if (path.isEmpty()) return;
    bool ok = false;
    const QString renamed = QInputDialog::getText(
        &dialog, QCoreApplication::translate("pua", "Переименовать сохранение"),
        QCoreApplication::translate("pua", "Новое название:"), QLineEdit::Normal, SaveName(path),
        &ok);
    if (!ok || renamed.trimmed().isEmpty()) return;
    const QString to = SlotPath(renamed);
    if (to == path) return;
    if (QFileInfo::exists(to) || !QFile::rename(path, to)) {
      ShowErrorReport(&dialog,
                      QCoreApplication::translate("pua", "Не удалось переименовать «%1» в «%2»")
                          .arg(SaveName(path), SaveName(to)));
      return;
    }
    fill();
    UpdateActions();
  });
  connect(remove, &QPushButton::clicked, &dialog, [&] {
    const QString path = chosen();
    if (!path.isEmpty() && AskToDelete(&dialog, path)) fill();
  });
  connect(other, &QPushButton::clicked, &dialog, [&] {
    QFileDialog files(&dialog, QCoreApplication::translate("pua", "Сохранить игру"), SavesFolder(),
                      QCoreApplication::translate("pua", "Сохранение pua (*%1)").arg(kSaveSuffix));
    files.setObjectName("SaveDialog");
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setDefaultSuffix(QString(kSaveSuffix).mid(1));
    files.selectFile(QFileInfo(SlotPath(name->text())).fileName());
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
    target = files.selectedFiles().value(0);
    dialog.accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted || target.isEmpty()) return;
  WriteSave(target);
}

bool SessionCommands::AskToDelete(QWidget* parent, const QString& path) {
  QMessageBox ask(
      QMessageBox::Question, ReportTitle(),
      QCoreApplication::translate("pua", "Удалить сохранение «%1»?").arg(SaveName(path)),
      QMessageBox::Yes | QMessageBox::No, parent);
  ask.setObjectName("DeleteQuestion");
  ask.setTextFormat(Qt::PlainText);  // a file name is no markup
  if (ask.exec() != QMessageBox::Yes) return false;
  if (path == autosave_.path()) autosave_.Close();
  QFile::remove(path);
  UpdateActions();
  return true;
}

void SessionCommands::QuickSave() { WriteSave(QuickSavePath()); }

void SessionCommands::QuickLoad() { LoadFile(QuickSavePath()); }

QString SessionCommands::SaveName(const QString& path) const {
  const QFileInfo f(path);
  if (f.absolutePath() == QFileInfo(DataFolder()).absoluteFilePath())
    return QCoreApplication::translate("pua", "Автосохранение");
  if (f.absoluteFilePath() == QFileInfo(QuickSavePath()).absoluteFilePath())
    return QCoreApplication::translate("pua", "Быстрое сохранение");
  return f.completeBaseName();
}

SessionCommands::SaveLine SessionCommands::Describe(const QString& path) const {
  const QFileInfo f(path);
  const QString name = SaveName(path);
  try {
    // The header alone: a save may be long, or hold long lines. Never the
    // location's name: it is the author's, and tells the story ahead.
    const JournalHeader header = ReadJournalHeader(Bytes(f.absoluteFilePath()));
    const QDateTime time = QDateTime::fromString(Utf8(header.time), Qt::ISODate);
    QString text =
        QCoreApplication::translate("pua", "%1\n«%2», %3, ходов: %4")
            .arg(name, Utf8(GameTitle(header)), time.toLocalTime().toString("dd.MM.yyyy hh:mm"))
            .arg(header.moves);
    if (!header.preview.empty()) text += "\n" + Utf8(header.preview);
    return {text, false};
  } catch (const JournalError& e) {
    return {QCoreApplication::translate("pua", "%1\nНе читается: %2")
                .arg(name, JournalErrorText(e, f.absoluteFilePath())),
            true};
  } catch (const std::exception& e) {
    return {QCoreApplication::translate("pua", "%1\nНе читается: %2")
                .arg(name, QString::fromUtf8(e.what())),
            true};
  }
}

void SessionCommands::FillSaveList(QListWidget* list, const QStringList& paths) const {
  list->clear();
  for (const QString& path : paths) {
    const SaveLine line = Describe(path);
    auto* item = new QListWidgetItem(line.text, list);
    item->setData(Qt::UserRole, path);
    item->setToolTip(QDir::toNativeSeparators(path));
    if (line.broken) {
      // Shown, so that it can be deleted; it hides none of the others.
      item->setIcon(list->style()->standardIcon(QStyle::SP_MessageBoxWarning));
      item->setForeground(list->palette().color(QPalette::Disabled, QPalette::Text));
      item->setData(Qt::UserRole + 1, true);
    }
  }
  if (list->count() > 0) list->setCurrentRow(0);
}

QStringList SessionCommands::NamedSaves() const {
  QStringList paths;
  for (const QFileInfo& f :
       QDir(SavesFolder())
           .entryInfoList({QString("*") + kSaveSuffix}, QDir::Files | QDir::System, QDir::Time))
    paths << f.absoluteFilePath();
  return paths;
}

void SessionCommands::Continue() {
  const KeysBackToPage keys(slice_);
  const QStringList autosaves = autosave_.Continuable();
  if (autosaves.size() <= 1) {
    if (!autosaves.isEmpty()) ContinueFrom(autosaves.front());
    UpdateActions();
    return;
  }
  // The games of players that ran at once: which one.
  QDialog dialog(slice_.window);
  dialog.setObjectName("ContinueDialog");
  dialog.setWindowTitle(QCoreApplication::translate("pua", "Продолжить игру"));
  dialog.resize(640, 300);
  auto* layout = new QVBoxLayout(&dialog);
  QListWidget* list = SaveList(&dialog, "AutosaveList");
  FillSaveList(list, autosaves);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
  QPushButton* go = buttons->addButton(QCoreApplication::translate("pua", "Продолжить"),
                                       QDialogButtonBox::AcceptRole);
  connect(go, &QPushButton::clicked, &dialog, &QDialog::accept);
  connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return;
  ContinueFrom(autosaves.value(list->currentRow()));
}

bool SessionCommands::ContinueFrom(const QString& path) {
  if (!autosave_.Take(path)) {
    ShowErrorReport(slice_.window,
                    QCoreApplication::translate(
                        "pua", "Эту игру продолжает другое окно pua: её автосохранение «%1» занято")
                        .arg(path));
    return false;
  }
  const bool loaded = LoadFile(path);
  if (loaded)
    autosave_.Release();
  else
    autosave_.Revert();
  UpdateActions();
  return loaded;
}

void SessionCommands::Load() {
  const KeysBackToPage keys(slice_);
  // The saves folder's saves, newest first, with what they hold.
  QDialog dialog(slice_.window);
  dialog.setObjectName("LoadDialog");
  dialog.setWindowTitle(QCoreApplication::translate("pua", "Загрузить игру"));
  dialog.resize(640, 380);
  auto* layout = new QVBoxLayout(&dialog);
  QListWidget* list = SaveList(&dialog, "SaveList");
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* load = buttons->addButton(QCoreApplication::translate("pua", "Загрузить"),
                                         QDialogButtonBox::AcceptRole);
  QPushButton* remove = buttons->addButton(QCoreApplication::translate("pua", "Удалить"),
                                           QDialogButtonBox::ActionRole);
  QPushButton* other = buttons->addButton(QCoreApplication::translate("pua", "Другой файл…"),
                                          QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QString chosen;
  QStringList autosaves;
  auto fill = [&] {
    // The autosaves no other running player writes first.
    autosaves = autosave_.Continuable();
    FillSaveList(list, autosaves + NamedSaves());
  };
  fill();
  connect(load, &QPushButton::clicked, &dialog, [&] {
    if (list->currentItem()) chosen = list->currentItem()->data(Qt::UserRole).toString();
    dialog.accept();
  });
  connect(list, &QListWidget::itemDoubleClicked, load, &QPushButton::click);
  connect(remove, &QPushButton::clicked, &dialog, [&] {
    if (!list->currentItem()) return;
    if (AskToDelete(&dialog, list->currentItem()->data(Qt::UserRole).toString())) fill();
  });
  connect(other, &QPushButton::clicked, &dialog, [&] {
    QFileDialog files(
        &dialog, QCoreApplication::translate("pua", "Загрузить игру"), QDir::homePath(),
        QCoreApplication::translate("pua", "Сохранение pua (*%1);;Все файлы (*)").arg(kSaveSuffix));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setFileMode(QFileDialog::ExistingFile);
    if (files.exec() == QDialog::Accepted) {
      chosen = files.selectedFiles().value(0);
      dialog.accept();
    }
  });
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted || chosen.isEmpty()) return;
  if (autosaves.contains(chosen))
    ContinueFrom(chosen);
  else
    LoadFile(chosen);
}

bool SessionCommands::LoadFile(const QString& path) {
  const KeysBackToPage keys(slice_);
  if (!session()) return false;
  LoadedSave loaded;
  try {
    loaded = ReadSave(Bytes(path));
  } catch (const JournalError& e) {
    ShowErrorReport(slice_.window, QCoreApplication::translate("pua", "Сохранение не загружено: %1")
                                       .arg(JournalErrorText(e, path)));
    return false;
  }
  const ParsedJournal& save = loaded.journal;
  const std::string folder = Bytes(QFileInfo(path).absolutePath());
  std::string first;
  LoadPlan plan = Session::PlanLoad(save.events, first, folder);
  if (!plan.missing.empty()) {
    // Asked for, as a quest is opened.
    QFileDialog dialog(slice_.window,
                       QCoreApplication::translate("pua", "Где квест «%1»?")
                           .arg(QFileInfo(Path(plan.missing)).fileName()),
                       QFileInfo(path).absolutePath(), QString::fromUtf8("Полу-LUA квест (*.pua)"));
    dialog.setObjectName("FindQuestDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    first = Bytes(dialog.selectedFiles().value(0));
    plan = Session::PlanLoad(save.events, first, folder);
    if (!plan.missing.empty()) {
      ShowErrorReport(slice_.window, QCoreApplication::translate(
                                         "pua", "Сохранение не загружено: не найден квест «%1»")
                                         .arg(Path(plan.missing)));
      return false;
    }
  }
  if (!plan.foreign.empty()) {
    ShowErrorReport(slice_.window,
                    QCoreApplication::translate(
                        "pua", "Сохранение не загружено: «%1» — не квест этого сохранения")
                        .arg(Path(plan.paths[plan.foreign.front()])));
    return false;
  }
  if (!plan.outside.empty() && !AllowQuestsOutside(plan)) return false;
  if (!plan.changed.empty()) {
    QMessageBox box(
        QMessageBox::Question, ReportTitle(),
        QCoreApplication::translate("pua", "Файл квеста «%1» изменился после сохранения.")
            .arg(Path(plan.paths[plan.changed.front()])),
        QMessageBox::NoButton, slice_.window);
    box.setObjectName("QuestChangedQuestion");
    box.setTextFormat(Qt::PlainText);  // the path is the save's
    box.setInformativeText(QCoreApplication::translate(
        "pua",
        "Воспроизвести сохранение на новом тексте? Оно остановится там, где квест пойдёт иначе."));
    QPushButton* replay =
        box.addButton(QCoreApplication::translate("pua", "Воспроизвести"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != replay) return false;
  }
  ReplayOutcome outcome;
  bool done = slice_.run_command([&] { outcome = session()->Load(save.events, plan); });
  if (!done || outcome.why == ReplayOutcome::Why::kCancelled) return false;
  ShowOutcome(outcome);
  if (!loaded.warnings.empty()) {
    QStringList told;
    for (const SaveWarning& w : loaded.warnings) told << SaveWarningText(w);
    ShowErrorReport(slice_.window,
                    QCoreApplication::translate("pua", "Сохранение загружено не целиком: %1.")
                        .arg(told.join("; ")));
  }
  return true;
}

bool SessionCommands::AllowQuestsOutside(LoadPlan& plan) {
  // A few of the files, so that the box fits the screen.
  constexpr int kShown = 10;
  const std::vector<std::string> files = plan.OutsideFiles();
  QString listed;
  for (size_t i = 0; i < files.size() && i < kShown; ++i) listed += "\n" + Path(files[i]);
  if (files.size() > kShown)
    listed += QCoreApplication::translate("pua", "\n…и ещё %1").arg(files.size() - kShown);
  QMessageBox box(
      QMessageBox::Question, ReportTitle(),
      QCoreApplication::translate("pua",
                                  "Сохранение открывает квесты вне папки своего первого "
                                  "квеста «%1»:%2")
          .arg(Path(plan.first_folder), listed),
      QMessageBox::NoButton, slice_.window);
  box.setObjectName("QuestsOutsideQuestion");
  box.setTextFormat(Qt::PlainText);  // the paths are the save's
  box.setInformativeText(QCoreApplication::translate(
      "pua",
      "Код квестов сможет читать файлы из их папок. Открывайте их, только если "
      "сами сохраняли эту игру или доверяете тому, кто её прислал."));
  QPushButton* open =
      box.addButton(QCoreApplication::translate("pua", "Открыть"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  plan.outside_allowed = box.clickedButton() == open;
  return plan.outside_allowed;
}

void SessionCommands::SaveTranscript() {
  const KeysBackToPage keys(slice_);
  Session* s = session();
  if (!s) return;
  QFileDialog dialog(slice_.window, QCoreApplication::translate("pua", "Сохранить протокол"),
                     QDir::homePath());
  dialog.setObjectName("TranscriptDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  const QString html = QCoreApplication::translate("pua", "Страница HTML (*.html)");
  const QString text = QCoreApplication::translate("pua", "Текст UTF-8 (*.txt)");
  dialog.setNameFilters({html, text});
  dialog.setDefaultSuffix("html");
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&](const QString& f) { dialog.setDefaultSuffix(f == text ? "txt" : "html"); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().value(0);
  const auto& pages = s->quest().Transcript();
  // Pictures as the page finds them: in the player's folder, then in the
  // quest's.
  std::string quest_folder;
  for (const JournalEvent& e : s->events())
    if (e.kind == JournalEvent::Kind::kOpen)
      quest_folder = Bytes(QFileInfo(Path(e.text)).absolutePath());
  std::vector<std::string> folders{ApplicationFolder()};
  if (!quest_folder.empty()) folders.push_back(quest_folder);
  const std::string out =
      path.endsWith(".txt") ? TranscriptText(pages) : TranscriptHtml(pages, folders);
  if (!WriteFileAfresh(path, out))
    ShowErrorReport(slice_.window,
                    QCoreApplication::translate("pua", "Не удалось записать файл «%1»").arg(path));
}

}  // namespace pua
