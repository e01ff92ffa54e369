// The browser page: the Page on Qt WebEngine, for the desktop player. The
// document lives in the browser engine; the page's operations act on it
// through a script of the player's own (browser_page.js) that runs beside the
// quest's scripts in a separate script world.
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
//   - Nothing reaches the network: the page's requests for anything but the
//     player's scheme, data: and blob: are refused, and no connection the
//     browser makes past those checks gets anywhere. Files are served only
//     from the player's folder and the quest's folder, only to requests of
//     pictures and media, and only when they hold pictures, sound or video.
//   - The page's scripts open nothing of the window's (boxes, windows, file
//     choosers) and are granted no permission.
//   - Nothing of the browser's own (Back, Forward, Reload, by menu, key or
//     mouse button) can replace the document.
//   - A move costs the same on a long page as on a short one: the in-page
//     script tracks what changed since DisableLinks and FixImageSources last
//     looked, and groups settled output into blocks of its own (<pua-group>),
//     ended only where a line ends anyway, so the browser does not lay out
//     the whole page as one paragraph again on every move; groups nest in
//     groups, so that no box has more than a few dozen children (the browser
//     makes a box anew, a slot per child, when anything in it changes). The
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
//     reader's style sheet (in a CSS cascade layer beneath every style of
//     the quest's, adopted by the document, never an element of it) hold
//     for every document the page loads.
//
//   - It shows what the headless page shows (view/headless_page.h lists
//     where not): a copy the parser makes of a link DisableLinks made inert
//     is inert too, a character reference that ends the output shows at
//     once (the document holding it as the parser would), and the live
//     links are those a reader can see and click.
//
//   - A replay shows what a rebuilt document shows, but need not rebuild:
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
//   - The page outlives its renderer. When the quest's scripts hang the
//     document (an answer owed for hang_after), unresponsive() asks the
//     window; StopPageScripts then ends the renderer. A renderer that holds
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
#ifndef PUA_VIEW_BROWSER_BROWSER_PAGE_H_
#define PUA_VIEW_BROWSER_BROWSER_PAGE_H_

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/page.h"

QT_BEGIN_NAMESPACE
class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace pua {

// The most heap the page's scripts get, in megabytes.
inline constexpr int kScriptHeapMegabytes = 1024;

// Registers the player's URL scheme and sets the browser engine's switches.
// Call once, before the QApplication is created. Chromium's sandbox is turned
// off only when running as root, where it cannot start.
void PrepareBrowserEngine();

class BrowserPage : public QObject, public Page {
  Q_OBJECT

 public:
  static constexpr std::string_view kBase = "pua://page/";
  // FixImageSources points a relative source at kFiles + the folder's path,
  // percent-encoded, + "?src=" + the source as written (and "&base=" + the
  // document's <base href>, when it has one), resolved when the picture is
  // asked for (see ResolveFile).
  static constexpr std::string_view kFiles = "pua://file";

  // `app_folder`: the player's folder, where relative sources are looked up
  // first.
  explicit BrowserPage(const QString& app_folder, QObject* parent = nullptr);
  ~BrowserPage() override;

  // The browser control, for the window to place. Owned by the page; the
  // window may reparent it.
  QWidget* widget() const;
  QWebEngineView* view() const;
  QWebEnginePage* web_page() const;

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
  bool NavigationsHeld() const { return held_; }

  // Reading. The zoom factor of the page, 1 for none, kept across the
  // documents the page loads; ZoomIn and ZoomOut step through the browser's
  // usual levels (Ctrl with the mouse wheel over the page does the same).
  // zoomChanged() follows every change.
  void SetZoomFactor(double factor);
  double ZoomFactor() const { return zoom_; }
  void ZoomIn();
  void ZoomOut();
  // A style sheet of the reader's (empty for none) for every document the
  // page shows. It lies beneath the quest's own styles: any rule of the
  // quest wins over it.
  void SetUserStyleSheet(const QString& css);
  static constexpr double kMinZoom = 0.25;
  static constexpr double kMaxZoom = 5.0;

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
  static size_t DefaultRendererMemoryLimit();
  size_t renderer_memory_limit = DefaultRendererMemoryLimit();

