// The headless page's reading of its markup (page_document.h): the tail's
// parse after the replay of the elements open around it, the shortcut for
// the simplest markup, and the commit.
#include "view/headless/page_document.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "view/headless/gumbo_parse.h"
#include "view/headless/text_runs.h"

namespace pua::html {
namespace {

// Appended to the markup handed to the parser. It comes out as an element
// starting exactly where the markup ends only when the tokenizer was then in
// its data state: an unfinished tag, attribute, comment or raw-text element
// swallows it. Where it lands tells the elements then open: as any element
// of no special rules, it is put in the current node, after the parser
// reconstructs the formatting elements that the next text would get.
constexpr std::string_view kEndMark = "<pua-end>";
constexpr GumboTag kEndMarkTag = GUMBO_TAG_UNKNOWN;
// Around a formatting element replayed only to be reconstructed later.
constexpr std::string_view kKeepOpen = "<pua-keep>";
constexpr std::string_view kKeepClose = "</pua-keep>";

// The start tag that opens `e` again, with the token's attributes.
std::string StartTagOf(const GumboElement& e, const std::string& name, const TextRuns& runs) {
  std::string tag = "<" + name;
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
    tag += ' ';
    tag += runs.Restore(AttributeName(a).c_str());
    tag += "=\"";
    const std::string value = runs.Restore(a.value);
    for (const char* c = value.c_str(); *c; ++c) {
      if (*c == '&') {
        tag += "&amp;";
      } else if (*c == '"') {
        tag += "&quot;";
      } else {
        tag += *c;
      }
    }
    tag += '"';
  }
  tag += '>';
  return tag;
}

}  // namespace

// Turns one parse of replay + tail + end mark into nodes: elements the
// replay opened stand for the committed elements they replay, and what
// the tail adds to them is grafted onto those.
struct Document::Builder {
  Document& doc;
  const std::string& buffer;
  size_t prefix;                       // the replay's length
  const std::vector<size_t>& starts;   // of the replayed start tags
  const std::vector<size_t>& renamed;  // <noscript> start tags the parser saw renamed
  const TextRuns& runs;
  bool failed = false;  // a placeholder where no run could stand: parse without them
  // What the end mark showed: found in the data state, and the elements
  // open where it stood (outermost first, with the ones the parser
  // reconstructed for it last).
  const GumboNode* mark = nullptr;
  std::vector<std::pair<const GumboNode*, Node*>> open_at_end;  // in tree order
  std::vector<const GumboNode*> mark_clones;                    // innermost first

  size_t end_offset() const { return buffer.size() - kEndMark.size(); }
  bool OpenAtEof(const GumboElement& e) const {
    return (e.end_pos.offset >= buffer.size()) && (e.original_end_tag.length == 0);
  }

  // The replayed element a start tag in the replay stands for; -1 when it
  // is none (a wrapper).
  long ReplayIndex(size_t at) const {
    auto it = std::lower_bound(starts.begin(), starts.end(), at);
    if (it == starts.end() || *it != at) return -1;
    return it - starts.begin();
  }

  // Whether `g` is an element the parser reconstructed only for the end
  // mark: the chain of such elements holds nothing but the mark.
  bool HoldsOnlyTheMark(const GumboNode& g) const {
    const GumboNode* n = &g;
    while (true) {
      if (n->type != GUMBO_NODE_ELEMENT) return false;
      if (StartTagBegin(n->v.element, buffer) == end_offset())
        return n->v.element.tag == kEndMarkTag;
      if (!(n->parse_flags & GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT)) return false;
      if (n->v.element.children.length != 1) return false;
      n = static_cast<const GumboNode*>(n->v.element.children.data[0]);
    }
  }

