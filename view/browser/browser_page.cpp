#include "view/browser/browser_page.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QTimer>
#include <QUrlQuery>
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
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>

#include "text/cp1251.h"
#include "view/browser/browser_page_script.h"
#include "text/picture_source.h"

namespace pua {

namespace {

constexpr quint32 kWorld = QWebEngineScript::ApplicationWorld;
// A rebuilt document is replayed in batches of about this many characters,
// so that no one script the browser is handed grows with the page.
constexpr qsizetype kReplayBatch = 1 << 20;
constexpr char kScheme[] = "pua";
// What the document answers a batch that asked it to cut back to a place it
// cannot find.
constexpr char kRebuildAnswer[] = "pua:rebuild";
// What a request of kBase itself gets: the blank page.
constexpr char kBlankDocument[] = "<html><head><meta charset=\"utf-8\"></head><body></body></html>";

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

// An operation's kind: the letter that opens its JSON array (["w", ...]).
char OpKind(const QString& op) { return op.size() > 2 ? op[2].toLatin1() : '\0'; }

// The operation that writes `html` (Windows-1251).
QString WriteOp(std::string_view html) {
  return QString::fromUtf8(
      QJsonDocument(QJsonArray{"w", QString::fromStdString(Cp1251ToUtf8(html))})
          .toJson(QJsonDocument::Compact));
}

QString Base() { return QString::fromLatin1(BrowserPage::kBase.data(), BrowserPage::kBase.size()); }

// The operation that points relative picture sources at `folder`
// (Windows-1251): ["f", the folder's address under kFiles].
QString FolderUrl(std::string_view folder) {
  QByteArray path = QByteArray::fromStdString(Cp1251ToUtf8(folder));
  if (!path.startsWith('/')) path.prepend('/');
  return QString::fromLatin1(QByteArray(BrowserPage::kFiles.data(), BrowserPage::kFiles.size()) +
                             QUrl::toPercentEncoding(path, "/"));
}
QString FixOp(std::string_view folder) {
  return QString::fromUtf8(
      QJsonDocument(QJsonArray{"f", FolderUrl(folder)}).toJson(QJsonDocument::Compact));
}

// A JSON string literal (quotes included) of `text` (Windows-1251). The
// literal of two texts joined is the two literals joined, less the quotes
// between.
QString JsonString(std::string_view text) {
  const QString array =
      QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(Cp1251ToUtf8(text))})
                            .toJson(QJsonDocument::Compact));
  return array.mid(1, array.size() - 2);
}

QString CanonicalFolder(const QString& folder) {
  if (folder.isEmpty()) return {};
  return QDir(folder).canonicalPath();  // empty when it does not exist
}

// `rel` joined to `root`, when the result is a file inside `root` (after
// symbolic links are followed); empty otherwise.
QString FileUnder(const QString& root, const QString& rel) {
  if (root.isEmpty() || rel.isEmpty()) return {};
  const QString clean = QDir::cleanPath(rel);
  if (clean.startsWith('/') || clean == ".." || clean.startsWith("../")) return {};
  const QFileInfo info(root + '/' + clean);
  if (!info.isFile()) return {};
  const QString real = info.canonicalFilePath();
  if (!real.startsWith(root + '/')) return {};
  return real;
}

// The browser's own zoom levels.
constexpr double kZoomLevels[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

bool IsBrowserNavigationKey(const QKeyEvent* key) {
  const QKeySequence pressed(key->keyCombination());
  for (auto standard : {QKeySequence::Back, QKeySequence::Forward, QKeySequence::Refresh}) {
    if (QKeySequence::keyBindings(standard).contains(pressed)) return true;
  }
  const auto mods = key->modifiers() & ~Qt::KeypadModifier;
  switch (key->key()) {
    case Qt::Key_Back:
    case Qt::Key_Forward:
    case Qt::Key_Refresh:
    case Qt::Key_Reload:
    case Qt::Key_F5:
      return true;
    case Qt::Key_R:
      return mods & Qt::ControlModifier;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return mods == Qt::AltModifier;
    default:
      return false;
  }
}

// The elements the markup scan follows: the parser opens and closes them
// as written when they are properly nested (see MarkupScan).
bool IsVoidTag(std::string_view name) { return name == "br" || name == "img" || name == "wbr"; }
bool IsInlineTag(std::string_view name) {
  static constexpr std::string_view kInline[] = {"a",      "b",     "i",    "u",    "s",    "em",
                                                 "strong", "small", "big",  "font", "code", "tt",
                                                 "strike", "span",  "sub",  "sup",  "abbr", "cite",
                                                 "kbd",    "var",   "mark", "q",    "dfn",  "samp"};
  return std::find(std::begin(kInline), std::end(kInline), name) != std::end(kInline);
}
bool IsBlockTag(std::string_view name) {
  static constexpr std::string_view kBlock[] = {"p",  "div", "center", "blockquote", "h1",
                                                "h2", "h3",  "h4",     "h5",         "h6"};
  return std::find(std::begin(kBlock), std::end(kBlock), name) != std::end(kBlock);
}
bool IsHeading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The JSON of an operation without text: ["k",at] or ["x",at].
QString PlaceOp(char kind, size_t at) {
  return QString(R"(["%1",%2])").arg(QChar(kind)).arg(static_cast<qulonglong>(at));
}

}  // namespace

// --- Markup scan -------------------------------------------------------------

void BrowserPage::MarkupScan::Scan(std::string_view text) {
  size_t i = scanned;
  const size_t end = text.size();
  while (i < end && !unknown) {
    const size_t lt = text.find('<', i);
    const size_t stop = lt == std::string_view::npos ? end : lt;
    for (size_t k = i; k < stop; ++k) {
      if (text[k] == '\0') unknown = true;
      if (!IsSpace(text[k])) body = true;
    }
    if (unknown) return;
    i = stop;
    scanned = i;
    if (i == end) return;
    // A tag, a comment, or a '<' that is text.
    if (i + 1 >= end) return;  // not yet known
    const char next = text[i + 1];
    if (next == '!') {
      constexpr std::string_view kOpen = "<!--";
      if (end - i < kOpen.size()) {
        if (kOpen.substr(0, end - i) != text.substr(i)) unknown = true;
        return;
      }
      if (text.substr(i, 4) != kOpen) {
        unknown = true;
        return;
      }
      if (end - i < 6) return;
      if (text[i + 4] == '>' || text.substr(i + 4, 2) == "->") {
        unknown = true;
        return;
      }
      const size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return;
      if (text.substr(i + 4, close - (i + 4)).find("--!>") != std::string_view::npos) {
        unknown = true;
        return;
      }
      i = close + 3;
      scanned = i;
      continue;
    }
    const bool end_tag = next == '/';
    size_t k = i + (end_tag ? 2 : 1);
    if (k >= end) return;
    if (!IsAsciiLetter(text[k])) {
      if (end_tag || next == '?') {
        unknown = true;
        return;
      }
      i = i + 1;  // a '<' that is text
      body = true;
      scanned = i;
      continue;
    }
    std::string name;
    while (k < end && !IsSpace(text[k]) && text[k] != '/' && text[k] != '>')
      name += Lower(text[k++]);
    // Attributes, as far as the tag's end.
    bool complete = false;
    while (k < end) {
      const char c = text[k];
      if (IsSpace(c) || c == '/') {
        ++k;
        continue;
      }
      if (c == '>') {
        complete = true;
        ++k;
        break;
      }
      std::string attribute;
      while (k < end && !IsSpace(text[k]) && text[k] != '/' && text[k] != '>' &&
             (text[k] != '=' || attribute.empty()))
        attribute += Lower(text[k++]);
      // A handler would run the quest's script; a value with odd quoting is
      // left to the parser.
      if (attribute.rfind("on", 0) == 0 || attribute.find_first_of("\"'<=") != std::string::npos) {
        unknown = true;
        return;
      }
      while (k < end && IsSpace(text[k])) ++k;
      if (k < end && text[k] == '=') {
        ++k;
        while (k < end && IsSpace(text[k])) ++k;
        if (k >= end) break;
        if (text[k] == '"' || text[k] == '\'') {
          const size_t quote = text.find(text[k], k + 1);
          if (quote == std::string_view::npos) {
            k = end;
            break;
          }
          k = quote + 1;
        } else {
          while (k < end && !IsSpace(text[k]) && text[k] != '>') {
            if (text[k] == '"' || text[k] == '\'' || text[k] == '<' || text[k] == '=' ||
                text[k] == '`') {
              unknown = true;
              return;
            }
            ++k;
          }
        }
      }
    }
    if (!complete) return;  // the tag goes on in later output
    auto is_open = [&](std::string_view n) {
      return std::find(open.begin(), open.end(), n) != open.end();
    };
    if (end_tag) {
      if (open.empty() || open.back() != name) {
        unknown = true;
        return;
      }
      open.pop_back();
    } else if (IsVoidTag(name)) {
      if (name == "img") image_ends.push_back(k);
    } else if (IsInlineTag(name)) {
      if (name == "a" && is_open("a")) {
        unknown = true;
        return;
      }
      open.push_back(name);
    } else if (IsBlockTag(name)) {
      // Each of these closes an open paragraph, a heading another heading.
      if (is_open("p") || (IsHeading(name) && std::any_of(open.begin(), open.end(),
                                                          [](auto& n) { return IsHeading(n); }))) {
        unknown = true;
        return;
      }
      open.push_back(name);
    } else {
      unknown = true;
      return;
    }
    body = true;
    i = k;
    scanned = i;
  }
}

