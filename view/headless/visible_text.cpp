#include "view/headless/visible_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pua::html {
namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The bytes that end a run of text put in whole: white space, and the lead
// byte of a no-break space.
constexpr std::array<bool, 256> kBreaksRun = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = true;
  t[0xC2] = true;
  return t;
}();

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How an element takes part in the text.
enum class Box : uint8_t {
  kInline,    // its content runs on in the line
  kBlock,     // its content stands on lines of its own
  kContents,  // no box of its own: its content as if it stood in the parent
  kNone,      // not rendered, nor anything in it
};

// What the default style sheet gives HTML elements, by tag.
enum TagClass : uint8_t {
  kBlockTag = 1,     // display: block (or list-item, table...)
  kHiddenTag = 2,    // display: none, unless the element's own style says otherwise
  kReplacedTag = 4,  // its content is never shown, whatever its style
  kPreTag = 8,       // white space kept
};

constexpr std::array<uint8_t, GUMBO_TAG_LAST + 1> MakeTagClasses() {
  std::array<uint8_t, GUMBO_TAG_LAST + 1> c{};
  for (GumboTag t :
       {GUMBO_TAG_ADDRESS,  GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,     GUMBO_TAG_BLOCKQUOTE,
        GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_DD,        GUMBO_TAG_DETAILS,
        GUMBO_TAG_DIR,      GUMBO_TAG_DIV,        GUMBO_TAG_DL,        GUMBO_TAG_DT,
        GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,    GUMBO_TAG_FOOTER,
        GUMBO_TAG_FORM,     GUMBO_TAG_H1,         GUMBO_TAG_H2,        GUMBO_TAG_H3,
        GUMBO_TAG_H4,       GUMBO_TAG_H5,         GUMBO_TAG_H6,        GUMBO_TAG_HEADER,
        GUMBO_TAG_HGROUP,   GUMBO_TAG_HR,         GUMBO_TAG_LEGEND,    GUMBO_TAG_LI,
        GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,      GUMBO_TAG_NAV,
        GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,
        GUMBO_TAG_SECTION,  GUMBO_TAG_SUMMARY,    GUMBO_TAG_TABLE,     GUMBO_TAG_TBODY,
        GUMBO_TAG_THEAD,    GUMBO_TAG_TFOOT,      GUMBO_TAG_TR,        GUMBO_TAG_UL,
        GUMBO_TAG_XMP,      GUMBO_TAG_OPTION,     GUMBO_TAG_OPTGROUP,  GUMBO_TAG_BODY,
        GUMBO_TAG_HTML}) {
    c[t] |= kBlockTag;
  }
  for (GumboTag t :
       {GUMBO_TAG_HEAD, GUMBO_TAG_TITLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_NOEMBED,
        GUMBO_TAG_NOFRAMES, GUMBO_TAG_DATALIST, GUMBO_TAG_RP, GUMBO_TAG_AREA, GUMBO_TAG_BASE,
        GUMBO_TAG_BASEFONT, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE,
        GUMBO_TAG_TRACK, GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET}) {
    c[t] |= kHiddenTag;
  }
  for (GumboTag t :
       {GUMBO_TAG_TEMPLATE, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_IFRAME, GUMBO_TAG_TEXTAREA,
        GUMBO_TAG_CANVAS, GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_METER, GUMBO_TAG_PROGRESS,
        GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_EMBED, GUMBO_TAG_KEYGEN}) {
    c[t] |= kReplacedTag;
  }
  for (GumboTag t : {GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_XMP, GUMBO_TAG_PLAINTEXT}) {
    c[t] |= kPreTag;
  }
  return c;
}
constexpr std::array<uint8_t, GUMBO_TAG_LAST + 1> kTagClasses = MakeTagClasses();

uint8_t ClassOf(const Node& n) {
  if (n.kind != Kind::kElement || n.ns != GUMBO_NAMESPACE_HTML) return 0;
  return n.tag <= GUMBO_TAG_LAST ? kTagClasses[n.tag] : 0;
}

