#include "app/main_window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <exception>
#include <utility>

#include "app/about.h"
#include "app/application.h"
#include "text/cp1251.h"

TForm1* Form1 = nullptr;

namespace {

// Error texts are UTF-8 (paths, system messages, the page's own); a text
// that is not is taken as the quest's Windows-1251.
QString TextOfError(const char* what) {
  const QByteArray bytes(what);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  try {
    return QString::fromStdString(pua::Cp1251ToUtf8(bytes.toStdString()));
  } catch (const std::exception&) {
    return QString::fromLatin1(bytes);
  }
}

}  // namespace

TForm1::TForm1() : WebBrowser1(QString::fromStdString(pua::ApplicationFolder())) {
  Form1 = this;
  setObjectName("Form1");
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

  WebBrowser1.widget()->setObjectName("WebBrowser1");
  setCentralWidget(WebBrowser1.widget());
  WebBrowser1.SetBeforeNavigate(
      [this](const std::string& url, bool& cancel) { WebBrowser1BeforeNavigate2(url, cancel); });
  connect(&WebBrowser1, &pua::BrowserPage::failed, this, &TForm1::ReportError);
  connect(&WebBrowser1, &pua::BrowserPage::unresponsive, this, &TForm1::AskToStopPage);

  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");
  N1 = MainMenu1->addMenu(QString::fromUtf8("Файл"));
  N1->setObjectName("N1");
  N2 = N1->addAction(QString::fromUtf8("Открыть"));
  N2->setObjectName("N2");
  connect(N2, &QAction::triggered, this, &TForm1::N2Click);
  menus_ = std::make_unique<pua::WindowMenus>(MainMenu1, N1);
  using Menu = pua::WindowMenus::Menu;
  using Section = pua::WindowMenus::FileSection;
  recent = new pua::RecentQuests(
      menus_->AddSubmenuToFile(Section::kOpen, QString::fromUtf8("&Недавние")));
  connect(recent, &pua::RecentQuests::chosen, this, [this](const QString& path) {
    // Like File, Open: never while an engine call or a question runs.
    if (!busy_) OpenQuestFile(path);
  });
  quit = new QAction(QString::fromUtf8("В&ыход"), this);
  quit->setObjectName("Quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  menus_->AddToFile(Section::kQuit, quit);
  addAction(quit);
  view_menu = new pua::ViewMenu(menus_->menu(Menu::kView), WebBrowser1, this);
  about = menus_->menu(Menu::kHelp)->addAction(QString::fromUtf8("&О программе"));
  about->setObjectName("About");
  connect(about, &QAction::triggered, this, [this] { pua::ShowAbout(this); });

  notice_ = new QLabel(this);
  notice_->setObjectName("Notice");
  notice_->setWordWrap(true);
  notice_->setTextFormat(Qt::PlainText);  // it may hold a path, which is no markup
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notice_->setFocusPolicy(Qt::NoFocus);
  notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  statusBar()->addWidget(notice_, 1);
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();
  notice_timer_ = new QTimer(this);
  notice_timer_->setSingleShot(true);
  connect(notice_timer_, &QTimer::timeout, this, &TForm1::HideNotice);

  setWindowIcon(pua::PlayerIcon());
  setAcceptDrops(true);
  const QByteArray geometry = QSettings().value("window/geometry").toByteArray();
  if (!geometry.isEmpty() && restoreGeometry(geometry)) sized_ = true;
  WebBrowser1.widget()->setFocus();

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");
  OpenDialog1->setFont(QApplication::font());
  // Qt's own dialog: it takes a typed name that does not exist, as the
  // player needs, and behaves the same on every desktop.
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setNameFilter(QString::fromUtf8("Полу-LUA квест (*.pua)"));
  OpenDialog1->setSizeGripEnabled(true);

  Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

// The window's size is its outer size, frame included; the frame is known
// only once the window is on the screen (and is none without a window
// manager).
void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sized_) return;
  sized_ = true;
  QTimer::singleShot(0, this, [this] {
    const QSize frame = frameGeometry().size() - size();
    if (!frame.isNull()) resize(QSize(870, 640) - frame);
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  QSettings().setValue("window/geometry", saveGeometry());
  QMainWindow::closeEvent(event);
}

bool TForm1::IsQuestFile(const QString& path) {
  return QFileInfo(path).suffix().compare("pua", Qt::CaseInsensitive) == 0;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile() && IsQuestFile(url.toLocalFile())) {
      event->acceptProposedAction();
      return;
    }
  }
}

