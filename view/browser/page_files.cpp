#include "view/browser/page_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "text/picture_source.h"

namespace pua {

namespace {

// What a request of kBase itself gets: the blank page.
constexpr char kBlankDocument[] = "<html><head><meta charset=\"utf-8\"></head><body></body></html>";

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

}  // namespace

// Serves kBase itself (the blank page) and files from the two folders.
class PageFileServer::SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit SchemeHandler(PageFileServer* owner)
      : QWebEngineUrlSchemeHandler(owner), owner_(owner) {}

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

  PageFileServer* owner_;
};

// Refuses every request that would leave the player, and every request of
// the player's scheme but the blank page and pictures and media: a file of
// the two folders is shown by the page, never read by its scripts (as text,
// a script or a style sheet whose rules they could read).
class PageFileServer::Interceptor : public QWebEngineUrlRequestInterceptor {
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

void PageFileServer::RegisterScheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray PageFileServer::NetworkSwitches() {
  // Requests of the page are refused one by one, but some connections of
  // the browser pass by those checks (preconnects, sockets of workers that
  // have no frame, WebRTC relays over TCP). Every connection, loopback
  // included, is therefore sent to a proxy whose name never resolves (no
  // name does), so that none is made at all, not even to a port of this
  // machine; and nothing goes by HTTP/3 or by WebRTC over UDP, which would
  // pass by the proxy.
  return " --disable-background-networking"
         " --proxy-server=http://proxy.invalid:1"
         " \"--host-resolver-rules=MAP * ~NOTFOUND\""
         " --proxy-bypass-list=<-loopback>"
         " --disable-quic"
         " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
}

PageFileServer::PageFileServer(QWebEngineProfile* profile, const QString& app_folder,
                               QObject* parent)
    : QObject(parent), profile_(profile), app_folder_(CanonicalFolder(app_folder)) {
  profile_->installUrlSchemeHandler(kScheme, new SchemeHandler(this));
  profile_->setUrlRequestInterceptor(new Interceptor(this));
}

void PageFileServer::SetQuestFolder(const QString& folder) {
  quest_folder_ = CanonicalFolder(folder);
  // A picture's address need not name the folder it comes from (the
  // player's folder is asked first, then the quest's): what the browser
  // keeps under an address may be another quest's picture, or an older
  // copy of this one's.
  profile_->clearHttpCache();
}

// pua://page/<path> is a relative source the browser resolved itself (an
// image no FixImageSources has reached): the player's folder, then the
// quest's. pua://file/<folder>?src=<source>[&base=<href>] is what
// FixImageSources made of one: the source as written and the document's
// <base href>, resolved as the headless page resolves them, under the
// folder. A folder path inside the player's folder falls back to the
// quest's folder in the same way; one inside the quest's folder is served
// from there.
QString PageFileServer::ResolveFile(const QUrl& url) const {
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

QString PageFileServer::FileInFolders(const QString& rel, bool app_first) const {
  if (app_first) {
    if (QString file = FileUnder(app_folder_, rel); !file.isEmpty()) return file;
  }
  return FileUnder(quest_folder_, rel);
}

}  // namespace pua
