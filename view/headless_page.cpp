#include "view/headless_page.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <utility>

#include "engine/cp1251.h"

namespace pua {
namespace {

constexpr std::string_view kBase = "about:blank";

// Appended to the markup handed to the parser. It comes out as an element
// starting exactly where the markup ends only when the tokenizer was then in
// its data state: an unfinished tag, attribute, comment or raw-text element
// swallows it.
constexpr std::string_view kEndMark = "<meta>";

bool IsAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool HasScheme(std::string_view url) {
  if (url.empty() || !IsAsciiAlpha(url[0])) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return true;
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// A relative address joined to the base, as the page reads it back.
std::string Resolve(std::string_view url) {
  if (HasScheme(url)) return std::string(url);
  std::string out(kBase);
  out += url;
  return out;
}

// Every occurrence of `from` replaced in one left-to-right pass.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  return out;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

enum class Kind : uint8_t { kElement, kText, kComment, kCdata };

struct Attr {
  std::string name;
  std::string value;
};

struct Node {
  Kind kind = Kind::kText;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
  // Images: `src` holds a value assigned by FixImageSources, which reads
  // back as it is; a written value reads back resolved.
  bool src_assigned = false;
  std::string text;  // an element's name as serialised, or the node's character data
  std::vector<Attr> attrs;
  std::vector<Node*> children;

  bool Is(GumboTag t) const {
    return kind == Kind::kElement && ns == GUMBO_NAMESPACE_HTML && tag == t;
  }
  Attr* Find(std::string_view name) {
    for (Attr& a : attrs) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  const Attr* Find(std::string_view name) const { return const_cast<Node*>(this)->Find(name); }
};

bool IsAnyOf(const Node& n, std::initializer_list<GumboTag> tags) {
  if (n.kind != Kind::kElement || n.ns != GUMBO_NAMESPACE_HTML) return false;
  return std::find(tags.begin(), tags.end(), n.tag) != tags.end();
}

bool IsVoid(const Node& n) {
  return IsAnyOf(
      n, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
          GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
          GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
          GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

// Elements whose text serialises unescaped.
bool IsRawText(const Node& n) {
  return IsAnyOf(n, {GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME,
                     GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_PLAINTEXT});
}

const Attr* LiveHref(const Node& n) {
  if (!n.Is(GUMBO_TAG_A) && !n.Is(GUMBO_TAG_AREA)) return nullptr;
  const Attr* href = n.Find("href");
  return href && !href->value.empty() ? href : nullptr;
}

std::string ImageSrc(const Node& img) {
  const Attr* src = img.Find("src");
  if (!src) return {};
  return img.src_assigned ? src->value : Resolve(src->value);
}

// One image's share of FixImageSources: the source as read back, with the
// base replaced by `folder`, assigned back.
void FixImage(Node& img, std::string_view folder) {
  Attr* src = img.Find("src");
  if (!src) return;
  src->value = ReplaceAll(ImageSrc(img), kBase, folder);
  img.src_assigned = true;
}

// Pre-order walk without recursion (quest markup may nest deeply). `enter`
// returns whether to descend into the node; `leave` follows its children.
template <class Roots, class Enter, class Leave>
void Walk(const Roots& roots, Enter enter, Leave leave) {
  struct Frame {
    const Node* node;
    size_t next;
  };
  std::vector<Frame> stack;
  for (const Node* root : roots) {
    if (!enter(*root)) continue;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.node->children.size()) {
        const Node* child = top.node->children[top.next++];
        if (enter(*child)) stack.push_back({child, 0});
      } else {
        leave(*top.node);
        stack.pop_back();
      }
    }
  }
}

void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

std::string Serialise(const std::vector<Node*>& roots) {
  std::string out;
  int raw = 0;  // inside an element whose text is not escaped
  Walk(
      roots,
      [&](const Node& n) {
        switch (n.kind) {
          case Kind::kText:
            if (raw) {
              out += n.text;
            } else {
              AppendEscaped(out, n.text, false);
            }
            return false;
          case Kind::kComment:
            out += "<!--";
            out += n.text;
            out += "-->";
            return false;
          case Kind::kCdata:
            out += "<![CDATA[";
            out += n.text;
            out += "]]>";
            return false;
          case Kind::kElement:
            break;
        }
        out += '<';
        out += n.text;
        for (const Attr& a : n.attrs) {
          out += ' ';
          out += a.name;
          out += "=\"";
          AppendEscaped(out, a.value, true);
          out += '"';
        }
        out += '>';
        if (IsRawText(n)) ++raw;
        return true;
      },
      [&](const Node& n) {
        if (IsRawText(n)) --raw;
        if (IsVoid(n)) return;
        out += "</";
        out += n.text;
        out += '>';
      });
  return out;
}

// Renders what a reader sees of a tree: see HeadlessPage::Text.
class TextRenderer {
 public:
  bool Enter(const Node& n) {
    switch (n.kind) {
      case Kind::kText:
      case Kind::kCdata:
        if (pre_) {
          Verbatim(n.text);
        } else {
          Collapsed(n.text);
        }
        return false;
      case Kind::kComment:
        return false;
      case Kind::kElement:
        break;
    }
    if (n.ns == GUMBO_NAMESPACE_HTML &&
        IsAnyOf(n, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE,
                    GUMBO_TAG_HEAD})) {
      return false;
    }
    if (n.Is(GUMBO_TAG_BR)) {
      out_ += '\n';
      space_ = false;
    }
    if (IsBlock(n)) EndLine();
    if (IsPre(n)) ++pre_;
    return true;
  }

  void Leave(const Node& n) {
    if (IsBlock(n)) EndLine();
    if (IsPre(n)) --pre_;
    if (IsAnyOf(n, {GUMBO_TAG_TD, GUMBO_TAG_TH})) space_ = true;
  }

  // The text: trailing blanks trimmed from every line, no blank lines at the
  // ends and never two in a row.
  std::string Finish() {
    std::string result;
    bool blank_pending = false;
    size_t start = 0;
    while (start <= out_.size()) {
      size_t end = out_.find('\n', start);
      if (end == std::string::npos) end = out_.size();
      size_t last = end;
      while (last > start && (out_[last - 1] == ' ' || out_[last - 1] == '\t')) --last;
      if (last == start) {
        blank_pending = !result.empty();
      } else {
        if (!result.empty()) result += blank_pending ? "\n\n" : "\n";
        result.append(out_, start, last - start);
        blank_pending = false;
      }
      start = end + 1;
    }
    return result;
  }

 private:
  static bool IsBlock(const Node& n) {
    return IsAnyOf(
        n, {GUMBO_TAG_ADDRESS,  GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE,
            GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_DD,      GUMBO_TAG_DETAILS,
            GUMBO_TAG_DIR,      GUMBO_TAG_DIV,        GUMBO_TAG_DL,      GUMBO_TAG_DT,
            GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,
            GUMBO_TAG_FORM,     GUMBO_TAG_H1,         GUMBO_TAG_H2,      GUMBO_TAG_H3,
            GUMBO_TAG_H4,       GUMBO_TAG_H5,         GUMBO_TAG_H6,      GUMBO_TAG_HEADER,
            GUMBO_TAG_HGROUP,   GUMBO_TAG_HR,         GUMBO_TAG_LI,      GUMBO_TAG_LISTING,
            GUMBO_TAG_MAIN,     GUMBO_TAG_MENU,       GUMBO_TAG_NAV,     GUMBO_TAG_OL,
            GUMBO_TAG_P,        GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_PRE,     GUMBO_TAG_SECTION,
            GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,   GUMBO_TAG_THEAD,
            GUMBO_TAG_TFOOT,    GUMBO_TAG_TR,         GUMBO_TAG_UL,      GUMBO_TAG_XMP,
            GUMBO_TAG_FRAMESET, GUMBO_TAG_OPTION,     GUMBO_TAG_TEXTAREA});
  }
  static bool IsPre(const Node& n) {
    return IsAnyOf(n, {GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_TEXTAREA, GUMBO_TAG_XMP,
                       GUMBO_TAG_PLAINTEXT});
  }

  void EndLine() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    space_ = false;
  }

  void PutSpaceIfPending() {
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
  }

  // White space runs become one space; a no-break space is a plain space
  // that does not collapse.
  void Collapsed(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (IsAsciiSpace(c)) {
        space_ = true;
        continue;
      }
      PutSpaceIfPending();
      if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        out_ += ' ';
        ++i;
      } else {
        out_ += c;
      }
    }
  }