bool BrowserPage::MarkupScan::CleanAtEnd(std::string_view text) {
  Scan(text);
  if (unknown || !body || !open.empty() || scanned != text.size() || text.empty()) return false;
  // A carriage return may swallow a line feed that follows; a character
  // reference that ends the output is held back.
  if (text.back() == '\r') return false;
  const std::string_view last = text.substr(text.size() - std::min<size_t>(text.size(), 64));
  const size_t amp = last.rfind('&');
  if (amp != std::string_view::npos &&
      std::all_of(last.begin() + amp + 1, last.end() - (last.back() == ';' ? 1 : 0),
                  [](char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '#'; }))
    return false;
  return true;
}

void BrowserPage::HeldOutput::NoteFix(size_t at, const std::string& folder) {
  if (fixed && folder != fix_folder) folders_differ = true;
  fixed = true;
  last_fix = at;
  fix_folder = folder;
}

void PrepareBrowserEngine() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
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
  // Requests of the page are refused one by one, but some connections of
  // the browser pass by those checks (preconnects, sockets of workers that
  // have no frame, WebRTC relays over TCP). Every connection, loopback
  // included, is therefore sent to a proxy whose name never resolves (no
  // name does), so that none is made at all, not even to a port of this
  // machine; and nothing goes by HTTP/3 or by WebRTC over UDP, which would
  // pass by the proxy.
  flags +=
      " --disable-background-networking"
      " --proxy-server=http://proxy.invalid:1"
      " \"--host-resolver-rules=MAP * ~NOTFOUND\""
      " --proxy-bypass-list=<-loopback>"
      " --disable-quic"
      " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  // The page's scripts get so much heap; past it the renderer ends, and the
  // page is rebuilt (its other memory is watched, see BrowserPage). The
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
    owner_->ReportAddress(url, main_frame);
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

// Serves kBase itself (the blank page) and files from the two folders.
class BrowserPage::SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit SchemeHandler(BrowserPage* owner) : QWebEngineUrlSchemeHandler(owner), owner_(owner) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() == "page" && (url.path() == "/" || url.path().isEmpty())) {
      Reply(job, "text/html", kBlankDocument);
      return;
    }
    const QString path = owner_->ResolveFile(url);
    if (path.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Only what a page shows: pictures, sound and video, by what the file
    // holds and is called. (Only requests of pictures and media get here.)
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    if (!type.startsWith("image/") && !type.startsWith("audio/") && !type.startsWith("video/")) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // The browser reads the file as it needs it, on a thread of its own:
    // however large, and however many requests the page makes, no file is
    // held in memory whole. The job owns the file and ends its use.
    auto* file = new QFile(path, job);
    if (!file->open(QIODevice::ReadOnly)) {
      delete file;
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    job->reply(type.toUtf8(), file);
  }

 private:
  static void Reply(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& data) {
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
  }

  BrowserPage* owner_;
};

// Refuses every request that would leave the player, and every request of
// the player's scheme but the blank page and pictures and media: a file of
// the two folders is shown by the page, never read by its scripts (as text,
// a script or a style sheet whose rules they could read).
class BrowserPage::Interceptor : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == "data" || scheme == "blob" || scheme == "about") return;
    if (scheme == kScheme) {
      switch (info.resourceType()) {
        case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
          if (url == QUrl(Base())) return;
          break;
        case QWebEngineUrlRequestInfo::ResourceTypeImage:
        case QWebEngineUrlRequestInfo::ResourceTypeMedia:
          return;
        default:
          break;
      }
    }
    info.block(true);
  }
};

// The document's end of the channel: what browser_page.js reports.
class BrowserPage::Bridge : public QObject {
  Q_OBJECT

 public:
  explicit Bridge(BrowserPage* owner) : QObject(owner), owner_(owner) {}

  // kind 0: a link's target as written; kind 1: a resolved address.
  Q_INVOKABLE void report(int kind, const QString& text, int seq) {
    try {
      Navigation navigation;
      navigation.answer = seq;
      navigation.document = owner_->document_;
      navigation.target = kind == 0 ? Utf8ToCp1251(text.toStdString()) : TargetOfAddress(text);
      navigation.loads = true;
      owner_->Report(std::move(navigation));
    } catch (const std::exception& e) {
      owner_->Fail(QString::fromUtf8(e.what()));
    }
  }

 private:
  BrowserPage* owner_;
};

// The control: its context menu offers only what cannot lose the game.
class BrowserPage::View : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = createStandardContextMenu();
    QList<QAction*> keep;
    for (auto action :
         {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste,
          QWebEnginePage::PasteAndMatchStyle, QWebEnginePage::Undo, QWebEnginePage::Redo,
          QWebEnginePage::SelectAll, QWebEnginePage::Unselect, QWebEnginePage::CopyLinkToClipboard,
          QWebEnginePage::CopyImageToClipboard, QWebEnginePage::CopyImageUrlToClipboard,
          QWebEnginePage::CopyMediaUrlToClipboard}) {
      keep << page()->action(action);
    }
    bool separator_due = false;
    bool any = false;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) {
        separator_due = any;
        menu->removeAction(action);
      } else if (!keep.contains(action)) {
        menu->removeAction(action);
      } else {
        if (separator_due) menu->insertSeparator(action);
        separator_due = false;
        any = true;
      }
    }
    if (!any) {
      delete menu;
      return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
};

// ---------------------------------------------------------------------------

BrowserPage::BrowserPage(const QString& app_folder, QObject* parent)
    : QObject(parent), app_folder_(CanonicalFolder(app_folder)) {
  profile_ = new QWebEngineProfile(this);  // no storage name: off the record
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  scheme_handler_ = new SchemeHandler(this);
  profile_->installUrlSchemeHandler(kScheme, scheme_handler_);
  interceptor_ = new Interceptor(this);
  profile_->setUrlRequestInterceptor(interceptor_);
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

  channel_ = new QWebChannel(this);
  bridge_ = new Bridge(this);
  channel_->registerObject("bridge", bridge_);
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
            ReportAddress(request.requestedUrl(), /*load=*/true);
          });
  connect(web_page_, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
              if (!loading_.isEmpty() && info.url() == loading_) load_started_ = true;
              return;
            }
            if (rebuild_due_) {
              // The load the ended renderer left is over, one way or
              // the other: the rebuilt page is loaded after it.
              RebuildAfterRenderer();
              return;
            }
            // A load replaced by a later one ends before the later one
            // starts.
            if (!load_started_) return;
            OnLoadFinished(info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
          });
  connect(web_page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            OnRendererEnded();
          });
  hang_timer_ = new QTimer(this);
  hang_timer_->setInterval(250);
  connect(hang_timer_, &QTimer::timeout, this, &BrowserPage::CheckHung);
  memory_timer_ = new QTimer(this);
  memory_timer_->setInterval(100);
  connect(memory_timer_, &QTimer::timeout, this, &BrowserPage::CheckRendererMemory);
  memory_timer_->start();

  auto* view = new View;
  view->setPage(web_page_);
  view->setAcceptDrops(false);
  view_ = view;
  qApp->installEventFilter(this);
}

