#include "app/author_mode.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/error_report.h"
#include "app/menus.h"
#include "app/session_commands.h"
#include "app/variables_panel.h"
#include "engine/quest/quest_globals.h"
#include "engine/session/session.h"
#include "text/cp1251.h"
#include "text/url.h"
#include "view/headless/headless_page.h"

namespace pua {

namespace {

constexpr char kModeKey[] = "author/mode";
constexpr char kVariablesKey[] = "author/variables";
constexpr int kBusyRetryMs = 200;

QString FromCp1251(std::string_view s) { return QString::fromStdString(Cp1251ToUtf8(s)); }
// A text of the quest's as the problems panel shows it; only as much of it
// is converted (one byte is one character).
QString Shown(std::string_view s) {
  return ProblemsPanel::Cut(FromCp1251(s.substr(0, ProblemsPanel::kMaxText + 1)));
}
QString Path(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}
std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Line `line` (0-based) of the quest's text, trimmed, as UTF-8.
QString SourceLine(const QuestText& text, int32_t line) {
  const Lines& lines = text.QuestLines();
  if (line < 0 || static_cast<size_t>(line) >= lines.size()) return {};
  return Shown(Trim(lines[static_cast<size_t>(line)]));
}

// The location whose block holds `line` (0-based): the last label at or
// before it, looked up by halves.
QString LocationOfLine(const QuestText& text, int32_t line) {
  if (line < 0) return {};
  const auto& labels = text.Labels();
  size_t lo = 0, hi = labels.size();  // labels before lo are at or before line
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (labels[mid].line <= line)
      lo = mid + 1;
    else
      hi = mid;
  }
  return Shown(text.LocationName(lo == 0 ? 0 : labels[lo - 1].line));
}

}  // namespace

// A quest state on a headless page that follows a replay event by event,
// fed with what the replay recorded, so that the links a page of the replay
// shows can be looked at before the next move is made.
class AuthorMode::Mirror {
 public:
  explicit Mirror(const std::string& app_folder) : quest_(page_, app_folder) {
    quest_.InitScriptHost();
    quest_.RegisterScriptFunctions();
    // It is fed the replay's stops; should it run long where the replay did
    // not, it is only a guide: stop it.
    quest_.host().stop_question.ask = [] { return StopQuestion::Answer::kStop; };
  }

  // Runs the events of `made` it has not run yet.
  void CatchUp(const std::vector<JournalEvent>& made) {
    for (; ran_ < made.size(); ++ran_) ReplayEvent(quest_, made[ran_]);
  }
  bool HasLiveLink(const std::string& target) { return page_.FindLiveLink(target).has_value(); }

 private:
  HeadlessPage page_;
  Quest quest_;
  size_t ran_ = 0;
};

