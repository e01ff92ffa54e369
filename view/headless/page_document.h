// The headless page's document: what the page holds between writes. The
// committed content is parsed into nodes for good; the tail, the markup
// written since the last commit, is parsed again (page_parse.cpp) until it
// ends where a later write could not change how it reads. DisableLinks and
// FixImageSources apply at once to what is parsed and are recorded, by
// offset in the tail, for the rest. Internal to the headless page
// (view/headless/headless_page.h states what a page shows).
//
// Invariant: the nodes past the `committed` sizes, and the grafts into
// committed elements, are the tail's parse alone: Rollback takes them out
// and leaves the committed document as it was.
//
// Failures: a write past the page's size raises PageError, as does a parse
// gumbo cannot make; the document is then as before the call.
//
// Threads: those of the page that holds it.
#ifndef PUA_VIEW_HEADLESS_PAGE_DOCUMENT_H_
#define PUA_VIEW_HEADLESS_PAGE_DOCUMENT_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/page.h"
#include "view/headless/cascade.h"
#include "view/headless/gumbo_parse.h"
#include "view/headless/html_tree.h"

namespace pua::html {

// One element the parser holds open after the committed markup (see
// view/headless/headless_page.h: continuity across writes), outermost first; then the formatting
// elements it would reconstruct at the next text.
struct OpenElement {
  Node* node;          // the element; null for a formatting element to reconstruct
  std::string markup;  // the start tag that puts it back: the token's own attributes
  bool old;            // written before the last DisableLinks: a copy of it is inert
};

// The document's nodes. Those of a fresh page or a dropped parse are kept to
// be used again, not freed: a long page holds hundreds of thousands, and
// freeing them one by one as a replay starts afresh cost about as much as
// parsing the page, whose next parse wants the same memory again. A node
// taken again is reset to a fresh one's state, keeping only modest buffers;
// all of them go with the page.
class NodeStore {
 public:
  size_t size() const { return used_; }
  Node& Add() {
    if (used_ == nodes_.size()) {
      ++used_;
      return nodes_.emplace_back();
    }
    Node& n = nodes_[used_++];
    Reset(n);
    return n;
  }
  // Keeps the first `count` nodes.
  void Truncate(size_t count) { used_ = std::min(used_, count); }
  void Clear() { used_ = 0; }

 private:
  static constexpr size_t kKeptText = 256;     // bytes of text buffer a reused node keeps
  static constexpr size_t kKeptChildren = 64;  // child slots a reused node keeps

  static void Reset(Node& n) {
    n.kind = Kind::kText;
    n.tag = GUMBO_TAG_UNKNOWN;
    n.ns = GUMBO_NAMESPACE_HTML;
    n.src_assigned = false;
    if (n.text.capacity() > kKeptText) {
      std::string().swap(n.text);
    } else {
      n.text.clear();
    }
    n.attrs.clear();
    if (n.children.capacity() > kKeptChildren) {
      std::vector<Node*>().swap(n.children);
    } else {
      n.children.clear();
    }
    n.parent = nullptr;
  }

  std::deque<Node> nodes_;
  size_t used_ = 0;  // nodes_[0, used_) are the document's
};

// The current page: committed content, already parsed into `nodes`, followed
// by the tail, markup written since the last commit and not yet parsed for
// good. The tail's parse (valid while `tail_parsed` holds) adds nodes past
// the `committed` sizes and grafts nodes into committed elements, which
// Rollback takes out again.
struct Document {
  // Turns one parse of replay + tail + end mark into nodes (page_parse.cpp).
  struct Builder;
  struct FixEvent {
    size_t offset;       // in `tail`: applies to images whose start tag ends at or before it
    std::string folder;  // UTF-8
  };
  struct Sizes {
    size_t nodes = 0, live_links = 0, unfixed_images = 0, bases = 0, style_elements = 0;
  };
  struct BaseElement {
    size_t offset;  // in `tail` (0 once committed), as for FixEvent
    const Node* node;
  };
  struct Graft {
    std::vector<Node*>* children;  // of a committed element, or the body
    Node* node;
  };

