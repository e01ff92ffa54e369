// The file server of the browser page's scheme, and its refusal of the
// network: what the page's document may load at all.
//
// It owns the two folders files come from (the player's, looked in first,
// and the quest's) and installs, on the page's browser profile, the handler
// of the player's scheme and the check of every request.
//
// Invariants:
//   - Nothing reaches the network: requests for anything but the player's
//     scheme, data:, blob: and about: are refused, and the browser engine's
//     switches (NetworkSwitches) send every connection that gets past those
//     checks to a proxy that never resolves.
//   - Of the player's scheme, only the blank page goes to the main frame,
//     and only pictures and media go to requests of pictures and media:
//     files inside one of the two folders (after symbolic links), that hold
//     pictures, sound or video by name and content. A file of the folders is
//     shown by the page, never read by its scripts.
//   - Addresses are resolved as the headless page resolves picture sources
//     (text/picture_source.h): kBase + a relative source in the player's
//     folder, then the quest's; kFiles + a folder + "?src=" + the source as
//     written [+ "&base=" + the document's <base href>] under that folder,
//     one inside the player's folder falling back to the quest's.
//
// Failures: a request that may not be served fails as not found, as denied
// (not a picture or media) or as failed (unreadable); nothing is thrown.
// The browser calls it on the thread that made it, the page's.
#ifndef PUA_VIEW_BROWSER_PAGE_FILES_H_
#define PUA_VIEW_BROWSER_PAGE_FILES_H_

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <string_view>

QT_BEGIN_NAMESPACE
class QWebEngineProfile;
QT_END_NAMESPACE

namespace pua {

class PageFileServer : public QObject {
 public:
  // The player's scheme.
  static constexpr char kScheme[] = "pua";
  // The page's own address, which stands for "about:blank": the blank page,
  // under which relative addresses resolve.
  static constexpr std::string_view kBase = "pua://page/";
  static QString Base() { return QString::fromLatin1(kBase.data(), kBase.size()); }

  // Registers the player's scheme; before the QApplication is made.
  static void RegisterScheme();
  // The browser engine's switches that keep every connection off the
  // network.
  static QByteArray NetworkSwitches();

  // Serves files of `app_folder` to the pages of `profile`, and checks
  // every request of them. `profile` must not outlive the server.
  PageFileServer(QWebEngineProfile* profile, const QString& app_folder, QObject* parent);

  // The folder relative sources are looked up in when the player's folder
  // does not hold them; empty for none. What the profile keeps of pictures
  // it has shown is dropped: an address need not name the folder its
  // picture came from.
  void SetQuestFolder(const QString& folder);

  // The file a request for `url` is served from; empty when none may be.
  QString ResolveFile(const QUrl& url) const;

 private:
  class SchemeHandler;
  class Interceptor;

  // The file `rel` names in the player's folder (when `app_first`), else in
  // the quest's; empty when neither has it.
  QString FileInFolders(const QString& rel, bool app_first) const;

  QWebEngineProfile* profile_;
  QString app_folder_;    // canonical, no trailing separator
  QString quest_folder_;  // canonical, no trailing separator; may be empty
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_PAGE_FILES_H_