// The `display` and `visibility` of an element's style attribute.
struct InlineStyle {
  enum Display : uint8_t {
    kNoDisplay,
    kDisplayNone,
    kDisplayBlock,
    kDisplayInline,
    kDisplayContents
  };
  enum Visibility : uint8_t { kNoVisibility, kVisible, kHidden };
  Display display = kNoDisplay;
  Visibility visibility = kNoVisibility;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (AsciiLower(s[i]) != lower[i]) return false;
  }
  return true;
}

InlineStyle::Display DisplayValue(std::string_view v) {
  if (EqualsLower(v, "none")) return InlineStyle::kDisplayNone;
  if (EqualsLower(v, "contents")) return InlineStyle::kDisplayContents;
  for (std::string_view block :
       {"block", "flex", "grid", "list-item", "table", "flow-root", "table-row", "table-caption",
        "table-row-group", "table-header-group", "table-footer-group", "block flow"}) {
    if (EqualsLower(v, block)) return InlineStyle::kDisplayBlock;
  }
  for (std::string_view in : {"inline", "inline-block", "inline-flex", "inline-grid",
                              "inline-table", "table-cell", "ruby", "ruby-text"}) {
    if (EqualsLower(v, in)) return InlineStyle::kDisplayInline;
  }
  return InlineStyle::kNoDisplay;  // not a value we know: the declaration is dropped
}

InlineStyle::Visibility VisibilityValue(std::string_view v) {
  if (EqualsLower(v, "visible")) return InlineStyle::kVisible;
  if (EqualsLower(v, "hidden") || EqualsLower(v, "collapse")) return InlineStyle::kHidden;
  return InlineStyle::kNoVisibility;
}

// Declarations "name: value [!important]" split at ';', comments removed.
// Within one attribute an important declaration beats any later plain one.
InlineStyle ParseStyle(std::string_view css) {
  std::string clean;
  clean.reserve(css.size());
  for (size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      clean += ' ';
    } else {
      clean += css[i];
    }
  }
  InlineStyle style;
  bool display_important = false, visibility_important = false;
  std::string_view rest = clean;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view decl = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(decl.substr(0, colon));
    std::string_view value = Trim(decl.substr(colon + 1));
    bool important = false;
    if (size_t bang = value.rfind('!'); bang != std::string_view::npos) {
      if (!EqualsLower(Trim(value.substr(bang + 1)), "important")) continue;
      important = true;
      value = Trim(value.substr(0, bang));
    }
    if (EqualsLower(name, "display")) {
      InlineStyle::Display d = DisplayValue(value);
      if (d != InlineStyle::kNoDisplay && (important || !display_important)) {
        style.display = d;
        display_important = important;
      }
    } else if (EqualsLower(name, "visibility")) {
      InlineStyle::Visibility v = VisibilityValue(value);
      if (v != InlineStyle::kNoVisibility && (important || !visibility_important)) {
        style.visibility = v;
        visibility_important = important;
      }
    }
  }
  return style;
}

InlineStyle StyleOf(const Node& n) {
  if (n.kind != Kind::kElement) return {};
  const Attr* style = n.Find("style");
  return style ? ParseStyle(style->value) : InlineStyle{};
}

bool IsSvg(const Node& n, GumboTag tag) {
  return n.kind == Kind::kElement && n.ns == GUMBO_NAMESPACE_SVG && n.tag == tag;
}
bool IsSvgNamed(const Node& n, std::string_view name) {
  return n.kind == Kind::kElement && n.ns == GUMBO_NAMESPACE_SVG && n.text == name;
}

// Whether `n`, a child of a closed <details>, is its summary (the first
// <summary> child), the only child such a details shows.
bool IsShownSummary(const Node& n) {
  if (!n.Is(GUMBO_TAG_SUMMARY) || n.parent == nullptr) return false;
  for (const Node* c : n.parent->children) {
    if (c->Is(GUMBO_TAG_SUMMARY)) return c == &n;
  }
  return false;
}

bool InClosedDetails(const Node& n) {
  return n.parent != nullptr && n.parent->Is(GUMBO_TAG_DETAILS) && !n.parent->Find("open") &&
         !IsShownSummary(n);
}