AuthorMode::AuthorMode(WindowSlice window)
    : QObject(window.window),
      slice_(std::move(window)),
      app_folder_(Utf8ToCp1251(ApplicationFolder())) {
  QMenu* menu = slice_.menus->menu(WindowMenus::Menu::kAuthor);
  mode_action = menu->addAction(QCoreApplication::translate("pua", "&Режим автора"));
  mode_action->setObjectName("AuthorModeAction");
  mode_action->setCheckable(true);
  connect(mode_action, &QAction::triggered, this, [this](bool on) { SetEnabled(on); });
  menu->addSeparator();

  problems = new ProblemsPanel;
  problems_dock =
      new QDockWidget(QCoreApplication::translate("pua", "Ошибки и замечания"), slice_.window);
  problems_dock->setObjectName("ProblemsDock");
  problems_dock->setFocusPolicy(Qt::NoFocus);
  problems_dock->setWidget(problems);
  slice_.window->addDockWidget(Qt::BottomDockWidgetArea, problems_dock);
  problems_dock->hide();
  problems_action = problems_dock->toggleViewAction();
  problems_action->setText(QCoreApplication::translate("pua", "Панель &ошибок"));
  problems_action->setObjectName("ProblemsAction");
  menu->addAction(problems_action);

  variables = new VariablesPanel;
  variables_dock = new QDockWidget(QCoreApplication::translate("pua", "Переменные"), slice_.window);
  variables_dock->setObjectName("VariablesDock");
  variables_dock->setWidget(variables);
  slice_.window->addDockWidget(Qt::RightDockWidgetArea, variables_dock);
  variables_dock->hide();
  variables_action = variables_dock->toggleViewAction();
  variables_action->setText(QCoreApplication::translate("pua", "&Переменные"));
  variables_action->setObjectName("VariablesAction");
  variables_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
  menu->addAction(variables_action);
  // The author's choice is kept; hiding the panel with the mode is not one.
  connect(variables_action, &QAction::triggered, this,
          [](bool shown) { QSettings().setValue(kVariablesKey, shown); });
  connect(variables_dock, &QDockWidget::visibilityChanged, this, [this](bool shown) {
    if (shown) RefreshVariables();
  });
  connect(variables, &VariablesPanel::edited, this, &AuthorMode::EditVariable);

  jump_action = menu->addAction(QCoreApplication::translate("pua", "Перейти к &месту…"));
  jump_action->setObjectName("JumpAction");
  jump_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
  connect(jump_action, &QAction::triggered, this, &AuthorMode::AskForJump);
  clear_action = menu->addAction(QCoreApplication::translate("pua", "О&чистить панель ошибок"));
  clear_action->setObjectName("ClearProblemsAction");
  connect(clear_action, &QAction::triggered, problems, &ProblemsPanel::ClearEntries);
  for (QAction* a : {problems_action, variables_action, jump_action, clear_action}) {
    a->setVisible(false);
    a->setEnabled(false);
    a->setShortcutContext(Qt::WindowShortcut);
    slice_.window->addAction(a);
  }

  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, [this] { ReloadIfChanged(); });
  checks_.setMaxThreadCount(1);

  if (slice_.session()) {
    for (const JournalEvent& e : slice_.session()->events())
      if (e.kind == JournalEvent::Kind::kOpen) current_path_ = Path(e.text);
  }
  if (slice_.session()) Wire(slice_.session()->quest());  // made before the mode
  if (QSettings().value(kModeKey, false).toBool()) SetEnabled(true);
}

AuthorMode::~AuthorMode() {
  if (check_cancel_) *check_cancel_ = true;
  checks_.waitForDone();
}

void AuthorMode::SetEnabled(bool on) {
  mode_action->setChecked(on);
  if (on == enabled_) return;
  enabled_ = on;
  QSettings().setValue(kModeKey, on);
  for (QAction* a : {problems_action, variables_action, jump_action, clear_action}) {
    a->setVisible(on);
    a->setEnabled(on);  // keys included
  }
  if (slice_.session()) Wire(slice_.session()->quest());
  if (on) {
    if (reader_error_) Queue(*std::exchange(reader_error_, std::nullopt));
    problems_dock->show();
    // The page stays the larger part: the panel takes about a fifth.
    slice_.window->resizeDocks({problems_dock}, {std::max(80, slice_.window->height() / 5)},
                               Qt::Vertical);
    variables_dock->setVisible(QSettings().value(kVariablesKey, false).toBool());
    watcher_ = new QFileSystemWatcher(this);
    auto changed = [this] { settle_.start(kSettleMs); };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    UpdateWatch();
    Check();
    RefreshVariables();
  } else {
    problems_dock->hide();
    variables_dock->hide();
    delete watcher_;
    watcher_ = nullptr;
    settle_.stop();
    intended_.clear();
    queued_.clear();
    ++check_generation_;  // findings on their way are not shown
    if (check_cancel_) *check_cancel_ = true;
    checked_path_.clear();
    checked_sha_.clear();
    problems->SetFindings({}, {});
  }
}

void AuthorMode::Wire(Quest& quest) {
  quest.host().on_script_error = [this, q = &quest](const ScriptError& e) {
    ScriptErrorReported(*q, e);
  };
  if (!enabled_) {
    quest.on_missing_location = nullptr;
    return;
  }
  quest.on_missing_location = [this, q = &quest](const MissingLocation& m) {
    MissingLocationReported(*q, m);
  };
}

void AuthorMode::NewQuest(Quest& quest) { Wire(quest); }

void AuthorMode::QuestOpened(const std::string& path) { current_path_ = Path(path); }

void AuthorMode::JournalChanged() {
  if (!enabled_) return;
  if (!reloading_) intended_.clear();  // the session went on: those moves are not its any more
  UpdateWatch();
  const auto files = QuestFiles();
  if (!files.empty() &&
      (files.back().first != checked_path_ || files.back().second != checked_sha_))
    Check();
  RefreshVariables();
}