  // The most output the page holds between fresh pages (kMaxPageBytes;
  // lower in tests); a write past it raises PageError.
  size_t max_page_bytes = kMaxPageBytes;

  // A replay that makes a fresh page shows about the last shown_first_bytes
  // of its output first (see the header comment), and fills in what came
  // before in pieces of about fill_chunk_bytes, one a task of the
  // document's (lower in tests).
  size_t shown_first_bytes = 64 << 10;
  size_t fill_chunk_bytes = 256 << 10;

  // How long the document may owe an answer before the page is
  // unresponsive(). It owes one for every batch sent, for a load that
  // replaces it (its quest's handlers run as it goes), and for a probe.
  std::chrono::milliseconds hang_after{5000};
  // Asks the document for an answer, where none is owed yet. The page does
  // so by itself on every key or mouse press in the application; the window
  // does so when a command of its own waits behind the page.
  void Probe();
  // Whether an answer has been owed for hang_after.
  bool Hung() const;
  // Ends the renderer of a document that owes an answer (one found Hung());
  // the page is rebuilt without the quest's scripts. Nothing happens when
  // the document has answered meanwhile.
  void StopPageScripts();
  // After the quest's scripts were stopped: lets them run again from the
  // next write that starts a fresh page. Otherwise nothing.
  void AllowPageScripts();
  // For tests and benchmarks: runs the event loop until the page and the
  // document have nothing on its way (the document is asked too, for reports
  // it has sent but the handler has not seen). False on timeout.
  // Unless `filled` is false, that includes the older output of a replay
  // still being filled in (see shown_first_bytes).
  bool WaitUntilSettled(int timeout_ms = 10000, bool filled = true);
  // For tests and benchmarks: runs `script` in the player's script world and
  // waits for its value (invalid on timeout). The world's `pua` object offers
  // liveLinks(), busy(), filling() (what was put aside is not all in yet) and
  // filled() (the pieces of it filled in so far).
  QVariant Evaluate(const QString& script, int timeout_ms = 10000);

  // Maps an address the browser reports back to the target the engine sees:
  // kBase itself is "about:blank", kBase + rest is rest percent-decoded;
  // anything else as it stands. UTF-8 in, Windows-1251 out.
  static std::string TargetOfAddress(const QString& address);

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
  // The zoom factor changed (SetZoomFactor, ZoomIn, ZoomOut, the wheel).
  void zoomChanged(double factor);
  // An answer has been owed for hang_after: the quest's scripts hang the
  // document. Emitted again every hang_after while it lasts, but never while
  // a slot of the signal is still running.
  void unresponsive();

 private:
  class WebPage;
  class SchemeHandler;
  class Interceptor;
  class Bridge;
  class View;
  friend class WebPage;
  friend class SchemeHandler;
  friend class Bridge;

  // One operation for the document: its JSON array, and what the page keeps
  // of it to know what the document holds: the text of a write (Windows-1251,
  // break included), the folder of a FixImageSources, the place (in the
  // output since the fresh page) of a checkpoint or a cut.
  struct Op {
    Op(QString j = {}, std::string t = {}, size_t a = 0)
        : json(std::move(j)), text(std::move(t)), at(a) {}
    QString json;
    std::string text;
    size_t at = 0;
    QString journal_json;  // when not empty, what the journal keeps instead of json
  };
  // A group a replay's write brings: where it starts and ends in the write's
  // grouped markup, and where its output starts and ends in all the output.
  struct GroupSpan {
    size_t from, to;
    size_t out_from, out_to;
  };