  void Build(const GumboNode& root) {
    struct Frame {
      const GumboVector* children;
      unsigned next;
      Node* parent;                   // null: the body
      std::vector<Node*>* committed;  // the parent's children, when the parent is committed
      bool in_template;
      unsigned mapped_after = 0;  // the index of the next replayed child, searched up to here
    };
    std::vector<Frame> stack;
    stack.push_back({&root.v.element.children, 0, nullptr, &doc.body, false});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children->length) {
        stack.pop_back();
        continue;
      }
      const unsigned index = top.next++;
      const GumboVector* siblings = top.children;  // `top` dies with the next push
      const size_t frame = stack.size() - 1;
      const auto& g = *static_cast<const GumboNode*>(siblings->data[index]);
      Node* parent = top.parent;
      std::vector<Node*>* committed = top.committed;
      const bool in_template = top.in_template;
      Node* n;
      if (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& e = g.v.element;
        const size_t begin = StartTagBegin(e, buffer);
        if (begin == end_offset() || HoldsOnlyTheMark(g)) {
          NoteMark(g);
          continue;
        }
        // A start tag that only the end mark finished is not written yet.
        if (StartTagEnd(e, buffer) > end_offset()) continue;
        bool old = false;
        if (begin < prefix) {
          const long k = ReplayIndex(begin);
          if (k < 0) continue;  // a wrapper of the replay
          const OpenElement& replayed = doc.open_elements[k];
          if (!(g.parse_flags & kCloned)) {
            if (replayed.node == nullptr) continue;  // replayed only to be reconstructed
            // The committed element itself: what the tail puts in it is grafted on.
            if (OpenAtEof(e)) open_at_end.push_back({&g, replayed.node});
            stack.push_back({&e.children, 0, replayed.node, &replayed.node->children,
                             in_template || g.type == GUMBO_NODE_TEMPLATE});
            continue;
          }
          old = replayed.old;  // a copy the parser made of a committed element
        }
        n = &doc.nodes.Add();
        n->kind = Kind::kElement;
        n->tag = e.tag;
        n->ns = e.tag_namespace;
        if (std::binary_search(renamed.begin(), renamed.end(), begin)) {
          n->tag = GUMBO_TAG_NOSCRIPT;
          n->text = "noscript";
        } else {
          n->text = ElementName(e);
          if (runs.HasPlaceholder(n->text.c_str())) failed = true;  // a run inside a tag
          n->text = runs.Restore(n->text.c_str());  // control characters in the name
        }
        n->attrs.reserve(e.attributes.length);
        n->children.reserve(e.children.length);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
          std::string name = AttributeName(a);
          if (runs.HasPlaceholder(name.c_str())) failed = true;  // a run inside a tag
          n->attrs.push_back({runs.Restore(name.c_str()), runs.Restore(a.value)});
        }
        if (!in_template) {
          if (begin < prefix) {
            doc.Register(*n, old ? 0 : doc.tail.size() + 1, old, OpenAtEof(e));
          } else {
            doc.Register(*n, runs.Written(StartTagEnd(e, buffer)) - prefix, false, OpenAtEof(e));
          }
        }
        if (OpenAtEof(e)) open_at_end.push_back({&g, n});
        stack.push_back({&e.children, 0, n, nullptr, in_template || g.type == GUMBO_NODE_TEMPLATE});
      } else {
        const GumboStringPiece& written = g.v.text.original_text;
        // Text of the replay (the line feed after a <pre>) is no text of the tail's.
        if (written.data < buffer.data() + prefix) continue;
        n = &doc.nodes.Add();
        n->kind = g.type == GUMBO_NODE_COMMENT ? Kind::kComment
                  : g.type == GUMBO_NODE_CDATA ? Kind::kCdata
                                               : Kind::kText;
        n->text = runs.Restore(g.v.text.text);
        // Raw text, a comment or CDATA left open at the end swallows the
        // end mark as text: it is the parser's, not the quest's.
        if (written.data + written.length == buffer.data() + buffer.size() &&
            n->text.ends_with(kEndMark)) {
          n->text.resize(n->text.size() - kEndMark.size());
        }
      }
      n->parent = parent;
      if (committed == nullptr) {
        parent->children.push_back(n);
      } else {
        Graft(*siblings, index, stack[frame].mapped_after, committed, n);
      }
    }
  }

  // Places a node the tail added to a committed element: before the
  // committed child that follows it in the parse (foster parenting puts
  // content before a table), or else at the end.
  // `next_mapped` caches the search for the next replayed sibling.
  void Graft(const GumboVector& siblings, unsigned index, unsigned& next_mapped,
             std::vector<Node*>* children, Node* n) {
    if (next_mapped <= index) {
      next_mapped = index + 1;
      while (next_mapped < siblings.length && Replayed(siblings.data[next_mapped]) == nullptr)
        ++next_mapped;
    }
    Node* before = next_mapped < siblings.length ? Replayed(siblings.data[next_mapped]) : nullptr;
    auto at = children->end();
    if (before != nullptr) {
      auto r = std::find(children->rbegin(), children->rend(), before);
      if (r != children->rend()) at = std::prev(r.base());
    }
    children->insert(at, n);
    doc.grafts.push_back({children, n});
  }

  // The committed element a node of the parse stands for, or null.
  Node* Replayed(const void* node) const {
    const auto& s = *static_cast<const GumboNode*>(node);
    if (s.type != GUMBO_NODE_ELEMENT && s.type != GUMBO_NODE_TEMPLATE) return nullptr;
    const size_t begin = StartTagBegin(s.v.element, buffer);
    if (begin >= prefix || (s.parse_flags & kCloned)) return nullptr;
    const long k = ReplayIndex(begin);
    return k >= 0 ? doc.open_elements[k].node : nullptr;
  }

  void NoteMark(const GumboNode& g) {
    const GumboNode* n = &g;
    while (n->type == GUMBO_NODE_ELEMENT && StartTagBegin(n->v.element, buffer) != end_offset()) {
      mark_clones.insert(mark_clones.begin(), n);
      n = static_cast<const GumboNode*>(n->v.element.children.data[0]);
    }
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == kEndMarkTag) mark = n;
  }

  // The open elements after the tail, from where the end mark stood; false
  // when it did not stand in the data state, or elements stay open that
  // are not around it (content a table put aside).
  bool OpenAfter(std::vector<OpenElement>& next) const {
    if (mark == nullptr) return false;
    const GumboNode* at = mark_clones.empty() ? mark->parent : mark_clones.back()->parent;
    std::vector<const GumboNode*> chain;
    for (const GumboNode* p = at;
         p != nullptr && p->parent != nullptr && p->parent->type != GUMBO_NODE_DOCUMENT;
         p = p->parent) {
      chain.push_back(p);
    }
    if (chain.size() != open_at_end.size()) return false;
    std::reverse(chain.begin(), chain.end());
    for (size_t i = 0; i < chain.size(); ++i) {
      if (open_at_end[i].first != chain[i]) return false;
    }
    Take(next);
    return true;
  }

  // After the tail whatever its end: the open elements around the last
  // one that stays open.
  bool OpenAtEnd(std::vector<OpenElement>& next) const {
    Take(next);
    return true;
  }

  void Take(std::vector<OpenElement>& next) const {
    for (const auto& [g, node] : open_at_end) {
      next.push_back({node, Markup(*g, node), IsOld(*g)});
    }
    // Reconstructed for the mark: formatting elements the next text
    // reconstructs, outermost first (the clones stand for them).
    for (auto c = mark_clones.rbegin(); c != mark_clones.rend(); ++c) {
      next.push_back({nullptr, Markup(**c, nullptr), IsOld(**c)});
    }
  }

  bool IsOld(const GumboNode& g) const {
    const size_t begin = StartTagBegin(g.v.element, buffer);
    if (begin < prefix) {
      const long k = ReplayIndex(begin);
      return k < 0 || doc.open_elements[k].old;
    }
    return runs.Written(StartTagEnd(g.v.element, buffer)) - prefix <= doc.inert_before;
  }

  // The start tag that replays `g`; a replayed element keeps its own
  // markup, but for the line feed a <pre> swallows.
  std::string Markup(const GumboNode& g, const Node* node) const {
    const GumboElement& e = g.v.element;
    const size_t begin = StartTagBegin(e, buffer);
    std::string tag;
    if (begin < prefix && !(g.parse_flags & kCloned) && ReplayIndex(begin) >= 0) {
      tag = doc.open_elements[ReplayIndex(begin)].markup;
    } else {
      tag = StartTagOf(e, node ? node->text : ElementName(e), runs);
    }
    if (e.tag_namespace == GUMBO_NAMESPACE_HTML &&
        (e.tag == GUMBO_TAG_PRE || e.tag == GUMBO_TAG_LISTING) && !tag.ends_with('\n') &&
        StartTagEnd(e, buffer) != end_offset()) {
      tag += '\n';  // a line feed now would not be swallowed: the replay's own is
    }
    return tag;
  }
};

