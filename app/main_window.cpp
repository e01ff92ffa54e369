#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/about.h"
#include "app/application.h"
#include "app/error_report.h"
#include "text/cp1251.h"

namespace pua {

MainWindow::MainWindow() : page(QString::fromStdString(ApplicationFolder())) {
  setObjectName("MainWindow");
  setWindowTitle("Form1");
  move(192, 107);
  resize(870, 640);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);

  page.widget()->setObjectName("Page");
  auto* centre = new QWidget(this);
  auto* column = new QVBoxLayout(centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pages_ = new QStackedWidget(centre);
  pages_->setObjectName("Pages");
  pages_->addWidget(page.widget());
  find_bar = new FindBar(page.view(), centre);
  column->addWidget(find_bar);
  column->addWidget(pages_, 1);
  // The line that says the quest met an error (reader mode): the window's,
  // not the quest's document.
  error_line = new QFrame(centre);
  error_line->setObjectName("ErrorLine");
  error_line->setFrameShape(QFrame::StyledPanel);
  auto* error_row = new QHBoxLayout(error_line);
  error_row->setContentsMargins(8, 4, 8, 4);
  error_text_ = new QLabel(error_line);
  error_text_->setObjectName("ErrorLineText");
  error_text_->setTextFormat(Qt::PlainText);  // the quest's words
  error_text_->setWordWrap(true);
  error_text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  error_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_row->addWidget(error_text_, 1);
  auto* error_back = new QPushButton(QCoreApplication::translate("pua", "Назад"), error_line);
  error_back->setObjectName("ErrorLineBack");
  auto* error_author =
      new QPushButton(QCoreApplication::translate("pua", "Режим автора"), error_line);
  error_author->setObjectName("ErrorLineAuthorMode");
  auto* error_close = new QToolButton(error_line);
  error_close->setText(QString::fromUtf8("✕"));
  error_close->setAutoRaise(true);
  for (QWidget* w : std::initializer_list<QWidget*>{error_back, error_author, error_close}) {
    w->setFocusPolicy(Qt::TabFocus);  // the page keeps the keys
    error_row->addWidget(w);
  }
  connect(error_back, &QPushButton::clicked, this, [this] {
    error_line->hide();
    if (session_commands_) session_commands_->Back();
    FocusShownPage();
  });
  connect(error_author, &QPushButton::clicked, this, [this] {
    error_line->hide();
    if (author_mode) author_mode->SetEnabled(true);
    FocusShownPage();
  });
  connect(error_close, &QToolButton::clicked, this, [this] {
    error_line->hide();
    FocusShownPage();
  });
  error_line->hide();
  column->addWidget(error_line);
  setCentralWidget(centre);
  page.SetBeforeNavigate(
      [this](const std::string& url, bool& cancel) { HandleNavigation(url, cancel); });
  connect(&page, &BrowserPage::failed, this, &MainWindow::ReportError);
  page.stop_question.ask = [this] { return AskToStopPage(); };

  menu_bar = menuBar();
  menu_bar->setObjectName("MenuBar");
  file_menu = menu_bar->addMenu(QString::fromUtf8("Файл"));
  file_menu->setObjectName("FileMenu");
  open_action = file_menu->addAction(QString::fromUtf8("Открыть"));
  open_action->setObjectName("OpenAction");
  connect(open_action, &QAction::triggered, this, &MainWindow::ChooseQuestToOpen);
  // Ctrl+O opens a quest too; "Открыть" itself shows no shortcut.
  open_shortcut = new QAction(this);
  open_shortcut->setObjectName("OpenShortcut");
  open_shortcut->setShortcut(QKeySequence::Open);
  open_shortcut->setShortcutContext(Qt::WindowShortcut);
  connect(open_shortcut, &QAction::triggered, this, &MainWindow::ChooseQuestToOpen);
  addAction(open_shortcut);
  menus_ = std::make_unique<WindowMenus>(menu_bar, file_menu);
  using Menu = WindowMenus::Menu;
  using Section = WindowMenus::FileSection;
  recent = new RecentQuests(
      menus_->AddSubmenuToFile(Section::kOpen, QCoreApplication::translate("pua", "&Недавние")));
  connect(recent, &RecentQuests::chosen, this, [this](const QString& path) {
    // Like File, Open: never while an engine call or a question runs.
    if (!busy_) OpenQuestFile(path);
  });
  quit = new QAction(QCoreApplication::translate("pua", "В&ыход"), this);
  quit->setObjectName("Quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  menus_->AddToFile(Section::kQuit, quit);
  addAction(quit);
  view_menu = new ViewMenu(menus_->menu(Menu::kView), page, this);
  find_action = menus_->menu(Menu::kView)
                    ->addAction(QCoreApplication::translate("pua", "&Найти на странице…"));
  find_action->setObjectName("FindAction");
  find_action->setShortcut(QKeySequence::Find);
  find_action->setShortcutContext(Qt::WindowShortcut);
  connect(find_action, &QAction::triggered, this, [this] {
    if (!ShowingStartPage()) find_bar->Open();
  });
  addAction(find_action);
  about = menus_->menu(Menu::kHelp)->addAction(QCoreApplication::translate("pua", "&О программе"));
  about->setObjectName("About");
  connect(about, &QAction::triggered, this, [this] { ShowAbout(this); });

  notice_line_ = new NoticeLine(this);

  setWindowIcon(PlayerIcon());
  setAcceptDrops(true);
  const QByteArray geometry = QSettings().value("window/geometry").toByteArray();
  if (!geometry.isEmpty() && restoreGeometry(geometry)) sized_ = true;
  page.widget()->setFocus();

  open_dialog = new QFileDialog(this);
  open_dialog->setObjectName("OpenDialog");
  open_dialog->setFont(QApplication::font());
  // Qt's own dialog: it takes a typed name that does not exist, as the
  // player needs, and behaves the same on every desktop.
  open_dialog->setOption(QFileDialog::DontUseNativeDialog);
  open_dialog->setOption(QFileDialog::HideNameFilterDetails);
  open_dialog->setAcceptMode(QFileDialog::AcceptOpen);
  open_dialog->setFileMode(QFileDialog::AnyFile);
  open_dialog->setNameFilter(QString::fromUtf8("Полу-LUA квест (*.pua)"));
  open_dialog->setSizeGripEnabled(true);

  Guarded([this] { PrepareQuestState(); });
  for (QAction* action : menu_bar->actions())
    if (action->menu()) action->menu()->installEventFilter(this);
}

MainWindow::~MainWindow() = default;

// The window's size is its outer size, frame included; the frame is known
// only once the window is on the screen (and is none without a window
// manager).
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sized_) return;
  sized_ = true;
  QTimer::singleShot(0, this, [this] {
    const QSize frame = frameGeometry().size() - size();
    if (!frame.isNull()) resize(QSize(870, 640) - frame);
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QSettings().setValue("window/geometry", saveGeometry());
  QMainWindow::closeEvent(event);
}

bool MainWindow::IsQuestFile(const QString& path) {
  return QFileInfo(path).suffix().compare("pua", Qt::CaseInsensitive) == 0;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile() && IsQuestFile(url.toLocalFile())) {
      event->acceptProposedAction();
      return;
    }
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile() || !IsQuestFile(url.toLocalFile())) continue;
    event->acceptProposedAction();
    const QString path = url.toLocalFile();
    // After the drop has ended: opening runs the quest's code.
    QTimer::singleShot(0, this, [this, path] {
      if (!busy_) OpenQuestFile(path);
    });
    return;
  }
}

