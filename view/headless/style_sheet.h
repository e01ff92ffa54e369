// The headless page's CSS: style sheets and style attributes read as the
// desktop page's browser reads them (the tokenizer and the parser of CSS
// Syntax Level 3, without nesting), and kept only as far as they change what
// a reader sees as text: declarations of `display`, `visibility`,
// `text-transform` and `white-space` (and `all`, which sets them), and the
// selectors of the rules that hold one. view/headless/cascade.h matches the
// selectors against the page's tree. This module reads sheets' rules and
// media queries; the tokens are css_tokenizer.h's, a block's declarations
// css_declarations.h's, selectors css_selectors.h's, and what is kept is
// css_rules.h's.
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

#include <cstddef>
#include <string_view>
#include <vector>

#include "view/headless/css_rules.h"

namespace pua::css {

// A style attribute's declarations.
Block ParseDeclarations(std::string_view css);

// Whether a media query list (a `media` attribute, an @media prelude) holds
// for a screen; an empty list holds.
bool MediaMatches(std::string_view list);

class StyleSheet {
 public:
  static constexpr size_t kMaxSheetBytes = size_t{1} << 20;
  static constexpr size_t kMaxRules = 2048;
  static constexpr size_t kMaxCompounds = css::kMaxCompounds;
  static constexpr size_t kMaxNesting = css::kMaxNesting;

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