std::string Document::Replay(std::vector<size_t>& starts) const {
  std::string prefix;
  for (const OpenElement& e : open_elements) {
    if (e.node == nullptr) prefix += kKeepOpen;
    starts.push_back(prefix.size());
    prefix += e.markup;
    if (e.node == nullptr) prefix += kKeepClose;
  }
  return prefix;
}

void Document::Parse() {
  if (tail.empty() || tail_parsed) return;
  Rollback();
  if (shrink_text && open_elements.empty() && ReadSimple()) return;
  std::vector<size_t> starts;
  std::string written = Replay(starts);
  const size_t prefix = written.size();
  written.reserve(prefix + tail.size() + kEndMark.size());
  written += tail;
  written += kEndMark;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;  // error records copy the open-element stack
  memory.Use(options, Quirks());
  for (bool shrink : {shrink_text, false}) {
    TextRuns runs(written, prefix, prefix + tail.size(), shrink);
    std::string buffer = runs.buffer();
    std::vector<size_t> renamed;  // <noscript> start tags renamed for the parser
    const GumboOutput* out = ParseScriptingOn(options, buffer, prefix, renamed);
    Builder builder{*this, buffer, prefix, starts, renamed, runs, false, nullptr, {}, {}};
    builder.Build(*out->root);
    if (builder.failed && !runs.empty()) {
      Rollback();
      continue;
    }
    FixNewImages();
    Commit(builder);
    return;
  }
}

