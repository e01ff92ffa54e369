#include "view/headless/visible_text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace pua::html {
namespace {

// White space, by byte.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = true;
  return t;
}();
bool IsAsciiSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

std::string Lower(std::string_view s) { return AsciiLower(s); }
bool EqualsLower(std::string_view s, std::string_view lower) {
  return EqualsIgnoringAsciiCase(s, lower);
}
std::string_view Trim(std::string_view s) { return TrimAsciiBlanks(s); }

// How an element takes part in the text.
enum class Box : uint8_t {
  kInline,    // its content runs on in the line
  kBlock,     // its content stands on lines of its own
  kContents,  // no box of its own: its content as if it stood in the parent
  kEmpty,     // a block of its own, with none of its content rendered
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

// The state a node is rendered in, inherited from its ancestors.
struct Context {
  bool visible = true;    // the computed `visibility`
  bool svg = false;       // inside an <svg>, where only <text> shows text
  bool svg_text = false;  // inside an SVG <text> (or HTML again, in <foreignObject>)
  css::Value white_space = css::kCollapse;
  css::Value transform = css::kTransformNone;
  Box box = Box::kBlock;  // of the element whose children these are
  bool select = false;    // inside a <select>, whose options show as the browser draws them
};

// The declared values of element `n` standing in `parent`: none inside a
// <select>, whose options show their text whatever the page's style.
css::Values ValuesOf(const Node& n, const Context& parent, const Cascade& cascade) {
  return parent.select ? css::Values{} : cascade.Of(n);
}

// The extension of the last segment of an address's path, ASCII lower case.
std::string Extension(std::string_view url) {
  url = url.substr(0, std::min(url.find('#'), url.find('?')));
  const size_t slash = url.rfind('/');
  if (slash != std::string_view::npos) url.remove_prefix(slash + 1);
  const size_t dot = url.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(url.substr(dot + 1));
}

// The type the browser takes a name's extension for; empty for none.
std::string_view TypeOfExtension(std::string_view ext) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"shtml", "text/html"},
      {"shtm", "text/html"},
      {"css", "text/css"},
      {"xml", "text/xml"},
      {"gif", "image/gif"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"jfif", "image/jpeg"},
      {"pjpeg", "image/jpeg"},
      {"pjp", "image/jpeg"},
      {"png", "image/png"},
      {"apng", "image/apng"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"svgz", "image/svg+xml"},
      {"xhtml", "application/xhtml+xml"},
      {"xht", "application/xhtml+xml"},
      {"xhtm", "application/xhtml+xml"},
      {"txt", "text/plain"},
      {"text", "text/plain"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"flac", "audio/flac"},
      {"m4a", "audio/x-m4a"},
      {"wasm", "application/wasm"},
      {"swf", "application/x-shockwave-flash"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"}};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

bool IsPictureType(std::string_view type) {
  for (std::string_view t : {"image/jpeg", "image/pjpeg", "image/jpg", "image/webp", "image/png",
                             "image/apng", "image/gif", "image/bmp", "image/vnd.microsoft.icon",
                             "image/x-icon", "image/x-xbitmap", "image/x-png", "image/avif"}) {
    if (type == t) return true;
  }
  return false;
}

// The types the browser shows as a document of their own.
bool IsDocumentType(std::string_view type) {
  if (type.starts_with("text/")) {
    for (std::string_view t :
         {"text/calendar", "text/x-calendar", "text/x-vcalendar", "text/vcalendar", "text/vcard",
          "text/x-vcard", "text/directory", "text/ldif", "text/qif", "text/x-qif", "text/x-csv",
          "text/x-vcf", "text/rtf", "text/comma-separated-values", "text/csv",
          "text/tab-separated-values", "text/tsv", "text/ofx",
          "text/vnd.sun.j2me.app-descriptor"}) {
      if (type == t) return false;
    }
    return true;
  }
  for (std::string_view t :
       {"application/xml", "application/xhtml+xml", "application/json", "image/svg+xml",
        "message/rfc822", "multipart/related", "application/x-mimearchive",
        "application/javascript", "application/ecmascript", "application/x-javascript"}) {
    if (type == t) return true;
  }
  return type.ends_with("+xml") || (type.starts_with("application/") && type.ends_with("+json"));
}

// Whether an <object> is shown by the browser as a document of its own (or
// an empty picture), which hides its fallback content: the browser's
// choice by the `type` attribute or else by the `data` address (a data:
// address's own type, or the extension of its name). One that names a
// picture shows its content, as the browser does when the picture does
// not load.
bool ObjectHidesContent(const Node& n) {
  if (const Attr* classid = n.Find("classid"); classid && !classid->value.empty()) return false;
  std::string_view url;
  if (const Attr* data = n.Find("data")) url = Trim(data->value);
  std::string type;
  if (const Attr* t = n.Find("type"))
    type = Lower(std::string_view(t->value).substr(0, t->value.find(';')));
  if (url.empty() && type.empty()) return false;
  if (type.empty()) {
    if (url.size() >= 5 && Lower(url.substr(0, 5)) == "data:") {
      std::string_view media = url.substr(5, url.find(',') - 5);
      media = Trim(media.substr(0, media.find(';')));
      type = media.empty() ? "text/plain" : Lower(media);
    } else {
      type = TypeOfExtension(Extension(url));
      if (type.empty()) return true;  // shown as a document
    }
  }
  if (IsPictureType(type)) return url.empty();
  return IsDocumentType(type);
}

// The box of an element (or kInline for other nodes), seen with its
// declared values; `parent` is the context it stands in.
Box BoxOf(const Node& n, const css::Values& v, const Context& parent) {
  if (n.kind != Kind::kElement) return Box::kInline;
  if (InClosedDetails(n)) return Box::kNone;
  const css::Value display = v[css::kDisplay];
  if (n.ns == GUMBO_NAMESPACE_SVG) {
    if (display == css::kDisplayNone) return Box::kNone;
    if (IsSvg(n, GUMBO_TAG_TITLE) || IsSvg(n, GUMBO_TAG_DESC) || IsSvg(n, GUMBO_TAG_SCRIPT) ||
        IsSvg(n, GUMBO_TAG_STYLE) || IsSvgNamed(n, "metadata")) {
      return Box::kNone;
    }
    if (IsSvgNamed(n, "text") || IsSvg(n, GUMBO_TAG_FOREIGNOBJECT)) return Box::kBlock;
    return Box::kContents;
  }
  if (n.ns == GUMBO_NAMESPACE_MATHML) {
    if (display == css::kDisplayNone || IsHiddenBySemantics(n)) return Box::kNone;
    if (n.tag == GUMBO_TAG_MATH) {
      const Attr* attr = n.Find("display");
      return attr && EqualsLower(attr->value, "block") ? Box::kBlock : Box::kInline;
    }
    return Box::kInline;
  }
  const uint8_t cls = ClassOf(n);
  if (cls & kReplacedTag) {  // shows none of its content, in a box of its own if it is a block
    if (n.Is(GUMBO_TAG_NOSCRIPT)) return Box::kNone;  // with scripting on, never a box
    return display == css::kDisplayBlock || (display == css::kInherit && parent.box == Box::kBlock)
               ? Box::kEmpty
               : Box::kNone;
  }
  if (n.Is(GUMBO_TAG_OBJECT) && ObjectHidesContent(n)) return Box::kNone;
  // A paragraph breaks the text as a block does, whatever its display
  // (the browser's text takes it by its tag).
  const Box inline_box = n.Is(GUMBO_TAG_P) ? Box::kBlock : Box::kInline;
  switch (display) {
    case css::kDisplayNone:
      return Box::kNone;
    case css::kDisplayBlock:
      return Box::kBlock;
    case css::kDisplayInline:
    case css::kInitial:
    case css::kUnset:
      return inline_box;
    case css::kDisplayContents:
      return Box::kContents;
    case css::kDisplayColumn:
      return Box::kEmpty;
    case css::kInherit:
      return parent.box == Box::kInline ? inline_box : parent.box;
    default:  // undeclared, or reverted to the browser's own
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

// The browser's own white-space of an element, or kUndeclared where it
// inherits.
css::Value DefaultWhiteSpace(const Node& n, bool quirks) {
  if (ClassOf(n) & kPreTag) return css::kPreserve;
  if (n.Is(GUMBO_TAG_TEXTAREA)) return css::kPreserve;
  if (quirks && n.Is(GUMBO_TAG_TABLE)) return css::kCollapse;
  return css::kUndeclared;
}

// The computed value of an inherited property: declared, the browser's
// own (`own`, kUndeclared for none) where nothing is declared or the
// declaration reverts, else the parent's.
css::Value Inherited(css::Value declared, css::Value own, css::Value parent, css::Value initial) {
  switch (declared) {
    case css::kUndeclared:
    case css::kRevert:
      return own != css::kUndeclared ? own : parent;
    case css::kInherit:
    case css::kUnset:
      return parent;
    case css::kInitial:
      return initial;
    default:
      return declared;
  }
}

Context Enter(const Node& n, Context c, const css::Values& v, Box box, bool quirks) {
  c.box = box;
  const css::Value visibility = Inherited(v[css::kVisibility], css::kUndeclared,
                                          c.visible ? css::kVisible : css::kHidden, css::kVisible);
  c.visible = visibility == css::kVisible;
  if (n.kind == Kind::kElement) {
    const bool control =
        IsAnyOf(n, {GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA});
    c.white_space =
        Inherited(v[css::kWhiteSpace], DefaultWhiteSpace(n, quirks), c.white_space, css::kCollapse);
    c.transform =
        Inherited(v[css::kTextTransform], control ? css::kTransformNone : css::kUndeclared,
                  c.transform, css::kTransformNone);
  }
  if (n.Is(GUMBO_TAG_SELECT)) c.select = true;
  if (n.ns == GUMBO_NAMESPACE_SVG) {
    c.svg = true;
    if (IsSvgNamed(n, "text")) c.svg_text = true;
    if (IsSvg(n, GUMBO_TAG_FOREIGNOBJECT)) c.svg = false;
  } else if (n.ns == GUMBO_NAMESPACE_HTML) {
    c.svg = false;
  }
  return c;
}

// The context the page's top-level nodes stand in: inside the <html> and
// <body> elements; false when one of them is not rendered.
bool RootContext(const Cascade& cascade, Context* out) {
  Context c;
  for (const Node* n : {&Cascade::Html(), &Cascade::Body()}) {
    const css::Values v = cascade.Of(*n);
    const Box box = BoxOf(*n, v, c);
    if (box == Box::kNone || box == Box::kEmpty) return false;
    c = Enter(*n, c, v, box, cascade.quirks());
  }
  *out = c;
  return true;
}

// The context `n`'s children are rendered in, from its ancestors up; false
// when `n` or an ancestor is not rendered. A null `n` is the body.
bool ContextOf(const Node* n, const Cascade& cascade, Context* out) {
  std::vector<const Node*> chain;
  for (const Node* a = n; a != nullptr; a = a->parent) chain.push_back(a);
  Context c;
  if (!RootContext(cascade, &c)) return false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const css::Values v = ValuesOf(**it, c, cascade);
    const Box box = BoxOf(**it, v, c);
    if (box == Box::kNone || box == Box::kEmpty) return false;
    c = Enter(**it, c, v, box, cascade.quirks());
  }
  *out = c;
  return true;
}

// UTF-8 <-> UTF-16 for ICU; malformed input (there is none from the
// parser) becomes U+FFFD.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &error);
  out.resize(U_SUCCESS(error) ? static_cast<size_t>(length) : 0);
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out(s.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &error);
  out.resize(U_SUCCESS(error) ? static_cast<size_t>(length) : 0);
  return out;
}

// Upper or lower case as the browser maps it: in full (ß is SS), with
// Unicode's rules of context (a final sigma).
std::string ChangeCase(std::string_view text, bool upper) {
  const std::u16string in = ToUtf16(text);
  std::u16string out(in.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = (upper ? u_strToUpper : u_strToLower)(
        out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()),
        "", &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(error)) return std::string(text);
    out.resize(static_cast<size_t>(length));
    return ToUtf8(out);
  }
  return std::string(text);
}