// Called from inside the script host, possibly with Lua frames below it:
// nothing may be thrown from here.
void AuthorMode::ScriptErrorReported(Quest& quest, const ScriptError& e) noexcept {
  try {
    Session* s = slice_.session();
    if (s && s->replaying() && !reloading_) return;  // listed when it happened
    ProblemsPanel::Problem p;
    p.kind = QCoreApplication::translate("pua", "Ошибка Lua");
    p.location = Shown(e.location);
    p.file = current_path_;
    p.line = e.file_line >= 0 ? e.file_line + 1 : 0;
    p.message = Shown(e.message);
    p.source = SourceLine(quest.text(), e.file_line);
    for (const ScriptFrame& caller : e.callers) {
      p.callers.push_back({Shown(caller.location), caller.file_line >= 0 ? caller.file_line + 1 : 0,
                           SourceLine(quest.text(), caller.file_line)});
    }
    if (!enabled_) {
      // The reader's: a line in the window, once the event is over; the
      // panel lists it should the reader turn the mode on.
      const QString text = p.message;
      reader_error_ = std::move(p);
      QTimer::singleShot(0, this, [this, text] { emit readerError(text); });
      return;
    }
    Queue(std::move(p));
  } catch (...) {
  }
}

void AuthorMode::MissingLocationReported(Quest& quest, const MissingLocation& m) noexcept {
  try {
    Session* s = slice_.session();
    if (!enabled_ || (s && s->replaying() && !reloading_)) return;
    ProblemsPanel::Problem p;
    p.kind = QCoreApplication::translate("pua", "Нет места");
    p.location = LocationOfLine(quest.text(), m.file_line);
    p.file = current_path_;
    p.line = m.file_line >= 0 ? m.file_line + 1 : 0;
    p.message =
        (m.by_proc ? QCoreApplication::translate("pua", "proc: нет места «%1»")
                   : QCoreApplication::translate("pua", "ссылка ведёт в место «%1», которого нет"))
            .arg(Shown(m.name));
    p.source = SourceLine(quest.text(), m.file_line);
    Queue(std::move(p));
  } catch (...) {
  }
}

void AuthorMode::Queue(ProblemsPanel::Problem problem) noexcept {
  try {
    if (reloading_) {
      // A replay runs every block again: each problem is listed once.
      std::string key = (problem.kind + '\n' + problem.location + '\n' +
                         QString::number(problem.line) + '\n' + problem.message)
                            .toStdString();
      if (std::find(reload_seen_.begin(), reload_seen_.end(), key) != reload_seen_.end()) return;
      reload_seen_.push_back(std::move(key));
    }
    queued_.push_back(std::move(problem));
    if (!show_scheduled_) {
      show_scheduled_ = true;
      QTimer::singleShot(0, this, &AuthorMode::ShowQueued);
    }
  } catch (...) {
  }
}

void AuthorMode::ShowQueued() {
  show_scheduled_ = false;
  std::vector<ProblemsPanel::Problem> shown;
  shown.swap(queued_);
  if (!enabled_) return;
  for (const ProblemsPanel::Problem& p : shown) problems->Add(p);
}

std::vector<std::pair<QString, std::string>> AuthorMode::QuestFiles() const {
  std::vector<std::pair<QString, std::string>> files;
  if (!slice_.session()) return files;
  for (const JournalEvent& e : slice_.session()->events()) {
    if (!OpenedAQuest(e)) continue;
    const QString path = Path(e.text);
    auto it =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
    if (it != files.end()) files.erase(it);
    files.emplace_back(path, e.sha256);  // the last open of a file is the one in effect
  }
  return files;
}

void AuthorMode::UpdateWatch() {
  if (!watcher_) return;
  QStringList wanted;
  for (const auto& [path, sha] : QuestFiles()) {
    wanted << path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!wanted.contains(folder)) wanted << folder;
  }
  const QStringList watched = Watched();
  for (const QString& w : watched)
    if (!wanted.contains(w)) watcher_->removePath(w);
  // A file saved by rename is a new file: the watch of the old one ended
  // with it, and is put back here on the path.
  for (const QString& w : wanted)
    if (!watched.contains(w) && QFileInfo::exists(w)) watcher_->addPath(w);
}

QStringList AuthorMode::Watched() const {
  if (!watcher_) return {};
  return watcher_->files() + watcher_->directories();
}

