/*
 * Cuts style sheet text into tokens on demand and gives the bracket tracking that lets readers
 * step over whole blocks. Next looks at the first character or two, hands over to a reader for
 * that kind of token, and leaves the shared position just past it. Tokens carry offsets into the
 * source instead of text; Value decodes escapes only when asked, guided by a flag set during the
 * scan. Nesting keeps a stack of awaited closers, and SkipComponent uses it to consume one value
 * or block from a stream.
 */
#include "view/headless/css_tokenizer.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace pua::css {

Token Tokenizer::Next() {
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
      // Tells `#a1`, which could be an identifier, from `#1a`, which is a hash but not an id.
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

// Gives the text between `begin` and `end`, which leaves out quotes, the `#` or `@`, and a
// function's parenthesis. Without the flag the bytes are copied as they stand.
std::string Tokenizer::Value(const Token& t) const {
  if (!t.escaped) return std::string(s_.substr(t.begin, t.end - t.begin));
  std::string out;
  for (size_t i = t.begin; i < t.end;) {
    const int c = At(i);
    if (c == '\\') {
      if (IsNewline(At(i + 1))) {  // an escaped line break in a string is no character
        // A carriage return and line feed after the backslash count as one break, making three
        // bytes to skip instead of two.
        i += At(i + 1) == '\r' && At(i + 2) == '\n' ? 3 : 2;
        continue;
      }
      size_t at = i;
      AppendUtf8(Escape(at), out);
      // Escape moves `at` past the whole sequence, however many digits it had.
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

// Compares the source in place and builds a string only when there are escapes to decode.
bool Tokenizer::Is(const Token& t, std::string_view lower) const {
  if (!t.escaped) return EqualsIgnoringAsciiCase(s_.substr(t.begin, t.end - t.begin), lower);
  return EqualsIgnoringAsciiCase(Value(t), lower);
}

void Tokenizer::SkipComments() {
  // Loops over comments that follow one another directly; one that is never closed runs to the end
  // of the input.
  while (At(p_) == '/' && At(p_ + 1) == '*') {
    const size_t end = s_.find("*/", p_ + 2);
    p_ = end == std::string_view::npos ? s_.size() : end + 2;
  }
}

bool Tokenizer::StartsIdent(size_t i) const {
  const int c = At(i);
  // A hyphen needs support from what follows: `-a` and `--` start an identifier, `-1` does not.
  if (c == '-') return IsNameStart(At(i + 1)) || At(i + 1) == '-' || ValidEscape(i + 1);
  if (c == '\\') return ValidEscape(i);
  return c != kEnd && IsNameStart(c);
}

// Looks past a sign and a dot for a digit: `+.5` starts a number, `+.` and `-a` do not.
bool Tokenizer::StartsNumber(size_t i) const {
  int c = At(i);
  if (c == '+' || c == '-') c = At(++i);
  if (c == '.') return IsDigit(At(i + 1));
  return IsDigit(c);
}

// Expects `i` at a backslash and moves it past the escape. The scanning methods call it only to
// advance, Value also for the character.
char32_t Tokenizer::Escape(size_t& i) const {
  ++i;  // the backslash
  if (At(i) == kEnd) return 0xFFFD;
  if (IsHex(At(i))) {
    char32_t v = 0;
    // At most six digits are read, then one white space is swallowed as terminator: `\41 B` is
    // `AB`, whereas `\41B` is the single character U+041B.
    for (int n = 0; n < 6 && IsHex(At(i)); ++n, ++i) {
      const int h = At(i);
      v = v * 16 + static_cast<char32_t>(IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    if (At(i) == '\r' && At(i + 1) == '\n') {
      i += 2;
    } else if (IsSpace(At(i))) {
      ++i;
    }
    // Zero, surrogates and values beyond the last code point are not characters, so the
    // replacement character is returned.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0xFFFD;
    return v;
  }
  // Any other character stands for itself: take its bytes whole (bytes that
  // are no character stand for U+FFFD, as a decoder would have made them).
  if (At(i) == 0) {
    ++i;
    return 0xFFFD;
  }
  const Utf8Char c = ReadUtf8(std::string_view(s_).substr(i));
  i += c.length;
  return c.kind == Utf8Char::Kind::kCharacter ? c.code : 0xFFFD;
}

void Tokenizer::Name(Token& t) {
  t.begin = p_;
  for (;;) {
    const int c = At(p_);
    if (c != kEnd && IsName(c)) {
      // A null byte has to be replaced when the value is read, so it raises the same flag as an
      // escape and sends Value down its decoding path.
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

// Takes one whole character. Outside ASCII `delim` is 0, so comparing it with an ASCII sign fails.
void Tokenizer::Delim(Token& t) {
  t.type = T::kDelim;
  const int c = At(p_);
  t.delim = c < 0x80 ? static_cast<char>(c) : 0;
  ++p_;
  while (At(p_) >= 0x80 && At(p_) < 0xC0) ++p_;  // the rest of the character
}

// Ends at the matching quote or at the end of input, both giving a valid string. The other kind of
// quote is ordinary content.
void Tokenizer::String(Token& t, char quote) {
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
        // An escaped line break continues the string, and both bytes of a CR LF pair must go, or
        // the second would end it as bad.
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

void Tokenizer::Numeric(Token& t) {
  t.begin = p_;
  if (At(p_) == '+' || At(p_) == '-') ++p_;
  while (IsDigit(At(p_))) ++p_;
  // The dot belongs to the number only when a digit follows, so `1.` is the number `1` and then a
  // delimiter.
  if (At(p_) == '.' && IsDigit(At(p_ + 1))) {
    p_ += 2;
    while (IsDigit(At(p_))) ++p_;
  }
  // An exponent needs a digit after the `e` and its optional sign. Otherwise the letter is left to
  // start a unit, as in `1em`.
  if ((At(p_) == 'e' || At(p_) == 'E') &&
      (IsDigit(At(p_ + 1)) || ((At(p_ + 1) == '+' || At(p_ + 1) == '-') && IsDigit(At(p_ + 2))))) {
    p_ += 2;
    while (IsDigit(At(p_))) ++p_;
  }
  if (StartsIdent(p_)) {
    t.type = T::kDimension;
    // The unit is read into a scratch token because Name overwrites `begin`; `t` must keep the
    // start of the number, so that its text is `12px` and not `px`.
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

// Name has fixed `end` before the parenthesis is taken, so a function's value is its bare name.
void Tokenizer::IdentLike(Token& t) {
  Name(t);
  if (At(p_) != '(') {
    t.type = T::kIdent;
    return;
  }
  ++p_;
  t.type = T::kFunction;
  if (!Is(t, "url")) return;
  // Looks ahead with a separate index: if a quote follows, the space after the parenthesis must
  // remain to be read as a token.
  size_t q = p_;
  while (IsSpace(At(q))) ++q;
  if (At(q) == '"' || At(q) == '\'') return;  // url("...") is a function
  p_ = q;
  Url(t);
}

void Tokenizer::Url(Token& t) {
  t.type = T::kUrl;
  // Name filled these fields for the word `url`; from here they describe the address instead.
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
      // The end is set before the trailing space is skipped. Space followed by anything but the
      // parenthesis or the end of input, as in `url(a b)`, makes the URL bad.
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
    // An escaped parenthesis does not end the remnants, so the escape is stepped over as a whole.
    if (ValidEscape(p_)) {
      Escape(p_);
    } else {
      ++p_;
    }
  }
  t.end = p_;
}

// Gives the closer that an opening token waits for, with kEof standing for a token that opens
// nothing. A function token includes its parenthesis and so waits for one too.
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

// Only the closer awaited innermost closes anything; a mismatched one is ignored, so in `(]` the
// parenthesis stays open.
void Nesting::Take(const Token& t) {
  if (!open_.empty() && t.type == open_.back()) {
    open_.pop_back();
  } else if (T m = Mirror(t); m != T::kEof) {
    open_.push_back(m);
  }
}

// Takes at least one token: a plain one is a component by itself, while an opener runs on to its
// closer. The end of input stops it even inside an open block.
void SkipComponent(Stream& in) {
  Nesting nesting;
  do {
    if (in.Peek().type == T::kEof) return;
    nesting.Take(in.Take());
  } while (!nesting.AtTop());
}

}  // namespace pua::css
