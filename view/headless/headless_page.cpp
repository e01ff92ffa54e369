#include "view/headless/headless_page.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "text/ascii.h"
#include "text/cp1251.h"
#include "text/picture_source.h"
#include "text/url.h"
#include "text/utf8.h"
#include "view/headless/cascade.h"
#include "view/headless/html_tree.h"
#include "view/headless/style_sheet.h"
#include "view/headless/visible_text.h"

namespace pua {
namespace {

using html::Attr;
using html::IsAnyOf;
using html::Kind;
using html::Node;
using html::Walk;

constexpr std::string_view kBase = kPageBase;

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

// A relative address joined to the base, as the page reads it back.
std::string Resolve(std::string_view url) {
  if (HasScheme(url)) return std::string(url);
  std::string out(kBase);
  out += url;
  return out;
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
  return IsAnyOf(
      n, {GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
          GUMBO_TAG_NOFRAMES, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_NOSCRIPT});
}

const Attr* LiveHref(const Node& n) {
  if (!n.Is(GUMBO_TAG_A) && !n.Is(GUMBO_TAG_AREA)) return nullptr;
  const Attr* href = n.Find("href");
  return href && !href->value.empty() ? href : nullptr;
}

// An image's source as the page reads it back: a relative one joined to the
// base (`base_href`: the document's <base href>, or null), one assigned by
// FixImageSources as it is, and an address of its own as written.
std::string ImageSrc(const Node& img, const std::string* base_href) {
  const Attr* src = img.Find("src");
  if (!src) return {};
  if (img.src_assigned) return src->value;
  PictureSource resolved = ResolvePictureSource(src->value, base_href);
  if (!resolved.in_folder) return src->value;
  return std::string(kBase) + resolved.path;
}

// One image's share of FixImageSources: a relative source points into
// `folder` for good. Returns whether the image is done with: fixed, or with
// a source no later fix can change.
bool FixImage(Node& img, std::string_view folder, const std::string* base_href) {
  Attr* src = img.Find("src");
  if (!src || img.src_assigned) return true;
  PictureSource resolved = ResolvePictureSource(src->value, base_href);
  if (!resolved.in_folder) return true;
  src->value = std::string(folder) + resolved.path;
  img.src_assigned = true;
  return true;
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

// The page's markup. Blanks that begin the page, before its first element
// or other text (a doctype or comments may stand among them), are left out:
// the browser's parser drops them.
std::string Serialise(const std::vector<Node*>& roots) {
  std::string out;
  int raw = 0;          // inside an element whose text is not escaped
  bool leading = true;  // nothing but blanks and comments yet
  Walk(
      roots,
      [&](const Node& n) {
        std::string_view text = n.text;
        switch (n.kind) {
          case Kind::kText:
            if (leading) {
              text.remove_prefix(std::find_if_not(text.begin(), text.end(), IsAsciiBlank) -
                                 text.begin());
              leading = text.empty();
            }
            if (raw) {
              out += text;
            } else {
              AppendEscaped(out, text, false);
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
        leading = false;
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

// The memory of the parser, reused from parse to parse. Gumbo frees its tree
// by recursion, a C frame per level of nesting, and markup nested some
// hundred thousand levels deep ran the stack out; so gumbo_destroy_output is
// never called: a parse takes memory from chunks that the next parse reuses
// (freeing a block is a no-op), and the chunks go when the page does. Small
// allocations are most of a parse's cost in the C library's allocator.
//
// The document's mode: gumbo never sets it in its document node when it
// parses a fragment, yet reads it where a <table> start tag meets an open
// <p> (quirks mode leaves the <p> open around the table). That read saw
// whatever the memory held before, from an earlier parse or from elsewhere
// in the process, so the same markup could parse two ways. So every block
// of a node's size (the document node is one) is handed out filled with
// the page's mode, in every word, as the parser's own enum: the field
// holds it wherever it lies in the node, and the parser writes over the
// fill wherever it sets a field. Filling only those blocks costs nothing
// measurable; filling every block cost a large parse 4%.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() {
    for (Chunk& c : chunks_) std::free(c.data);
  }

  // Starts a parse in the document's mode (`quirks`): everything handed out
  // before is free again.
  void Use(GumboOptions& options, bool quirks) {
    mode_ = quirks ? GUMBO_DOCTYPE_QUIRKS : GUMBO_DOCTYPE_NO_QUIRKS;
    // One chunk of the size of all of them serves the next parse whole.
    if (chunks_.size() > 1 || (chunks_.size() == 1 && chunks_[0].size > kMaxKept)) {
      size_t total = 0;
      for (Chunk& c : chunks_) {
        total += c.size;
        std::free(c.data);
      }
      chunks_.clear();
      if (total <= kMaxKept) NewChunk(total);
    }
    if (!chunks_.empty()) chunks_.back().used = 0;
    options.allocator = &Allocate;
    options.deallocator = &Free;
    options.userdata = this;
  }

 private:
  struct Chunk {
    char* data;
    size_t size;
    size_t used;
  };
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kMinChunk = size_t{64} << 10;
  static constexpr size_t kMaxKept = size_t{4} << 20;  // more is freed after each parse
  static_assert(kAlign % sizeof(GumboQuirksModeEnum) == 0);
  static constexpr size_t kNodeBlock = (sizeof(GumboNode) + kAlign - 1) & ~(kAlign - 1);

  void NewChunk(size_t at_least) {
    const size_t size = std::max(kMinChunk, at_least);
    char* data = static_cast<char*>(std::malloc(size));
    if (data == nullptr) std::abort();  // gumbo would write through null
    chunks_.push_back({data, size, 0});
  }

  static void* Allocate(void* memory, size_t size) {
    auto* self = static_cast<ParseMemory*>(memory);
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (self->chunks_.empty() || self->chunks_.back().size - self->chunks_.back().used < size) {
      self->NewChunk(std::max(size, self->chunks_.empty() ? 0 : 2 * self->chunks_.back().size));
    }
    Chunk& c = self->chunks_.back();
    void* p = c.data + c.used;
    c.used += size;
    if (size == kNodeBlock) {
      std::fill_n(static_cast<GumboQuirksModeEnum*>(p), size / sizeof(GumboQuirksModeEnum),
                  self->mode_);
    }
    return p;
  }

  static void Free(void*, void*) {}

  std::vector<Chunk> chunks_;
  GumboQuirksModeEnum mode_ = GUMBO_DOCTYPE_QUIRKS;
};

// Whether a run of plain text may hold `c` (see TextRuns).
constexpr bool InTextRun(char c, bool in_value) {
  switch (c) {
    case '<':
    case '>':
    case '&':
    case '"':
    case '\'':
    case '\0':
    case '\r':
      return false;
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '/':
    case '=':
    case '`':
      return !in_value;
    default:
      return true;
  }
}

// InRun and IsControl by byte, for the scan: which bytes a run may hold
// outside and inside attribute values (0xC2 is checked again: it may
// begin a C1 control).
constexpr uint8_t kInText = 1, kInValue = 2;
constexpr std::array<uint8_t, 256> kRunClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F;
    if (control) continue;
    t[c] = static_cast<uint8_t>((InTextRun(static_cast<char>(c), false) ? kInText : 0) |
                                (InTextRun(static_cast<char>(c), true) ? kInValue : 0));
  }
  return t;
}();

// Runs of plain text handed to the parser as two placeholder characters
// each. The parser's cost is mostly per character, and most characters of
// quest output are plain text: a run of them, where it stands, reads to the
// parser like any other non-blank text, so the tree is the same, and the
// placeholders are replaced by the runs in what the parse yields. A run
// starts right after a '>' (or after `="`, then without blanks, '/' or '='),
// holds no character that any tokenizer state treats apart ('<', '>', '&',
// quotes, NUL, CR), starts and ends with no blank and ends with none of
// "-!]" (which a following '>' could read with). A placeholder is a pair of
// private-use characters that no Windows-1251 text holds; markup whose
// character references could name one is handed over as it is.
//
// Control characters (C0 but for blanks and NUL, DEL, C1) go to the parser
// as placeholders of their own, wherever they stand, with the runs or
// without them: the parser would put U+FFFD for them, where a browser keeps
// them as the text has them (Windows-1251's undefined byte 0x98 is U+0098,
// a link's target may hold it). To the tokenizer a control character and a
// placeholder are alike: characters of no special meaning in any state.
class TextRuns {
 public:
  static constexpr size_t kMinRun = 8;  // bytes; shorter runs gain nothing

  // `written` is the whole buffer; runs are taken from [from, to), text
  // runs only when `enabled`.
  TextRuns(const std::string& written, size_t from, size_t to, bool enabled) : written_(written) {
    if (NamesPlaceholders(std::string_view(written).substr(from, to - from))) {
      buffer_ = written;
      return;
    }
    buffer_.reserve(written.size());
    buffer_.append(written, 0, from);
    if (!enabled) {
      Copy(from, to);
      buffer_.append(written, to, std::string::npos);
      return;
    }
    size_t i = from;
    while (i < to) {
      const char prev = i > 0 ? written[i - 1] : '\0';
      const bool in_value = prev == '"' && i >= 2 && written[i - 2] == '=';
      if (prev != '>' && !in_value) {
        // Nothing starts a run before the next '>' or '"' has been passed.
        const size_t next = written.find_first_of(">\"", i);
        const size_t stop = next == std::string::npos || next >= to ? to : next + 1;
        Copy(i, stop);
        i = stop;
        continue;
      }
      size_t start = i;
      while (start < to && IsBlank(written[start]) && !in_value) buffer_ += written[start++];
      size_t end = start;
      const uint8_t allowed = in_value ? kInValue : kInText;
      while (end < to && (kRunClass[static_cast<unsigned char>(written[end])] & allowed) &&
             !(written[end] == '\xC2' && IsControl(written, end)))
        ++end;
      size_t last = end;
      while (last > start && (IsBlank(written[last - 1]) || written[last - 1] == '-' ||
                              written[last - 1] == '!' || written[last - 1] == ']'))
        --last;
      if (last - start >= kMinRun && runs_.size() < kMaxRuns) {
        runs_.push_back({buffer_.size(), start, last - start, false});
        AppendPlaceholder(runs_.size() - 1);
        i = last;
      } else {
        buffer_.append(written, start, end - start);
        i = end;
        if (i < to && (!InRun(written[i], in_value) || IsControl(written, i))) {
          const size_t one = ControlLength(written, i);
          Copy(i, i + std::max<size_t>(one, 1));
          i += std::max<size_t>(one, 1);
        }
      }
    }
    buffer_.append(written, to, std::string::npos);
  }

  // What the parser reads.
  const std::string& buffer() const { return buffer_; }
  bool empty() const { return runs_.empty(); }

  // An offset of buffer() as an offset of the written markup.
  size_t Written(size_t at) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), at,
                               [](size_t a, const Run& r) { return a < r.at; });
    if (it == runs_.begin()) return at;
    --it;
    if (at < it->at + kPlaceholder) return it->from;
    return at - it->at - kPlaceholder + it->from + it->length;
  }