  // What the browser's parser makes of output, as far as it can be told
  // without parsing: a scan of the output's tags that knows a narrow set of
  // markup (text, comments, a few inline and block elements, pictures) and
  // gives up on anything else. Where it has not given up and nothing is left
  // open, the parser is where it was when the output began: in the body,
  // nothing open above it, in no tag, comment or character reference.
  struct MarkupScan {
    size_t scanned = 0;              // the output is scanned up to here, a token's end
    std::vector<std::string> open;   // the elements left open, outermost first
    bool unknown = false;            // markup the scan does not follow: no place after is clean
    bool body = false;               // the output has started the body
    std::vector<size_t> image_ends;  // where each picture's tag ends
    // Scans `text` (all the output so far) as far as complete tokens go.
    void Scan(std::string_view text);
    // Whether the parser is clean at the end of `text` (scanning it).
    bool CleanAtEnd(std::string_view text);
  };

  // The output the document holds since its fresh page and what the page
  // knows of it: where the document was asked to remember its end
  // (checkpoints, at clean places), where links were last made inert and
  // pictures pointed at a folder.
  struct HeldOutput {
    std::string text;
    MarkupScan scan;
    std::vector<size_t> checkpoints;  // ascending
    size_t last_disable = 0;          // 0: none
    bool disabled = false;
    size_t last_fix = 0;
    bool fixed = false;
    std::string fix_folder;
    bool folders_differ = false;
    void Reset() { *this = HeldOutput(); }
    void NoteFix(size_t at, const std::string& folder);
  };

  struct Navigation {
    std::string target;  // Windows-1251, as the handler gets it
    bool loads = false;  // whether the blank page loads when the handler does not cancel
    int answer = 0;      // the document's report number, 0 when not its own
    int document = 0;    // the renderer generation that reported it
  };

  bool eventFilter(QObject* watched, QEvent* event) override;
  void Report(Navigation navigation);
  // Reports a navigation to `url`; the blank page loads when the handler
  // lets it through and `load` holds.
  void ReportAddress(const QUrl& url, bool load);
  // Emits failed() on a later turn of the event loop.
  void Fail(const QString& message);
  void ScheduleDispatch();
  void DispatchNavigations();
  void LoadBlank();
  void OnLoadFinished(const QUrl& url, bool ok);
  void QueueOp(QString json, std::string text = {}, size_t at = 0);
  void QueueOp(Op op);
  void Journal(Op op);
  // A replay's operations as an edit of the document it replaces: when the
  // document holds a clean place the replay's output shares, from which the
  // replay differs only in what follows, the document is cut back to it and
  // takes the rest. False (nothing done) when it does not.
  bool EditIntoReplay(const std::vector<std::pair<char, std::string>>& ops);
  // Queues a replay's operations; its writes follow output up to `from`
  // (`all`: the replay's whole output), whose scan is `scan`.
  // Returns the pieces of what it put aside, for fill_.
  std::deque<Op> QueueReplayOps(std::vector<std::pair<char, std::string>> ops, size_t from,
                                std::string_view all, MarkupScan scan);
  // Sends the next piece of fill_, when nothing else is on its way.
  void SendFill();
  // A write of a replay at `pos` (`all`: the output through it; `scan` as
  // far as `pos`, taken on through it), with groups of the page's put in
  // where the parser is clean.
  // Each group made is added to `spans`, when given.
  static std::string Grouped(std::string_view text, size_t pos, std::string_view all,
                             MarkupScan& scan, std::vector<GroupSpan>* spans = nullptr);
  static std::vector<std::pair<char, std::string>> WithCheckpoints(
      std::vector<std::pair<char, std::string>> ops, size_t from, std::string_view text,
      MarkupScan scan);
  // The journal and what is queued, taken, for a rebuild.
  std::vector<Op> RebuildOps();
  void Rebuild();
  // The renderer ended: the page is rebuilt, once a load of its own on the
  // way has ended.
  void OnRendererEnded();
  void RebuildAfterRenderer();
  // Loads a blank document, without the quest's scripts, and sends it
  // `replay` once it is there.
  void ShowAfresh(std::vector<Op> replay);
  void Defer(char kind, std::string text);
  // Drops the document and what it still owes, and loads a blank one with
  // the quest's scripts on or off.
  void LoadAfresh(bool scripts);
  void ApplyUserStyle();
  // Whether the document owes an answer (see hang_after).
  bool Owed() const;
  void RestartHangClock();
  // Starts the clock unless it runs already, for an answer newly owed.
  void StartHangClock();
  // After an answer: the clock goes on for what is still owed, or stops.
  void NoteAnswer();
  void CheckHung();
  void CheckRendererMemory();
  void NoteIdle();
  // Whether the page has a document or one is on its way.
  bool DocumentDue() const;
  void RequireDocument() const;
  // The file a request for `url` is served from; empty when none may be.
  QString ResolveFile(const QUrl& url) const;
  // The file `rel` names in the player's folder (when `app_first`), else in
  // the quest's; empty when neither has it.
  QString FileInFolders(const QString& rel, bool app_first) const;

