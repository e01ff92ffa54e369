#include "view/browser/browser_page.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <exception>
#include <utility>

#include "view/browser/browser_page_script.h"
#include "view/browser/document_queue.h"
#include "view/browser/page_files.h"
#include "view/browser/page_reading.h"
#include "view/browser/page_view.h"

namespace pua {

static_assert(BrowserPage::kScriptWorld == QWebEngineScript::ApplicationWorld);

namespace {

constexpr unsigned kWorld = BrowserPage::kScriptWorld;

// A form submitted by script skips the submit event, and its navigation would
// abort the document before anything could veto it; this gives it the event.
constexpr char kMainWorldScript[] = R"js(
(function () {
  const submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    const event = new Event('submit', {bubbles: true, cancelable: true});
    if (this.dispatchEvent(event)) submit.call(this);
  };
})();
)js";

}  // namespace

void PrepareBrowserEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  PageFileServer::RegisterScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The browser engine's side of the player allocates and frees blocks of
  // megabytes all the time (the page's frames, drawn in software). Once one
  // mapped block is freed, the C library raises the size it maps blocks from
  // to that block's, and from then on they come from the heap, which keeps
  // what is freed in its midst: the player grew by hundreds of megabytes of
  // free memory over a long game. A fixed threshold keeps them mapped, and
  // unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The page's accessibility tree reaches screen readers only when asked
  // for (and it is built only while one is listening).
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  // Chromium refuses to start its sandbox as root.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += PageFileServer::NetworkSwitches();
  // The page's scripts get so much heap; past it the renderer ends, and the
  // page is rebuilt (its other memory is watched, see RendererWatch). The
  // document's nodes and boxes live in the same collected heap, and each move
  // leaves some of them garbage: by default the heap may grow to several
  // times what is live before it is collected, which on a page of thousands
  // of moves is a hundred megabytes and more of garbage. It is collected
  // once it has grown by a tenth instead.
  flags += " \"--js-flags=--max-old-space-size=" + QByteArray::number(kScriptHeapMegabytes) +
           " --heap-growing-percent=10\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

// ---------------------------------------------------------------------------

// The browser's page of the document: it starts no navigation the page did
// not ask for, and opens nothing of the window's.
class BrowserPage::WebPage : public QWebEnginePage {
 public:
  WebPage(QWebEngineProfile* profile, BrowserPage* owner)
      : QWebEnginePage(profile, owner), owner_(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (main_frame && !owner_->allowed_.isEmpty() && url == owner_->allowed_) {
      owner_->allowed_.clear();
      return true;
    }
    // Reload and history moves are the browser's own: nothing of the quest.
    if (type == NavigationTypeReload || type == NavigationTypeBackForward) return false;
    owner_->navigations_->PushAddress(url, main_frame);
    return false;
  }

  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}

  // The page's scripts never open a box of the window's: each would hold the
  // window in its modal loop, and a script can ask again as soon as one is
  // closed. They are answered at once, as a browser answers a page it has
  // stopped from opening boxes: nothing, false, no text.
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }
  // The browser asks here also whether to leave a page whose `beforeunload`
  // handler objects. The page only ever loads the blank page of its own
  // will, and goes: a handler of the quest's has no say in it.
  bool javaScriptConfirm(const QUrl&, const QString& message) override {
    return message == QCoreApplication::translate(
                          "QWebEnginePage",
                          "Are you sure you want to leave this page? Changes that you made may "
                          "not be saved.");
  }

  // No file of the reader's reaches the page, nor does the page write one:
  // file choosers (an <input type=file>, the file system pickers) choose
  // nothing.
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
    return {};
  }

 private:
  BrowserPage* owner_;
};

// The document's end of the channel: what the in-page script reports.
class BrowserPage::Bridge : public QObject {
  Q_OBJECT

 public:
  explicit Bridge(BrowserPage* owner) : QObject(owner), owner_(owner) {}

  // kind 0: a link's target as written; kind 1: a resolved address.
  Q_INVOKABLE void report(int kind, const QString& text, int seq) {
    owner_->navigations_->PushReport(kind == 0, text, seq, owner_->queue_->document());
  }