void MainWindow::PrepareQuestState() {
  if (!page.HasDocument()) page.ShowBlankPage();
  if (!page.HasDocument()) {
    QEventLoop loop;
    connect(&page, &BrowserPage::documentLoaded, &loop, &QEventLoop::quit);
    connect(&page, &BrowserPage::settled, &loop, &QEventLoop::quit);
    while (!page.HasDocument()) {
      if (!page.Busy()) throw PageError("The blank page could not be loaded");
      loop.exec();
    }
  }
  auto state = std::make_unique<Session>(page, Utf8ToCp1251(ApplicationFolder()));
  state->on_new_quest = [this](Quest& quest) {
    quest.host().stop_question.ask = [this] { return AskToStopScript(); };
    if (author_mode) author_mode->NewQuest(quest);
  };
  // Replays open quests too: the page takes pictures from the quest's folder.
  state->on_open = [this](const std::string& full) {
    quest_path_ = QFile::decodeName(QByteArray::fromStdString(full));
    page.SetQuestFolder(QFileInfo(quest_path_).absolutePath());
    if (author_mode) author_mode->QuestOpened(full);
  };
  state->on_replay_progress = [this](size_t done, size_t total) {
    return !session_commands_ || session_commands_->ReplayProgress(done, total);
  };
  state->on_journal_changed = [this](bool appended) {
    error_line->hide();  // of an earlier event: told again if this one meets it
    if (session_commands_) session_commands_->JournalChanged(appended);
    if (session && !session->replaying()) {
      if (recent)
        recent->Played(quest_path_,
                       QString::fromStdString(Cp1251ToUtf8(session->quest().PageTitle())));
      // A quest that opened (not only a file that could not be read).
      const auto& events = session->events();
      if (ShowingStartPage() && std::any_of(events.begin(), events.end(), OpenedAQuest))
        ShowQuestPage();
    }
    if (author_mode) author_mode->JournalChanged();
  };
  state->Start();
  session = std::move(state);
  if (!session_commands_) session_commands_ = new SessionCommands(Slice());
  if (!author_mode) {
    author_mode = new AuthorMode(Slice());
    connect(author_mode, &AuthorMode::readerError, this, [this](const QString& message) {
      error_text_->setText(
          QCoreApplication::translate(
              "pua", "Квест встретил ошибку и, возможно, не может продолжаться: %1")
              .arg(message));
      error_line->show();
    });
  }
}