  void Verbatim(std::string_view s) {
    PutSpaceIfPending();
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\r' || c == '\f') continue;
      if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        out_ += ' ';
        ++i;
      } else {
        out_ += c;
      }
    }
  }

  std::string out_;
  bool space_ = false;
  int pre_ = 0;
};

template <class Roots>
std::string RenderText(const Roots& roots) {
  TextRenderer r;
  Walk(
      roots, [&](const Node& n) { return r.Enter(n); }, [&](const Node& n) { r.Leave(n); });
  return r.Finish();
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ElementName(const GumboElement& e) {
  if (e.tag_namespace == GUMBO_NAMESPACE_HTML && e.tag != GUMBO_TAG_UNKNOWN) {
    return gumbo_normalized_tagname(e.tag);
  }
  GumboStringPiece name = e.original_tag;
  if (name.length > 0) gumbo_tag_from_original_text(&name);
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG && name.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&name)) return svg;
  }
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  return AsciiLower(std::string_view(name.data, name.length));
}

std::string AttributeName(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string_view(a.name) == "xmlns" ? a.name : std::string("xmlns:") + a.name;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return a.name;
}

// The memory of one parse. Gumbo frees its tree by recursion, a C frame per
// level of nesting, and markup nested some hundred thousand levels deep ran
// the stack out; so its blocks are kept on a list and freed in one sweep,
// and gumbo_destroy_output is never called.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() {
    while (head_ != nullptr) std::free(std::exchange(head_, head_->next));
  }

  void Use(GumboOptions& options) {
    options.allocator = &Allocate;
    options.deallocator = &Free;
    options.userdata = this;
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  static void* Allocate(void* memory, size_t size) {
    auto* self = static_cast<ParseMemory*>(memory);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) std::abort();  // gumbo would write through null
    block->prev = nullptr;
    block->next = self->head_;
    if (self->head_ != nullptr) self->head_->prev = block;
    self->head_ = block;
    return block + 1;
  }

  static void Free(void* memory, void* p) {
    if (p == nullptr) return;
    auto* self = static_cast<ParseMemory*>(memory);
    Block* block = static_cast<Block*>(p) - 1;
    (block->prev != nullptr ? block->prev->next : self->head_) = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    std::free(block);
  }

  Block* head_ = nullptr;
};

}  // namespace

