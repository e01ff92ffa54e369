// The headless page: an in-memory HTML document behind the Page interface,
// for the terminal player and for tests. Markup is read by an HTML5 parser
// (gumbo); the document holds Unicode and converts at the interface.
//
// Relative link targets read back joined to the base "about:blank" (a link
// written as "hall" reports "about:blankhall"); those with a scheme read
// back as written. Image sources resolve as text/picture_source.h says, the
// desktop page's way: a relative one reads back as "about:blank" + its path
// in the folder ("../a b.gif" and "a%20b.gif" as "about:blanka b.gif"),
// after FixImageSources as the folder + that path, for good; one with a
// scheme, or under a <base href> with one, as written.
//
// Cost: every operation touches only what was written since the last move
// (the last DisableLinks), so a move costs the same on a long page as on a
// short one. Writing only converts and appends; markup is parsed lazily, when
// the document is observed (links, Html, Text, images), and only the markup
// written since the last observation. DisableLinks and FixImageSources apply
// at once to what is parsed and are recorded, by position, for the rest.
//
// Continuity across writes: the parser's state goes on from write to write
// as a browser's does. Parsed markup is committed for good once it ends in
// the tokenizer's data state with the elements then open around one point;
// those elements, and the formatting elements the parser would reconstruct
// at the next text, are kept, and the next markup is parsed after a replay
// of their start tags (with the tokens' own attributes), so that it goes
// into them. Markup that ends elsewhere (inside a tag, attribute, comment,
// character reference or raw-text element, in a <select>, or with a table
// holding content it put aside) stays pending and is parsed again with the
// writes that follow, up to 64 KiB; past that it is committed however it
// ends. A copy the parser makes of a link written before the last
// DisableLinks (a formatting element reconstructed around new text) is
// inert: its target is an old link's.
//
// Scripting: the page runs no scripts, but parses as a browser with
// scripting on does: the content of <noscript> is raw text, not shown.
// What a reader sees (Text, link captions, which links show at all) follows
// view/headless/visible_text.h, with the style sheets of the page's closed
// <style> elements and its style attributes (view/headless/style_sheet.h,
// cascade.h). Control characters stay as written (the parser alone would
// put U+FFFD for them): Windows-1251's undefined byte 0x98 is U+0098 in the
// document, and a target holding it comes back as 0x98.
//
// Mode: the document is in quirks mode, the browser's for output that does
// not begin with <!DOCTYPE html> (after blanks), and in no-quirks mode when
// it does; the parse follows the mode as the style sheets do (in quirks mode
// a <table> nests in an open <p> instead of closing it).
//
// Limits (where the desktop page shows otherwise): the scripts of the
// quest's page do not run. Of CSS, only display, visibility, text-transform
// and white-space count, and of those not what a sheet states through
// var(), @media features (a query holds for a screen of any size), or an
// @supports condition (one holds unless it begins with `not`); @layer
// blocks count as unlayered rules; state pseudo-classes (:hover, :focus,
// :target, :visited, :read-only, form validity...) never match; the <html>
// and <body> elements carry no attributes (a quest's <body class> is
// dropped); sheets are read for their first 1 MiB and 2048 selectors, and a
// selector's descendant or `~` combinator looks at most 512 levels up or
// siblings back. A capitalized word's first letter follows the text before
// it in the page's text, but a link's caption is capitalized as if it began
// a line (the browser's own answer there depends on how the page was laid
// out as it was written). An <object> naming a picture shows its fallback
// content here, as there when the picture does not load. A copy the parser
// makes of a formatting element written before a commit holds U+FFFD for a
// control character in its attributes, and a <style> still open when markup
// pending past 64 KiB is committed never applies. Off-stack formatting
// elements listed before one that stays open across a commit are not
// reconstructed after it closes.
// Where the parser moves an element that an earlier commit left open to
// another parent (misnested formatting around a block), the committed
// element stays where it was. A <template> left open keeps no insertion mode
// of its own. At most 512 open elements are carried across a commit, the
// innermost. Markup pending past 64 KiB that ends inside a tag starts afresh
// at the body's level. A numeric character reference past U+10FFFF reads as
// the parser's 32-bit arithmetic has it (`&#x100000041;` as "A",
// `&#xFFFFFFFF` as no reference, which swallows the character after it), not
// as U+FFFD, and markup holding one keeps no control characters (they read
// as U+FFFD).
// The desktop page's own: a character reference that ends a move's output
// shows there only with the next write when it lacks its ';' (`&raquo`,
// which more text could extend), follows a tag directly (`</b>&raquo;`), or
// stands in blanks inside an open table; here it shows at once. It tells a
// copy of an inert link by the link's attributes as written: where a page
// script changed them, or an `<a` in a comment or raw text comes before the
// copy in the same move, the copy stays live there; an <a> start tag that a
// write leaves open after a '>' in a quoted value (`<a title="a>b`) is taken
// there for ended, so that the anchor a later write ends is inert when its
// attributes are an inert link's.
//
// Failures: none of its own; the document accepts any markup.
//
// Threads: a page is used by one thread at a time; pages on different
// threads share nothing (the explorer makes one for each walk).
#ifndef PUA_VIEW_HEADLESS_HEADLESS_PAGE_H_
#define PUA_VIEW_HEADLESS_HEADLESS_PAGE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/page.h"