  // `s` (from the parse) with every placeholder replaced by its run.
  std::string Restore(const char* s) const {
    std::string out;
    if (runs_.empty() || std::strpbrk(s, "\xEE\xEF") == nullptr) {
      out = s;
      return out;
    }
    for (const char* p = s; *p;) {
      long k = Placeholder(p);
      if (k >= 0) {
        out.append(written_, runs_[k].from, runs_[k].length);
        p += kPlaceholder;
      } else {
        out += *p++;
      }
    }
    return out;
  }
  // Whether `s` holds the placeholder of a run of text (not one of a
  // control character).
  bool HasPlaceholder(const char* s) const {
    if (runs_.empty()) return false;
    for (const char* p = s; *p; ++p) {
      const long k = Placeholder(p);
      if (k >= 0 && !runs_[k].control) return true;
    }
    return false;
  }

 private:
  struct Run {
    size_t at;      // in buffer_
    size_t from;    // in the written markup
    size_t length;  // in the written markup
    bool control;   // one control character
  };
  static constexpr size_t kPlaceholder = 6;                  // two three-byte characters
  static constexpr unsigned kFirst = 0xE000, kCount = 6400;  // U+E000..U+F8FF
  static constexpr size_t kMaxRuns = size_t{kCount} * kCount;

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