  // Past this much markup pending, the tail is committed however it ends.
  static constexpr size_t kMaxPending = size_t{64} << 10;
  // At most this many open elements are carried from one commit to the next
  // (a browser too stops nesting the tree deeper, at 512).
  static constexpr size_t kMaxOpen = 512;

  bool open = false;  // the output stream
  NodeStore nodes;
  std::vector<Node*> body;                  // the body's children
  std::vector<Node*> live_links;            // document order
  std::vector<Node*> unfixed_images;        // images no FixImageSources has reached yet
  std::vector<BaseElement> bases;           // <base href> elements, the document's first first
  std::vector<const Node*> style_elements;  // <style> elements, in the order parsed
  std::vector<std::pair<Node*, size_t>> new_images;  // of the parse being built
  Sizes committed;
  std::vector<OpenElement> open_elements;  // after the committed markup
  std::vector<Graft> grafts;               // made by the tail's parse
  ParseMemory memory;

  size_t max_bytes = Page::kMaxPageBytes;
  size_t written = 0;  // bytes of output since the page started afresh
  std::string start;   // the first bytes of it, UTF-8, which tell the document's mode
  // The style sheets as last read, and the text they were read from.
  std::unique_ptr<Styles> styles;
  std::string styles_source;
  std::string tail;  // UTF-8
  // Anchors whose start tag ends at or before this offset of `tail` are inert.
  size_t inert_before = 0;
  std::vector<FixEvent> fixes;  // ascending offsets
  bool tail_parsed = false;
  bool shrink_text = true;  // see view/headless/text_runs.h

  void Clear();

  // Drops the parse of the tail.
  void Rollback();

  void Append(std::string_view cp1251);
  static constexpr size_t kStartBytes = 64;

  // Whether the document is in quirks mode, as the browser has it: unless
  // its output begins with <!DOCTYPE html> (after blanks).
  bool Quirks() const;

  // The page's style sheets, read again only when their text changed; null
  // when the page has none. A <style> applies with no type or "text/css",
  // and when its media hold for a screen.
  const Styles* StyleSheets();

  Cascade MakeCascade() { return Cascade(body, StyleSheets(), Quirks()); }

  void DisableLinks();

  void FixImageSources(std::string folder);

  // The markup that puts the parser back in the state the committed markup
  // left it in, and where each open element's start tag begins in it
  // (ascending; a formatting element to reconstruct is replayed inside a
  // wrapper that closes again, which leaves it in the list of active
  // formatting elements but off the stack).
  std::string Replay(std::vector<size_t>& starts) const;

  // Parses the tail if it is not parsed yet, after the replay of the open
  // elements, and commits it when it ends where a later write could not
  // change how it reads.
  void Parse();

  // The markup most quest output is, read without the parser: text,
  // <br>, paragraphs and links, each closed where it is written, after
  // committed markup that left nothing open (the parser's state then is
  // the body's, with no formatting elements to reconstruct). The tree is
  // the one the parser would build; anything else is left to the parser
  // (false, nothing done). Text holds no '<', '&', NUL, CR or control
  // character; a link is written exactly as <a href="...">, its value with
  // no '&', '"', '<' or control character, and holds only text and <br>;
  // a paragraph holds text, <br> and links.
  bool ReadSimple();

  // Commits the tail's parse when it ended where a later write could not
  // change how it reads, or when too much is pending.
  void Commit(const Builder& builder);

  // Byte-level states that the end mark does not reveal: a lone '<', a
  // character reference that later text could extend, a CR before its LF.
  bool TailEndsInData() const;

  // Applies what happened to the page after the element came into it: a
  // DisableLinks makes a link inert, a FixImageSources rewrites an image.
  // `start_tag_end` is an offset of the tail; `old` marks a copy of an
  // element from before the last DisableLinks. A <style> applies once it
  // is closed (`open`: not yet), as in the browser.
  void Register(Node& n, size_t start_tag_end, bool old, bool open = false);

  // The href of the document's first <base> as of `offset` of the tail;
  // null for none.
  const std::string* BaseHref(size_t offset) const;

  // Applies the fixes recorded since each new image came into the page,
  // with the document's base as it stood at each.
  void FixNewImages();

  // The live links a reader can see and click, in document order.
  std::vector<const Node*> ShownLinks(const Cascade& cascade) const;
};

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_PAGE_DOCUMENT_H_