BrowserPage::~BrowserPage() {
  qApp->removeEventFilter(this);
  // The profile must outlive the page, and the page the view.
  delete view_.data();
  delete web_page_;
  delete profile_;
}

QWidget* BrowserPage::widget() const { return view_; }
QWebEngineView* BrowserPage::view() const { return static_cast<QWebEngineView*>(view_.data()); }
QWebEnginePage* BrowserPage::web_page() const { return web_page_; }

bool BrowserPage::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
      // The reader wants something: of the page, or of the window (File,
      // Open), whose answer waits behind the page's. A renderer that does not
      // answer then is hung, whether or not output was waiting.
      Probe();
      break;
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !view_ || (widget != view_ && !view_->isAncestorOf(widget))) return false;
  if (event->type() == QEvent::Wheel) {
    // Ctrl with the wheel zooms in the page's own steps, so that it is
    // reported and kept like the menu's zoom.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
    wheel_ += wheel->angleDelta().y();
    for (; wheel_ >= QWheelEvent::DefaultDeltasPerStep; wheel_ -= QWheelEvent::DefaultDeltasPerStep)
      ZoomIn();
    for (; wheel_ <= -QWheelEvent::DefaultDeltasPerStep;
         wheel_ += QWheelEvent::DefaultDeltasPerStep)
      ZoomOut();
    return true;
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    return IsBrowserNavigationKey(static_cast<QKeyEvent*>(event));
  }
  const auto button = static_cast<QMouseEvent*>(event)->button();
  return button == Qt::BackButton || button == Qt::ForwardButton;
}

// --- Page ------------------------------------------------------------------

bool BrowserPage::HasDocument() const { return has_document_ || deferring_; }

void BrowserPage::ShowBlankPage() {
  Navigation navigation;
  navigation.target = "about:blank";
  navigation.loads = true;
  Report(std::move(navigation));
}

void BrowserPage::WriteHtml(std::string_view text, bool with_break) {
  if (!deferring_) RequireDocument();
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
    if (deferring_) {
      std::string html(text);
      if (with_break) html += kBreak;
      Defer('w', std::move(html));
    } else {
      std::string html(text);
      if (with_break) html += kBreak;
      QString json = WriteOp(html);
      QueueOp(std::move(json), std::move(html));
    }
  }
  if (!break_fits) throw PageError("The page is too large");
}

void BrowserPage::CloseStream() {
  if (!deferring_) RequireDocument();
  output_closed_ = true;
  if (deferring_) return Defer('c', {});
  QueueOp(QStringLiteral(R"(["c"])"));
}

void BrowserPage::DisableLinks() {
  if (deferring_) return Defer('d', {});
  RequireDocument();
  QueueOp(QStringLiteral(R"(["d"])"));
}

void BrowserPage::FixImageSources(std::string_view folder) {
  if (deferring_) return Defer('f', std::string(folder));
  if (!DocumentDue()) return;
  QueueOp(FixOp(folder), std::string(folder));
}

// --- Reading ---------------------------------------------------------------

void BrowserPage::SetZoomFactor(double factor) {
  if (!std::isfinite(factor)) factor = 1.0;
  factor = std::clamp(factor, kMinZoom, kMaxZoom);
  web_page_->setZoomFactor(factor);
  if (factor == zoom_) return;
  zoom_ = factor;
  emit zoomChanged(zoom_);
}

void BrowserPage::ZoomIn() {
  for (double level : kZoomLevels) {
    if (level > zoom_ + 1e-6) return SetZoomFactor(level);
  }
}

void BrowserPage::ZoomOut() {
  for (auto level = std::rbegin(kZoomLevels); level != std::rend(kZoomLevels); ++level) {
    if (*level < zoom_ - 1e-6) return SetZoomFactor(*level);
  }
}

void BrowserPage::SetUserStyleSheet(const QString& css) {
  user_style_ = css;
  if (has_document_) ApplyUserStyle();
}

void BrowserPage::ApplyUserStyle() {
  web_page_->runJavaScript(
      "pua.setUserStyle(" +
          QString::fromUtf8(QJsonDocument(QJsonArray{user_style_}).toJson(QJsonDocument::Compact))
              .mid(1)
              .chopped(1) +
          ")",
      kWorld);
}

// --- Queues ----------------------------------------------------------------

void BrowserPage::SetQuestFolder(const QString& folder) {
  quest_folder_ = CanonicalFolder(folder);
  // A picture's address need not name the folder it comes from (the
  // player's folder is asked first, then the quest's): what the browser
  // keeps under an address may be another quest's picture, or an older
  // copy of this one's.
  profile_->clearHttpCache();
}

bool BrowserPage::DocumentDue() const {
  return has_document_ || !loading_.isEmpty() || !navigations_.empty();
}

void BrowserPage::RequireDocument() const {
  if (!DocumentDue()) throw PageError("The page has no document");
}

void BrowserPage::QueueOp(QString json, std::string text, size_t at) {
  QueueOp(Op{std::move(json), std::move(text), at});
}

void BrowserPage::QueueOp(Op op) {
  ops_.push_back(std::move(op));
  if (!flush_scheduled_) {
    flush_scheduled_ = true;
    QMetaObject::invokeMethod(this, &BrowserPage::Flush, Qt::QueuedConnection);
  }
}

