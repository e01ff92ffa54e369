// The headless page's CSS tokenizer: the tokens of CSS Syntax Level 3
// (section 4) read off a sheet's bytes, without copying them, and the
// streams and block nesting the readers of sheets, declarations and
// selectors walk them with.
//
// Invariant: a token holds offsets into the text its tokenizer reads, which
// must outlive it; any text tokenizes, ending in kEof, and each call to
// Next moves on (a token of no bytes is kEof alone).
//
// Failures: none; bad strings and URLs are tokens of their own, as the
// browser has them. Threads: a tokenizer and its stream belong to one
// reader; the text may be shared.
#ifndef PUA_VIEW_HEADLESS_CSS_TOKENIZER_H_
#define PUA_VIEW_HEADLESS_CSS_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pua::css {

// The token types of CSS Syntax Level 3 (section 4).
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

// Character classes, by byte; kEnd stands past the end of the text.
constexpr int kEnd = -1;

inline bool IsNewline(int c) { return c == '\n' || c == '\r' || c == '\f'; }
inline bool IsSpace(int c) { return c == ' ' || c == '\t' || IsNewline(c); }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of characters past ASCII, and NUL (read as U+FFFD), start names.
inline bool IsNameStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
}
inline bool IsName(int c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }

// Reads the tokens of a text, one at a time: kEof at the end, for good.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::string_view source() const { return s_; }

  Token Next();

  // A token's value with its escapes resolved, UTF-8.
  std::string Value(const Token& t) const;

  // Whether `t`'s value is `lower`, ASCII case-insensitively.
  bool Is(const Token& t, std::string_view lower) const;

 private:
  int At(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEnd; }

  void SkipComments();

  bool ValidEscape(size_t i) const { return At(i) == '\\' && !IsNewline(At(i + 1)); }

  bool StartsIdent(size_t i) const;

  bool StartsNumber(size_t i) const;

  // The escape at `i` (a valid one); moves `i` past it.
  char32_t Escape(size_t& i) const;

  void Name(Token& t);

  void Delim(Token& t);

  void String(Token& t, char quote);

  void Numeric(Token& t);

  void IdentLike(Token& t);

  void Url(Token& t);

  std::string_view s_;
  size_t p_ = 0;
};

// The token that closes a block opened by `t`, or kEof when `t` opens none.
T Mirror(const Token& t);

// Tracks the blocks open among a run of tokens, without recursion: a block
// ends only at its own mirror.
class Nesting {
 public:
  void Take(const Token& t);
  bool AtTop() const { return open_.empty(); }

 private:
  std::vector<T> open_;
};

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
void SkipComponent(Stream& in);

}  // namespace pua::css

#endif  // PUA_VIEW_HEADLESS_CSS_TOKENIZER_H_