bool AuthorMode::ReloadIfChanged() {
  if (!enabled_ || !slice_.session()) return false;
  UpdateWatch();
  for (const auto& [path, sha] : QuestFiles()) {
    const std::string now = QuestFileSha256(Bytes(path));
    // A file that is gone for now (half-way through a save) is waited for.
    if (now.empty() || now == sha) continue;
    Reload();
    return true;
  }
  return false;
}

void AuthorMode::Reload() {
  Session* s = slice_.session();
  if (!s) return;
  const std::vector<JournalEvent> events = intended_.empty() ? s->events() : intended_;
  if (events.empty()) return;
  Mirror mirror(app_folder_);
  auto gate = [&mirror](Quest& replayed, const JournalEvent& e) {
    mirror.CatchUp(replayed.journal());
    if (e.kind != JournalEvent::Kind::kMove || e.jump) return true;
    return mirror.HasLiveLink(e.text);
  };
  ReplayOutcome outcome;
  problems->MarkPast();
  reloading_ = true;
  reload_seen_.clear();
  const bool ran = slice_.run_command([&] { outcome = s->ReplayOntoCurrentText(events, gate); });
  reloading_ = false;
  if (!ran) {  // another engine call is running: later
    settle_.start(kBusyRetryMs);
    return;
  }
  // Given up by the author: the session stays, and the next save tries again.
  if (outcome.why == ReplayOutcome::Why::kCancelled) return;
  if (outcome.complete()) {
    intended_.clear();
    if (reload_seen_.empty()) {
      ProblemsPanel::Problem p;
      p.kind = QCoreApplication::translate("pua", "Перезагрузка");
      p.file = current_path_;
      p.message = QCoreApplication::translate("pua", "перезагружено, ошибок нет");
      Queue(std::move(p));
    }
  } else {
    intended_ = events;
    NoteStop(outcome, events);
  }
  emit reloaded();
}

void AuthorMode::NoteStop(const ReplayOutcome& outcome, const std::vector<JournalEvent>& events) {
  ProblemsPanel::Problem p;
  p.kind = QCoreApplication::translate("pua", "Перезагрузка");
  p.file = current_path_;
  // Where the replay stood: the location of the last move it made.
  Session* s = slice_.session();
  for (size_t i = std::min(outcome.at, events.size()); i-- > 0;) {
    if (events[i].kind == JournalEvent::Kind::kOpen) break;
    if (events[i].kind != JournalEvent::Kind::kMove) continue;
    const std::string name = NavigationTarget(events[i].text);
    p.location = Shown(name);
    const int32_t line = s ? s->quest().text().FindLocation(name) : -1;
    p.line = line >= 0 ? line + 1 : 0;
    if (s) p.source = SourceLine(s->quest().text(), line);
    break;
  }
  const QString step =
      QCoreApplication::translate("pua", "Воспроизведение остановлено на шаге %1 из %2")
          .arg(outcome.at + 1)
          .arg(outcome.wanted);
  const JournalEvent* e = outcome.at < events.size() ? &events[outcome.at] : nullptr;
  if (outcome.why == ReplayOutcome::Why::kRefused && e) {
    p.message =
        step + QCoreApplication::translate("pua",
                                           ": ссылки «%1» на странице больше нет. Остальные "
                                           "шаги будут воспроизведены после следующего "
                                           "сохранения, если она вернётся")
                   .arg(Shown(NavigationTarget(e->text)));
  } else {
    p.message = OutcomeText(outcome);
  }
  Queue(std::move(p));  // after the errors the replay met
}

void AuthorMode::Check() {
  const auto files = QuestFiles();
  if (files.empty()) {
    problems->SetFindings({}, {});
    return;
  }
  const QString path = files.back().first;
  checked_path_ = path;
  checked_sha_ = files.back().second;
  const int generation = ++check_generation_;
  if (check_cancel_) *check_cancel_ = true;
  check_cancel_ = std::make_shared<std::atomic<bool>>(false);
  CheckOptions options;
  options.player_folder = ApplicationFolder();
  checks_.start([this, generation, path, options, cancel = check_cancel_] {
    CheckOptions given = options;
    given.cancel = cancel.get();  // kept alive by the task
    std::vector<Finding> findings;
    QString error;
    try {
      findings = CheckQuestFile(Bytes(path), given);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, generation, path, findings, error] {
          ShowFindings(generation, path, findings, error);
        },
        Qt::QueuedConnection);
  });
}