void BrowserPage::Flush() {
  flush_scheduled_ = false;
  if (ops_.empty() || !has_document_ || !loading_.isEmpty()) return;
  if (scripts_wanted_) {
    // The quest's scripts come back where its output starts a fresh page,
    // which replaces all the document holds: a blank document with them on
    // takes that page instead (a document keeps the script setting it was
    // made with). What is queued before it belongs to the page it replaces.
    bool closed = journal_closed_;
    for (size_t i = 0; i < ops_.size(); ++i) {
      const char kind = OpKind(ops_[i].json);
      if ((kind == 'w' || kind == 'q') && closed) {
        ops_.erase(ops_.begin(), ops_.begin() + i);
        LoadAfresh(/*scripts=*/true);
        return;
      }
      if (kind == 'w' || kind == 'q') closed = false;
      if (kind == 'c') closed = true;
    }
  }
  // What is left of a run put aside goes before anything else (see "P" in
  // browser_page.js).
  if (!fill_.empty() && !(ops_.size() == 1 && OpKind(ops_[0].json) == 'P') &&
      std::none_of(ops_.begin(), ops_.end(), [](const Op& op) { return OpKind(op.json) == 'p'; })) {
    ops_.insert(ops_.begin(), std::make_move_iterator(fill_.begin()),
                std::make_move_iterator(fill_.end()));
    fill_.clear();
  }
  // One batch, unless a rebuilt document replays more than kReplayBatch.
  size_t from = 0;
  while (from < ops_.size()) {
    size_t to = from;
    qsizetype size = 0;
    while (to < ops_.size() && (to == from || size + ops_[to].json.size() <= kReplayBatch))
      size += ops_[to++].json.size();
    const bool piece = std::all_of(ops_.begin() + from, ops_.begin() + to,
                                   [](const Op& op) { return OpKind(op.json) == 'P'; });
    QString script = "pua.run([";
    script.reserve(size + (to - from) + 64);
    bool first = true;
    auto add = [&](const QString& json) {
      if (!first) script += ',';
      first = false;
      script += json;
    };
    for (size_t i = from; i < to; ++i) {
      // Each move starts at a clean place the document is asked to
      // remember, so that a replay can cut the document back to it.
      if (OpKind(ops_[i].json) == 'd' && !journal_closed_ && held_output_.text.size() > 0 &&
          (held_output_.checkpoints.empty() ||
           held_output_.checkpoints.back() < held_output_.text.size()) &&
          held_output_.scan.CleanAtEnd(held_output_.text)) {
        Op mark{PlaceOp('k', held_output_.text.size()), {}, held_output_.text.size()};
        add(mark.json);
        Journal(std::move(mark));
      }
      add(ops_[i].json);
      Journal(std::move(ops_[i]));
    }
    script += "])";
    from = to;
    ++batches_in_flight_;
    if (piece) ++pieces_in_flight_;
    StartHangClock();
    QPointer<BrowserPage> self(this);
    web_page_->runJavaScript(
        script, kWorld, [self, document = document_, piece](const QVariant& result) {
          if (!self || document != self->document_) return;  // an ended renderer's
          if (piece) --self->pieces_in_flight_;
          if (--self->batches_in_flight_ == 0) {
            self->replaying_ = false;  // a rebuilt document has taken it all
            if (std::exchange(self->scripts_after_replay_, false)) self->scripts_wanted_ = true;
            // The next piece of a run put aside, once the browser has had a turn.
            if (!self->fill_.empty())
              QMetaObject::invokeMethod(self, &BrowserPage::SendFill, Qt::QueuedConnection);
          }
          self->NoteAnswer();
          if (result.typeId() == QMetaType::QString && result.toString() == kRebuildAnswer) {
            // The document could not be cut back as asked (see EditIntoReplay):
            // it refuses everything after, and is rebuilt from what it should
            // hold.
            self->ShowAfresh(self->RebuildOps());
            if (self->replaying_)
              self->scripts_after_replay_ = true;
            else
              self->scripts_wanted_ = true;
          } else if (result.typeId() == QMetaType::QString) {
            self->Fail(result.toString());
          } else if (!result.toBool()) {
            self->Fail("The document does not take output");
          }
          emit self->batchApplied();
          self->NoteIdle();
        });
  }
  ops_.clear();
}

void BrowserPage::SendFill() {
  if (fill_.empty() || batches_in_flight_ > 0 || !ops_.empty()) return;
  ops_.push_back(std::move(fill_.front()));
  fill_.pop_front();
  Flush();
}

void BrowserPage::Journal(Op op) {
  // As the document treats them: a write after a close starts a fresh page.
  HeldOutput& held = held_output_;
  // An operation the document takes in a form of its own is kept as what it
  // stands for; what only shows the document (the reader's place, what was
  // put aside filled in) is not kept.
  if (!op.journal_json.isEmpty()) op.json = std::move(op.journal_json);
  switch (OpKind(op.json)) {
    case 'a':
    case 'e':
    case 'P':
      return;
    case 'q':  // a write too, made quietly
    case 'w':
      if (journal_closed_) {
        journal_.clear();
        held.Reset();
      }
      journal_closed_ = false;
      held.text += op.text;
      break;
    case 'c':
      journal_closed_ = true;
      break;
    case 'd':
      held.disabled = true;
      held.last_disable = held.text.size();
      break;
    case 'f':
      held.NoteFix(held.text.size(), op.text);
      break;
    case 'k':
      held.checkpoints.push_back(op.at);
      break;
    case 'x': {
      // Cut back to a checkpoint: what the journal wrote after it is gone.
      auto mark = std::find_if(journal_.rbegin(), journal_.rend(),
                               [&](const Op& o) { return OpKind(o.json) == 'k' && o.at == op.at; });
      if (mark != journal_.rend()) journal_.erase(mark.base(), journal_.end());
      held.text.resize(std::min(held.text.size(), op.at));
      while (!held.checkpoints.empty() && held.checkpoints.back() > op.at)
        held.checkpoints.pop_back();
      // The place is clean: the scan starts there afresh.
      std::vector<size_t> images = std::move(held.scan.image_ends);
      while (!images.empty() && images.back() > op.at) images.pop_back();
      held.scan = MarkupScan();
      held.scan.scanned = held.text.size();
      held.scan.body = true;
      held.scan.image_ends = std::move(images);
      held.disabled = true;
      held.last_disable = held.text.size();
      if (held.last_fix > op.at) held.last_fix = op.at;
      break;
    }
  }
  journal_.push_back(std::move(op));
}

std::vector<BrowserPage::Op> BrowserPage::RebuildOps() {
  std::vector<Op> replay = std::exchange(journal_, {});
  for (Op& op : ops_) replay.push_back(std::move(op));
  ops_.clear();
  return replay;
}

bool BrowserPage::Owed() const {
  return batches_in_flight_ > 0 || probing_ || (leaving_ && !loading_.isEmpty());
}

void BrowserPage::RestartHangClock() {
  unanswered_.start();
  ask_at_ = hang_after.count();
}

void BrowserPage::StartHangClock() {
  if (hang_timer_->isActive()) return;  // it runs since the oldest answer owed
  RestartHangClock();
  hang_timer_->start();
}

void BrowserPage::NoteAnswer() {
  if (Owed())
    RestartHangClock();
  else
    hang_timer_->stop();
}

void BrowserPage::Probe() {
  if (probing_ || !has_document_) return;
  probing_ = true;
  StartHangClock();
  QPointer<BrowserPage> self(this);
  web_page_->runJavaScript("0", kWorld, [self, document = document_](const QVariant&) {
    if (!self || document != self->document_) return;
    self->probing_ = false;
    self->NoteAnswer();
    self->NoteIdle();
  });
}

bool BrowserPage::Hung() const {
  return Owed() && unanswered_.isValid() && unanswered_.elapsed() >= hang_after.count();
}

void BrowserPage::CheckHung() {
  if (!Owed()) {
    hang_timer_->stop();
    return;
  }
  if (asking_ || !Hung() || unanswered_.elapsed() < ask_at_) return;
  asking_ = true;
  emit unresponsive();
  asking_ = false;
  ask_at_ = unanswered_.elapsed() + hang_after.count();  // again only after another while
}

