#include "view/headless/style_sheet.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace pua::css {
namespace {

bool EqualsLower(std::string_view s, std::string_view lower) {
  return EqualsIgnoringAsciiCase(s, lower);
}
std::string Lower(std::string_view s) { return AsciiLower(s); }

// ---- Tokens (CSS Syntax Level 3, section 4) ----

enum class T : uint8_t {
  kEof,
  kWhitespace,
  kIdent,
  kFunction,
  kAtKeyword,
  kHash,
  kString,
  kBadString,
  kUrl,
  kBadUrl,
  kDelim,
  kNumber,
  kPercentage,
  kDimension,
  kCdo,
  kCdc,
  kColon,
  kSemicolon,
  kComma,
  kOpenSquare,
  kCloseSquare,
  kOpenParen,
  kCloseParen,
  kOpenCurly,
  kCloseCurly,
};

struct Token {
  T type = T::kEof;
  bool id = false;       // a hash whose name would start an identifier
  bool escaped = false;  // the value holds escapes (or NULs) to resolve
  char delim = 0;        // a delim's character; 0 for one outside ASCII
  // The token's bytes, and those of its value: a name (without '@', '#'
  // or '('), a string's or a URL's content.
  size_t start = 0, stop = 0, begin = 0, end = 0;
};

constexpr int kEnd = -1;

bool IsNewline(int c) { return c == '\n' || c == '\r' || c == '\f'; }
bool IsSpace(int c) { return c == ' ' || c == '\t' || IsNewline(c); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of characters past ASCII, and NUL (read as U+FFFD), start names.
bool IsNameStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
}
bool IsName(int c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::string_view source() const { return s_; }

  Token Next() {
    SkipComments();
    Token t;
    t.start = p_;
    const int c = At(p_);
    if (c == kEnd) {
      t.type = T::kEof;
    } else if (IsSpace(c)) {
      while (IsSpace(At(p_))) ++p_;
      t.type = T::kWhitespace;
    } else if (c == '"' || c == '\'') {
      String(t, static_cast<char>(c));
    } else if (c == '#') {
      if (IsName(At(p_ + 1)) || ValidEscape(p_ + 1)) {
        t.type = T::kHash;
        t.id = StartsIdent(p_ + 1);
        ++p_;
        Name(t);
      } else {
        Delim(t);
      }
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' ||
               c == ':' || c == ';') {
      ++p_;
      t.type = c == '('   ? T::kOpenParen
               : c == ')' ? T::kCloseParen
               : c == '[' ? T::kOpenSquare
               : c == ']' ? T::kCloseSquare
               : c == '{' ? T::kOpenCurly
               : c == '}' ? T::kCloseCurly
               : c == ',' ? T::kComma
               : c == ':' ? T::kColon
                          : T::kSemicolon;
    } else if (c == '+' || c == '.') {
      if (StartsNumber(p_)) {
        Numeric(t);
      } else {
        Delim(t);
      }
    } else if (c == '-') {
      if (StartsNumber(p_)) {
        Numeric(t);
      } else if (At(p_ + 1) == '-' && At(p_ + 2) == '>') {
        p_ += 3;
        t.type = T::kCdc;
      } else if (StartsIdent(p_)) {
        IdentLike(t);
      } else {
        Delim(t);
      }
    } else if (c == '<') {
      if (s_.substr(p_ + 1, 3) == "!--") {
        p_ += 4;
        t.type = T::kCdo;
      } else {
        Delim(t);
      }
    } else if (c == '@') {
      if (StartsIdent(p_ + 1)) {
        t.type = T::kAtKeyword;
        ++p_;
        Name(t);
      } else {
        Delim(t);
      }
    } else if (c == '\\') {
      if (ValidEscape(p_)) {
        IdentLike(t);
      } else {
        Delim(t);
      }
    } else if (IsDigit(c)) {
      Numeric(t);
    } else if (IsNameStart(c)) {
      IdentLike(t);
    } else {
      Delim(t);
    }
    t.stop = p_;
    return t;
  }

  // A token's value with its escapes resolved, UTF-8.
  std::string Value(const Token& t) const {
    if (!t.escaped) return std::string(s_.substr(t.begin, t.end - t.begin));
    std::string out;
    for (size_t i = t.begin; i < t.end;) {
      const int c = At(i);
      if (c == '\\') {
        if (IsNewline(At(i + 1))) {  // an escaped line break in a string is no character
          i += At(i + 1) == '\r' && At(i + 2) == '\n' ? 3 : 2;
          continue;
        }
        size_t at = i;
        AppendUtf8(Escape(at), out);
        i = at;
      } else if (c == 0) {
        AppendUtf8(0xFFFD, out);
        ++i;
      } else {
        out += static_cast<char>(c);
        ++i;
      }
    }
    return out;
  }

  // Whether `t`'s value is `lower`, ASCII case-insensitively.
  bool Is(const Token& t, std::string_view lower) const {
    if (!t.escaped) return EqualsLower(s_.substr(t.begin, t.end - t.begin), lower);
    return EqualsLower(Value(t), lower);
  }

 private:
  int At(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEnd; }

  void SkipComments() {
    while (At(p_) == '/' && At(p_ + 1) == '*') {
      const size_t end = s_.find("*/", p_ + 2);
      p_ = end == std::string_view::npos ? s_.size() : end + 2;
    }
  }

  bool ValidEscape(size_t i) const { return At(i) == '\\' && !IsNewline(At(i + 1)); }

  bool StartsIdent(size_t i) const {
    const int c = At(i);
    if (c == '-') return IsNameStart(At(i + 1)) || At(i + 1) == '-' || ValidEscape(i + 1);
    if (c == '\\') return ValidEscape(i);
    return c != kEnd && IsNameStart(c);
  }

  bool StartsNumber(size_t i) const {
    int c = At(i);
    if (c == '+' || c == '-') c = At(++i);
    if (c == '.') return IsDigit(At(i + 1));
    return IsDigit(c);
  }

  // The escape at `i` (a valid one); moves `i` past it.
  char32_t Escape(size_t& i) const {
    ++i;  // the backslash
    if (At(i) == kEnd) return 0xFFFD;
    if (IsHex(At(i))) {
      char32_t v = 0;
      for (int n = 0; n < 6 && IsHex(At(i)); ++n, ++i) {
        const int h = At(i);
        v = v * 16 + static_cast<char32_t>(IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (At(i) == '\r' && At(i + 1) == '\n') {
        i += 2;
      } else if (IsSpace(At(i))) {
        ++i;
      }
      if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0xFFFD;
      return v;
    }
    // Any other character stands for itself: take its bytes whole.
    const int lead = At(i++);
    char32_t v = static_cast<char32_t>(lead);
    if (lead >= 0xC0) {
      const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
      v = static_cast<char32_t>(lead & (0x3F >> more));
      for (int k = 0; k < more && At(i) >= 0x80 && At(i) < 0xC0; ++k) {
        v = (v << 6) | static_cast<char32_t>(At(i++) & 0x3F);
      }
    } else if (lead == 0) {
      v = 0xFFFD;
    }
    return v;
  }

  void Name(Token& t) {
    t.begin = p_;
    for (;;) {
      const int c = At(p_);
      if (c != kEnd && IsName(c)) {
        if (c == 0) t.escaped = true;
        ++p_;
      } else if (ValidEscape(p_)) {
        t.escaped = true;
        Escape(p_);
      } else {
        break;
      }
    }
    t.end = p_;
  }

  void Delim(Token& t) {
    t.type = T::kDelim;
    const int c = At(p_);
    t.delim = c < 0x80 ? static_cast<char>(c) : 0;
    ++p_;
    while (At(p_) >= 0x80 && At(p_) < 0xC0) ++p_;  // the rest of the character
  }

  void String(Token& t, char quote) {
    ++p_;
    t.begin = p_;
    t.type = T::kString;
    for (;;) {
      const int c = At(p_);
      if (c == kEnd || c == quote) {
        t.end = p_;
        if (c == quote) ++p_;
        return;
      }
      if (IsNewline(c)) {  // left for the next token
        t.end = p_;
        t.type = T::kBadString;
        return;
      }
      if (c == '\\') {
        t.escaped = true;
        if (At(p_ + 1) == kEnd) {
          ++p_;
        } else if (IsNewline(At(p_ + 1))) {
          p_ += At(p_ + 1) == '\r' && At(p_ + 2) == '\n' ? 3 : 2;
        } else {
          Escape(p_);
        }
        continue;
      }
      if (c == 0) t.escaped = true;
      ++p_;
    }
  }

  void Numeric(Token& t) {
    t.begin = p_;
    if (At(p_) == '+' || At(p_) == '-') ++p_;
    while (IsDigit(At(p_))) ++p_;
    if (At(p_) == '.' && IsDigit(At(p_ + 1))) {
      p_ += 2;
      while (IsDigit(At(p_))) ++p_;
    }
    if ((At(p_) == 'e' || At(p_) == 'E') &&
        (IsDigit(At(p_ + 1)) ||
         ((At(p_ + 1) == '+' || At(p_ + 1) == '-') && IsDigit(At(p_ + 2))))) {
      p_ += 2;
      while (IsDigit(At(p_))) ++p_;
    }
    if (StartsIdent(p_)) {
      t.type = T::kDimension;
      Token unit;
      Name(unit);
      t.escaped = unit.escaped;
    } else if (At(p_) == '%') {
      ++p_;
      t.type = T::kPercentage;
    } else {
      t.type = T::kNumber;
    }
    t.end = p_;
  }

  void IdentLike(Token& t) {
    Name(t);
    if (At(p_) != '(') {
      t.type = T::kIdent;
      return;
    }
    ++p_;
    t.type = T::kFunction;
    if (!Is(t, "url")) return;
    size_t q = p_;
    while (IsSpace(At(q))) ++q;
    if (At(q) == '"' || At(q) == '\'') return;  // url("...") is a function
    p_ = q;
    Url(t);
  }

  void Url(Token& t) {
    t.type = T::kUrl;
    t.escaped = false;
    t.begin = p_;
    for (;;) {
      const int c = At(p_);
      if (c == kEnd || c == ')') {
        t.end = p_;
        if (c == ')') ++p_;
        return;
      }
      if (IsSpace(c)) {
        t.end = p_;
        while (IsSpace(At(p_))) ++p_;
        if (At(p_) == ')' || At(p_) == kEnd) {
          if (At(p_) == ')') ++p_;
          return;
        }
        break;
      }
      if (c == '"' || c == '\'' || c == '(' || c < 0x20 || c == 0x7F) break;
      if (c == '\\') {
        if (!ValidEscape(p_)) break;
        t.escaped = true;
        Escape(p_);
        continue;
      }
      ++p_;
    }
    // The remnants of a bad URL, up to its ')'.
    t.type = T::kBadUrl;
    for (;;) {
      const int c = At(p_);
      if (c == kEnd) break;
      if (c == ')') {
        ++p_;
        break;
      }
      if (ValidEscape(p_)) {
        Escape(p_);
      } else {
        ++p_;
      }
    }
    t.end = p_;
  }

  std::string_view s_;
  size_t p_ = 0;
};

// The token that closes a block opened by `t`, or kEof when `t` opens none.
T Mirror(const Token& t) {
  switch (t.type) {
    case T::kOpenCurly:
      return T::kCloseCurly;
    case T::kOpenSquare:
      return T::kCloseSquare;
    case T::kOpenParen:
    case T::kFunction:
      return T::kCloseParen;
    default:
      return T::kEof;
  }
}

// Tracks the blocks open among a run of tokens, without recursion: a block
// ends only at its own mirror.
class Nesting {
 public:
  void Take(const Token& t) {
    if (!open_.empty() && t.type == open_.back()) {
      open_.pop_back();
    } else if (T m = Mirror(t); m != T::kEof) {
      open_.push_back(m);
    }
  }
  bool AtTop() const { return open_.empty(); }

 private:
  std::vector<T> open_;
};

// ---- Values ----

Value WideKeyword(const Tokenizer& tz, const Token& t) {
  if (tz.Is(t, "initial")) return kInitial;
  if (tz.Is(t, "inherit")) return kInherit;
  if (tz.Is(t, "unset")) return kUnset;
  if (tz.Is(t, "revert") || tz.Is(t, "revert-layer")) return kRevert;
  return kUndeclared;
}

Value DisplayKeyword(const Tokenizer& tz, const Token& t) {
  if (tz.Is(t, "none")) return kDisplayNone;
  if (tz.Is(t, "table-column") || tz.Is(t, "table-column-group")) return kDisplayColumn;
  if (tz.Is(t, "contents")) return kDisplayContents;
  for (std::string_view block :
       {"block", "flex", "grid", "list-item", "table", "flow-root", "table-row", "table-caption",
        "table-row-group", "table-header-group", "table-footer-group", "-webkit-box"}) {
    if (tz.Is(t, block)) return kDisplayBlock;
  }
  for (std::string_view in : {"inline", "inline-block", "inline-flex", "inline-grid",
                              "inline-table", "table-cell", "-webkit-inline-box"}) {
    if (tz.Is(t, in)) return kDisplayInline;
  }
  return kUndeclared;
}

Value Keyword(Property p, const Tokenizer& tz, const Token& t) {
  if (Value wide = WideKeyword(tz, t); wide != kUndeclared) return wide;
  switch (p) {
    case kDisplay:
      return DisplayKeyword(tz, t);
    case kVisibility:
      if (tz.Is(t, "visible")) return kVisible;
      if (tz.Is(t, "hidden") || tz.Is(t, "collapse")) return kHidden;
      return kUndeclared;
    case kTextTransform:
      if (tz.Is(t, "none")) return kTransformNone;
      if (tz.Is(t, "uppercase")) return kUppercase;
      if (tz.Is(t, "lowercase")) return kLowercase;
      if (tz.Is(t, "capitalize")) return kCapitalize;
      return kUndeclared;
    case kWhiteSpace:
      if (tz.Is(t, "normal") || tz.Is(t, "nowrap")) return kCollapse;
      if (tz.Is(t, "pre") || tz.Is(t, "pre-wrap") || tz.Is(t, "break-spaces")) return kPreserve;
      if (tz.Is(t, "pre-line")) return kPreLine;
      return kUndeclared;
    case kProperties:
      break;
  }
  return kUndeclared;
}

// ---- Parsing (CSS Syntax Level 3, section 5) ----

// A token stream with one token of lookahead.
class Stream {
 public:
  explicit Stream(std::string_view css) : tz_(css) { next_ = tz_.Next(); }
  const Token& Peek() const { return next_; }
  Token Take() {
    Token t = next_;
    next_ = tz_.Next();
    return t;
  }
  const Tokenizer& tokenizer() const { return tz_; }

 private:
  Tokenizer tz_;
  Token next_;
};

// Consumes one component value: a token, or a block with all it holds.
void SkipComponent(Stream& in) {
  Nesting nesting;
  do {
    if (in.Peek().type == T::kEof) return;
    nesting.Take(in.Take());
  } while (!nesting.AtTop());
}

// One declaration's value, as far as it can be one of ours: a single
// keyword, with `!important` or without.
struct DeclarationValue {
  Token tokens[4];  // the first non-blank tokens at the top level
  size_t count = 0;
  bool nested = false;  // holds a block or a function: never one keyword
  void Add(const Token& t, bool top) {
    if (t.type == T::kWhitespace) return;
    if (!top || Mirror(t) != T::kEof) nested = true;
    if (count < std::size(tokens)) tokens[count] = t;
    ++count;
  }
};

// Applies a declaration "name: value" to `block` (it is one of the
// properties read, with a valid value, or it changes nothing).
void Declare(const Tokenizer& tz, const Token& name, const DeclarationValue& v, Block& block) {
  if (v.nested || v.count == 0 || v.count > 3) return;
  size_t n = v.count;
  bool important = false;
  if (n >= 2 && v.tokens[n - 2].type == T::kDelim && v.tokens[n - 2].delim == '!' &&
      v.tokens[n - 1].type == T::kIdent && tz.Is(v.tokens[n - 1], "important")) {
    important = true;
    n -= 2;
  }
  if (n != 1 || v.tokens[0].type != T::kIdent) return;
  Values& into = important ? block.important : block.normal;
  if (tz.Is(name, "all")) {
    if (Value wide = WideKeyword(tz, v.tokens[0]); wide != kUndeclared) into.fill(wide);
    return;
  }
  constexpr std::pair<std::string_view, Property> kNames[] = {{"display", kDisplay},
                                                              {"visibility", kVisibility},
                                                              {"text-transform", kTextTransform},
                                                              {"white-space", kWhiteSpace}};
  for (const auto& [property_name, property] : kNames) {
    if (!tz.Is(name, property_name)) continue;
    if (Value value = Keyword(property, tz, v.tokens[0]); value != kUndeclared)
      into[property] = value;
    return;
  }
}

// Consumes a list of declarations: up to the '}' that ends the block it is
// in (consumed) when `in_block`, else to the end.
Block Declarations(Stream& in, bool in_block) {
  Block block;
  const Tokenizer& tz = in.tokenizer();
  for (;;) {
    const Token& t = in.Peek();
    if (t.type == T::kEof) return block;
    if (in_block && t.type == T::kCloseCurly) {
      in.Take();
      return block;
    }
    if (t.type == T::kWhitespace || t.type == T::kSemicolon) {
      in.Take();
      continue;
    }
    const Token first = in.Take();
    // The rest of the declaration (or of what is not one): up to a ';' or
    // the block's end at the top level.
    Nesting nesting;
    DeclarationValue value;
    bool colon = false, valid = first.type == T::kIdent;
    if (first.type == T::kAtKeyword || Mirror(first) != T::kEof) {
      nesting.Take(first);
      valid = false;
    }
    for (;;) {
      const Token& u = in.Peek();
      if (u.type == T::kEof) break;
      if (nesting.AtTop()) {
        if (u.type == T::kSemicolon) break;
        if (in_block && u.type == T::kCloseCurly) break;
        // An at-rule's block ends it.
        if (first.type == T::kAtKeyword && u.type == T::kOpenCurly) {
          SkipComponent(in);
          break;
        }
      }
      const Token v = in.Take();
      const bool top = nesting.AtTop();
      nesting.Take(v);
      if (!valid) continue;
      if (!colon) {
        if (v.type == T::kColon && top) {
          colon = true;
        } else if (v.type != T::kWhitespace) {
          valid = false;
        }
        continue;
      }
      value.Add(v, top);
    }
    if (valid && colon) Declare(tz, first, value, block);
  }
}

// Selectors, as read: compounds of simple selectors, left to right.
struct LocalCompound {
  std::vector<Simple> simples;
  Combinator left = Combinator::kNone;  // filled in when the next compound is read
};
struct LocalComplex {
  std::vector<LocalCompound> compounds;  // left to right
  uint32_t specificity = 0;
};

uint32_t AddSpecificity(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift : {20, 10, 0}) {
    const uint32_t sum = std::min<uint32_t>(((a >> shift) & 1023) + ((b >> shift) & 1023), 1023);
    out |= sum << shift;
  }
  return out;
}

constexpr uint32_t kIdWeight = 1 << 20, kClassWeight = 1 << 10, kTypeWeight = 1;

// The pseudo-classes the page never shows in their state (or that hold of
// what it does not hold), as known to the desktop page's browser.
constexpr std::string_view kNeverClasses[] = {"active",
                                              "hover",
                                              "focus",
                                              "focus-visible",
                                              "focus-within",
                                              "visited",
                                              "target",
                                              "autofill",
                                              "-webkit-autofill",
                                              "default",
                                              "indeterminate",
                                              "valid",
                                              "invalid",
                                              "in-range",
                                              "out-of-range",
                                              "placeholder-shown",
                                              "read-only",
                                              "read-write",
                                              "required",
                                              "optional",
                                              "fullscreen",
                                              "-webkit-full-screen",
                                              "-webkit-full-screen-document",
                                              "-webkit-full-screen-ancestor",
                                              "-webkit-full-page-media",
                                              "picture-in-picture",
                                              "modal",
                                              "host",
                                              "window-inactive",
                                              "-webkit-drag",
                                              "horizontal",
                                              "vertical",
                                              "decrement",
                                              "increment",
                                              "start",
                                              "end",
                                              "double-button",
                                              "single-button",
                                              "no-button",
                                              "corner-present",
                                              "future",
                                              "past",
                                              "current",
                                              "paused",
                                              "playing"};
constexpr std::string_view kLegacyElements[] = {"before", "after", "first-line", "first-letter"};
constexpr std::string_view kPseudoElements[] = {
    "before",      "after",          "first-line",   "first-letter",         "marker",
    "placeholder", "selection",      "backdrop",     "file-selector-button", "cue",
    "target-text", "spelling-error", "grammar-error"};

bool InList(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
template <size_t N>
bool InList(std::string_view name, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// An+B (CSS Syntax Level 3, section 6) from its text; false when it is none.
bool ParseNth(std::string_view s, int& a, int& b) {
  while (!s.empty() && IsSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (EqualsLower(s, "odd")) {
    a = 2, b = 1;
    return true;
  }
  if (EqualsLower(s, "even")) {
    a = 2, b = 0;
    return true;
  }
  size_t i = 0;
  auto number = [&](int& out) {
    if (i >= s.size() || !IsDigit(static_cast<unsigned char>(s[i]))) return false;
    long long v = 0;
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) {
      v = std::min<long long>(v * 10 + (s[i] - '0'), 1 << 30);
      ++i;
    }
    out = static_cast<int>(v);
    return true;
  };
  int sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  int digits = 0;
  const bool has_digits = number(digits);
  if (i < s.size() && (s[i] == 'n' || s[i] == 'N')) {
    ++i;
    a = sign * (has_digits ? digits : 1);
    b = 0;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i == s.size()) return true;
    if (s[i] != '+' && s[i] != '-') return false;
    const int b_sign = s[i++] == '-' ? -1 : 1;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (!number(b)) return false;
    b *= b_sign;
    return i == s.size();
  }
  if (!has_digits || i != s.size()) return false;
  a = 0;
  b = sign * digits;
  return true;
}

class SelectorParser {
 public:
  SelectorParser(StyleSheet& sheet, const Tokenizer& tz, const std::vector<Token>& tokens)
      : sheet_(sheet), tz_(tz), t_(tokens) {}

  // Reads the whole prelude as a selector list; false when the browser
  // would find it invalid. The complexes are stored contiguously.
  bool ReadList(SelectorList& out, std::vector<uint32_t>* specificities) {
    std::vector<LocalComplex> list;
    if (!List(t_.size(), 0, list)) return false;
    out = Commit(list);
    if (specificities)
      for (const LocalComplex& c : list) specificities->push_back(c.specificity);
    return true;
  }

 private:
  const Token* At(size_t i, size_t end) const { return i < end ? &t_[i] : nullptr; }
  bool IsDelim(size_t i, size_t end, char c) const {
    const Token* t = At(i, end);
    return t && t->type == T::kDelim && t->delim == c;
  }
  void SkipSpace(size_t end) {
    while (i_ < end && t_[i_].type == T::kWhitespace) ++i_;
  }
  // The index of the token that closes the block opened at `open`.
  size_t Close(size_t open, size_t end) const {
    Nesting nesting;
    nesting.Take(t_[open]);
    for (size_t k = open + 1; k < end; ++k) {
      nesting.Take(t_[k]);
      if (nesting.AtTop()) return k;
    }
    return end;  // an unclosed block ends with the prelude
  }

  // selector-list: complex [',' complex]*, reading t_[i_, end). A
  // forgiving list (that of :is() and :where()) leaves out the selectors
  // it cannot read, and may be empty.
  bool List(size_t end, size_t depth, std::vector<LocalComplex>& out, bool forgiving = false) {
    if (depth > StyleSheet::kMaxNesting) return false;
    for (;;) {
      SkipSpace(end);
      LocalComplex c;
      bool read = ComplexSelector(end, depth, c);
      SkipSpace(end);
      read = read && (i_ == end || t_[i_].type == T::kComma);
      if (read) {
        out.push_back(std::move(c));
      } else if (!forgiving) {
        return false;
      } else {
        // On to the next selector of the list.
        Nesting nesting;
        while (i_ < end && !(nesting.AtTop() && t_[i_].type == T::kComma)) nesting.Take(t_[i_++]);
      }
      if (i_ == end) return true;
      ++i_;  // the comma
    }
  }

  bool ComplexSelector(size_t end, size_t depth, LocalComplex& out) {
    for (;;) {
      LocalCompound compound;
      uint32_t specificity = 0;
      if (!CompoundSelector(end, depth, compound, specificity)) return false;
      out.specificity = AddSpecificity(out.specificity, specificity);
      out.compounds.push_back(std::move(compound));
      if (out.compounds.size() > StyleSheet::kMaxCompounds) return false;
      const size_t before = i_;
      SkipSpace(end);
      Combinator comb = Combinator::kNone;
      if (IsDelim(i_, end, '>')) {
        comb = Combinator::kChild;
      } else if (IsDelim(i_, end, '+')) {
        comb = Combinator::kNextSibling;
      } else if (IsDelim(i_, end, '~')) {
        comb = Combinator::kSubsequentSibling;
      }
      if (comb != Combinator::kNone) {
        ++i_;
        SkipSpace(end);
      } else if (i_ > before && i_ < end && t_[i_].type != T::kComma) {
        comb = Combinator::kDescendant;
      } else {
        i_ = before;
        return true;
      }
      out.compounds.back().left = comb;  // fixed up to point leftwards in Commit
    }
  }

  bool CompoundSelector(size_t end, size_t depth, LocalCompound& out, uint32_t& specificity) {
    bool any = false;
    const Token* t = At(i_, end);
    if (t && t->type == T::kIdent) {
      std::string written = tz_.Value(*t);
      out.simples.push_back({.kind = Simple::kType, .name = Lower(written), .value = written});
      specificity += kTypeWeight;
      ++i_;
      any = true;
    } else if (IsDelim(i_, end, '*')) {
      ++i_;
      any = true;
    }
    if (IsDelim(i_, end, '|')) return false;  // a namespace prefix: not read
    bool after_element = false;               // only pseudo-classes may follow
    for (;;) {
      t = At(i_, end);
      if (!t) break;
      if (t->type == T::kHash) {
        if (!t->id || after_element) return false;
        out.simples.push_back({.kind = Simple::kId, .name = tz_.Value(*t)});
        specificity += kIdWeight;
        ++i_;
      } else if (IsDelim(i_, end, '.')) {
        const Token* name = At(i_ + 1, end);
        if (!name || name->type != T::kIdent || after_element) return false;
        out.simples.push_back({.kind = Simple::kClass, .name = tz_.Value(*name)});
        specificity += kClassWeight;
        i_ += 2;
      } else if (t->type == T::kOpenSquare) {
        if (after_element || !Attribute(end, out)) return false;
        specificity += kClassWeight;
      } else if (t->type == T::kColon) {
        const bool element = At(i_ + 1, end) && At(i_ + 1, end)->type == T::kColon;
        i_ += element ? 2 : 1;
        if (element) {
          if (after_element || !PseudoElement(end)) return false;
          after_element = true;
          out.simples.push_back({.kind = Simple::kNever});
          specificity += kTypeWeight;
        } else {
          uint32_t s = kClassWeight;
          if (!PseudoClass(end, depth, out, s, after_element)) return false;
          specificity += s;
        }
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  bool Attribute(size_t end, LocalCompound& out) {
    const size_t close = Close(i_, end);
    if (close == end) return false;
    const size_t stop = close;
    ++i_;
    SkipSpace(stop);
    const Token* name = At(i_, stop);
    if (!name || name->type != T::kIdent) return false;
    Simple s{.kind = Simple::kAttribute, .name = Lower(tz_.Value(*name))};
    ++i_;
    SkipSpace(stop);
    if (i_ < stop) {
      if (IsDelim(i_, stop, '=')) {
        s.op = Simple::kEquals;
        ++i_;
      } else {
        constexpr std::pair<char, Simple::Op> kOps[] = {{'~', Simple::kIncludes},
                                                        {'|', Simple::kDashMatch},
                                                        {'^', Simple::kPrefix},
                                                        {'$', Simple::kSuffix},
                                                        {'*', Simple::kSubstring}};
        bool found = false;
        for (const auto& [c, op] : kOps) {
          if (IsDelim(i_, stop, c) && IsDelim(i_ + 1, stop, '=')) {
            s.op = op;
            i_ += 2;
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      SkipSpace(stop);
      const Token* value = At(i_, stop);
      if (!value || (value->type != T::kIdent && value->type != T::kString)) return false;
      s.value = tz_.Value(*value);
      ++i_;
      SkipSpace(stop);
      if (const Token* flag = At(i_, stop); flag && flag->type == T::kIdent) {
        if (tz_.Is(*flag, "i")) {
          s.ignore_case = true;
        } else if (!tz_.Is(*flag, "s")) {
          return false;
        }
        ++i_;
        SkipSpace(stop);
      }
      if (i_ != stop) return false;
    }
    i_ = close + 1;
    out.simples.push_back(std::move(s));
    return true;
  }

  bool PseudoElement(size_t end) {
    const Token* t = At(i_, end);
    if (!t) return false;
    const std::string name = Lower(tz_.Value(*t));
    if (t->type == T::kIdent) {
      ++i_;
      return InList(name, kPseudoElements) || name.starts_with("-webkit-");
    }
    if (t->type == T::kFunction && InList(name, {"part", "slotted", "cue"})) {
      i_ = Close(i_, end) + 1;
      return i_ <= end;
    }
    return false;
  }

  bool PseudoClass(size_t end, size_t depth, LocalCompound& out, uint32_t& specificity,
                   bool after_element) {
    const Token* t = At(i_, end);
    if (!t || (t->type != T::kIdent && t->type != T::kFunction)) return false;
    const std::string name = Lower(tz_.Value(*t));
    if (t->type == T::kIdent) {
      ++i_;
      if (InList(name, kLegacyElements)) {
        specificity = kTypeWeight;
        out.simples.push_back({.kind = Simple::kNever});
        return !after_element;
      }
      constexpr std::pair<std::string_view, Simple::Kind> kClasses[] = {
          {"first-child", Simple::kFirstChild},
          {"last-child", Simple::kLastChild},
          {"only-child", Simple::kOnlyChild},
          {"first-of-type", Simple::kFirstOfType},
          {"last-of-type", Simple::kLastOfType},
          {"only-of-type", Simple::kOnlyOfType},
          {"empty", Simple::kEmpty},
          {"root", Simple::kRoot},
          {"scope", Simple::kRoot},
          {"link", Simple::kLink},
          {"any-link", Simple::kLink},
          {"-webkit-any-link", Simple::kLink},
          {"checked", Simple::kChecked},
          {"disabled", Simple::kDisabled},
          {"enabled", Simple::kEnabled},
          {"defined", Simple::kDefined}};
      for (const auto& [n, kind] : kClasses) {
        if (name != n) continue;
        out.simples.push_back({.kind = after_element ? Simple::kNever : kind});
        if (kind <= Simple::kOnlyOfType && kind >= Simple::kFirstChild) sheet_.uses_siblings = true;
        return true;
      }
      if (InList(name, kNeverClasses)) {
        out.simples.push_back({.kind = Simple::kNever});
        return true;
      }
      return false;
    }
    // A function: its arguments up to the matching ')'.
    const size_t close = Close(i_, end);
    if (close == end) return false;
    const size_t args = i_ + 1;
    if (name == "not" || name == "is" || name == "where" || name == "-webkit-any") {
      if (after_element) return false;
      i_ = args;
      std::vector<LocalComplex> list;
      if (!List(close, depth + 1, list, name == "is" || name == "where")) return false;
      if (name == "-webkit-any") {
        for (const LocalComplex& c : list)
          if (c.compounds.size() != 1) return false;
      }
      i_ = close + 1;
      uint32_t most = 0;
      for (const LocalComplex& c : list) most = std::max(most, c.specificity);
      specificity = name == "where" ? 0 : name == "-webkit-any" ? kClassWeight : most;
      const SelectorList stored = Commit(list);
      sheet_.lists.push_back(stored);
      out.simples.push_back({.kind = name == "not" ? Simple::kNot : Simple::kIs,
                             .list = static_cast<uint32_t>(sheet_.lists.size() - 1)});
      return true;
    }
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
        name == "nth-last-of-type") {
      const std::string_view src = tz_.source();
      const std::string_view text =
          args < close ? src.substr(t_[args].start, t_[close - 1].stop - t_[args].start)
                       : std::string_view();
      if (text.find("/*") != std::string_view::npos) return false;
      Simple s{.kind = name.find("of-type") != std::string::npos ? Simple::kNthOfType
                                                                 : Simple::kNthChild,
               .from_end = name.find("last") != std::string::npos};
      if (!ParseNth(text, s.a, s.b)) return false;
      i_ = close + 1;
      if (after_element) s.kind = Simple::kNever;
      sheet_.uses_siblings = true;
      out.simples.push_back(std::move(s));
      return true;
    }
    if (name == "lang") {
      size_t k = args;
      while (k < close && t_[k].type == T::kWhitespace) ++k;
      if (k == close || (t_[k].type != T::kIdent && t_[k].type != T::kString)) return false;
      Simple s{.kind = after_element ? Simple::kNever : Simple::kLang, .value = tz_.Value(t_[k])};
      for (++k; k < close; ++k)
        if (t_[k].type != T::kWhitespace) return false;
      i_ = close + 1;
      out.simples.push_back(std::move(s));
      return true;
    }
    if (name == "host" || name == "host-context") {
      i_ = close + 1;
      out.simples.push_back({.kind = Simple::kNever});
      return true;
    }
    return false;
  }

  // Stores a list read (nested lists were stored as they were read).
  SelectorList Commit(const std::vector<LocalComplex>& list) {
    std::vector<Complex> complexes;
    for (const LocalComplex& c : list) {
      Complex stored{static_cast<uint32_t>(sheet_.compounds.size()),
                     static_cast<uint32_t>(c.compounds.size())};
      // The subject first; each compound names how the next one relates to it.
      for (size_t k = c.compounds.size(); k-- > 0;) {
        const LocalCompound& lc = c.compounds[k];
        Compound compound{static_cast<uint32_t>(sheet_.simples.size()),
                          static_cast<uint32_t>(lc.simples.size()),
                          k > 0 ? c.compounds[k - 1].left : Combinator::kNone};
        if (compound.left == Combinator::kNextSibling ||
            compound.left == Combinator::kSubsequentSibling)
          sheet_.uses_siblings = true;
        sheet_.simples.insert(sheet_.simples.end(), lc.simples.begin(), lc.simples.end());
        sheet_.compounds.push_back(compound);
      }
      complexes.push_back(stored);
    }
    SelectorList out{static_cast<uint32_t>(sheet_.complexes.size()),
                     static_cast<uint32_t>(complexes.size())};
    sheet_.complexes.insert(sheet_.complexes.end(), complexes.begin(), complexes.end());
    return out;
  }

  StyleSheet& sheet_;
  const Tokenizer& tz_;
  const std::vector<Token>& t_;
  size_t i_ = 0;
};

// Whether a media query list in `tokens` holds for a screen: media types
// count, media features are taken to hold.
bool MediaListMatches(const Tokenizer& tz, const std::vector<Token>& tokens) {
  // Each query as its top-level items: identifiers and blocks.
  struct Item {
    const Token* token;
    bool block;
  };
  std::vector<std::vector<Item>> queries(1);
  bool bad = false;
  std::vector<bool> bad_queries;
  Nesting nesting;
  for (const Token& t : tokens) {
    const bool top = nesting.AtTop();
    nesting.Take(t);
    if (!top || t.type == T::kWhitespace) continue;
    if (t.type == T::kComma) {
      bad_queries.push_back(bad);
      bad = false;
      queries.emplace_back();
    } else if (t.type == T::kIdent) {
      queries.back().push_back({&t, false});
    } else if (t.type == T::kOpenParen) {
      queries.back().push_back({&t, true});
    } else {
      bad = true;
    }
  }
  bad_queries.push_back(bad);
  if (queries.size() == 1 && queries[0].empty() && !bad_queries[0]) return true;
  for (size_t q = 0; q < queries.size(); ++q) {
    const std::vector<Item>& items = queries[q];
    if (bad_queries[q] || items.empty()) continue;  // an invalid query is "not all"
    size_t i = 0;
    bool negate = false;
    if (!items[0].block && (tz.Is(*items[0].token, "not") || tz.Is(*items[0].token, "only"))) {
      negate = tz.Is(*items[0].token, "not");
      ++i;
    }
    if (i == items.size()) continue;
    bool type_holds = true;
    if (!items[i].block) {
      const Token& type = *items[i].token;
      if (tz.Is(type, "and") || tz.Is(type, "or") || tz.Is(type, "not") || tz.Is(type, "only"))
        continue;
      type_holds = tz.Is(type, "all") || tz.Is(type, "screen");
      ++i;
      // The rest: ("and" feature)*.
      bool valid = true;
      for (; i < items.size(); i += 2) {
        if (items[i].block || !tz.Is(*items[i].token, "and") || i + 1 >= items.size() ||
            !items[i + 1].block) {
          valid = false;
          break;
        }
      }
      if (!valid) continue;
    } else {
      // A condition: features joined by "and" / "or", each taken to hold.
      for (; i < items.size(); ++i) {
        if (!items[i].block && !tz.Is(*items[i].token, "and") && !tz.Is(*items[i].token, "or") &&
            !tz.Is(*items[i].token, "not"))
          type_holds = false;
      }
    }
    if (type_holds != negate) return true;
  }
  return false;
}

// Reads rules until the end, with group rules (@media and the like) that
// hold read in line: their blocks' rules count as if written outside.
class SheetReader {
 public:
  SheetReader(StyleSheet& sheet, std::string_view css) : sheet_(sheet), in_(css) {}

  void Read() {
    size_t depth = 0;  // group blocks open that hold
    for (;;) {
      if (sheet_.rules.size() >= StyleSheet::kMaxRules) return;
      const Token& t = in_.Peek();
      switch (t.type) {
        case T::kEof:
          return;
        case T::kWhitespace:
          in_.Take();
          break;
        case T::kCdo:
        case T::kCdc:
          if (depth == 0) {
            in_.Take();
          } else {
            QualifiedRule(depth);
          }
          break;
        case T::kCloseCurly:
          if (depth > 0) {
            in_.Take();
            --depth;
          } else {
            QualifiedRule(depth);
          }
          break;
        case T::kAtKeyword:
          if (AtRule(depth)) ++depth;
          break;
        default:
          QualifiedRule(depth);
          break;
      }
    }
  }

 private:
  static constexpr size_t kMaxPrelude = 4096;  // tokens; a longer selector is dropped

  // Collects the prelude of a rule up to its block (left unconsumed), a ';'
  // when `at_rule`, or the end of the group block it is in. Returns the
  // token that ended it: '{', ';', '}' or the end.
  T Prelude(size_t depth, bool at_rule, std::vector<Token>& prelude, bool& too_long) {
    Nesting nesting;
    for (;;) {
      const Token& t = in_.Peek();
      if (t.type == T::kEof) return T::kEof;
      if (nesting.AtTop()) {
        if (t.type == T::kOpenCurly) return T::kOpenCurly;
        if (at_rule && t.type == T::kSemicolon) {
          in_.Take();
          return T::kSemicolon;
        }
        if (depth > 0 && t.type == T::kCloseCurly) return T::kCloseCurly;
      }
      const Token u = in_.Take();
      nesting.Take(u);
      if (prelude.size() < kMaxPrelude) {
        prelude.push_back(u);
      } else {
        too_long = true;
      }
    }
  }

  void QualifiedRule(size_t depth) {
    std::vector<Token> prelude;
    bool too_long = false;
    if (Prelude(depth, false, prelude, too_long) != T::kOpenCurly) return;  // no block: dropped
    in_.Take();
    const Block block = Declarations(in_, true);
    if (block.Empty() || too_long) return;
    SelectorList list;
    std::vector<uint32_t> specificities;
    const size_t marks[] = {sheet_.simples.size(), sheet_.compounds.size(), sheet_.complexes.size(),
                            sheet_.lists.size()};
    const bool uses_siblings = sheet_.uses_siblings;
    SelectorParser parser(sheet_, in_.tokenizer(), prelude);
    if (!parser.ReadList(list, &specificities)) {
      // Take back what the invalid list stored.
      sheet_.simples.resize(marks[0]);
      sheet_.compounds.resize(marks[1]);
      sheet_.complexes.resize(marks[2]);
      sheet_.lists.resize(marks[3]);
      sheet_.uses_siblings = uses_siblings;
      return;
    }
    sheet_.blocks.push_back(block);
    const auto block_index = static_cast<uint32_t>(sheet_.blocks.size() - 1);
    for (uint32_t k = 0; k < list.count && sheet_.rules.size() < StyleSheet::kMaxRules; ++k)
      sheet_.rules.push_back({list.first + k, block_index, specificities[k]});
  }

  // Reads an at-rule; true when it is a group whose block holds and has
  // been entered.
  bool AtRule(size_t depth) {
    const Token name = in_.Take();
    std::vector<Token> prelude;
    bool too_long = false;
    if (Prelude(depth, true, prelude, too_long) != T::kOpenCurly) return false;
    const Tokenizer& tz = in_.tokenizer();
    bool enter = false;
    if (tz.Is(name, "media")) {
      enter = !too_long && MediaListMatches(tz, prelude);
    } else if (tz.Is(name, "supports")) {
      auto first = std::find_if(prelude.begin(), prelude.end(),
                                [](const Token& t) { return t.type != T::kWhitespace; });
      enter = first != prelude.end() && !(first->type == T::kIdent && tz.Is(*first, "not"));
    } else if (tz.Is(name, "layer")) {
      enter = true;
    }
    if (enter) {
      in_.Take();  // the '{'
      return true;
    }
    SkipComponent(in_);
    return false;
  }

  StyleSheet& sheet_;
  Stream in_;
};

}  // namespace

bool Block::Empty() const {
  for (Value v : normal)
    if (v != kUndeclared) return false;
  for (Value v : important)
    if (v != kUndeclared) return false;
  return true;
}

Block ParseDeclarations(std::string_view css) {
  Stream in(css);
  return Declarations(in, false);
}

bool MediaMatches(std::string_view list) {
  Tokenizer tz(list);
  std::vector<Token> tokens;
  for (Token t = tz.Next(); t.type != T::kEof; t = tz.Next()) {
    if (tokens.size() >= 4096) return false;
    tokens.push_back(t);
  }
  return MediaListMatches(tz, tokens);
}

void StyleSheet::Add(std::string_view css) {
  const size_t room = kMaxSheetBytes - bytes_read_;
  if (css.size() > room) css = css.substr(0, room);
  bytes_read_ += css.size();
  SheetReader(*this, css).Read();
}

}  // namespace pua::css