// Whether `n` is a child of a MathML <semantics> that the browser does not
// show: all but its annotations.
bool IsHiddenBySemantics(const Node& n) {
  const Node* p = n.parent;
  return p != nullptr && p->kind == Kind::kElement && p->ns == GUMBO_NAMESPACE_MATHML &&
         p->text == "semantics" && n.text != "annotation" && n.tag != GUMBO_TAG_ANNOTATION_XML;
}

// The box of an element (or kInline for other nodes), seen with its style.
Box BoxOf(const Node& n, const InlineStyle& style) {
  if (n.kind != Kind::kElement) return Box::kInline;
  if (InClosedDetails(n)) return Box::kNone;
  if (n.ns == GUMBO_NAMESPACE_SVG) {
    if (IsSvg(n, GUMBO_TAG_TITLE) || IsSvg(n, GUMBO_TAG_DESC) || IsSvg(n, GUMBO_TAG_SCRIPT) ||
        IsSvg(n, GUMBO_TAG_STYLE) || IsSvgNamed(n, "metadata")) {
      return Box::kNone;
    }
    if (IsSvgNamed(n, "text") || IsSvg(n, GUMBO_TAG_FOREIGNOBJECT)) return Box::kBlock;
    return Box::kContents;
  }
  if (n.ns == GUMBO_NAMESPACE_MATHML) {
    if (IsHiddenBySemantics(n)) return Box::kNone;
    if (n.tag == GUMBO_TAG_MATH) {
      const Attr* display = n.Find("display");
      return display && EqualsLower(display->value, "block") ? Box::kBlock : Box::kInline;
    }
    return Box::kInline;
  }
  const uint8_t cls = ClassOf(n);
  if (cls & kReplacedTag) return Box::kNone;  // shows none of its content
  switch (style.display) {
    case InlineStyle::kDisplayNone:
      return Box::kNone;
    case InlineStyle::kDisplayBlock:
      return Box::kBlock;
    case InlineStyle::kDisplayInline:
      return Box::kInline;
    case InlineStyle::kDisplayContents:
      return Box::kContents;
    case InlineStyle::kNoDisplay:
      break;
  }
  if (cls & kHiddenTag) return Box::kNone;
  if (n.Find("hidden")) return Box::kNone;
  // Elements the parser does not know by tag.
  if (n.tag == GUMBO_TAG_UNKNOWN && n.text == "dialog") {
    return n.Find("open") ? Box::kBlock : Box::kNone;
  }
  if (n.tag == GUMBO_TAG_UNKNOWN && n.text == "search") return Box::kBlock;
  return (cls & kBlockTag) ? Box::kBlock : Box::kInline;
}

// The state a node is rendered in, inherited from its ancestors.
struct Context {
  bool visible = true;    // the computed `visibility`
  bool svg = false;       // inside an <svg>, where only <text> shows text
  bool svg_text = false;  // inside an SVG <text> (or HTML again, in <foreignObject>)
  int pre = 0;
};

Context Enter(const Node& n, Context c, const InlineStyle& style) {
  if (style.visibility != InlineStyle::kNoVisibility)
    c.visible = style.visibility == InlineStyle::kVisible;
  if (n.ns == GUMBO_NAMESPACE_SVG) {
    c.svg = true;
    if (IsSvgNamed(n, "text")) c.svg_text = true;
    if (IsSvg(n, GUMBO_TAG_FOREIGNOBJECT)) c.svg = false;
  } else if (n.ns == GUMBO_NAMESPACE_HTML) {
    c.svg = false;
  }
  if (ClassOf(n) & kPreTag) ++c.pre;
  return c;
}

// The context `n`'s children are rendered in, from its ancestors up; null
// when `n` or an ancestor is not rendered.
bool ContextOf(const Node& n, Context* out) {
  std::vector<const Node*> chain;
  for (const Node* a = &n; a != nullptr; a = a->parent) chain.push_back(a);
  Context c;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const InlineStyle style = StyleOf(**it);
    if (BoxOf(**it, style) == Box::kNone) return false;
    c = Enter(**it, c, style);
  }
  *out = c;
  return true;
}