void BrowserPage::StopPageScripts() {
  if (!Owed()) return;  // it answered meanwhile
  const qint64 pid = web_page_->renderProcessPid();
  if (pid <= 0 || pid == ::getpid()) return;  // no renderer of its own to end
  stopping_ = true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

size_t BrowserPage::DefaultRendererMemoryLimit() {
  constexpr size_t kLeast = size_t{1} << 30;
  constexpr size_t kMost = size_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMost;
  const size_t quarter = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
  return std::clamp(quarter, kLeast, kMost);
}

// A page script can take memory faster than a gigabyte a second (typed
// arrays lie outside the script heap, whose limit the engine's switches set),
// so the renderer's resident size is looked at often.
void BrowserPage::CheckRendererMemory() {
  const qint64 pid = web_page_->renderProcessPid();
  if (pid <= 0 || pid == ::getpid() || too_large_) return;
  QFile statm(QString("/proc/%1/statm").arg(pid));
  if (!statm.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> fields = statm.read(128).split(' ');
  if (fields.size() < 2) return;
  const size_t resident = fields[1].toULongLong() * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (resident <= renderer_memory_limit) return;
  too_large_ = true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void BrowserPage::AllowPageScripts() {
  if (scripts_stopped_) scripts_wanted_ = true;  // see Flush
}

void BrowserPage::LoadAfresh(bool scripts) {
  scripts_stopped_ = !scripts;
  scripts_wanted_ = false;
  web_page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, scripts);
  ++document_;  // what the old document still answers is dropped
  batches_in_flight_ = 0;
  pieces_in_flight_ = 0;
  probing_ = false;
  hang_timer_->stop();
  has_document_ = false;
  fill_.clear();  // its place goes with the document
  LoadBlank();
}

void BrowserPage::BeginReplay() {
  before_replay_ = {std::exchange(ops_, {}), output_bytes_, output_closed_};
  deferring_ = true;
  output_closed_ = true;
  deferred_closed_ = true;
  deferred_.clear();
  navigations_.clear();
}

void BrowserPage::CancelReplay() {
  if (!deferring_) return;
  deferring_ = false;
  deferred_.clear();
  ops_ = std::move(before_replay_.ops);
  output_bytes_ = before_replay_.output_bytes;
  output_closed_ = before_replay_.output_closed;
  before_replay_ = {};
  if (!ops_.empty() && !flush_scheduled_) {
    flush_scheduled_ = true;
    QMetaObject::invokeMethod(this, &BrowserPage::Flush, Qt::QueuedConnection);
  }
}

void BrowserPage::Defer(char kind, std::string text) {
  switch (kind) {
    case 'w':
      if (deferred_closed_) deferred_.clear();  // a fresh page
      deferred_closed_ = false;
      if (!deferred_.empty() && deferred_.back().first == 'w') {
        deferred_.back().second += text;
        return;
      }
      break;
    case 'c':
      deferred_closed_ = true;
      break;
    case 'd':
    case 'f':
      // Again with nothing written since: nothing to do.
      for (auto it = deferred_.rbegin(); it != deferred_.rend() && it->first != 'w'; ++it) {
        if (it->first == kind && it->second == text) return;
      }
      break;
  }
  deferred_.emplace_back(kind, std::move(text));
}

namespace {

// Of the operations of a replay, the page needs only the writes, the last
// DisableLinks and the last FixImageSources of each folder, in their places:
// each of those touches every link (or picture) there is by then, which is
// what the earlier ones touched and more. Writes brought together by what is
// dropped are merged, up to half a batch; each merged write that more of the
// kept operations follow is followed by them at once too, in its batch (they
// touch its links and pictures later anyway), so that no batch leaves a link
// live, or a picture unresolved, that the page had made inert or resolved by
// then. A
// long page then goes to the document in a few large writes instead of one
// per move, with a few looks at its links.
std::vector<std::pair<char, std::string>> Collapsed(std::vector<std::pair<char, std::string>> ops) {
  std::map<std::pair<char, std::string>, size_t> last;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].first == 'd' || ops[i].first == 'f') last[ops[i]] = i;
  }
  std::vector<std::pair<char, std::string>> out;
  for (size_t i = 0; i < ops.size(); ++i) {
    auto& op = ops[i];
    if (op.first == 'd' || op.first == 'f') {
      if (last[op] == i) out.push_back(std::move(op));
      continue;
    }
    constexpr size_t kMerged = kReplayBatch / 2;  // a write and what follows it fit a batch
    if (op.first == 'w' && !out.empty() && out.back().first == 'w' &&
        out.back().second.size() < kMerged) {
      out.back().second += op.second;
    } else {
      out.push_back(std::move(op));
    }
    if (out.back().first == 'w' && out.back().second.size() >= kMerged) {
      for (const auto& [kept, at] : last) {
        if (at > i) out.push_back(kept);
      }
    }
  }
  return out;
}

}  // namespace

// Asks the document to remember the clean places where moves of `ops`
// (output from `from` on, `text` the whole output) begin: every one in the
// last kDense characters of the output, one in about kSparse before, so
// that going back a move, or a few, or loading a save that shares the
// output's beginning, cuts the document back instead of rebuilding it.
// `scan` is the scan of `text` as far as `from`. A checkpoint goes as
// ('k', its place).
std::vector<std::pair<char, std::string>> BrowserPage::WithCheckpoints(
    std::vector<std::pair<char, std::string>> ops, size_t from, std::string_view text,
    MarkupScan scan) {
  constexpr size_t kDense = 64 << 10;
  constexpr size_t kSparse = 16 << 10;
  std::vector<std::pair<char, std::string>> out;
  out.reserve(ops.size() + ops.size() / 4);
  size_t pos = from;
  size_t last = from;
  for (auto& op : ops) {
    if (op.first == 'd' && pos > last && (text.size() - pos <= kDense || pos - last >= kSparse) &&
        scan.CleanAtEnd(text.substr(0, pos))) {
      out.emplace_back('k', std::to_string(pos));
      last = pos;
    }
    if (op.first == 'w') pos += op.second.size();
    out.push_back(std::move(op));
  }
  return out;
}

// The style of the page's groups (browser_page.js, kGroupStyle), and what
// groups that a replay's writes bring add: the browser lays out and styles
// only those near what the reader sees, the others taking about the height
// their lines would.
constexpr std::string_view kGroupStyle =
    "display:block!important;margin:0!important;padding:0!important;border:0!important;"
    "float:none!important;position:static!important;content-visibility:auto!important;"
    "contain-intrinsic-size:auto ";

namespace {
// Markup the scan follows, with the links of its anchors gone (their href
// attributes), as DisableLinks leaves them.
std::string WithoutLinks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    if (text.substr(lt, 4) == "<!--") {
      const size_t close = text.find("-->", lt + 4);
      const size_t end = close == std::string_view::npos ? text.size() : close + 3;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const bool anchor = lt + 2 < text.size() && Lower(text[lt + 1]) == 'a' &&
                        (IsSpace(text[lt + 2]) || text[lt + 2] == '/' || text[lt + 2] == '>');
    if (!anchor) {
      out.append(text.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    out.append(text.substr(i, lt + 2 - i));  // "<a"
    size_t k = lt + 2;
    while (k < text.size() && text[k] != '>') {
      const size_t start = k;
      while (k < text.size() && (IsSpace(text[k]) || text[k] == '/')) ++k;
      std::string name;
      while (k < text.size() && !IsSpace(text[k]) && text[k] != '/' && text[k] != '>' &&
             (text[k] != '=' || name.empty()))
        name += Lower(text[k++]);
      size_t v = k;
      while (v < text.size() && IsSpace(text[v])) ++v;
      if (v < text.size() && text[v] == '=') {
        ++v;
        while (v < text.size() && IsSpace(text[v])) ++v;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
          const size_t quote = text.find(text[v], v + 1);
          v = quote == std::string_view::npos ? text.size() : quote + 1;
        } else {
          while (v < text.size() && !IsSpace(text[v]) && text[v] != '>') ++v;
        }
        k = v;
      }
      if (name != "href") out.append(text.substr(start, k - start));
      if (k == start) out += text[k++];  // never stuck
    }
    i = k;
  }
  out.append(text.substr(i));
  return out;
}

bool EndsWithBreak(std::string_view text) {
  return text.ends_with("<br>") || text.ends_with("<br/>") || text.ends_with("<br />");
}
}  // namespace