// The current page: committed content, already parsed into `nodes`, followed
// by the tail, markup written since the last commit and not yet parsed for
// good. Everything past the `committed` sizes is the parse of the tail, valid
// while `tail_parsed` holds.
struct HeadlessPage::Document {
  struct FixEvent {
    size_t offset;       // in `tail`: applies to images whose start tag ends at or before it
    std::string folder;  // UTF-8
  };
  struct Sizes {
    size_t nodes = 0, body = 0, live_links = 0, unfixed_images = 0;
  };

  bool open = false;  // the output stream
  std::deque<Node> nodes;
  std::vector<Node*> body;            // the body's children
  std::vector<Node*> live_links;      // document order
  std::vector<Node*> unfixed_images;  // images whose source still reads with the base
  Sizes committed;

  size_t max_bytes = HeadlessPage::kMaxPageBytes;
  size_t written = 0;  // bytes of output since the page started afresh
  std::string tail;    // UTF-8
  // Anchors whose start tag ends at or before this offset of `tail` are inert.
  size_t inert_before = 0;
  std::vector<FixEvent> fixes;  // ascending offsets
  bool tail_parsed = false;

  void Clear() {
    written = 0;
    nodes.clear();
    body.clear();
    live_links.clear();
    unfixed_images.clear();
    committed = {};
    tail.clear();
    inert_before = 0;
    fixes.clear();
    tail_parsed = false;
  }

  // Drops the parse of the tail.
  void Rollback() {
    if (nodes.size() > committed.nodes) nodes.resize(committed.nodes);
    body.resize(committed.body);
    live_links.resize(committed.live_links);
    unfixed_images.resize(committed.unfixed_images);
    tail_parsed = false;
  }

  void Append(std::string_view cp1251) {
    // Output is held in memory and parsed; past this a page is no page.
    if (cp1251.size() > max_bytes - written) throw PageError("The page is too large");
    written += cp1251.size();
    tail_parsed = false;
    AppendCp1251AsUtf8(cp1251, tail);
  }

  void DisableLinks() {
    Rollback();
    for (Node* a : live_links) a->Find("href")->value.clear();
    live_links.clear();
    committed.live_links = 0;
    inert_before = tail.size();
  }

  void FixImageSources(std::string folder) {
    Rollback();
    std::erase_if(unfixed_images, [&](Node* img) {
      FixImage(*img, folder);
      return !Contains(ImageSrc(*img), kBase);
    });
    committed.unfixed_images = unfixed_images.size();
    if (!tail.empty()) fixes.push_back({tail.size(), std::move(folder)});
  }

