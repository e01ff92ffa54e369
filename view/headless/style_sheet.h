// The headless page's CSS: style sheets and style attributes read as the
// desktop page's browser reads them (the tokenizer and the parser of CSS
// Syntax Level 3, without nesting), and kept only as far as they change what
// a reader sees as text: declarations of `display`, `visibility`,
// `text-transform` and `white-space` (and `all`, which sets them), and the
// selectors of the rules that hold one. view/headless/cascade.h matches the
// selectors against the page's tree.
//
// What the browser drops as invalid is dropped: a declaration whose value is
// not one of the property's keywords, a rule whose selector list holds a
// selector it does not know (an unknown pseudo-class, a namespace prefix).
// A selector the browser knows but that depends on what the reader does or
// on what this page does not hold (:hover, :focus, :target, :visited, form
// states, a pseudo-element) is kept and never matches. @media and the
// `media` attribute hold for a screen of any size: media types count,
// media features do not. @supports holds unless its condition starts with
// `not`; @layer blocks count as rules outside layers; @import, which loads
// nothing in the desktop page, and every other at-rule are ignored.
// `var()` is not resolved: a declaration using it counts as not made.
//
// Bounds, against quests that would stall the page: the text read is at most
// kMaxSheetBytes for all the sheets of a page together (the rest is
// ignored), a sheet keeps at most kMaxRules selectors, a selector at most
// kMaxCompounds compound selectors and :not() / :is() nested at most
// kMaxNesting deep (a rule past these is dropped).
//
// Failures: none; any text is a sheet. Threads: a sheet is immutable once
// read, and any thread may read it.
#ifndef PUA_VIEW_HEADLESS_STYLE_SHEET_H_
#define PUA_VIEW_HEADLESS_STYLE_SHEET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pua::css {

enum Property : uint8_t { kDisplay, kVisibility, kTextTransform, kWhiteSpace, kProperties };

// A declared value: a CSS-wide keyword, or one of a property's own keywords
// (display: none ... contents; visibility: visible, hidden; text-transform:
// none ... capitalize; white-space: as for text, collapse, preserve or
// pre-line).
enum Value : uint8_t {
  kUndeclared = 0,
  kInitial,
  kInherit,
  kUnset,
  kRevert,
  kDisplayNone,
  kDisplayBlock,
  kDisplayInline,
  kDisplayContents,
  kDisplayColumn,  // table-column and its group: a box that shows none of its content
  kVisible,
  kHidden,
  kTransformNone,
  kUppercase,
  kLowercase,
  kCapitalize,
  kCollapse,  // normal, nowrap
  kPreserve,  // pre, pre-wrap, break-spaces
  kPreLine,
};

using Values = std::array<Value, kProperties>;

// The declarations of one block (a rule's, or a style attribute's) for the
// properties read: for each, the last valid plain declaration and the last
// valid important one.
struct Block {
  Values normal{};
  Values important{};
  bool Empty() const;
};

// A style attribute's declarations.
Block ParseDeclarations(std::string_view css);

// Whether a media query list (a `media` attribute, an @media prelude) holds
// for a screen; an empty list holds.
bool MediaMatches(std::string_view list);

// Selectors, stored flat: a complex selector is a run of compound
// selectors, the subject first, each a run of simple selectors.
enum class Combinator : uint8_t { kNone, kDescendant, kChild, kNextSibling, kSubsequentSibling };

struct Simple {
  enum Kind : uint8_t {
    kType,       // `name`, ASCII lower case, and `value` as written
    kId,         // `name`
    kClass,      // `name`
    kAttribute,  // `name` (lower case) with `op` and `value`
    kFirstChild,
    kLastChild,
    kOnlyChild,
    kFirstOfType,
    kLastOfType,
    kOnlyOfType,
    kNthChild,  // a·n + b, counted from the start or (`from_end`) the end
    kNthOfType,
    kEmpty,
    kRoot,
    kLink,  // an <a>, <area> or <link> with an href
    kChecked,
    kDisabled,
    kEnabled,
    kDefined,
    kLang,   // `value`: the language range
    kNot,    // `list` matches not
    kIs,     // `list` matches (:is, :where, :-webkit-any)
    kNever,  // a state the page never is in, or a pseudo-element
  };
  enum Op : uint8_t { kExists, kEquals, kIncludes, kDashMatch, kPrefix, kSuffix, kSubstring };
  Kind kind;
  Op op = kExists;
  bool ignore_case = false;  // of an attribute's value
  bool from_end = false;
  int a = 0, b = 0;
  uint32_t list = 0;  // of kNot and kIs, into StyleSheet::lists
  std::string name{};
  std::string value{};
};

struct Compound {
  uint32_t first = 0, count = 0;  // into StyleSheet::simples
  // How the compound on its left (the next one stored) relates to it.
  Combinator left = Combinator::kNone;
};

struct Complex {
  uint32_t first = 0, count = 0;  // into StyleSheet::compounds, the subject first
};

struct SelectorList {
  uint32_t first = 0, count = 0;  // into StyleSheet::complexes
};

struct Rule {
  uint32_t complex;      // into StyleSheet::complexes
  uint32_t block;        // into StyleSheet::blocks
  uint32_t specificity;  // ids << 20 | classes << 10 | types, each at most 1023
};

class StyleSheet {
 public:
  static constexpr size_t kMaxSheetBytes = size_t{1} << 20;
  static constexpr size_t kMaxRules = 2048;
  static constexpr size_t kMaxCompounds = 64;
  static constexpr size_t kMaxNesting = 16;

  // Reads one sheet (a <style> element's text) after those read before: its
  // rules come later in the cascade's order. Past kMaxSheetBytes in all,
  // the rest of the text is ignored.
  void Add(std::string_view css);

  bool empty() const { return rules.empty(); }

  // In the cascade's order.
  std::vector<Rule> rules;
  std::vector<Block> blocks;
  std::vector<Complex> complexes;
  std::vector<Compound> compounds;
  std::vector<Simple> simples;
  std::vector<SelectorList> lists;
  // Whether some selector looks at an element's siblings (a sibling
  // combinator, :first-child, :nth-of-type...).
  bool uses_siblings = false;

 private:
  size_t bytes_read_ = 0;
};

}  // namespace pua::css

#endif  // PUA_VIEW_HEADLESS_STYLE_SHEET_H_