void TForm1::dropEvent(QDropEvent* event) {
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

void TForm1::FormCreate() {
  if (!WebBrowser1.HasDocument()) WebBrowser1.ShowBlankPage();
  if (!WebBrowser1.HasDocument()) {
    QEventLoop loop;
    connect(&WebBrowser1, &pua::BrowserPage::documentLoaded, &loop, &QEventLoop::quit);
    connect(&WebBrowser1, &pua::BrowserPage::settled, &loop, &QEventLoop::quit);
    while (!WebBrowser1.HasDocument()) {
      if (!WebBrowser1.Busy()) throw pua::PageError("The blank page could not be loaded");
      loop.exec();
    }
  }
  auto state =
      std::make_unique<pua::Session>(WebBrowser1, pua::Utf8ToCp1251(pua::ApplicationFolder()));
  state->on_new_quest = [this](pua::Quest& quest) {
    quest.host().on_slow_script = [this] { return AskToStopScript(); };
    if (author_mode) author_mode->NewQuest(quest);
  };
  // Replays open quests too: the page takes pictures from the quest's folder.
  state->on_open = [this](const std::string& full) {
    WebBrowser1.SetQuestFolder(
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(full))).absolutePath());
    if (author_mode) author_mode->QuestOpened(full);
  };
  state->on_replay_progress = [this](size_t done, size_t total) {
    return !session_commands_ || session_commands_->ReplayProgress(done, total);
  };
  state->on_journal_changed = [this](bool appended) {
    if (session_commands_) session_commands_->JournalChanged(appended);
    if (author_mode) author_mode->JournalChanged();
  };
  state->Start();
  session = std::move(state);
  if (!session_commands_) session_commands_ = new pua::SessionCommands(*this);
  if (!author_mode) author_mode = new pua::AuthorMode(*this);
}

bool TForm1::RunCommand(const std::function<void()>& call) {
  if (busy_ || !session) return false;
  WebBrowser1.HoldNavigations(true);
  Guarded(call);
  WebBrowser1.HoldNavigations(false);
  return true;
}

void TForm1::N2Click() {
  if (busy_) return;
  // The quest it opens shows only once the page answers: a page that does
  // not is asked about meanwhile.
  WebBrowser1.Probe();
  busy_ = true;
  WebBrowser1.HoldNavigations(true);
  const bool confirmed = OpenDialog1->exec() == QDialog::Accepted;
  const QString file = confirmed ? OpenDialog1->selectedFiles().value(0) : QString();
  // The keys go back to the page, also where no window manager hands the
  // focus back.
  activateWindow();
  WebBrowser1.HoldNavigations(false);
  busy_ = false;
  if (confirmed && !file.isEmpty()) OpenQuestFile(file);
}

void TForm1::OpenQuestFile(const QString& path) {
  if (busy_) return;
  Guarded([&] {
    if (!session) throw pua::PageError("The player has not started");
    const std::string full = pua::EnterQuestFolder(QFile::encodeName(path).toStdString());
    const QString full_path = QFile::decodeName(QByteArray::fromStdString(full));
    const QFileInfo file(full_path);
    // The next File, Open starts at this quest, with its name filled in.
    OpenDialog1->setDirectory(file.absolutePath());
    OpenDialog1->selectFile(full_path);
    WebBrowser1.SetQuestFolder(file.absolutePath());
    session->Open(full);
    recent->Add(full_path);
    // Page scripts stopped were the last quest's: one that opened gets them
    // back from the first fresh page it writes (what it wrote so far is
    // still queued, and the page looks at it when it sends it).
    WebBrowser1.AllowPageScripts();
  });
}