  QWebEngineProfile* profile_ = nullptr;
  WebPage* web_page_ = nullptr;
  QPointer<QWidget> view_;  // a View
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
  SchemeHandler* scheme_handler_ = nullptr;
  Interceptor* interceptor_ = nullptr;

  QString own_world_fallback_;  // puts the player's script in, where it is missing
  QString app_folder_;          // canonical, no trailing separator
  QString quest_folder_;        // canonical, no trailing separator; may be empty

  bool has_document_ = false;
  QUrl loading_;               // the load of our own in progress, empty when none
  bool load_started_ = false;  // the browser has started that load
  bool leaving_ = false;       // that load replaces a document
  QUrl allowed_;               // the one navigation the browser may start on its own

  std::deque<Navigation> navigations_;
  bool dispatch_scheduled_ = false;
  bool dispatching_ = false;
  bool held_ = false;

  std::vector<Op> ops_;
  // The pieces of a replay's output put aside, still to be sent (see
  // shown_first_bytes), a batch each.
  std::deque<Op> fill_;
  // The output since the last fresh page, as the engine wrote it: its bytes,
  // and whether the next write starts a fresh page.
  size_t output_bytes_ = 0;
  bool output_closed_ = true;
  bool flush_scheduled_ = false;
  int batches_in_flight_ = 0;
  int pieces_in_flight_ = 0;  // of those, pieces of fill_ (Busy() leaves them out)
  bool probing_ = false;      // a probe has not been answered

  // What a rebuilt document replays: the operations sent since the document
  // last started a fresh page (answers left out), and whether the next write
  // starts one.
  std::vector<Op> journal_;
  bool journal_closed_ = true;
  HeldOutput held_output_;  // what journal_ writes
  int document_ = 0;        // renderer generation; answers of an ended one are dropped
  QTimer* hang_timer_ = nullptr;
  QElapsedTimer unanswered_;  // since the oldest answer owed, roughly
  qint64 ask_at_ = 0;         // when, on that clock, unresponsive() is due
  bool asking_ = false;       // a slot of unresponsive() runs
  bool stopping_ = false;     // StopPageScripts ended the renderer
  QTimer* memory_timer_ = nullptr;
  bool too_large_ = false;    // the renderer was ended for its memory
  bool rebuild_due_ = false;  // the renderer ended; the page waits to rebuild
  QString rebuild_failure_;   // what failed() says once it is rebuilt
  bool scripts_stopped_ = false;
  bool scripts_wanted_ = false;  // back on at the next fresh page
  bool replaying_ = false;       // a rebuilt document has not yet taken its replay

  // Deferred mode: operations since the last fresh page, consecutive writes
  // merged (Windows-1251 text; a folder for 'f').
  bool deferring_ = false;
  bool scripts_after_replay_ = false;
  bool deferred_closed_ = true;
  std::vector<std::pair<char, std::string>> deferred_;
  // What BeginReplay set aside of the page it replaces, for CancelReplay.
  struct BeforeReplay {
    std::vector<Op> ops;
    size_t output_bytes = 0;
    bool output_closed = true;
  } before_replay_;

  double zoom_ = 1.0;
  int wheel_ = 0;  // Ctrl+wheel turned, less the steps it zoomed
  QString user_style_;
};

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_BROWSER_PAGE_H_