  // Parses the tail if it is not parsed yet, and commits it when it ends
  // where a later write could not change how it reads.
  void Parse() {
    if (tail.empty() || tail_parsed) return;
    Rollback();
    std::string buffer;
    buffer.reserve(tail.size() + kEndMark.size());
    buffer += tail;
    buffer += kEndMark;
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.max_errors = 0;  // error records copy the open-element stack
    ParseMemory memory;
    memory.Use(options);
    const GumboOutput* out = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
    if (!out) throw PageError("The HTML parser failed");
    bool clean = Build(*out->root, buffer) && TailEndsInData();
    if (clean) {
      committed = {nodes.size(), body.size(), live_links.size(), unfixed_images.size()};
      tail.clear();
      inert_before = 0;
      fixes.clear();
    } else {
      tail_parsed = true;
    }
  }

  // Byte-level states that the end mark does not reveal: a lone '<', a
  // character reference that later text could extend, a CR before its LF.
  bool TailEndsInData() const {
    char last = tail.back();
    if (last == '<' || last == '\r') return false;
    size_t i = tail.size();
    while (i > 0 && (IsAsciiAlpha(tail[i - 1]) || IsAsciiDigit(tail[i - 1]) || tail[i - 1] == '#'))
      --i;
    return !(i > 0 && tail[i - 1] == '&');
  }

  // Converts the parse of `buffer` (tail + end mark) into nodes; returns
  // whether the end mark came out as an element at the end of the tail.
  bool Build(const GumboNode& root, const std::string& buffer) {
    struct Frame {
      const GumboVector* children;
      unsigned next;
      Node* parent;  // null: the body
      bool in_template;
    };
    bool found_mark = false;
    std::vector<Frame> stack;
    stack.push_back({&root.v.element.children, 0, nullptr, false});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children->length) {
        stack.pop_back();
        continue;
      }
      const auto& g = *static_cast<const GumboNode*>(top.children->data[top.next++]);
      Node* parent = top.parent;
      bool in_template = top.in_template;
      Node* n;
      if (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& e = g.v.element;
        if (e.tag == GUMBO_TAG_META && e.start_pos.offset == tail.size()) {
          found_mark = true;
          continue;
        }
        // A start tag that only the end mark finished is not written yet.
        if (StartTagEnd(e, buffer) > tail.size()) continue;
        n = &nodes.emplace_back();
        n->kind = Kind::kElement;
        n->tag = e.tag;
        n->ns = e.tag_namespace;
        n->text = ElementName(e);
        n->attrs.reserve(e.attributes.length);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
          n->attrs.push_back({AttributeName(a), a.value});
        }
        if (!in_template) Register(*n, StartTagEnd(e, buffer));
        stack.push_back({&e.children, 0, n, in_template || g.type == GUMBO_NODE_TEMPLATE});
      } else {
        n = &nodes.emplace_back();
        n->kind = g.type == GUMBO_NODE_COMMENT ? Kind::kComment
                  : g.type == GUMBO_NODE_CDATA ? Kind::kCdata
                                               : Kind::kText;
        n->text = g.v.text.text;
        // Raw text, a comment or CDATA left open at the end swallows the
        // end mark as text: it is the parser's, not the quest's.
        const GumboStringPiece& written = g.v.text.original_text;
        if (written.data + written.length == buffer.data() + buffer.size() &&
            n->text.ends_with(kEndMark)) {
          n->text.resize(n->text.size() - kEndMark.size());
        }
      }
      if (parent) {
        parent->children.push_back(n);
      } else {
        body.push_back(n);
      }
    }
    return found_mark;
  }

  // The offset just past an element's start tag: the point from which the
  // element exists in the document.
  static size_t StartTagEnd(const GumboElement& e, const std::string& buffer) {
    const char* tag = e.original_tag.data;
    if (e.original_tag.length > 0 && tag >= buffer.data() &&
        tag + e.original_tag.length <= buffer.data() + buffer.size()) {
      return static_cast<size_t>(tag - buffer.data()) + e.original_tag.length;
    }
    return e.start_pos.offset;
  }

  // Applies what happened to the page after the element came into it: a
  // DisableLinks makes a link inert, a FixImageSources rewrites an image.
  void Register(Node& n, size_t start_tag_end) {
    if (LiveHref(n)) {
      if (start_tag_end <= inert_before) {
        n.Find("href")->value.clear();
      } else {
        live_links.push_back(&n);
      }
    } else if (n.Is(GUMBO_TAG_IMG)) {
      auto fix = std::lower_bound(fixes.begin(), fixes.end(), start_tag_end,
                                  [](const FixEvent& f, size_t at) { return f.offset < at; });
      // Once the base is gone, later fixes change nothing.
      for (; fix != fixes.end() && Contains(ImageSrc(n), kBase); ++fix) FixImage(n, fix->folder);
      if (Contains(ImageSrc(n), kBase)) unfixed_images.push_back(&n);
    }
  }

  HeadlessPage::Link MakeLink(const Node& a) const {
    std::string written = Utf8ToCp1251(a.Find("href")->value);
    std::string target = Resolve(written);  // a scheme is ASCII: resolving commutes
    return {std::move(target), std::move(written),
            RenderText(std::initializer_list<const Node*>{&a})};
  }
};

