/*
 * Turns the tokens of a rule's prelude into selectors held in flat tables. A recursive-descent
 * parser moves one cursor over the tokens: lists read complexes, complexes read compounds, and
 * compounds read simples, with :not(), :is() and their kin going back to the list reader one level
 * deeper. What is read first sits in local vectors written left to right; Commit then appends it
 * to the shared tables with the rightmost compound first, linked by index and count. Specificity
 * is summed along the way, and any method returning false makes the selector holding it
 * unreadable.
 */
#include "view/headless/css_selectors.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "text/ascii.h"

namespace pua::css {
namespace {

// Selectors, as read: compounds of simple selectors, left to right.
struct LocalCompound {
  // Empty for a bare `*`, which is read as a compound without conditions.
  std::vector<Simple> simples;
  Combinator left = Combinator::kNone;  // filled in when the next compound is read
};
struct LocalComplex {
  std::vector<LocalCompound> compounds;  // left to right
  // Packed as three ten-bit counts: ids from bit 20, classes from bit 10, types from bit 0. Plain
  // integer comparison therefore ranks ids before classes and classes before types.
  uint32_t specificity = 0;
};

// Adds two packed specificities field by field, so a full field cannot carry into the next one up.
// A class count of 1023 plus one more stays 1023; a plain sum would turn it into an id.
uint32_t AddSpecificity(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift : {20, 10, 0}) {
    const uint32_t sum = std::min<uint32_t>(((a >> shift) & 1023) + ((b >> shift) & 1023), 1023);
    out |= sum << shift;
  }
  return out;
}

// One unit of each packed field: `a.b#c` comes to (1 << 20) + (1 << 10) + 1.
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
// These may also be written with a single colon, so PseudoClass looks for them before it tries its
// own names.
constexpr std::string_view kLegacyElements[] = {"before", "after", "first-line", "first-letter"};
constexpr std::string_view kPseudoElements[] = {
    "before",      "after",          "first-line",   "first-letter",         "marker",
    "placeholder", "selection",      "backdrop",     "file-selector-button", "cue",
    "target-text", "spelling-error", "grammar-error"};

// Takes a braced list written at the call; the template below takes the named arrays, whose length
// it deduces.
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
  if (EqualsIgnoringAsciiCase(s, "odd")) {
    a = 2, b = 1;
    return true;
  }
  if (EqualsIgnoringAsciiCase(s, "even")) {
    a = 2, b = 0;
    return true;
  }
  // From here one index walks the text. Space is allowed only around the sign between the two
  // terms, so `2n + 1` is read while `+ 3` and `2 n` are not.
  size_t i = 0;
  auto number = [&](int& out) {
    if (i >= s.size() || !IsDigit(static_cast<unsigned char>(s[i]))) return false;
    long long v = 0;
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) {
      // Clamping at each digit keeps long digit runs within int, and leaves room for the sign to
      // be applied afterwards without overflow.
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
    // An `n` without digits counts as one: `-n+3` gives a = -1 and b = 3, and `n` alone gives a =
    // 1 and b = 0.
    a = sign * (has_digits ? digits : 1);
    b = 0;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i == s.size()) return true;
    if (s[i] != '+' && s[i] != '-') return false;
    const int b_sign = s[i++] == '-' ? -1 : 1;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    // The sign has been taken already and number() accepts digits only, so a second sign, as in
    // `n+-3`, is refused.
    if (!number(b)) return false;
    b *= b_sign;
    return i == s.size();
  }
  // Without an `n` the text must be a whole integer: `5` gives a = 0 and b = 5, while empty text
  // or a lone sign fails here.
  if (!has_digits || i != s.size()) return false;
  a = 0;
  b = sign * digits;
  return true;
}

class SelectorParser {
 public:
  SelectorParser(const SelectorTables& sheet, const Tokenizer& tz, const std::vector<Token>& tokens)
      : sheet_(sheet), tz_(tz), t_(tokens) {}