  // Characters the parser may replace on input (control characters, the C1
  // ones included): runs hold none.
  static bool IsControl(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\f';
    if (c == 0x7F) return true;
    return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
  }
  static bool InRun(char c, bool in_value) { return InTextRun(c, in_value); }

  // The bytes of the control character the parser would replace at s[i],
  // 0 for none.
  static size_t ControlLength(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return 0;  // the parser's own rules hold for NUL
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 0 : 1;
    if (c == 0x7F) return 1;
    return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80
               ? 2
               : 0;
  }

  // Appends written_[from, to), each control character in it as a
  // placeholder.
  void Copy(size_t from, size_t to) {
    size_t i = from;
    while (i < to) {
      size_t j = i;
      size_t length = 0;
      while (j < to && (length = ControlLength(written_, j)) == 0) ++j;
      buffer_.append(written_, i, j - i);
      if (j == to) return;
      if (runs_.size() < kMaxRuns) {
        runs_.push_back({buffer_.size(), j, length, true});
        AppendPlaceholder(runs_.size() - 1);
      } else {
        buffer_.append(written_, j, length);
      }
      i = j + length;
    }
  }

  void AppendPlaceholder(size_t k) {
    for (unsigned cp :
         {kFirst + static_cast<unsigned>(k / kCount), kFirst + static_cast<unsigned>(k % kCount)}) {
      buffer_ += static_cast<char>(0xE0 | (cp >> 12));
      buffer_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buffer_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // `p`: within a string that ends in a zero byte.
  static long CodePoint(const char* p) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 != 0xEE && b0 != 0xEF) return -1;
    const Utf8Char c = ReadUtf8(std::string_view(p, ::strnlen(p, 3)));
    if (c.kind != Utf8Char::Kind::kCharacter) return -1;
    return c.code >= kFirst && c.code < kFirst + kCount ? static_cast<long>(c.code - kFirst) : -1;
  }
  long Placeholder(const char* p) const {
    const long hi = CodePoint(p);
    if (hi < 0) return -1;
    const long lo = CodePoint(p + 3);
    if (lo < 0) return -1;
    const size_t k = static_cast<size_t>(hi) * kCount + static_cast<size_t>(lo);
    return k < runs_.size() ? static_cast<long>(k) : -1;
  }