 private:
  BrowserPage* owner_;
};

// ---------------------------------------------------------------------------

BrowserPage::BrowserPage(const QString& app_folder, QObject* parent) : QObject(parent) {
  profile_ = new QWebEngineProfile(this);  // no storage name: off the record
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  files_ = new PageFileServer(profile_, app_folder, this);
  connect(profile_, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  // Drawing of WebGL and accelerated canvases happens outside the renderer,
  // where the watch of its memory does not reach.
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
  settings->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
  settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

  web_page_ = new WebPage(profile_, this);

  QWebEngineScript main_world;
  main_world.setName("pua-main");
  main_world.setWorldId(QWebEngineScript::MainWorld);
  main_world.setInjectionPoint(QWebEngineScript::DocumentCreation);
  main_world.setRunsOnSubFrames(false);
  main_world.setSourceCode(QString::fromUtf8(kMainWorldScript));
  web_page_->scripts().insert(main_world);

  QFile channel_js(":/qtwebchannel/qwebchannel.js");
  channel_js.open(QIODevice::ReadOnly);
  QWebEngineScript own_world;
  own_world.setName("pua");
  own_world.setWorldId(kWorld);
  own_world.setInjectionPoint(QWebEngineScript::DocumentCreation);
  own_world.setRunsOnSubFrames(false);
  const QString own_source =
      QString::fromUtf8(channel_js.readAll()) + '\n' + QString::fromUtf8(kBrowserPageScript);
  own_world.setSourceCode(own_source);
  web_page_->scripts().insert(own_world);
  own_world_fallback_ = "(() => { if (typeof pua !== 'undefined') return false;\n" + own_source +
                        "\nreturn true; })()";

  navigations_ = new NavigationQueue(
      {[this](NavigationQueue::Navigation navigation) { Navigate(navigation); },
       [this] { NoteIdle(); }, [this](const QString& message) { Fail(message); }},
      this);
  queue_ =
      new DocumentQueue(web_page_, kWorld,
                        {[this] { Flush(); }, [this] { watch_->Owe(); },
                         [this](const QVariant& result, bool last) { OnAnswered(result, last); },
                         [this] {
                           watch_->Answered();
                           NoteIdle();
                         }},
                        this);
  watch_ =
      new RendererWatch(web_page_, stop_question.after, renderer_memory_limit,
                        {// The document owes an answer for every batch sent, a probe, and a load
                         // that replaces it (its quest's handlers run as it goes).
                         [this] { return queue_->Owed() || (leaving_ && !loading_.isEmpty()); },
                         [this] { AskStopQuestion(); },
                         [this](RendererWatch::End why) {
                           // What failed() says once the page is rebuilt.
                           rebuild_failure_ =
                               replaying_ ? QStringLiteral(
                                                "The page's renderer process ended again; the "
                                                "page was started afresh")
                                          : RendererWatch::Why(why, renderer_memory_limit);
                           queue_->Forget();  // what the ended renderer still answers is dropped
                           leaving_ = false;
                           return !loading_.isEmpty();
                         },
                         [this] {
                           // The document is gone with its renderer, and so are the batches it
                           // had not answered; everything since the last fresh page is sent
                           // again, then what was queued meanwhile. The quest's scripts stay
                           // off: one of them may be what ended it. When the renderer ends
                           // again before the replay was taken, the replay is what ends it: the
                           // page starts afresh instead, with what comes next.
                           ShowAfresh(replaying_ ? std::vector<DocumentOp>() : queue_->TakeAll());
                           if (!rebuild_failure_.isEmpty())
                             Fail(std::exchange(rebuild_failure_, {}));
                         }},
                        this);

  channel_ = new QWebChannel(this);
  channel_->registerObject("bridge", new Bridge(this));
  web_page_->setWebChannel(channel_, kWorld);

  connect(web_page_, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  // Nor does it get the camera, the microphone, the screen, the place or
  // the desktop's notifications.
  connect(web_page_, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            web_page_->setFeaturePermission(origin, feature,
                                            QWebEnginePage::PermissionDeniedByUser);
          });
  connect(web_page_, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            navigations_->PushAddress(request.requestedUrl(), /*load=*/true);
          });
  connect(web_page_, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
              if (!loading_.isEmpty() && info.url() == loading_) load_started_ = true;
              return;
            }
            if (watch_->LoadEnded()) return;
            // A load replaced by a later one ends before the later one
            // starts.
            if (!load_started_) return;
            OnLoadFinished(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
          });

  reading_ = new PageReading(
      web_page_, kWorld, [this] { return has_document_; }, this);
  auto* view = new PageView(reading_, [this] { Probe(); });
  view->setPage(web_page_);
  view->setAcceptDrops(false);
  view_ = view;
}

