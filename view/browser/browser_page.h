// The browser page: the Page on Qt WebEngine, for the desktop player. The
// document lives in the browser engine; the page's operations act on it
// through a script of the player's own (script/*.js) that runs beside the
// quest's scripts in a separate script world.
//
// The page owns its face (the Page, the queue of its operations, the
// navigations it reports) and the objects it is made of: the file server of
// its scheme and its refusal of the network (page_files.h), the queue of
// batches to the document and their journal (document_queue.h), the
// planner of replays (replay_plan.h, plain code), the watch over the
// renderer (renderer_watch.h), the navigations (navigation_queue.h), and the
// control with the reader's settings (page_view.h, page_reading.h). The
// wire between the C++ side and the in-page script is one table,
// page_ops.def.
//
// Invariants:
//   - Engine calls return at once. Operations are queued and reach the
//     browser in the order they were made, as one batch per event-loop turn
//     (or per Flush; a rebuilt document's replay in batches of about a
//     megabyte), never one round trip per fragment.
//   - The document's base is the player's own address kBase ("pua://page/"),
//     which stands for "about:blank": a navigation to it is reported as
//     "about:blank", and relative link targets resolve under it. A followed
//     link reports its target as written in the link; any other navigation
//     (frames, scripts, forms, new windows) reports its address with kBase
//     removed. Every report runs the before-navigation handler on a queued
//     call, after the browser was told not to navigate. A navigation the
//     handler cancels, or fails in, does not happen; one it lets through
//     loads the blank page, never the address it was reported with.
//   - Nothing reaches the network, and files are served only from the
//     player's folder and the quest's folder, only to requests of pictures
//     and media, and only when they hold pictures, sound or video (see
//     page_files.h).
//   - The page's scripts open nothing of the window's (boxes, windows, file
//     choosers) and are granted no permission.
//   - Nothing of the browser's own (Back, Forward, Reload, by menu, key or
//     mouse button) can replace the document (see page_view.h).
//   - A move costs the same on a long page as on a short one: the in-page
//     script tracks what changed since DisableLinks and FixImageSources last
//     looked, and groups settled output into blocks of its own (<pua-group>),
//     ended only where a line ends anyway, so the browser does not lay out
//     the whole page as one paragraph again on every move; groups nest in
//     groups, so that no box has more than a few dozen children (the browser
//     makes a box anew, a slot per child, when anything in it changes), and
//     the outermost are layers of their own while nothing on the page paints
//     by the stacking of the whole page (so the browser does not walk every
//     box of the page on every frame). No batch looks at the whole document
//     (the document's <base> is looked for only when it may have changed). The
//     groups, the reading aids below and, while a replay's older output is
//     filled in, its placeholder (<pua-fill>) are all that the document
//     holds beyond what the quest wrote.
//   - Reading aids: after every batch that writes, the keyboard focus is on
//     the first live link the batch wrote, which carries the batch's new
//     text as its aria-description (until the next such batch), or, without
//     one, on an announcer of the player's own (<pua-news>, after the body)
//     that holds the text; screen readers hear the text with the focus. A
//     batch that starts a fresh page shows it from its top; a replay shows
//     where its last move began. The digit keys
//     1-9 and 0 follow the Nth live link (in document order, as the headless
//     page counts them), unless typed into a field. The zoom and the
//     reader's style sheet (page_reading.h) hold for every document the page
//     loads.
//
//   - It shows what the headless page shows (view/headless/headless_page.h lists
//     where not): a copy the parser makes of a link DisableLinks made inert
//     is inert too, a character reference that ends the output shows at
//     once (the document holding it as the parser would), and the live
//     links are those a reader can see and click.
//
//   - A replay shows what a rebuilt document shows, but need not rebuild
//     (replay_plan.h decides how):
//     where the document holds a beginning of the replay's output, up to a
//     place where a move began and the browser's parser stood clean (as far
//     as a scan of the markup can tell: in the body, nothing left open; only
//     text, comments, pictures and a few inline and block elements before
//     it and up to the document's end), the document is cut back to that
//     place and takes only the rest, links before it inert. Markup the scan
//     does not follow (scripts, handlers, frames, styles, tables, forms, a
//     tag left open) rebuilds. A document that runs the quest's scripts
//     keeps them on, so it is cut back only when the rest holds nothing the
//     scan does not follow either.
//
//   - A replay shows the reader's part first: a run of its settled output
//     that ends before its last shown_first_bytes (the groups its writes
//     bring and what lies between them, all markup the scan follows, from a
//     group's start to a group's end; pictures in it only when the replay
//     points every picture at one folder, after them) is put aside behind a
//     placeholder. The document takes the rest first, and then the run in
//     pieces of about fill_chunk_bytes, a batch each, the next sent once the
//     last is answered, each inserted before the placeholder with what the
//     reader sees kept in place. Whatever is queued meanwhile (a move, a
//     cut back, another replay) is sent after what is left of the run, so
//     it meets the whole document; the journal keeps the run as the write
//     it stands for. Filled in, the document is what writing it all in
//     place makes.
//
//   - The page outlives its renderer (renderer_watch.h watches it). When the quest's scripts hang
//   the
//     document (an answer owed for stop_question.after), the page asks its
//     stop question; StopPageScripts, the answer to stop, ends the renderer. A renderer that holds
//     more than renderer_memory_limit is ended too, at once. Whenever the
//     renderer ends, the page rebuilds the document from the operations since it last
//     started a fresh page, with the quest's scripts off, and goes on with
//     what was queued meanwhile. After AllowPageScripts they come back with
//     the next fresh page the output starts (in a blank document of its
//     own: a document keeps the script setting it was made with).
//
// Failures: WriteHtml, CloseStream and DisableLinks raise PageError when the
// page has no document and none is on its way, and WriteHtml when the page
// would hold more than max_page_bytes of output. A failure that the document
// reports while applying a batch arrives after the call that queued it has
// returned; it is emitted as failed() and the rest of that batch is dropped.
//
// Threads: the GUI thread only; signals are emitted from its event loop.
#ifndef PUA_VIEW_BROWSER_BROWSER_PAGE_H_
#define PUA_VIEW_BROWSER_BROWSER_PAGE_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/page.h"
#include "engine/stop_question.h"
#include "view/browser/document_ops.h"
#include "view/browser/navigation_queue.h"
#include "view/browser/page_files.h"
#include "view/browser/page_ops.h"
#include "view/browser/renderer_watch.h"
#include "view/browser/replay_plan.h"