void MainWindow::ShowStartPage() {
  if (!start_page_) {
    start_page_ = new StartPage(pages_);
    pages_->addWidget(start_page_);
    connect(start_page_, &StartPage::openChosen, this, &MainWindow::ChooseQuestToOpen);
    connect(start_page_, &StartPage::questChosen, this, [this](const QString& path) {
      if (!busy_) OpenQuestFile(path);
    });
    connect(start_page_, &StartPage::continueChosen, this, [this](const QString& path) {
      if (!busy_ && session_commands_) session_commands_->ContinueFrom(path);
    });
  }
  start_page_->Fill(session_commands_ ? session_commands_->autosave().Continuable() : QStringList(),
                    recent->entries());
  pages_->setCurrentWidget(start_page_);
  if (!start_page_->choices().empty()) start_page_->choices().front()->setFocus();
}

bool MainWindow::ShowingStartPage() const {
  return start_page_ && pages_->currentWidget() == start_page_;
}

void MainWindow::ShowQuestPage() {
  pages_->setCurrentWidget(page.widget());
  page.widget()->setFocus();
}

void MainWindow::FocusShownPage() {
  if (ShowingStartPage()) {
    if (!start_page_->choices().empty()) start_page_->choices().front()->setFocus();
  } else {
    page.widget()->setFocus();
  }
}

void MainWindow::MenuClosed() {
  // Once no menu is open any more (the reader may have gone on to the next
  // one), the bar gives the keys back: closed with Esc, a menu opened with
  // the mouse would leave the bar holding them until a second Esc.
  QTimer::singleShot(0, this, [this] {
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
    if (menu_bar->hasFocus() || !QApplication::focusWidget()) FocusShownPage();
  });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide) {
    if (qobject_cast<QMenu*>(watched)) MenuClosed();
  }
  return QMainWindow::eventFilter(watched, event);
}

WindowSlice MainWindow::Slice() {
  WindowSlice slice;
  slice.window = this;
  slice.menus = menus_.get();
  slice.notice = notice_line_;
  slice.session = [this] { return session.get(); };
  slice.run_command = [this](const std::function<void()>& call) { return RunCommand(call); };
  slice.focus_page = [this] {
    activateWindow();
    FocusShownPage();
  };
  return slice;
}

bool MainWindow::RunCommand(const std::function<void()>& call) {
  if (busy_ || !session) return false;
  page.HoldNavigations(true);
  Guarded(call);
  page.HoldNavigations(false);
  return true;
}

void MainWindow::ChooseQuestToOpen() {
  if (busy_) return;
  // The quest it opens shows only once the page answers: a page that does
  // not is asked about meanwhile.
  page.Probe();
  busy_ = true;
  page.HoldNavigations(true);
  const bool confirmed = open_dialog->exec() == QDialog::Accepted;
  const QString file = confirmed ? open_dialog->selectedFiles().value(0) : QString();
  // The kept dialog's completion list would stay over the story, and take
  // the first key pressed there.
  for (QCompleter* completer : open_dialog->findChildren<QCompleter*>())
    if (completer->popup()) completer->popup()->hide();
  // The keys go back to the page, also where no window manager hands the
  // focus back.
  activateWindow();
  FocusShownPage();
  page.HoldNavigations(false);
  busy_ = false;
  if (confirmed && !file.isEmpty()) OpenQuestFile(file);
}