bool Document::ReadSimple() {
  enum What : uint8_t { kRun, kBr, kPOpen, kPClose, kAOpen, kAClose };
  struct Token {
    What what;
    size_t begin, end;  // the text, or a link's value
  };
  std::vector<Token> tokens;
  std::vector<size_t> link_ends;  // where each link's start tag ends
  const std::string_view s = tail;
  auto plain = [&](size_t i, bool value) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return !value && (c == '\t' || c == '\n' || c == '\f');
    if (c == 0x7F || c == '<' || c == '&' || (value && c == '"')) return false;
    // C1 controls, which the parser may replace.
    return !(c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0);
  };
  int in_p = 0, in_a = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '<') {
      const size_t begin = i;
      while (i < s.size() && s[i] != '<') {
        if (!plain(i, false)) return false;
        ++i;
      }
      tokens.push_back({kRun, begin, i});
      continue;
    }
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("<br>") || rest.starts_with("<br/>")) {
      i += rest[3] == '>' ? 4 : 5;
      tokens.push_back({kBr, i, i});
    } else if (rest.starts_with("<p>") && !in_p && !in_a) {
      i += 3;
      tokens.push_back({kPOpen, i, i});
      in_p = 1;
    } else if (rest.starts_with("</p>") && in_p && !in_a) {
      i += 4;
      tokens.push_back({kPClose, i, i});
      in_p = 0;
    } else if (rest.starts_with("<a href=\"") && !in_a) {
      const size_t begin = i + 9;
      size_t end = begin;
      while (end < s.size() && s[end] != '"') {
        if (!plain(end, true)) return false;
        ++end;
      }
      if (end + 1 >= s.size() || s[end + 1] != '>') return false;
      i = end + 2;
      tokens.push_back({kAOpen, begin, end});
      link_ends.push_back(i);
      in_a = 1;
    } else if (rest.starts_with("</a>") && in_a) {
      i += 4;
      tokens.push_back({kAClose, i, i});
      in_a = 0;
    } else {
      return false;
    }
  }
  if (in_p || in_a) return false;
  Node* parent = nullptr;
  size_t link = 0;
  for (const Token& t : tokens) {
    if (t.what == kPClose || t.what == kAClose) {
      parent = parent->parent;
      continue;
    }
    Node& n = nodes.Add();
    n.parent = parent;
    if (parent == nullptr) {
      body.push_back(&n);
    } else {
      parent->children.push_back(&n);
    }
    if (t.what == kRun) {
      n.kind = Kind::kText;
      n.text.assign(s.data() + t.begin, t.end - t.begin);
      continue;
    }
    n.kind = Kind::kElement;
    if (t.what == kBr) {
      n.tag = GUMBO_TAG_BR;
      n.text = "br";
    } else if (t.what == kPOpen) {
      n.tag = GUMBO_TAG_P;
      n.text = "p";
      parent = &n;
    } else {
      n.tag = GUMBO_TAG_A;
      n.text = "a";
      n.attrs.push_back({"href", std::string(s.substr(t.begin, t.end - t.begin))});
      Register(n, link_ends[link++], false);
      parent = &n;
    }
  }
  FixNewImages();
  committed = {nodes.size(), live_links.size(), unfixed_images.size(), bases.size(),
               style_elements.size()};
  grafts.clear();
  tail.clear();
  inert_before = 0;
  fixes.clear();
  return true;
}

void Document::Commit(const Builder& builder) {
  const bool force = tail.size() > kMaxPending;
  std::vector<OpenElement> next;
  if ((builder.OpenAfter(next) && TailEndsInData()) || (force && builder.OpenAtEnd(next))) {
    if (next.size() > kMaxOpen) next.erase(next.begin(), next.end() - kMaxOpen);
    open_elements = std::move(next);
    committed = {nodes.size(), live_links.size(), unfixed_images.size(), bases.size(),
                 style_elements.size()};
    for (BaseElement& b : bases) b.offset = 0;
    grafts.clear();
    tail.clear();
    inert_before = 0;
    fixes.clear();
  } else {
    tail_parsed = true;
  }
}

bool Document::TailEndsInData() const {
  char last = tail.back();
  if (last == '<' || last == '\r') return false;
  size_t i = tail.size();
  while (i > 0 && (IsAsciiAlpha(tail[i - 1]) || IsAsciiDigit(tail[i - 1]) || tail[i - 1] == '#'))
    --i;
  return !(i > 0 && tail[i - 1] == '&');
}

}  // namespace pua::html