QT_BEGIN_NAMESPACE
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
QT_END_NAMESPACE

namespace pua {

class DocumentQueue;
class PageReading;
class PageView;

// The most heap the page's scripts get, in megabytes.
inline constexpr int kScriptHeapMegabytes = 1024;

// Registers the player's URL scheme and sets the browser engine's switches.
// Call once, before the QApplication is created. Chromium's sandbox is turned
// off only when running as root, where it cannot start.
void PrepareBrowserEngine();

class BrowserPage : public QObject, public Page {
  Q_OBJECT

 public:
  static constexpr std::string_view kBase = PageFileServer::kBase;
  // FixImageSources points a relative source at kFiles + the folder's path,
  // percent-encoded, + "?src=" + the source as written (and "&base=" + the
  // document's <base href>, when it has one), resolved when the picture is
  // asked for (see page_files.h).
  static constexpr std::string_view kFiles = page_words::kFiles;
  // The script world of the player's in-page script.
  static constexpr unsigned kScriptWorld = 1;  // QWebEngineScript::ApplicationWorld

  // `app_folder`: the player's folder, where relative sources are looked up
  // first.
  explicit BrowserPage(const QString& app_folder, QObject* parent = nullptr);
  ~BrowserPage() override;

  // The browser control, for the window to place. Owned by the page; the
  // window may reparent it. Its page() is the browser's page of the document.
  QWidget* widget() const;
  QWebEngineView* view() const;
  // The reader's zoom and style sheet.
  PageReading& reading() const { return *reading_; }

  bool HasDocument() const override;
  void ShowBlankPage() override;
  void WriteHtml(std::string_view text, bool with_break) override;
  void CloseStream() override;
  void DisableLinks() override;
  void FixImageSources(std::string_view folder) override;
  // Replay keeps the operations from the last fresh page on, merged, and
  // shows them as a rebuilt document does (the quest's page scripts off
  // until the next fresh page, unless the document was cut back instead:
  // see above). Navigations still queued are dropped. The document is not
  // touched until EndReplay, so CancelReplay only forgets what was kept.
  void BeginReplay() override;
  void EndReplay() override;
  void CancelReplay() override;

  // The folder relative sources are looked up in when the player's folder
  // does not hold them. Set on every opening of a quest.
  void SetQuestFolder(const QString& folder);
  // Sends the queued operations now, as one batch.
  void Flush();
  // While held, reported navigations wait, in order, and reach the handler
  // once released (the window holds them while its file dialog or a question
  // is open).
  void HoldNavigations(bool hold);
  bool NavigationsHeld() const;

  // Whether anything is still on its way: a report not yet handled, a batch
  // not yet applied, a load not yet finished (the older output of a replay
  // still being filled in aside: see shown_first_bytes).
  bool Busy() const;

  // The most memory the renderer may hold resident, the quest's scripts and
  // the document together; past it the renderer is ended, as when it
  // crashes, the page is rebuilt and failed() says why (lower in tests).
  // By default a quarter of the machine's memory, at least 1 GiB and at most
  // 4 GiB. The document takes 10 to 200 times the output it holds (240 MB of
  // plain text took 2 to 3.5 GB; the 2.8 MB of 10,000 short moves, 500 MB),
  // so at 4 GiB a page of some 80,000 such moves still fits.
  size_t renderer_memory_limit = RendererWatch::DefaultMemoryLimit();