std::string BrowserPage::Grouped(std::string_view text, size_t pos, std::string_view all,
                                 MarkupScan& scan, std::vector<GroupSpan>* spans) {
  // Groups of about kGroupChars, each from one clean place just after a
  // plain line break (or the write's start, when that is one) to another,
  // inside the write: a checkpoint between writes must find the parser
  // outside any group. The scan goes on through the write either way.
  constexpr size_t kGroupChars = 4096;
  const bool start_ok =
      pos > 0 && EndsWithBreak(all.substr(0, pos)) && scan.CleanAtEnd(all.substr(0, pos));
  std::vector<size_t> cuts;   // places in `text`
  std::vector<size_t> lines;  // the lines of the group that ends at each
  size_t last = 0;
  size_t count = 0;
  for (size_t at = text.find("<br"); at != std::string_view::npos; at = text.find("<br", at + 3)) {
    const size_t close = text.find('>', at);
    if (close == std::string_view::npos) break;
    ++count;
    const size_t end = close + 1;
    if (end - last < kGroupChars || !EndsWithBreak(text.substr(at, end - at)) ||
        text.substr(at, end - at).size() > 6)
      continue;
    if (!scan.CleanAtEnd(all.substr(0, pos + end))) {
      if (scan.unknown) break;
      continue;
    }
    if (cuts.empty() && start_ok) {
      cuts.push_back(0);
      lines.push_back(0);
    }
    cuts.push_back(end);
    lines.push_back(count);
    last = end;
    count = 0;
  }
  scan.Scan(all);
  if (cuts.size() < 2) return std::string(text);
  std::string out;
  out.reserve(text.size() + cuts.size() * (kGroupStyle.size() + 48));
  out.append(text.substr(0, cuts[0]));
  for (size_t i = 1; i < cuts.size(); ++i) {
    const size_t start = out.size();
    out += "<pua-group style=\"";
    out += kGroupStyle;
    out += std::to_string(lines[i] * 6 / 5 + 1);
    out += "em\">";
    out.append(text.substr(cuts[i - 1], cuts[i] - cuts[i - 1]));
    out += "</pua-group>";
    if (spans) spans->push_back({start, out.size(), pos + cuts[i - 1], pos + cuts[i]});
  }
  out.append(text.substr(cuts.back()));
  return out;
}

std::deque<BrowserPage::Op> BrowserPage::QueueReplayOps(
    std::vector<std::pair<char, std::string>> ops, size_t from, std::string_view all,
    MarkupScan scan) {
  // The operations as they would have been queued, but for the merging, and
  // for the groups the writes bring along.
  size_t last_disable = 0;
  size_t last_disable_op = ops.size();
  bool fixed = false;
  bool folders_differ = false;
  std::string folder;
  size_t last_fix = 0;
  {
    size_t at = from;
    for (size_t i = 0; i < ops.size(); ++i) {
      const auto& [kind, text] = ops[i];
      if (kind == 'w') at += text.size();
      if (kind == 'd') {
        last_disable = at;
        last_disable_op = i;
      }
      if (kind == 'f') {
        if (fixed && text != folder) folders_differ = true;
        fixed = true;
        folder = text;
        last_fix = at;
      }
    }
  }
  // Each operation, a quiet write with its markup grouped and the groups in
  // it, where it starts in the output.
  struct Planned {
    Planned(char k, Op o, std::string g = {}, std::vector<GroupSpan> s = {}, size_t p = 0)
        : kind(k), op(std::move(o)), grouped(std::move(g)), spans(std::move(s)), pos(p) {}
    char kind;
    Op op;
    std::string grouped;
    std::vector<GroupSpan> spans;
    size_t pos = 0;
  };
  std::vector<Planned> planned;
  planned.reserve(ops.size() + 1);
  size_t pos = from;
  for (size_t i = 0; i < ops.size(); ++i) {
    auto& [kind, text] = ops[i];
    switch (kind) {
      case 'w': {
        // A write before the replay's last DisableLinks, all of it markup
        // the scan follows from one clean place to another, goes with its
        // links inert already and unwatched by the document (see "q" in
        // browser_page.js): there is nothing in it to look at later.
        const bool clean_start = pos == 0 || MarkupScan(scan).CleanAtEnd(all.substr(0, pos));
        std::vector<GroupSpan> spans;
        std::string grouped = Grouped(text, pos, all.substr(0, pos + text.size()), scan, &spans);
        const size_t at = pos;
        pos += text.size();
        if (clean_start && pos <= last_disable && !scan.unknown &&
            MarkupScan(scan).CleanAtEnd(all.substr(0, pos))) {
          planned.emplace_back('q', Op{{}, std::move(text)}, std::move(grouped), std::move(spans),
                               at);
        } else {
          planned.emplace_back('w', Op{WriteOp(grouped), std::move(text)}, std::string(),
                               std::vector<GroupSpan>(), at);
        }
        break;
      }
      case 'c':
        planned.emplace_back('c', Op{QStringLiteral(R"(["c"])")});
        break;
      case 'd':
        planned.emplace_back('d', Op{QStringLiteral(R"(["d"])")});
        break;
      case 'f': {
        QString json = FixOp(text);
        planned.emplace_back('f', Op{std::move(json), std::move(text)});
        break;
      }
      case 'k': {
        const size_t at = std::stoull(text);
        planned.emplace_back('k', Op{PlaceOp('k', at), {}, at});
        break;
      }
    }
    // A replay of moves shows the reader where the last one began, as the
    // move did.
    if (i == last_disable_op) planned.emplace_back('e', Op{QStringLiteral(R"(["e"])")});
  }
  const std::vector<size_t>& images = scan.image_ends;
  auto images_in = [&](size_t a, size_t b) {
    auto it = std::upper_bound(images.begin(), images.end(), a);
    return it != images.end() && *it <= b;
  };
  auto quiet = [](const QString& literal, bool pictures) {
    return QStringLiteral(R"(["q",)") + literal + (pictures ? ",true]" : ",false]");
  };

  // Shown first: the run of groups of quiet writes (and
  // what lies between them, all markup the scan follows from one clean place
  // to another) that ends before the last shown_first_bytes of the output is
  // put aside, and filled in afterwards (see "p" and "P" in browser_page.js),
  // the document taking its place first and everything after it. Parsed on
  // its own in the body, it makes what it makes in place: it starts with a
  // group's start tag and ends with a group's end tag.
  struct Place {
    size_t op = 0;
    size_t offset = 0;  // in the op's grouped markup
    size_t at = 0;      // in the output
  };
  Place start, end, best_start, best_end;
  bool in_run = false;
  bool found = false;
  const size_t limit = all.size() > shown_first_bytes ? all.size() - shown_first_bytes : 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    const char kind = planned[i].kind;
    if (kind == 'w' || kind == 'c') {
      in_run = false;
      continue;
    }
    if (kind != 'q') continue;
    for (const GroupSpan& g : planned[i].spans) {
      if (!in_run) {
        start = {i, g.from, g.out_from};
        in_run = true;
      }
      if (g.out_to > limit) break;
      end = {i, g.to, g.out_to};
      if (!found || end.at - start.at > best_end.at - best_start.at) {
        best_start = start;
        best_end = end;
        found = true;
      }
    }
  }
  // Pictures put aside are pointed at the one folder the replay points
  // pictures at, once they are in; the replay's last FixImageSources comes
  // after them.
  if (found && images_in(best_start.at, best_end.at) &&
      (!fixed || folders_differ || last_fix < best_end.at))
    found = false;

  std::vector<Op> out;
  out.reserve(planned.size() + 4);
  std::deque<Op> pieces;
  size_t aside_op = 0;          // the op in `out` that holds the place of what is put aside
  std::vector<QString> chunks;  // JSON literals
  QString aside;                // all of it, as a JSON literal's text (no quotes)
  std::string pending;          // markup put aside, not yet in a chunk
  auto take = [&] {
    QString literal = JsonString(WithoutLinks(pending));
    aside += QStringView(literal).mid(1, literal.size() - 2);
    chunks.push_back(std::move(literal));
    pending.clear();
  };
  for (size_t i = 0; i < planned.size(); ++i) {
    Planned& p = planned[i];
    const bool inside = found && i >= best_start.op && i <= best_end.op;
    if (!inside) {
      if (p.kind == 'q')
        p.op.json =
            quiet(JsonString(WithoutLinks(p.grouped)), images_in(p.pos, p.pos + p.op.text.size()));
      out.push_back(std::move(p.op));
      continue;
    }
    if (p.kind == 'k') continue;  // no place inside stays to be cut back to
    if (p.kind != 'q') {
      out.push_back(std::move(p.op));
      continue;
    }
    const size_t a = i == best_start.op ? best_start.offset : 0;
    const size_t b = i == best_end.op ? best_end.offset : p.grouped.size();
    if (i == best_start.op) {
      if (a > 0) {
        out.push_back(Op{quiet(JsonString(WithoutLinks(std::string_view(p.grouped).substr(0, a))),
                               images_in(p.pos, best_start.at)),
                         p.op.text.substr(0, best_start.at - p.pos)});
      }
      aside_op = out.size();
      out.push_back(Op{QStringLiteral(R"(["p"])"),
                       std::string(all.substr(best_start.at, best_end.at - best_start.at))});
    }
    // Chunks end where groups end, so that no text of one runs on into the
    // next.
    size_t from_here = a;
    for (const GroupSpan& g : p.spans) {
      if (g.from < a || g.to > b) continue;
      pending += std::string_view(p.grouped).substr(from_here, g.to - from_here);
      from_here = g.to;
      if (pending.size() >= fill_chunk_bytes) take();
    }
    pending += std::string_view(p.grouped).substr(from_here, b - from_here);
    if (i == best_end.op && !pending.empty()) take();
    if (i == best_end.op && b < p.grouped.size()) {
      out.push_back(Op{quiet(JsonString(WithoutLinks(std::string_view(p.grouped).substr(b))),
                             images_in(best_end.at, p.pos + p.op.text.size())),
                       p.op.text.substr(best_end.at - p.pos)});
    }
  }
  if (found) {
    // The journal keeps it as the write it stands for.
    out[aside_op].journal_json = quiet('"' + aside + '"', images_in(best_start.at, best_end.at));
    const QString url = images_in(best_start.at, best_end.at) ? '"' + FolderUrl(folder) + '"'
                                                              : QStringLiteral("null");
    for (size_t c = 0; c < chunks.size(); ++c) {
      pieces.push_back(Op{QStringLiteral(R"(["P",)") + chunks[c] + ',' + url +
                          (c + 1 == chunks.size() ? ",true]" : ",false]")});
    }
  }
  for (Op& op : out) QueueOp(std::move(op));
  return pieces;
}