  // Whether a numeric character reference in `s` could name a placeholder.
  // One past U+10FFFF could: the parser's arithmetic wraps at 32 bits, so
  // that &#x10000E000; reads as U+E000, and &#xFFFFFFFF as no reference,
  // which swallows the character after it.
  static bool NamesPlaceholders(std::string_view s) {
    for (size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 2)) {
      size_t j = i + 2;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      unsigned long value = 0;
      for (; j < s.size(); ++j) {
        const char c = s[j];
        int digit = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        if (value > 0x10FFFF) return true;
      }
      if (value >= kFirst && value < kFirst + kCount) return true;
    }
    return false;
  }

  const std::string& written_;
  std::string buffer_;
  std::vector<Run> runs_;
};

// One element the parser holds open after the committed markup (see the
// header: continuity across writes), outermost first; then the formatting
// elements it would reconstruct at the next text.
struct OpenElement {
  Node* node;          // the element; null for a formatting element to reconstruct
  std::string markup;  // the start tag that puts it back: the token's own attributes
  bool old;            // written before the last DisableLinks: a copy of it is inert
};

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

// Where raw text that starts at `from` ends: the next "</name" followed by
// white space, '/' or '>'; npos when it runs to the end.
size_t RawTextEnd(std::string_view s, size_t from, std::string_view name) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    const size_t after = i + 2 + name.size();
    if (after >= s.size()) return std::string_view::npos;
    if (!EqualsIgnoringAsciiCase(s.substr(i + 2, name.size()), name)) continue;
    const char c = s[after];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