class TextRenderer {
 public:
  explicit TextRenderer(const Cascade& cascade) : cascade_(cascade) {}
  ~TextRenderer() {
    if (words_ != nullptr) ubrk_close(words_);
  }
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Renders `nodes`, siblings that stand in `context`, but for the first
  // `skip` bytes of the first when it is a text.
  void Render(std::span<const Node* const> nodes, Context context, size_t skip = 0) {
    struct Frame {
      std::span<const Node* const> children;
      size_t next;
      Context context;
      Box box;
      const Node* node;  // whose children these are; null for `nodes`
    };
    std::vector<Frame> stack;
    auto open = [&](const Node& n, const Context& parent) {
      if (InClosedDetails(n)) return;
      const css::Values values = ValuesOf(n, parent, cascade_);
      const Box box = BoxOf(n, values, parent);
      if (box == Box::kNone) return;
      if (box == Box::kEmpty) {
        if (parent.visible) EndLine();
        return;
      }
      Context c = Enter(n, parent, values, box, cascade_.quirks());
      if (c.visible) {
        if (n.Is(GUMBO_TAG_BR)) {
          out_ += '\n';
          space_ = false;
        }
        if (box == Box::kBlock) EndLine();
      }
      stack.push_back({n.children, 0, c, c.visible ? box : Box::kContents, &n});
    };
    stack.push_back({nodes, 0, context, Box::kContents, nullptr});
    std::string joined;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        const size_t first = top.next++;
        const Node& child = *top.children[first];
        if (child.kind == Kind::kComment) continue;
        if (child.kind != Kind::kElement) {
          // Texts side by side are one text to the browser, whose parser
          // adds text to the text before it: so cases and word boundaries
          // do not depend on how the writes cut the text.
          std::string_view text = child.text;
          if (top.next < top.children.size() && IsText(*top.children[top.next])) {
            joined = child.text;
            for (; top.next < top.children.size() && IsText(*top.children[top.next]); ++top.next)
              joined += top.children[top.next]->text;
            text = joined;
          }
          if (top.node == nullptr && first == 0) text.remove_prefix(std::min(skip, text.size()));
          PutText(child, text, top.context);
          continue;
        }
        Context c = top.context;
        open(child, c);
        continue;
      }
      if (top.node != nullptr) {
        const Node& n = *top.node;
        if (top.box == Box::kBlock) EndLine();
        if (top.box != Box::kContents && IsAnyOf(n, {GUMBO_TAG_TD, GUMBO_TAG_TH})) space_ = true;
      }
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
  static bool IsText(const Node& n) { return n.kind == Kind::kText || n.kind == Kind::kCdata; }