void BrowserPage::EndReplay() {
  if (!deferring_) return;
  deferring_ = false;
  before_replay_ = {};  // the ops of the page being replaced go with it
  std::vector<std::pair<char, std::string>> deferred = std::exchange(deferred_, {});
  if (EditIntoReplay(deferred)) return;
  std::string text;
  for (const auto& [kind, t] : deferred) {
    if (kind == 'w') text += t;
  }
  std::deque<Op> pieces =
      QueueReplayOps(Collapsed(WithCheckpoints(std::move(deferred), 0, text, MarkupScan())), 0,
                     text, MarkupScan());
  ShowAfresh(std::exchange(ops_, {}));
  fill_ = std::move(pieces);
  // A new session: the fresh page after its replay gets the quest's scripts
  // back (see Flush).
  if (replaying_)
    scripts_after_replay_ = true;
  else
    scripts_wanted_ = true;
}

bool BrowserPage::EditIntoReplay(const std::vector<std::pair<char, std::string>>& ops) {
  // Only a document that is there, holds what the journal says, and whose
  // parser stands at a clean place (the cut cannot move it).
  if (!has_document_ || !loading_.isEmpty() || replaying_ || rebuild_due_ || journal_closed_ ||
      !ops_.empty())
    return false;
  HeldOutput& held = held_output_;
  if (held.checkpoints.empty() || !held.scan.CleanAtEnd(held.text)) return false;
  // The replay's output, and where it last made links inert and pointed
  // pictures at a folder.
  HeldOutput wanted;
  for (const auto& [kind, t] : ops) {
    if (kind == 'w') wanted.text += t;
    if (kind == 'd') {
      wanted.disabled = true;
      wanted.last_disable = wanted.text.size();
    }
    if (kind == 'f') wanted.NoteFix(wanted.text.size(), t);
  }
  if (!wanted.disabled || wanted.last_disable == 0) return false;
  // The place: a checkpoint both outputs share text up to, at or before the
  // replay's last DisableLinks, which the cut does there (it makes every link
  // before the place inert, as that DisableLinks would).
  const size_t shared = static_cast<size_t>(
      std::mismatch(held.text.begin(),
                    held.text.begin() + std::min(held.text.size(), wanted.text.size()),
                    wanted.text.begin())
          .first -
      held.text.begin());
  const size_t limit = std::min(shared, wanted.last_disable);
  auto mark = std::upper_bound(held.checkpoints.begin(), held.checkpoints.end(), limit);
  if (mark == held.checkpoints.begin()) return false;
  const size_t at = *--mark;
  if (at == 0) return false;
  // Pictures before the place stay as the document has them: each must be
  // pointed at the folder the replay points it at.
  auto image = std::upper_bound(held.scan.image_ends.begin(), held.scan.image_ends.end(), at);
  if (image != held.scan.image_ends.begin()) {
    const size_t last_image = *(image - 1);
    if (!held.fixed || !wanted.fixed || held.folders_differ || wanted.folders_differ ||
        held.fix_folder != wanted.fix_folder || held.last_fix < last_image ||
        wanted.last_fix < last_image)
      return false;
  }
  // A document with the quest's scripts on would run scripts of the new
  // output, which a rebuilt one does not: only output the scan follows goes
  // into one.
  MarkupScan scan;
  scan.scanned = at;
  scan.body = true;
  if (!scripts_stopped_) {
    MarkupScan check = scan;
    check.Scan(wanted.text);
    if (check.unknown) return false;
  }
  // What follows the place.
  std::vector<std::pair<char, std::string>> tail;
  size_t pos = 0;
  for (const auto& [kind, t] : ops) {
    if (kind == 'w') {
      const size_t end = pos + t.size();
      if (end > at) tail.emplace_back('w', t.substr(pos >= at ? 0 : at - pos));
      pos = end;
    } else if (pos >= at) {
      tail.emplace_back(kind, t);
    }
  }
  // What is left of a run put aside goes in first, where it belongs.
  for (Op& piece : fill_) QueueOp(std::move(piece));
  QueueOp(PlaceOp('x', at), {}, at);
  fill_ = QueueReplayOps(Collapsed(WithCheckpoints(std::move(tail), at, wanted.text, scan)), at,
                         wanted.text, scan);
  // The document keeps the script setting it has; one without scripts gets
  // them back with its next fresh page, as a rebuilt one does.
  if (scripts_stopped_) scripts_wanted_ = true;
  return true;
}

void BrowserPage::ShowAfresh(std::vector<Op> replay) {
  replaying_ = !replay.empty();
  LoadAfresh(/*scripts=*/false);
  // Nothing was written since the last fresh page: the document is blank.
  journal_closed_ = true;
  ops_ = std::move(replay);
}

void BrowserPage::Rebuild() {
  // The document is gone with its renderer, and so are the batches it had
  // not answered; everything since the last fresh page is sent again, then
  // what was queued meanwhile. The quest's scripts stay off: one of them
  // may be what ended it.
  // When the renderer ends again before the replay was taken, the replay is
  // what ends it: the page starts afresh instead, with what comes next.
  std::vector<Op> replay;
  if (!replaying_) replay = RebuildOps();
  ShowAfresh(std::move(replay));
}

void BrowserPage::OnRendererEnded() {
  const bool stopped = std::exchange(stopping_, false);
  const bool too_large = std::exchange(too_large_, false);
  if (replaying_) {
    rebuild_failure_ = "The page's renderer process ended again; the page was started afresh";
  } else if (too_large) {
    rebuild_failure_ = QString(
                           "The page's renderer process used more than %1 MB of memory and was "
                           "ended; the page was rebuilt without the quest's scripts")
                           .arg(renderer_memory_limit >> 20);
  } else if (!stopped) {
    rebuild_failure_ =
        "The page's renderer process ended; the page was rebuilt without the quest's scripts";
  } else {
    rebuild_failure_.clear();
  }
  // A load of ours that was on its way (the renderer ended while the old
  // document was being left) still ends, or even goes ahead, after the
  // renderer: a load started meanwhile would be taken for it. The page waits
  // for its end, or for a while.
  rebuild_due_ = true;
  ++document_;  // what the ended renderer still answers is dropped
  batches_in_flight_ = 0;
  probing_ = false;
  leaving_ = false;
  hang_timer_->stop();
  if (loading_.isEmpty()) {
    RebuildAfterRenderer();
  } else {
    QTimer::singleShot(1000, this, [this, document = document_] {
      if (rebuild_due_ && document == document_) RebuildAfterRenderer();
    });
  }
}