HeadlessPage::HeadlessPage(bool has_document, size_t max_page_bytes)
    : doc_(std::make_unique<Document>()), has_document_(has_document) {
  doc_->max_bytes = max_page_bytes;
}

HeadlessPage::~HeadlessPage() = default;

bool HeadlessPage::HasDocument() const { return has_document_; }

void HeadlessPage::ShowBlankPage() { Navigate(std::string(kBase)); }

// A navigation goes ahead unless the handler cancels it. The page can load
// nothing but a blank document, so that is what it then shows.
bool HeadlessPage::Navigate(const std::string& url) {
  if (RaiseBeforeNavigate(url)) return true;
  doc_->Clear();
  doc_->open = false;
  has_document_ = true;
  return false;
}

void HeadlessPage::WriteHtml(std::string_view text, bool with_break) {
  if (!has_document_) throw PageError("Interface not supported");
  ++write_count_;
  if (!doc_->open) {
    doc_->Clear();
    doc_->open = true;
  }
  doc_->Append(text);
  if (with_break) doc_->Append("<br/>");
}

void HeadlessPage::BeginReplay() {
  doc_->Clear();
  doc_->open = false;
  has_document_ = true;
}

void HeadlessPage::CloseStream() {
  if (!has_document_) throw PageError("The page has no document");
  ++close_count_;
  doc_->open = false;
}

void HeadlessPage::DisableLinks() {
  if (!has_document_) throw PageError("The page has no document");
  doc_->DisableLinks();
}

void HeadlessPage::FixImageSources(std::string_view folder) {
  if (!has_document_) return;
  doc_->FixImageSources(Cp1251ToUtf8(folder));
}

std::vector<HeadlessPage::Link> HeadlessPage::LiveLinks() {
  doc_->Parse();
  std::vector<Link> links;
  links.reserve(doc_->live_links.size());
  for (const Node* a : doc_->live_links) links.push_back(doc_->MakeLink(*a));
  return links;
}

std::optional<HeadlessPage::Link> HeadlessPage::FindLiveLink(std::string_view target) {
  doc_->Parse();
  for (const Node* a : doc_->live_links) {
    const std::string written = Utf8ToCp1251(a->Find("href")->value);
    if (written == target || Resolve(written) == target) return doc_->MakeLink(*a);
  }
  return std::nullopt;
}

bool HeadlessPage::ClickLink(size_t index) {
  doc_->Parse();
  if (index >= doc_->live_links.size()) return false;
  Navigate(Resolve(Utf8ToCp1251(doc_->live_links[index]->Find("href")->value)));
  return true;
}

bool HeadlessPage::Click(std::string_view target) {
  std::optional<Link> link = FindLiveLink(target);
  if (!link) return false;
  Navigate(link->target);
  return true;
}

std::string HeadlessPage::Html() {
  doc_->Parse();
  return Serialise(doc_->body);
}

std::string HeadlessPage::Text() {
  doc_->Parse();
  return RenderText(doc_->body);
}

std::vector<std::string> HeadlessPage::ImageSources() {
  doc_->Parse();
  std::vector<std::string> sources;
  Walk(
      doc_->body,
      [&](const Node& n) {
        if (n.Is(GUMBO_TAG_IMG)) sources.push_back(ImageSrc(n));
        return n.kind == Kind::kElement && !n.Is(GUMBO_TAG_TEMPLATE);
      },
      [](const Node&) {});
  return sources;
}

}  // namespace pua