  // A text (that of `first` and the texts after it) as it shows in `parent`.
  void PutText(const Node& first, std::string_view text, const Context& parent) {
    if (InClosedDetails(first) || !parent.visible || (parent.svg && !parent.svg_text)) return;
    if (parent.transform == css::kUppercase || parent.transform == css::kLowercase ||
        parent.transform == css::kCapitalize) {
      Put(Transformed(text, parent.transform), parent.white_space);
    } else {
      Put(text, parent.white_space);
    }
  }

  void EndLine() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    space_ = false;
  }

  void PutSpaceIfPending() {
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
  }

  // White space as `how` (css::kCollapse, kPreserve or kPreLine) treats
  // it: collapsed, runs of it become one space (line breaks too, but for
  // pre-line); a no-break space is no white space. Runs of other characters
  // go in whole.
  void Put(std::string_view s, css::Value how) {
    if (how == css::kPreserve) {
      PutSpaceIfPending();
      for (const char c : s) {
        if (c != '\r' && c != '\f') out_ += c;
      }
      return;
    }
    const bool keep_breaks = how == css::kPreLine;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
      if (IsAsciiSpace(s[i])) {
        if (keep_breaks && s[i] == '\n') {
          out_ += '\n';
          space_ = false;
        } else {
          space_ = true;
        }
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < n && !IsAsciiSpace(s[end])) ++end;
      PutSpaceIfPending();
      out_.append(s.data() + i, end - i);
      i = end;
    }
  }

  // `text` as text-transform `how` shows it. Capitalizing puts the first
  // letter of each word in title case, words as Unicode's word boundaries
  // (the browser's) have them, with the character before the text deciding
  // whether it begins a word.
  std::string Transformed(std::string_view text, css::Value how) {
    if (how != css::kCapitalize) return ChangeCase(text, how == css::kUppercase);
    std::u16string s = u" ";
    if (!space_ && !out_.empty() && out_.back() != '\n') {
      // The last character written.
      const size_t start = Utf8CutPoint(out_, out_.size() - 1);
      s = ToUtf16(std::string_view(out_).substr(start));
    }
    const size_t before = s.size();
    s += ToUtf16(text);
    // The browser takes a no-break space for a space here.
    std::u16string broken = s;
    std::replace(broken.begin(), broken.end(), u'\u00A0', u' ');
    UErrorCode error = U_ZERO_ERROR;
    if (words_ == nullptr) {
      words_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &error);
      if (U_FAILURE(error)) {
        words_ = nullptr;
        return std::string(text);
      }
    }
    ubrk_setText(words_, broken.data(), static_cast<int32_t>(broken.size()), &error);
    if (U_FAILURE(error)) return std::string(text);
    for (int32_t b = ubrk_following(words_, static_cast<int32_t>(before) - 1);
         b != UBRK_DONE && static_cast<size_t>(b) < s.size(); b = ubrk_next(words_)) {
      if (static_cast<size_t>(b) < before || s[b] == u'\u00A0') continue;
      s[b] = static_cast<char16_t>(u_totitle(s[b]));
    }
    return ToUtf8(std::u16string_view(s).substr(before));
  }

  const Cascade& cascade_;
  UBreakIterator* words_ = nullptr;
  std::string out_;
  bool space_ = false;
};

}  // namespace