  // Reads the whole prelude as a selector list; false when the browser
  // would find it invalid. The complexes are stored contiguously.
  bool ReadList(SelectorList& out, std::vector<uint32_t>* specificities) {
    // The outermost list stays local until all of it has been read, so its complexes go into the
    // table in one run.
    std::vector<LocalComplex> list;
    if (!List(t_.size(), 0, list)) return false;
    out = Commit(list);
    // Appends without clearing, in the order of the stored complexes, so the caller can pair the
    // two by position.
    if (specificities)
      for (const LocalComplex& c : list) specificities->push_back(c.specificity);
    return true;
  }

 private:
  // Each reader passes its own `end`, often the closing token of a block, so looking ahead from
  // inside an argument list cannot see past its parenthesis.
  const Token* At(size_t i, size_t end) const { return i < end ? &t_[i] : nullptr; }
  bool IsDelim(size_t i, size_t end, char c) const {
    const Token* t = At(i, end);
    return t && t->type == T::kDelim && t->delim == c;
  }
  // Loops because a comment between two runs of space leaves two whitespace tokens in a row.
  void SkipSpace(size_t end) {
    while (i_ < end && t_[i_].type == T::kWhitespace) ++i_;
  }
  // The index of the token that closes the block opened at `open`.
  size_t Close(size_t open, size_t end) const {
    // Nesting tracks every kind of bracket, so in `:is([a], b)` the `]` does not end the function.
    // Attribute and PseudoClass take a result equal to `end` as a missing closer and fail.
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
    // The outermost list has depth 0 and each functional pseudo-class adds one. The limit bounds
    // the recursion that deeply nested input could cause.
    if (depth > kMaxNesting) return false;
    for (;;) {
      SkipSpace(end);
      LocalComplex c;
      bool read = ComplexSelector(end, depth, c);
      SkipSpace(end);
      // ComplexSelector stops quietly at a token it does not know, so the check for leftovers is
      // made here: only a comma or the end may follow a selector.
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
      // Tested before the comma is stepped over, so `a,` goes round once more, finds no compound
      // at the end and makes a strict list invalid. An empty prelude fails in the same way.
      if (i_ == end) return true;
      ++i_;  // the comma
    }
  }

  // Reads compounds and combinators in turn. Once a combinator has been taken the loop must read
  // another compound, so `a >` fails; so does a selector that begins with a combinator.
  bool ComplexSelector(size_t end, size_t depth, LocalComplex& out) {
    for (;;) {
      LocalCompound compound;
      uint32_t specificity = 0;
      if (!CompoundSelector(end, depth, compound, specificity)) return false;
      out.specificity = AddSpecificity(out.specificity, specificity);
      out.compounds.push_back(std::move(compound));
      if (out.compounds.size() > kMaxCompounds) return false;
      // Space means a combinator only if something other than a comma or the end follows it. The
      // position is kept so that, where nothing does, the space can be given back.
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
      // At this point `left` holds the relation to the compound on the right, because that one has
      // not been read yet.
      out.compounds.back().left = comb;  // fixed up to point leftwards in Commit
    }
  }