constexpr GumboParseFlags kCloned = static_cast<GumboParseFlags>(
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED);

// The offset of the '<' that began an element, or of the token that made it
// when the parser made it on its own.
size_t StartTagBegin(const GumboElement& e, const std::string& buffer) {
  const char* tag = e.original_tag.data;
  if (e.original_tag.length > 0 && tag >= buffer.data() && tag < buffer.data() + buffer.size()) {
    return static_cast<size_t>(tag - buffer.data());
  }
  return e.start_pos.offset;
}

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

}  // namespace

// The current page: committed content, already parsed into `nodes`, followed
// by the tail, markup written since the last commit and not yet parsed for
// good. The tail's parse (valid while `tail_parsed` holds) adds nodes past
// the `committed` sizes and grafts nodes into committed elements, which
// Rollback takes out again.
struct HeadlessPage::Document {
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
  std::vector<Node*> body;            // the body's children
  std::vector<Node*> live_links;      // document order
  std::vector<Node*> unfixed_images;  // images no FixImageSources has reached yet
  std::vector<BaseElement> bases;     // <base href> elements, the document's first first
  std::vector<const Node*> style_elements;  // <style> elements, in the order parsed
  std::vector<std::pair<Node*, size_t>> new_images;  // of the parse being built
  Sizes committed;
  std::vector<OpenElement> open_elements;  // after the committed markup
  std::vector<Graft> grafts;               // made by the tail's parse
  ParseMemory memory;

  size_t max_bytes = HeadlessPage::kMaxPageBytes;
  size_t written = 0;  // bytes of output since the page started afresh
  std::string start;   // the first bytes of it, UTF-8, which tell the document's mode
  // The style sheets as last read, and the text they were read from.
  std::unique_ptr<html::Styles> styles;
  std::string styles_source;
  std::string tail;    // UTF-8
  // Anchors whose start tag ends at or before this offset of `tail` are inert.
  size_t inert_before = 0;
  std::vector<FixEvent> fixes;  // ascending offsets
  bool tail_parsed = false;
  bool shrink_text = true;  // see TextRuns

  void Clear() {
    written = 0;
    start.clear();
    nodes.Clear();
    body.clear();
    live_links.clear();
    unfixed_images.clear();
    bases.clear();
    style_elements.clear();
    committed = {};
    open_elements.clear();
    grafts.clear();
    tail.clear();
    inert_before = 0;
    fixes.clear();
    tail_parsed = false;
  }

  // Drops the parse of the tail.
  void Rollback() {
    for (auto g = grafts.rbegin(); g != grafts.rend(); ++g) {
      auto at = std::find(g->children->rbegin(), g->children->rend(), g->node);
      g->children->erase(std::next(at).base());
    }
    grafts.clear();
    nodes.Truncate(committed.nodes);
    live_links.resize(committed.live_links);
    unfixed_images.resize(committed.unfixed_images);
    bases.resize(committed.bases);
    style_elements.resize(committed.style_elements);
    new_images.clear();
    tail_parsed = false;
  }

  void Append(std::string_view cp1251) {
    // Output is held in memory and parsed; past this a page is no page.
    if (cp1251.size() > max_bytes - written) throw PageError("The page is too large");
    written += cp1251.size();
    tail_parsed = false;
    const size_t from = tail.size();
    AppendCp1251AsUtf8(cp1251, tail);
    if (start.size() < kStartBytes)
      start.append(tail, from, std::min(kStartBytes - start.size(), tail.size() - from));
  }
  static constexpr size_t kStartBytes = 64;