BrowserPage::~BrowserPage() {
  // The profile must outlive the page, and the page the view.
  delete view_.data();
  delete web_page_;
  delete profile_;
}

QWidget* BrowserPage::widget() const { return view_; }
QWebEngineView* BrowserPage::view() const { return view_.data(); }

// --- Page ------------------------------------------------------------------

bool BrowserPage::HasDocument() const { return has_document_ || deferring_; }

void BrowserPage::ShowBlankPage() {
  NavigationQueue::Navigation navigation;
  navigation.target = "about:blank";
  navigation.loads = true;
  navigations_->Push(std::move(navigation));
}

void BrowserPage::WriteHtml(std::string_view text, bool with_break) {
  if (!deferring_ && !DocumentDue()) throw PageError("The page has no document");
  // The page holds so much between fresh pages, and so, with it, does the
  // copy of its operations kept for a rebuild. As on the headless page, a
  // write that does not fit still starts the fresh page it would open, and
  // one whose break does not fit still writes its text.
  constexpr std::string_view kBreak = "<br/>";
  const bool fresh = output_closed_;
  const size_t held = fresh ? 0 : output_bytes_;
  const bool text_fits = text.size() <= max_page_bytes - held;
  const bool break_fits =
      text_fits && (!with_break || kBreak.size() <= max_page_bytes - held - text.size());
  if (!text_fits) text = {};
  if (!break_fits) with_break = false;
  if (text_fits || fresh) {
    output_closed_ = false;
    output_bytes_ = held + text.size() + (with_break ? kBreak.size() : 0);
    std::string html(text);
    if (with_break) html += kBreak;
    if (deferring_)
      deferred_.Add(PageOp::kWrite, std::move(html));
    else
      queue_->Push(WriteOp(std::move(html)));
  }
  if (!break_fits) throw PageError("The page is too large");
}

void BrowserPage::CloseStream() {
  if (!deferring_ && !DocumentDue()) throw PageError("The page has no document");
  output_closed_ = true;
  if (deferring_) return deferred_.Add(PageOp::kClose, {});
  queue_->Push(BareOp(PageOp::kClose));
}

void BrowserPage::DisableLinks() {
  if (deferring_) return deferred_.Add(PageOp::kDisableLinks, {});
  if (!DocumentDue()) throw PageError("The page has no document");
  queue_->Push(BareOp(PageOp::kDisableLinks));
}

void BrowserPage::FixImageSources(std::string_view folder) {
  if (deferring_) return deferred_.Add(PageOp::kFixImages, std::string(folder));
  if (!DocumentDue()) return;
  queue_->Push(FixOp(std::string(folder)));
}

void BrowserPage::BeginReplay() {
  before_replay_ = {queue_->TakeQueued(), output_bytes_, output_closed_};
  deferring_ = true;
  output_closed_ = true;
  deferred_ = DeferredOps();
  navigations_->Clear();
}

void BrowserPage::CancelReplay() {
  if (!deferring_) return;
  deferring_ = false;
  deferred_ = DeferredOps();
  queue_->PutBack(std::move(before_replay_.ops));
  output_bytes_ = before_replay_.output_bytes;
  output_closed_ = before_replay_.output_closed;
  before_replay_ = {};
}