void AuthorMode::ShowFindings(int generation, const QString& path,
                              const std::vector<Finding>& findings, const QString& error) {
  if (generation != check_generation_ || !enabled_) return;
  // Lines are shown from the text the session plays when it is this file.
  const QuestText* text = nullptr;
  if (slice_.session() && current_path_ == path) text = &slice_.session()->quest().text();
  std::vector<ProblemsPanel::Problem> shown;
  int errors = 0, warnings = 0;
  uint64_t left_out = 0;  // by the checker's bounds
  for (const Finding& f : findings) {
    ProblemsPanel::Problem p;
    switch (f.severity) {
      case Severity::kError:
        p.kind = QCoreApplication::translate("pua", "Проверка: ошибка");
        errors += f.left_out == 0;
        break;
      case Severity::kWarning:
        p.kind = QCoreApplication::translate("pua", "Проверка: предупреждение");
        warnings += f.left_out == 0;
        break;
      case Severity::kNote:
        p.kind = QCoreApplication::translate("pua", "Проверка: заметка");
        break;
    }
    p.file = path;
    p.line = f.line;
    QString message = QString::fromStdString(f.message);
    if (f.left_out > 0) {
      left_out += f.left_out;
      message = f.line > 0
                    ? QCoreApplication::translate("pua", "Ещё замечаний этой проверки в строке: %1")
                          .arg(f.left_out)
                    : QCoreApplication::translate("pua", "Ещё замечаний после первых %1: %2")
                          .arg(kMaxFindings)
                          .arg(f.left_out);
    }
    p.message = message + " [" + QString::fromStdString(f.check) + "]";
    if (text && f.line > 0) {
      p.location = LocationOfLine(*text, f.line - 1);
      p.source = SourceLine(*text, f.line - 1);
    }
    shown.push_back(std::move(p));
  }
  QString title;
  if (!error.isEmpty())
    title = QCoreApplication::translate("pua", "Проверка квеста не удалась: %1").arg(error);
  else if (findings.empty())
    title = QCoreApplication::translate("pua", "Проверка квеста (pua-check): замечаний нет");
  else
    title = QCoreApplication::translate("pua",
                                        "Проверка квеста (pua-check): ошибок %1, предупреждений %2")
                .arg(errors)
                .arg(warnings);
  if (left_out > 0)
    title += QCoreApplication::translate("pua", ", не показано ещё %1").arg(left_out);
  problems->SetFindings(title, shown);
  emit checked();
}

void AuthorMode::RefreshVariables() {
  if (!enabled_ || !variables_dock->isVisible() || !slice_.session()) return;
  Quest& quest = slice_.session()->quest();
  if (quest.host().running()) return;  // read between runs only
  variables->Show(ReadQuestGlobals(quest.host(), VariablesPanel::kMaxVariables,
                                   VariablesPanel::kMaxValue, VariablesPanel::kMaxName));
}

void AuthorMode::EditVariable(const std::string& key, const QString& value) {
  Session* s = slice_.session();
  if (!enabled_ || !s) return;
  const std::string text = Utf8ToCp1251(value.toStdString());
  if (!slice_.run_command([&] { s->EditGlobal(key, text); })) RefreshVariables();
}

void AuthorMode::AskForJump() {
  Session* s = slice_.session();
  if (!enabled_ || !s) return;
  QStringList names;
  std::set<std::string> seen;
  for (const Label& p : s->quest().text().Labels()) {
    const std::string name(p.name());
    if (seen.insert(name).second) names << FromCp1251(name);
  }
  QInputDialog dialog(slice_.window);
  dialog.setObjectName("JumpDialog");
  dialog.setWindowTitle(QCoreApplication::translate("pua", "Перейти к месту"));
  dialog.setLabelText(QCoreApplication::translate("pua", "Место, как в ссылке на него:"));
  dialog.setComboBoxItems(names);
  dialog.setComboBoxEditable(true);
  if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty()) return;
  Jump(dialog.textValue());
}

void AuthorMode::Jump(const QString& location) {
  Session* s = slice_.session();
  if (!enabled_ || !s) return;
  const std::string name = Utf8ToCp1251(location.toStdString());
  slice_.run_command([&] { s->Jump(name); });
}

}  // namespace pua