  // Whether the document is in quirks mode, as the browser has it: unless
  // its output begins with <!DOCTYPE html> (after blanks).
  bool Quirks() const {
    std::string_view s = start;
    auto skip_blanks = [&s] {
      while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\f' ||
                            s[0] == '\r'))
        s.remove_prefix(1);
    };
    auto take = [&s](std::string_view word) {
      if (s.size() < word.size() || !EqualsIgnoringAsciiCase(s.substr(0, word.size()), word)) return false;
      s.remove_prefix(word.size());
      return true;
    };
    skip_blanks();
    if (!take("<!doctype")) return true;
    const size_t before = s.size();
    skip_blanks();
    if (s.size() == before || !take("html")) return true;
    skip_blanks();
    return !take(">");
  }

  // The page's style sheets, read again only when their text changed; null
  // when the page has none. A <style> applies with no type or "text/css",
  // and when its media hold for a screen.
  const html::Styles* StyleSheets() {
    if (style_elements.empty()) return nullptr;
    std::string source;
    for (const Node* style : style_elements) {
      if (source.size() > css::StyleSheet::kMaxSheetBytes) break;
      const Attr* type = style->Find("type");
      if (type && !type->value.empty() && !EqualsIgnoringAsciiCase(type->value, "text/css")) continue;
      if (const Attr* media = style->Find("media"); media && !css::MediaMatches(media->value))
        continue;
      for (const Node* c : style->children) {
        if (c->kind == Kind::kText || c->kind == Kind::kCdata) source += c->text;
      }
      source += '\0';  // between sheets: no text of a style element holds one
    }
    if (!styles || source != styles_source) {
      css::StyleSheet sheet;
      for (size_t from = 0; from < source.size();) {
        const size_t end = source.find('\0', from);
        sheet.Add(std::string_view(source).substr(from, end - from));
        from = end + 1;
      }
      styles = std::make_unique<html::Styles>(std::move(sheet));
      styles_source = std::move(source);
    }
    return styles.get();
  }

  html::Cascade MakeCascade() { return html::Cascade(body, StyleSheets(), Quirks()); }

  void DisableLinks() {
    Rollback();
    for (Node* a : live_links) a->Find("href")->value.clear();
    live_links.clear();
    committed.live_links = 0;
    for (OpenElement& e : open_elements) e.old = true;
    inert_before = tail.size();
  }

  void FixImageSources(std::string folder) {
    Rollback();
    const std::string* base = BaseHref(0);
    std::erase_if(unfixed_images, [&](Node* img) { return FixImage(*img, folder, base); });
    committed.unfixed_images = unfixed_images.size();
    if (!tail.empty()) fixes.push_back({tail.size(), std::move(folder)});
  }

  // The markup that puts the parser back in the state the committed markup
  // left it in, and where each open element's start tag begins in it
  // (ascending; a formatting element to reconstruct is replayed inside a
  // wrapper that closes again, which leaves it in the list of active
  // formatting elements but off the stack).
  std::string Replay(std::vector<size_t>& starts) const {
    std::string prefix;
    for (const OpenElement& e : open_elements) {
      if (e.node == nullptr) prefix += kKeepOpen;
      starts.push_back(prefix.size());
      prefix += e.markup;
      if (e.node == nullptr) prefix += kKeepClose;
    }
    return prefix;
  }

  // Parses the tail if it is not parsed yet, after the replay of the open
  // elements, and commits it when it ends where a later write could not
  // change how it reads.
  void Parse() {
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

  // The markup most quest output is, read without the parser: text,
  // <br>, paragraphs and links, each closed where it is written, after
  // committed markup that left nothing open (the parser's state then is
  // the body's, with no formatting elements to reconstruct). The tree is
  // the one the parser would build; anything else is left to the parser
  // (false, nothing done). Text holds no '<', '&', NUL, CR or control
  // character; a link is written exactly as <a href="...">, its value with
  // no '&', '"', '<' or control character, and holds only text and <br>;
  // a paragraph holds text, <br> and links.
  bool ReadSimple() {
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

  // Commits the tail's parse when it ended where a later write could not
  // change how it reads, or when too much is pending.
  void Commit(const Builder& builder) {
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

  // Parses `buffer` as a browser with scripting on does: the content of a
  // <noscript> is raw text. The parser knows only scripting off, so each
  // <noscript> element it finds (in source order) is renamed to an element
  // of the same rules with scripting on (<noembed>, <noframes> or <iframe>,
  // whichever end tag its raw text does not hold), and the buffer parsed
  // again. `renamed` gets the offsets of the renamed start tags.
  static const GumboOutput* ParseScriptingOn(const GumboOptions& options, std::string& buffer,
                                             size_t from, std::vector<size_t>& renamed) {
    const GumboOutput* out = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
    if (!out) throw PageError("The HTML parser failed");
    while (true) {
      const GumboElement* first = nullptr;
      size_t first_at = buffer.size();
      Walk(*out->root, [&](const GumboNode& g) {
        if (g.type != GUMBO_NODE_ELEMENT) return g.type == GUMBO_NODE_TEMPLATE;
        const GumboElement& e = g.v.element;
        if (e.tag == GUMBO_TAG_NOSCRIPT && e.tag_namespace == GUMBO_NAMESPACE_HTML &&
            e.original_tag.length > 0) {
          const size_t at = StartTagBegin(e, buffer);
          if (at >= from && at < first_at) {
            first = &e;
            first_at = at;
          }
        }
        return true;
      });
      if (first == nullptr) return out;
      constexpr std::string_view kNames[] = {"noembed ", "noframes", "iframe  "};
      const size_t raw_from = first_at + first->original_tag.length;
      const size_t end = RawTextEnd(buffer, raw_from, "noscript");
      const std::string_view raw = std::string_view(buffer).substr(
          raw_from, end == std::string::npos ? npos : end - raw_from);
      std::string_view name = kNames[0];
      for (std::string_view n : kNames) {
        name = n;
        std::string_view trimmed = n.substr(0, n.find(' '));
        if (RawTextEnd(raw, 0, trimmed) == std::string::npos) break;
      }
      buffer.replace(first_at + 1, 8, name);
      if (end != std::string::npos) buffer.replace(end + 2, 8, name);
      renamed.push_back(first_at);
      from = first_at + 1;
      out = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
      if (!out) throw PageError("The HTML parser failed");
    }
  }
  static constexpr size_t npos = std::string::npos;

  // Pre-order walk of a gumbo tree without recursion.
  template <class Enter>
  static void Walk(const GumboNode& root, Enter enter) {
    std::vector<std::pair<const GumboVector*, unsigned>> stack;
    stack.push_back({&root.v.element.children, 0});
    while (!stack.empty()) {
      auto& [children, next] = stack.back();
      if (next == children->length) {
        stack.pop_back();
        continue;
      }
      const auto& g = *static_cast<const GumboNode*>(children->data[next++]);
      if (enter(g) && (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE)) {
        stack.push_back({&g.v.element.children, 0});
      }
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

  // Turns one parse of replay + tail + end mark into nodes: elements the
  // replay opened stand for the committed elements they replay, and what
  // the tail adds to them is grafted onto those.
  struct Builder {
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
          stack.push_back(
              {&e.children, 0, n, nullptr, in_template || g.type == GUMBO_NODE_TEMPLATE});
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
  // `start_tag_end` is an offset of the tail; `old` marks a copy of an
  // element from before the last DisableLinks. A <style> applies once it
  // is closed (`open`: not yet), as in the browser.
  void Register(Node& n, size_t start_tag_end, bool old, bool open = false) {
    if (LiveHref(n)) {
      if (old || start_tag_end <= inert_before) {
        n.Find("href")->value.clear();
      } else {
        live_links.push_back(&n);
      }
    } else if (n.Is(GUMBO_TAG_IMG)) {
      new_images.emplace_back(&n, start_tag_end);
    } else if (n.Is(GUMBO_TAG_BASE) && n.Find("href")) {
      bases.push_back({start_tag_end, &n});
    } else if (n.tag == GUMBO_TAG_STYLE && !open &&
               (n.ns == GUMBO_NAMESPACE_HTML || n.ns == GUMBO_NAMESPACE_SVG)) {
      style_elements.push_back(&n);
    }
  }

  // The href of the document's first <base> as of `offset` of the tail;
  // null for none.
  const std::string* BaseHref(size_t offset) const {
    for (const BaseElement& b : bases) {
      if (b.offset <= offset) return &b.node->Find("href")->value;
    }
    return nullptr;
  }

  // Applies the fixes recorded since each new image came into the page,
  // with the document's base as it stood at each.
  void FixNewImages() {
    for (auto [img, start_tag_end] : new_images) {
      auto fix = std::lower_bound(fixes.begin(), fixes.end(), start_tag_end,
                                  [](const FixEvent& f, size_t at) { return f.offset < at; });
      bool done = false;
      for (; fix != fixes.end() && !done; ++fix)
        done = FixImage(*img, fix->folder, BaseHref(fix->offset));
      if (!done) unfixed_images.push_back(img);
    }
    new_images.clear();
  }

  // The live links a reader can see and click, in document order.
  std::vector<const Node*> ShownLinks(const html::Cascade& cascade) const {
    std::vector<const Node*> shown;
    shown.reserve(live_links.size());
    for (const Node* a : live_links) {
      if (html::IsShown(*a, cascade)) shown.push_back(a);
    }
    return shown;
  }

  static HeadlessPage::Link MakeLink(const Node& a, const html::Cascade& cascade) {
    std::string written = Utf8ToCp1251(a.Find("href")->value);
    std::string target = Resolve(written);  // a scheme is ASCII: resolving commutes
    return {std::move(target), std::move(written), html::Caption(a, cascade)};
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
  // The document of the last replay's page, emptied, when there is one: its
  // nodes are used again.
  std::unique_ptr<Document> fresh = std::move(spare_);
  if (!fresh) fresh = std::make_unique<Document>();
  fresh->max_bytes = doc_->max_bytes;
  fresh->shrink_text = doc_->shrink_text;
  fresh->open = false;
  before_replay_ = std::exchange(doc_, std::move(fresh));
  had_document_ = std::exchange(has_document_, true);
}

void HeadlessPage::EndReplay() {
  if (!before_replay_) return;
  before_replay_->Clear();
  spare_ = std::move(before_replay_);
}

void HeadlessPage::CancelReplay() {
  if (!before_replay_) return;
  doc_->Clear();
  spare_ = std::exchange(doc_, std::move(before_replay_));
  has_document_ = had_document_;
}

void HeadlessPage::SetTextRunShortcut(bool on) {
  doc_->Rollback();
  doc_->shrink_text = on;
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
  const html::Cascade cascade = doc_->MakeCascade();
  std::vector<Link> links;
  for (const Node* a : doc_->ShownLinks(cascade)) links.push_back(Document::MakeLink(*a, cascade));
  return links;
}

size_t HeadlessPage::LiveLinkCount() {
  doc_->Parse();
  return doc_->ShownLinks(doc_->MakeCascade()).size();
}

std::optional<HeadlessPage::Link> HeadlessPage::FindLiveLink(std::string_view target) {
  doc_->Parse();
  const bool joined = target.starts_with(kBase);
  std::optional<html::Cascade> cascade;  // made for the first link that matches
  for (const Node* a : doc_->live_links) {
    const std::string written = Utf8ToCp1251(a->Find("href")->value);
    const bool match = written == target ||
                       (joined && !HasScheme(written) && target.substr(kBase.size()) == written);
    if (!match) continue;
    if (!cascade) cascade.emplace(doc_->body, doc_->StyleSheets(), doc_->Quirks());
    if (html::IsShown(*a, *cascade)) return Document::MakeLink(*a, *cascade);
  }
  return std::nullopt;
}

bool HeadlessPage::ClickLink(size_t index) {
  doc_->Parse();
  const std::vector<const Node*> links = doc_->ShownLinks(doc_->MakeCascade());
  if (index >= links.size()) return false;
  Navigate(Resolve(Utf8ToCp1251(links[index]->Find("href")->value)));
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
  return html::VisibleText(doc_->MakeCascade());
}

std::vector<std::string> HeadlessPage::ImageSources() {
  doc_->Parse();
  const std::string* base = doc_->BaseHref(doc_->tail.size());
  std::vector<std::string> sources;
  Walk(
      doc_->body,
      [&](const Node& n) {
        if (n.Is(GUMBO_TAG_IMG)) sources.push_back(ImageSrc(n, base));
        return n.kind == Kind::kElement && !n.Is(GUMBO_TAG_TEMPLATE);
      },
      [](const Node&) {});
  return sources;
}

}  // namespace pua