void BrowserPage::EndReplay() {
  if (!deferring_) return;
  deferring_ = false;
  before_replay_ = {};  // the ops of the page being replaced go with it
  std::vector<ReplayOp> deferred = std::exchange(deferred_, DeferredOps()).ops;
  if (EditIntoReplay(deferred)) return;
  std::string text;
  for (const ReplayOp& op : deferred) {
    if (op.kind == PageOp::kWrite) text += op.text;
  }
  ReplayPlan plan =
      PlanReplay(std::move(deferred), 0, text, MarkupScan(), shown_first_bytes, fill_chunk_bytes);
  std::deque<DocumentOp> pieces;
  std::vector<DocumentOp> replay = queue_->TakeQueued();
  for (DocumentOp& op : PlanOps(plan, pieces)) replay.push_back(std::move(op));
  ShowAfresh(std::move(replay), std::move(pieces));
  // A new session: the fresh page after its replay gets the quest's scripts
  // back (see Flush).
  if (replaying_)
    scripts_after_replay_ = true;
  else
    scripts_wanted_ = true;
}

bool BrowserPage::EditIntoReplay(const std::vector<ReplayOp>& ops) {
  // Only a document that is there, holds what the journal says, and whose
  // parser stands at a clean place (the cut cannot move it).
  if (!has_document_ || !loading_.isEmpty() || replaying_ || watch_->RebuildDue() ||
      queue_->journal().closed() || !queue_->empty())
    return false;
  std::optional<CutBackPlan> cut = PlanCutBack(queue_->journal().held(), ops, !scripts_stopped_);
  if (!cut) return false;
  // What is left of a run put aside goes in first, where it belongs.
  queue_->PushFill();
  queue_->Push(PlaceOp(PageOp::kCutBack, cut->at));
  ReplayPlan plan = PlanReplay(std::move(cut->tail), cut->at, cut->output, std::move(cut->scan),
                               shown_first_bytes, fill_chunk_bytes);
  queue_->PushPlan(plan);
  // The document keeps the script setting it has; one without scripts gets
  // them back with its next fresh page, as a rebuilt one does.
  if (scripts_stopped_) scripts_wanted_ = true;
  return true;
}

// --- Queue -----------------------------------------------------------------

void BrowserPage::SetQuestFolder(const QString& folder) { files_->SetQuestFolder(folder); }

bool BrowserPage::DocumentDue() const {
  return has_document_ || !loading_.isEmpty() || !navigations_->empty();
}

void BrowserPage::Flush() {
  if (queue_->empty() || !has_document_ || !loading_.isEmpty()) return;
  // The quest's scripts come back where its output starts a fresh page,
  // which replaces all the document holds: a blank document with them on
  // takes that page instead (a document keeps the script setting it was
  // made with). What is queued before it belongs to the page it replaces.
  if (scripts_wanted_ && queue_->DropBeforeFreshPage()) {
    LoadAfresh(/*scripts=*/true);
    return;
  }
  queue_->Send();
}

void BrowserPage::OnAnswered(const QVariant& result, bool last) {
  if (last) {
    replaying_ = false;  // a rebuilt document has taken it all
    if (std::exchange(scripts_after_replay_, false)) scripts_wanted_ = true;
  }
  watch_->Answered();
  if (result.typeId() == QMetaType::QString &&
      result.toString() ==
          QLatin1StringView(page_words::kRebuildAnswer.data(), page_words::kRebuildAnswer.size())) {
    // The document could not be cut back as asked (see EditIntoReplay): it
    // refuses everything after, and is rebuilt from what it should hold.
    ShowAfresh(queue_->TakeAll());
    if (replaying_)
      scripts_after_replay_ = true;
    else
      scripts_wanted_ = true;
  } else if (result.typeId() == QMetaType::QString) {
    Fail(result.toString());
  } else if (!result.toBool()) {
    Fail("The document does not take output");
  }
  emit batchApplied();
  NoteIdle();
}

void BrowserPage::Probe() {
  if (has_document_) queue_->Probe();
}