std::string VisibleText(const Cascade& cascade) {
  Context c;
  if (!RootContext(cascade, &c)) {
    std::string text;
    Walk(
        cascade.body(),
        [&](const Node& n) {
          if (n.kind == Kind::kText || n.kind == Kind::kCdata) text += n.text;
          return n.kind == Kind::kElement && !n.Is(GUMBO_TAG_TEMPLATE);
        },
        [](const Node&) {});
    text.erase(0, cascade.lead());
    return text;
  }
  TextRenderer r(cascade);
  r.Render(cascade.body(), c, cascade.lead());
  return r.Finish();
}

std::string Caption(const Node& link, const Cascade& cascade) {
  Context c;
  if (!ContextOf(link.parent, cascade, &c)) return {};
  TextRenderer r(cascade);
  const Node* const one[] = {&link};
  r.Render(one, c);
  return r.Finish();
}

bool IsShown(const Node& link, const Cascade& cascade) {
  if (link.Is(GUMBO_TAG_AREA)) return true;
  // An <option> shows its text, but no box of anything in it to click.
  for (const Node* a = link.parent; a != nullptr; a = a->parent) {
    if (a->Is(GUMBO_TAG_OPTION)) return false;
  }
  Context parent;
  if (!ContextOf(link.parent, cascade, &parent)) return false;
  const css::Values v = ValuesOf(link, parent, cascade);
  const Box box = BoxOf(link, v, parent);
  if (box == Box::kNone || box == Box::kContents) return false;  // no box of its own to click
  const Context c = Enter(link, parent, v, box, cascade.quirks());
  return c.visible || (box != Box::kEmpty && !Caption(link, cascade).empty());
}

}  // namespace pua::html