  // The most output the page holds between fresh pages (kMaxPageBytes;
  // lower in tests); a write past it raises PageError.
  size_t max_page_bytes = kMaxPageBytes;

  // A replay that makes a fresh page shows about the last shown_first_bytes
  // of its output first (see the header comment), and fills in what came
  // before in pieces of about fill_chunk_bytes, one a task of the
  // document's (lower in tests).
  size_t shown_first_bytes = 64 << 10;
  size_t fill_chunk_bytes = 256 << 10;

  // Asked when the document has owed an answer for `stop_question.after`:
  // the quest's scripts hang it. It owes one for every batch sent, for a
  // load that replaces it (its quest's handlers run as it goes), and for a
  // probe. Asked again every `after` while that lasts, never while it is
  // being asked; it may run the event loop. Answered kStop, the page stops
  // the scripts (StopPageScripts).
  StopQuestion stop_question;
  // Asks the document for an answer, where none is owed yet. The page does
  // so by itself on every key or mouse press in the application; the window
  // does so when a command of its own waits behind the page.
  void Probe();
  // Whether an answer has been owed for stop_question.after.
  bool Hung() const;
  // Ends the renderer of a document that owes an answer (one found Hung());
  // the page is rebuilt without the quest's scripts. Nothing happens when
  // the document has answered meanwhile.
  void StopPageScripts();
  // After the quest's scripts were stopped: lets them run again from the
  // next write that starts a fresh page. Otherwise nothing.
  void AllowPageScripts();

 signals:
  // A load of the page's own finished (ShowBlankPage, or a navigation the
  // handler let through).
  void documentLoaded(bool ok);
  // The document refused an operation (see the header comment).
  void failed(const QString& message);
  // A batch came back from the document.
  void batchApplied();
  // Busy() turned false.
  void settled();

 private:
  // The document has owed an answer for stop_question.after.
  void AskStopQuestion();
  class WebPage;
  class Bridge;
  friend class WebPage;

  // The engine's handler sees a navigation the page reported.
  void Navigate(const NavigationQueue::Navigation& navigation);
  // Whatever address a navigation was reported with, what loads is the
  // blank page.
  void LoadBlank();
  // Drops the document and what it still owes, and loads a blank one with
  // the quest's scripts on or off.
  void LoadAfresh(bool scripts);
  // Loads a blank document, without the quest's scripts, and sends it
  // `replay` (then `fill`) once it is there.
  void ShowAfresh(std::vector<DocumentOp> replay, std::deque<DocumentOp> fill = {});
  void OnLoadFinished(const QUrl& url, bool ok);
  // A batch came back (see DocumentQueue).
  void OnAnswered(const QVariant& result, bool last);
  // A replay's operations as an edit of the document it replaces (see
  // PlanCutBack). False (nothing done) when it cannot be one.
  bool EditIntoReplay(const std::vector<ReplayOp>& ops);
  // Emits failed() on a later turn of the event loop.
  void Fail(const QString& message);
  void NoteIdle();
  // Whether the page has a document or one is on its way.
  bool DocumentDue() const;

  QWebEngineProfile* profile_ = nullptr;
  WebPage* web_page_ = nullptr;
  QPointer<PageView> view_;
  QWebChannel* channel_ = nullptr;
  PageFileServer* files_ = nullptr;
  PageReading* reading_ = nullptr;
  NavigationQueue* navigations_ = nullptr;
  DocumentQueue* queue_ = nullptr;
  RendererWatch* watch_ = nullptr;

  QString own_world_fallback_;  // puts the player's script in, where it is missing

  bool has_document_ = false;
  QUrl loading_;               // the load of our own in progress, empty when none
  bool load_started_ = false;  // the browser has started that load
  bool leaving_ = false;       // that load replaces a document
  QUrl allowed_;               // the one navigation the browser may start on its own

  // The output since the last fresh page, as the engine wrote it: its bytes,
  // and whether the next write starts a fresh page.
  size_t output_bytes_ = 0;
  bool output_closed_ = true;

  QString rebuild_failure_;  // what failed() says once the renderer's document is rebuilt
  bool scripts_stopped_ = false;
  bool scripts_wanted_ = false;  // back on at the next fresh page
  bool replaying_ = false;       // a rebuilt document has not yet taken its replay
  bool scripts_after_replay_ = false;

  // Deferred mode: the operations since the last fresh page.
  bool deferring_ = false;
  DeferredOps deferred_;
  // What BeginReplay set aside of the page it replaces, for CancelReplay.
  struct BeforeReplay {
    std::vector<DocumentOp> ops;
    size_t output_bytes = 0;
    bool output_closed = true;
  } before_replay_;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_BROWSER_PAGE_H_