class TextRenderer {
 public:
  void Render(const Node& root, Context context) {
    struct Frame {
      const Node* node;
      size_t next;
      Context context;
      Box box;
    };
    std::vector<Frame> stack;
    auto open = [&](const Node& n, const Context& parent) {
      if (InClosedDetails(n)) return;
      switch (n.kind) {
        case Kind::kText:
        case Kind::kCdata:
          if (parent.visible && (!parent.svg || parent.svg_text)) Put(n.text, parent.pre > 0);
          return;
        case Kind::kComment:
          return;
        case Kind::kElement:
          break;
      }
      const InlineStyle style = StyleOf(n);
      const Box box = BoxOf(n, style);
      if (box == Box::kNone) return;
      Context c = Enter(n, parent, style);
      if (c.visible) {
        if (n.Is(GUMBO_TAG_BR)) {
          out_ += '\n';
          space_ = false;
        }
        if (box == Box::kBlock) EndLine();
      }
      stack.push_back({&n, 0, c, c.visible ? box : Box::kContents});
    };
    open(root, context);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.node->children.size()) {
        const Node* child = top.node->children[top.next++];
        Context c = top.context;
        open(*child, c);
        continue;
      }
      const Node& n = *top.node;
      if (top.box == Box::kBlock) EndLine();
      if (top.box != Box::kContents && IsAnyOf(n, {GUMBO_TAG_TD, GUMBO_TAG_TH})) space_ = true;
      stack.pop_back();
    }
  }

  // The text, its lines trimmed and blank runs made one, rewritten in place
  // (the page's whole text may be many megabytes).
  std::string Finish() {
    size_t w = 0;
    bool any = false, blank_pending = false;
    const size_t size = out_.size();
    for (size_t start = 0; start <= size;) {
      size_t end = out_.find('\n', start);
      if (end == std::string::npos) end = size;
      size_t last = end;
      while (last > start && (out_[last - 1] == ' ' || out_[last - 1] == '\t')) --last;
      if (last == start) {
        blank_pending = any;
      } else {
        // Every line written so far was followed by at least the line feeds
        // written here: `w` stays behind `start`.
        if (any) out_[w++] = '\n';
        if (any && blank_pending) out_[w++] = '\n';
        std::memmove(out_.data() + w, out_.data() + start, last - start);
        w += last - start;
        any = true;
        blank_pending = false;
      }
      start = end + 1;
    }
    out_.resize(w);
    return std::move(out_);
  }

 private:
  void EndLine() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    space_ = false;
  }

  void PutSpaceIfPending() {
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
  }

  // Outside <pre>, white space runs become one space; a no-break space is a
  // plain space that does not collapse. Runs of other characters go in
  // whole.
  void Put(std::string_view s, bool pre) {
    if (pre) {
      PutSpaceIfPending();
      for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\f') continue;
        if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
          out_ += ' ';
          ++i;
        } else {
          out_ += c;
        }
      }
      return;
    }
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
      if (IsAsciiSpace(s[i])) {
        space_ = true;
        ++i;
        continue;
      }
      if (s[i] == '\xC2' && i + 1 < n && s[i + 1] == '\xA0') {
        PutSpaceIfPending();
        out_ += ' ';
        i += 2;
        continue;
      }
      size_t end = i + 1;
      while (end < n && !kBreaksRun[static_cast<unsigned char>(s[end])]) ++end;
      PutSpaceIfPending();
      out_.append(s.data() + i, end - i);
      i = end;
    }
  }

  std::string out_;
  bool space_ = false;
};

}  // namespace

std::string VisibleText(const std::vector<Node*>& roots) {
  TextRenderer r;
  for (const Node* root : roots) r.Render(*root, Context{});
  return r.Finish();
}

std::string Caption(const Node& link) {
  Context c;
  if (link.parent != nullptr && !ContextOf(*link.parent, &c)) return {};
  TextRenderer r;
  r.Render(link, c);
  return r.Finish();
}

bool IsShown(const Node& link) {
  if (link.Is(GUMBO_TAG_AREA)) return true;
  // An <option> shows its text, but no box of anything in it to click.
  for (const Node* a = link.parent; a != nullptr; a = a->parent) {
    if (a->Is(GUMBO_TAG_OPTION)) return false;
  }
  Context c;
  if (!ContextOf(link, &c)) return false;
  return c.visible || !Caption(link).empty();
}

}  // namespace pua::html