void TForm1::WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel) {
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

void TForm1::Guarded(const std::function<void()>& call) {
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
  WebBrowser1.Flush();
  if (failed) ReportError(error);
  busy_ = was_busy;
}

pua::ScriptHost::SlowVerdict TForm1::AskToStopScript() {
  try {
    WebBrowser1.Flush();  // what the block wrote so far is shown meanwhile
  } catch (...) {
  }
  return AskToStop(QString::fromUtf8("Блок квеста выполняется слишком долго. Остановить "
                                     "сценарий? Если подождать, он продолжит работу, а "
                                     "вопрос повторится позже."))
             ? pua::ScriptHost::SlowVerdict::kStop
             : pua::ScriptHost::SlowVerdict::kWait;
}

void TForm1::AskToStopPage() {
  if (AskToStop(QString::fromUtf8("Сценарий на странице квеста выполняется слишком долго. "
                                  "Остановить его? Страница будет показана заново, без "
                                  "сценариев. Если подождать, вопрос повторится позже.")))
    WebBrowser1.StopPageScripts();
}

bool TForm1::AskToStop(const QString& detail) {
  if (asking_) return false;
  // The box's loop must start nothing of the engine: for a block that runs
  // long, the chunk that asks is still on the stack. The menu command sees
  // busy_; navigations the page reports meanwhile wait and are handled
  // afterwards.
  asking_ = true;
  const bool was_busy = std::exchange(busy_, true);
  const bool was_held = WebBrowser1.NavigationsHeld();
  bool stop = false;
  try {
    WebBrowser1.HoldNavigations(true);
    QMessageBox box(QMessageBox::Warning, ReportTitle(),
                    QString::fromUtf8("Сценарий квеста не отвечает."), QMessageBox::NoButton, this);
    box.setObjectName("SlowScriptQuestion");
    box.setInformativeText(detail);
    QPushButton* stop_button =
        box.addButton(QString::fromUtf8("Остановить"), QMessageBox::AcceptRole);
    QPushButton* wait = box.addButton(QString::fromUtf8("Подождать"), QMessageBox::RejectRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(wait);
    box.exec();
    stop = box.clickedButton() == stop_button;
  } catch (...) {
  }
  WebBrowser1.HoldNavigations(was_held);
  busy_ = was_busy;
  asking_ = false;
  return stop;
}

void TForm1::ShowNotice(const QString& text, int timeout_ms) {
  notice_timer_->stop();
  const bool changed = notice_->text() != text || !statusBar()->isVisible();
  notice_->setText(text);
  statusBar()->show();
  FitNotice();
  if (timeout_ms > 0) notice_timer_->start(timeout_ms);
  if (changed) {
    QAccessibleEvent alert(notice_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

void TForm1::FitNotice() {
  if (!statusBar()->isVisible()) return;
  notice_->setFixedHeight(notice_->heightForWidth(statusBar()->contentsRect().width()));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitNotice();
}

void TForm1::HideNotice() {
  notice_timer_->stop();
  notice_->clear();
  statusBar()->hide();
}

QString TForm1::ReportText(const QString& text) {
  if (!text.isEmpty() && text.back() > QChar('.')) return text + '.';
  return text;
}

QString TForm1::ReportTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void TForm1::ReportError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, ReportTitle(), ReportText(text), QMessageBox::Ok, this);
  box.setObjectName("ErrorReport");
  // The text may hold a quest's or a save's own words, which Qt would take
  // for markup, and load the pictures it names (/dev/zero, a FIFO) from disk.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