namespace pua {

namespace html {
struct Document;
}  // namespace html

class HeadlessPage : public Page {
 public:
  struct Link {
    std::string target;   // what a click reports to the engine, Windows-1251
    std::string written;  // the href as written in the markup, Windows-1251
    std::string caption;  // the visible text of the link, UTF-8
  };

  // `has_document`: whether the page starts with a document (as after a
  // finished start-up navigation) or without one until ShowBlankPage.
  explicit HeadlessPage(bool has_document = true, size_t max_page_bytes = kMaxPageBytes);
  ~HeadlessPage() override;

  bool HasDocument() const override;
  void ShowBlankPage() override;
  void WriteHtml(std::string_view text, bool with_break) override;
  void CloseStream() override;
  void DisableLinks() override;
  void FixImageSources(std::string_view folder) override;
  // Writes are cheap already (parsed when observed): replay goes straight in,
  // on a document of its own; the one it replaces is kept until EndReplay,
  // for CancelReplay, and then emptied for the next replay.
  void BeginReplay() override;
  void EndReplay() override;
  void CancelReplay() override;

  // Live links in document order.
  std::vector<Link> LiveLinks();
  // How many LiveLinks lists, without making their captions.
  size_t LiveLinkCount();
  // The first live link whose target, or whose href as written, is `target`
  // (Windows-1251); null when there is none.
  std::optional<Link> FindLiveLink(std::string_view target);
  // Follows live link `index` (document order) as a click would: raises the
  // before-navigation event with its target. Returns false when there is no
  // such link. A navigation that is not cancelled loads a blank document,
  // whatever its address: the page has no other documents to show.
  bool ClickLink(size_t index);
  // Clicks FindLiveLink(target); false when there is none.
  bool Click(std::string_view target);
  // Navigates to `url` as a script or frame navigation would: raises the
  // before-navigation event, then loads a blank document unless cancelled.
  // Returns the handler's cancel flag.
  bool Navigate(const std::string& url);

  // The body's markup as the document holds it, UTF-8 (with the elements
  // the browser puts in the head, but without the blanks that begin the
  // page, which it drops).
  std::string Html();
  // What a reader sees, UTF-8: markup removed, <br> and block elements
  // break lines, runs of white space collapsed, entities decoded.
  std::string Text();
  // The sources of all images in document order, UTF-8.
  std::vector<std::string> ImageSources();

  // For tests: whether the parse takes its shortcuts (on by default): runs
  // of plain text reach the parser as placeholders, and the simplest
  // markup (text, <br>, paragraphs and links, closed as written, after
  // markup that left nothing open) is read without the parser. What the
  // page holds and shows is the same either way.
  void SetTextRunShortcut(bool on);

  // Counts of operations, for tests of the engine.
  size_t write_count() const { return write_count_; }
  size_t close_count() const { return close_count_; }

 private:
  std::unique_ptr<html::Document> doc_;
  bool has_document_;
  std::unique_ptr<html::Document> before_replay_;  // the document a replay replaces
  bool had_document_ = false;                      // and whether there was one
  std::unique_ptr<html::Document> spare_;          // emptied, for the next replay
  size_t write_count_ = 0;
  size_t close_count_ = 0;
};

}  // namespace pua

#endif  // PUA_VIEW_HEADLESS_HEADLESS_PAGE_H_