void BrowserPage::RebuildAfterRenderer() {
  rebuild_due_ = false;
  Rebuild();
  if (!rebuild_failure_.isEmpty()) Fail(std::exchange(rebuild_failure_, {}));
}

void BrowserPage::Report(Navigation navigation) {
  navigations_.push_back(std::move(navigation));
  ScheduleDispatch();
}

void BrowserPage::ReportAddress(const QUrl& url, bool load) {
  try {
    Navigation navigation;
    navigation.target = TargetOfAddress(url.toString(QUrl::FullyEncoded));
    navigation.loads = load;
    Report(std::move(navigation));
  } catch (const std::exception& e) {
    Fail(QString::fromUtf8(e.what()));
  }
}

void BrowserPage::HoldNavigations(bool hold) {
  held_ = hold;
  if (!held_) ScheduleDispatch();
}

void BrowserPage::ScheduleDispatch() {
  if (dispatch_scheduled_ || held_ || navigations_.empty()) return;
  dispatch_scheduled_ = true;
  QMetaObject::invokeMethod(this, &BrowserPage::DispatchNavigations, Qt::QueuedConnection);
}

// One navigation per event-loop turn, so the window paints between moves. A
// handler that runs an event loop of its own (a message box) does not get a
// second navigation inside it: that one waits for the first to end.
void BrowserPage::DispatchNavigations() {
  dispatch_scheduled_ = false;
  if (dispatching_ || held_ || navigations_.empty()) return;
  dispatching_ = true;
  Navigation navigation = std::move(navigations_.front());
  navigations_.pop_front();
  // A handler that fails has not let the navigation through.
  bool cancel = true;
  try {
    cancel = RaiseBeforeNavigate(navigation.target);
  } catch (const std::exception& e) {
    Fail(QString::fromUtf8(e.what()));
  } catch (...) {
    Fail("Unknown error");
  }
  if (navigation.answer > 0 && navigation.document == document_)
    ops_.push_back(Op{QString(R"(["a",%1])").arg(navigation.answer), {}, 0});
  Flush();
  if (!cancel && navigation.loads) {
    output_closed_ = true;  // the blank page's stream
    LoadBlank();
  }
  dispatching_ = false;
  ScheduleDispatch();
  NoteIdle();
}

// Whatever address a navigation was reported with, what loads is the blank
// page: the player has no other document to show, and a file of the player's
// or the quest's folder is no document of the game.
void BrowserPage::LoadBlank() {
  const QUrl url(Base());
  allowed_ = url;
  loading_ = url;
  load_started_ = false;
  // The document it replaces runs the quest's handlers as it goes.
  leaving_ = has_document_;
  if (leaving_) StartHangClock();
  journal_.clear();  // a new document: nothing of the old one to replay
  held_output_.Reset();
  journal_closed_ = true;
  web_page_->load(url);
}

void BrowserPage::OnLoadFinished(const QUrl& url, bool ok) {
  if (loading_.isEmpty() || url != loading_) return;
  loading_.clear();
  leaving_ = false;
  NoteAnswer();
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
    // A new document: the browser may have forgotten the page's zoom, and
    // the reader's style sheet is not in it yet.
    web_page_->setZoomFactor(zoom_);
    if (!user_style_.isEmpty()) ApplyUserStyle();
  } else if (!has_document_) {
    ops_.clear();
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
  return !navigations_.empty() || dispatching_ || !ops_.empty() ||
         batches_in_flight_ > pieces_in_flight_ || probing_ || !loading_.isEmpty();
}

void BrowserPage::NoteIdle() {
  if (!Busy()) emit settled();
}

bool BrowserPage::WaitUntilSettled(int timeout_ms, bool filled) {
  QElapsedTimer clock;
  clock.start();
  auto remaining = [&] { return std::max<qint64>(1, timeout_ms - clock.elapsed()); };
  while (clock.elapsed() < timeout_ms) {
    if (Busy()) {
      QEventLoop loop;
      connect(this, &BrowserPage::settled, &loop, &QEventLoop::quit);
      QTimer::singleShot(remaining(), &loop, &QEventLoop::quit);
      loop.exec();
      continue;
    }
    if (!has_document_) return true;
    const QVariant document_busy = Evaluate("pua.busy()", remaining());
    if (Busy() || !document_busy.isValid() || document_busy.toBool()) continue;
    if (!filled || !Evaluate("pua.filling()", remaining()).toBool()) return true;
    QEventLoop loop;  // the document fills in what was put aside, in the background
    QTimer::singleShot(std::min<qint64>(5, remaining()), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return false;
}

QVariant BrowserPage::Evaluate(const QString& script, int timeout_ms) {
  struct Answer {
    bool done = false;
    QVariant value;
  };
  auto answer = std::make_shared<Answer>();
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  web_page_->runJavaScript(script, kWorld, [answer, waiting](const QVariant& value) {
    answer->done = true;
    answer->value = value;
    if (waiting) waiting->quit();
  });
  if (!answer->done) {
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return answer->value;
}

// --- Addresses and files ---------------------------------------------------

std::string BrowserPage::TargetOfAddress(const QString& address) {
  const QString base = Base();
  if (address == base) return "about:blank";
  if (address.startsWith(base)) {
    return Utf8ToCp1251(
        QByteArray::fromPercentEncoding(address.mid(base.size()).toUtf8()).toStdString());
  }
  return Utf8ToCp1251(address.toStdString());
}

// pua://page/<path> is a relative source the browser resolved itself (an
// image no FixImageSources has reached): the player's folder, then the
// quest's. pua://file/<folder>?src=<source>[&base=<href>] is what
// FixImageSources made of one: the source as written and the document's
// <base href>, resolved as the headless page resolves them
// (view/picture_source.h), under the folder. A folder path inside the
// player's folder falls back to the quest's folder in the same way; one
// inside the quest's folder is served from there.
QString BrowserPage::ResolveFile(const QUrl& url) const {
  QString path;
  if (url.host() == "page") {
    const std::string rel = url.path(QUrl::FullyEncoded).mid(1).toStdString();
    const PictureSource source = ResolvePictureSource(rel, nullptr);
    if (!source.in_folder) return {};
    return FileInFolders(QString::fromStdString(source.path), /*app_first=*/true);
  }
  if (url.host() != "file") return {};
  path = url.path(QUrl::FullyDecoded);
  const QUrlQuery query(url);
  if (query.hasQueryItem("src")) {
    const std::string src = query.queryItemValue("src", QUrl::FullyDecoded).toStdString();
    std::string base;
    const bool has_base = query.hasQueryItem("base");
    if (has_base) base = query.queryItemValue("base", QUrl::FullyDecoded).toStdString();
    const PictureSource source = ResolvePictureSource(src, has_base ? &base : nullptr);
    if (!source.in_folder) return {};
    path += QString::fromStdString(source.path);
  }
  if (!app_folder_.isEmpty() && path.startsWith(app_folder_ + '/')) {
    return FileInFolders(path.mid(app_folder_.size() + 1), /*app_first=*/true);
  }
  if (!quest_folder_.isEmpty() && path.startsWith(quest_folder_ + '/')) {
    return FileInFolders(path.mid(quest_folder_.size() + 1), /*app_first=*/false);
  }
  return {};
}

QString BrowserPage::FileInFolders(const QString& rel, bool app_first) const {
  if (app_first) {
    if (QString file = FileUnder(app_folder_, rel); !file.isEmpty()) return file;
  }
  return FileUnder(quest_folder_, rel);
}

}  // namespace pua

#include "browser_page.moc"