  // Reads simples until a token that cannot continue the compound, which is left for the caller.
  // An optional type or `*` comes first, and false is returned when nothing at all was taken, so
  // stray commas and combinators do not pass as empty compounds.
  bool CompoundSelector(size_t end, size_t depth, LocalCompound& out, uint32_t& specificity) {
    bool any = false;
    const Token* t = At(i_, end);
    if (t && t->type == T::kIdent) {
      std::string written = tz_.Value(*t);
      // Keeps both spellings, the lowercased one in `name` and the one written in the sheet in
      // `value`.
      out.simples.push_back({.kind = Simple::kType, .name = AsciiLower(written), .value = written});
      specificity += kTypeWeight;
      ++i_;
      any = true;
    } else if (IsDelim(i_, end, '*')) {
      // Adds neither a simple nor specificity; `any` alone records that the compound exists.
      ++i_;
      any = true;
    }
    if (IsDelim(i_, end, '|')) return false;  // a namespace prefix: not read
    bool after_element = false;               // only pseudo-classes may follow
    for (;;) {
      t = At(i_, end);
      if (!t) break;
      if (t->type == T::kHash) {
        // The tokenizer also makes hash tokens of names that could not be identifiers, such as
        // `#1a`. Those have `id` unset and are no id selector.
        if (!t->id || after_element) return false;
        out.simples.push_back({.kind = Simple::kId, .name = tz_.Value(*t)});
        specificity += kIdWeight;
        ++i_;
      } else if (IsDelim(i_, end, '.')) {
        // Looks at the very next token, so `. a` with a space after the dot is refused.
        const Token* name = At(i_ + 1, end);
        if (!name || name->type != T::kIdent || after_element) return false;
        out.simples.push_back({.kind = Simple::kClass, .name = tz_.Value(*name)});
        specificity += kClassWeight;
        i_ += 2;
      } else if (t->type == T::kOpenSquare) {
        if (after_element || !Attribute(end, out)) return false;
        specificity += kClassWeight;
      } else if (t->type == T::kColon) {
        // The tokenizer has no token for `::`, so two colons side by side mark a pseudo-element.
        const bool element = At(i_ + 1, end) && At(i_ + 1, end)->type == T::kColon;
        i_ += element ? 2 : 1;
        if (element) {
          if (after_element || !PseudoElement(end)) return false;
          after_element = true;
          // Kept as a simple instead of failing, so the selector remains valid and still counts
          // towards specificity.
          out.simples.push_back({.kind = Simple::kNever});
          specificity += kTypeWeight;
        } else {
          // The usual weight of a pseudo-class. PseudoClass overwrites it for the names that count
          // differently, such as :where() with zero.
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
    // Everything below is bounded by the matching `]`, and the cursor is set from it at the end.
    const size_t close = Close(i_, end);
    if (close == end) return false;
    const size_t stop = close;
    ++i_;
    SkipSpace(stop);
    const Token* name = At(i_, stop);
    if (!name || name->type != T::kIdent) return false;
    // Only the attribute's name is lowercased; the value keeps its case, and `ignore_case` tells
    // whether that case matters.
    Simple s{.kind = Simple::kAttribute, .name = AsciiLower(tz_.Value(*name))};
    ++i_;
    SkipSpace(stop);
    // With nothing after the name, as in `[disabled]`, `op` keeps its default and no value is
    // stored.
    if (i_ < stop) {
      if (IsDelim(i_, stop, '=')) {
        s.op = Simple::kEquals;
        ++i_;
      } else {
        // Each of these operators arrives as two delimiter tokens. Both must be adjacent, since a
        // space between them would be a token of its own: `[a~=b]` is read, `[a~ =b]` is not.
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
      // An unquoted value has to be an identifier: `[a=b1]` is read, but `[a=1]` is not, because
      // `1` is a number token.
      if (!value || (value->type != T::kIdent && value->type != T::kString)) return false;
      s.value = tz_.Value(*value);
      ++i_;
      SkipSpace(stop);
      // One optional flag may follow the value: `i` sets `ignore_case`, `s` is accepted and
      // changes nothing, and any other word makes the selector invalid.
      if (const Token* flag = At(i_, stop); flag && flag->type == T::kIdent) {
        if (tz_.Is(*flag, "i")) {
          s.ignore_case = true;
        } else if (!tz_.Is(*flag, "s")) {
          return false;
        }
        ++i_;
        SkipSpace(stop);
      }
      // Whatever is left before the bracket, such as a second value, makes the selector invalid.
      if (i_ != stop) return false;
    }
    i_ = close + 1;
    out.simples.push_back(std::move(s));
    return true;
  }

  // Called with the cursor already past both colons. The name is only checked for being known,
  // since the caller stores the same simple for every pseudo-element.
  bool PseudoElement(size_t end) {
    const Token* t = At(i_, end);
    if (!t) return false;
    const std::string name = AsciiLower(tz_.Value(*t));
    if (t->type == T::kIdent) {
      ++i_;
      // Any name with this prefix is accepted, whether or not it is in the list.
      return InList(name, kPseudoElements) || name.starts_with("-webkit-");
    }
    if (t->type == T::kFunction && InList(name, {"part", "slotted", "cue"})) {
      // The arguments are skipped unread. For a missing parenthesis Close returns `end`, which
      // puts the cursor at end + 1 and makes the next line return false.
      i_ = Close(i_, end) + 1;
      return i_ <= end;
    }
    return false;
  }

  // Called with the cursor past the colon and `specificity` preset to the weight of a class. Plain
  // names are looked up in tables; functions find their closing parenthesis first and then read
  // what lies before it. After a pseudo-element, known states are stored as kNever and the
  // selector-taking functions are refused.
  bool PseudoClass(size_t end, size_t depth, LocalCompound& out, uint32_t& specificity,
                   bool after_element) {
    const Token* t = At(i_, end);
    if (!t || (t->type != T::kIdent && t->type != T::kFunction)) return false;
    const std::string name = AsciiLower(tz_.Value(*t));
    if (t->type == T::kIdent) {
      ++i_;
      if (InList(name, kLegacyElements)) {
        // Though written like a pseudo-class, these count as an element: `p:before` weighs two
        // types.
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
        // A range test on the enum: the names that depend on siblings must stay between
        // kFirstChild and kOnlyOfType in Simple::Kind, or the flag is set for the wrong ones.
        if (kind <= Simple::kOnlyOfType && kind >= Simple::kFirstChild) sheet_.uses_siblings = true;
        return true;
      }
      if (InList(name, kNeverClasses)) {
        out.simples.push_back({.kind = Simple::kNever});
        return true;
      }
      // An unknown name is an error, not a selector that matches nothing, so it invalidates a
      // strict list and is dropped from a forgiving one.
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
      // Only :is() and :where() forgive; one unreadable argument in :not() or :-webkit-any() fails
      // the whole function.
      if (!List(close, depth + 1, list, name == "is" || name == "where")) return false;
      if (name == "-webkit-any") {
        // This older form takes compounds only, so `:-webkit-any(a b)` is invalid where `:is(a b)`
        // is not.
        for (const LocalComplex& c : list)
          if (c.compounds.size() != 1) return false;
      }
      i_ = close + 1;
      // The function weighs as much as its heaviest argument, not as their sum: `:is(#a, .b)`
      // counts one id whichever argument matches. An empty list leaves zero.
      uint32_t most = 0;
      for (const LocalComplex& c : list) most = std::max(most, c.specificity);
      specificity = name == "where" ? 0 : name == "-webkit-any" ? kClassWeight : most;
      // Stored before the enclosing list, which is still local, so the runs of the two never
      // interleave in the tables. The simple refers to its list by index, which stays good when
      // the vectors grow.
      const SelectorList stored = Commit(list);
      sheet_.lists.push_back(stored);
      out.simples.push_back({.kind = name == "not" ? Simple::kNot : Simple::kIs,
                             .list = static_cast<uint32_t>(sheet_.lists.size() - 1)});
      return true;
    }
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
        name == "nth-last-of-type") {
      // The formula is taken from the source text because tokens cut it in unhelpful places:
      // `2n+1` is a dimension and a number, while `2n-1` is a single dimension whose unit is
      // `n-1`.
      const std::string_view src = tz_.source();
      const std::string_view text =
          args < close ? src.substr(t_[args].start, t_[close - 1].stop - t_[args].start)
                       : std::string_view();
      if (text.find("/*") != std::string_view::npos) return false;
      // Both properties come from the name: `nth-last-of-type` contains `of-type` and `last`, so
      // it is counted by type and from the end.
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
      // Takes exactly one identifier or string with optional space around it; a comma-separated
      // list of languages is refused.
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
      // The arguments are skipped unread, as the simple stored does not depend on them.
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
      // Taken before any compound of this complex is pushed, so the current table size is the
      // index of its first one.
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

  // Const only as a set of references; the tables behind it are written through it.
  const SelectorTables& sheet_;
  const Tokenizer& tz_;
  const std::vector<Token>& t_;
  // The one cursor all readers share, an index into the whole token vector even inside nested
  // lists. A reader that succeeds leaves it just past what it took.
  size_t i_ = 0;
};

}  // namespace

// Each call builds a new parser, so reading starts at the first token and the references need to
// last only for the call.
bool ReadSelectorList(const SelectorTables& sheet, const Tokenizer& tz,
                      const std::vector<Token>& prelude, SelectorList& out,
                      std::vector<uint32_t>* specificities) {
  return SelectorParser(sheet, tz, prelude).ReadList(out, specificities);
}

}  // namespace pua::css