void MainWindow::OpenQuestFile(const QString& path) {
  if (busy_) return;
  Guarded([&] {
    if (!session) throw PageError("The player has not started");
    const std::string full = EnterQuestFolder(QFile::encodeName(path).toStdString());
    const QString full_path = QFile::decodeName(QByteArray::fromStdString(full));
    const QFileInfo file(full_path);
    // The next File, Open starts at this quest, with its name filled in.
    open_dialog->setDirectory(file.absolutePath());
    open_dialog->selectFile(full_path);
    page.SetQuestFolder(file.absolutePath());
    session->Open(full);
    recent->Add(full_path);
    // Page scripts stopped were the last quest's: one that opened gets them
    // back from the first fresh page it writes (what it wrote so far is
    // still queued, and the page looks at it when it sends it).
    page.AllowPageScripts();
  });
}

void MainWindow::HandleNavigation(const std::string& url, bool& cancel) {
  // Before the quest state exists only the start-up navigation comes here,
  // and it is let through.
  if (!session) return;
  bool done = false;
  Guarded([&] {
    session->Navigate(url, cancel);
    done = true;
  });
  // A move that failed half-way keeps the page it was made on.
  if (!done) cancel = true;
}

void MainWindow::Guarded(const std::function<void()>& call) {
  const bool was_busy = busy_;
  busy_ = true;
  QString error;
  bool failed = false;
  try {
    call();
  } catch (const std::exception& e) {
    failed = true;
    error = TextOfError(e.what());
  } catch (...) {
    failed = true;
    error = "Unknown error";
  }
  // What the call wrote reaches the browser before the report is shown.
  page.Flush();
  if (failed) ReportError(error);
  busy_ = was_busy;
}

StopQuestion::Answer MainWindow::AskToStopScript() {
  try {
    page.Flush();  // what the block wrote so far is shown meanwhile
  } catch (...) {
  }
  return AskToStop(QCoreApplication::translate("pua",
                                               "Блок квеста выполняется слишком долго. Остановить "
                                               "сценарий? Если подождать, он продолжит работу, а "
                                               "вопрос повторится позже."))
             ? StopQuestion::Answer::kStop
             : StopQuestion::Answer::kWait;
}

StopQuestion::Answer MainWindow::AskToStopPage() {
  // The document may answer while the box is open (it was only slow: a
  // loaded machine); then there is nothing left to stop, and the box goes.
  return AskToStop(
             QCoreApplication::translate("pua",
                                         "Сценарий на странице квеста выполняется слишком долго. "
                                         "Остановить его? Страница будет показана заново, без "
                                         "сценариев. Если подождать, вопрос повторится позже."),
             [this] { return page.Hung(); })
             ? StopQuestion::Answer::kStop
             : StopQuestion::Answer::kWait;
}

bool MainWindow::AskToStop(const QString& detail, const std::function<bool()>& still_due) {
  if (asking_) return false;
  // The box's loop must start nothing of the engine: for a block that runs
  // long, the chunk that asks is still on the stack. The menu command sees
  // busy_; navigations the page reports meanwhile wait and are handled
  // afterwards.
  asking_ = true;
  const bool was_busy = std::exchange(busy_, true);
  const bool was_held = page.NavigationsHeld();
  bool stop = false;
  try {
    page.HoldNavigations(true);
    QMessageBox box(QMessageBox::Warning, ReportTitle(),
                    QCoreApplication::translate("pua", "Сценарий квеста не отвечает."),
                    QMessageBox::NoButton, this);
    box.setObjectName("SlowScriptQuestion");
    box.setInformativeText(detail);
    QPushButton* stop_button =
        box.addButton(QCoreApplication::translate("pua", "Остановить"), QMessageBox::AcceptRole);
    QPushButton* wait =
        box.addButton(QCoreApplication::translate("pua", "Подождать"), QMessageBox::RejectRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(wait);
    QTimer withdraw;
    if (still_due) {
      withdraw.setInterval(100);
      connect(&withdraw, &QTimer::timeout, &box, [&] {
        if (!still_due()) box.reject();  // as waiting
      });
      withdraw.start();
    }
    box.exec();
    stop = box.clickedButton() == stop_button;
  } catch (...) {
  }
  page.HoldNavigations(was_held);
  busy_ = was_busy;
  asking_ = false;
  return stop;
}

void MainWindow::ReportError(const QString& text) { ShowErrorReport(this, text); }

}  // namespace pua