bool BrowserPage::Hung() const { return watch_->Hung(); }

void BrowserPage::StopPageScripts() { watch_->StopScripts(); }

void BrowserPage::AskStopQuestion() {
  if (!stop_question.ask) return;
  StopQuestion::Answer answer = StopQuestion::Answer::kWait;
  try {
    answer = stop_question.ask();
  } catch (...) {
  }
  if (answer == StopQuestion::Answer::kStop) StopPageScripts();
}

void BrowserPage::AllowPageScripts() {
  if (scripts_stopped_) scripts_wanted_ = true;  // see Flush
}

// --- Documents ---------------------------------------------------------------

void BrowserPage::LoadAfresh(bool scripts) {
  scripts_stopped_ = !scripts;
  scripts_wanted_ = false;
  web_page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, scripts);
  queue_->Forget();  // what the old document still answers is dropped
  watch_->Reset();
  has_document_ = false;
  LoadBlank();
}

void BrowserPage::ShowAfresh(std::vector<DocumentOp> replay, std::deque<DocumentOp> fill) {
  replaying_ = !replay.empty();
  LoadAfresh(/*scripts=*/false);
  queue_->Replace(std::move(replay), std::move(fill));
}

// --- Navigation --------------------------------------------------------------

void BrowserPage::HoldNavigations(bool hold) { navigations_->Hold(hold); }

bool BrowserPage::NavigationsHeld() const { return navigations_->held(); }

void BrowserPage::Navigate(const NavigationQueue::Navigation& navigation) {
  // A handler that fails has not let the navigation through.
  bool cancel = true;
  try {
    cancel = RaiseBeforeNavigate(navigation.target);
  } catch (const std::exception& e) {
    Fail(QString::fromUtf8(e.what()));
  } catch (...) {
    Fail("Unknown error");
  }
  if (navigation.answer > 0 && navigation.document == queue_->document())
    queue_->Push(AnswerOp(navigation.answer));
  Flush();
  if (!cancel && navigation.loads) {
    output_closed_ = true;  // the blank page's stream
    LoadBlank();
  }
}

void BrowserPage::LoadBlank() {
  // The player has no other document to show, and a file of the player's or
  // the quest's folder is no document of the game.
  const QUrl url(PageFileServer::Base());
  allowed_ = url;
  loading_ = url;
  load_started_ = false;
  // The document it replaces runs the quest's handlers as it goes.
  leaving_ = has_document_;
  if (leaving_) watch_->Owe();
  queue_->journal().Clear();  // a new document: nothing of the old one to replay
  web_page_->load(url);
}

void BrowserPage::OnLoadFinished(const QUrl& url, bool ok) {
  if (loading_.isEmpty() || url != loading_) return;
  loading_.clear();
  leaving_ = false;
  watch_->Answered();
  if (ok) {
    // The browser can make a document without the scripts it was told to
    // put in (seen when it loads one while a renderer is going down); then
    // they are put in here, before any batch.
    QPointer<BrowserPage> self(this);
    web_page_->runJavaScript(own_world_fallback_, kWorld, [self](const QVariant& put_in) {
      if (self && put_in.toBool()) {
        self->web_page_->runJavaScript(QString::fromUtf8(kMainWorldScript),
                                       QWebEngineScript::MainWorld);
      }
    });
    has_document_ = true;
    reading_->ApplyToDocument();
  } else if (!has_document_) {
    queue_->TakeQueued();
  }
  emit documentLoaded(ok);
  Flush();
  NoteIdle();
}

void BrowserPage::Fail(const QString& message) {
  // Never inside the browser's callbacks: whoever shows it may run a loop.
  QMetaObject::invokeMethod(
      this, [this, message] { emit failed(message); }, Qt::QueuedConnection);
}

bool BrowserPage::Busy() const {
  return navigations_->Busy() || queue_->Busy() || !loading_.isEmpty();
}

void BrowserPage::NoteIdle() {
  if (!Busy()) emit settled();
}

}  // namespace pua

#include "browser_page.moc"
