// The headless page's CSS as kept: the declared values of the properties a
// reader's text depends on, and selectors stored flat, as
// view/headless/style_sheet.h reads them from sheets and
// view/headless/cascade.h matches them against the page's tree.
//
// Invariant: indices point into the tables of the sheet that holds them
// (StyleSheet); a selector holds at most kMaxCompounds compounds and nests
// :not() / :is() at most kMaxNesting deep.
//
// Failures: none; plain data. Threads: any, once the sheet is read.
#ifndef PUA_VIEW_HEADLESS_CSS_RULES_H_
#define PUA_VIEW_HEADLESS_CSS_RULES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pua::css {

// The bounds of one selector; a rule past them is dropped.
inline constexpr size_t kMaxCompounds = 64;
inline constexpr size_t kMaxNesting = 16;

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
  bool Empty() const {
    for (Value v : normal)
      if (v != kUndeclared) return false;
    for (Value v : important)
      if (v != kUndeclared) return false;
    return true;
  }
};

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

}  // namespace pua::css

#endif  // PUA_VIEW_HEADLESS_CSS_RULES_H_
