// The headless page's reading of CSS selectors: a rule's prelude read as a
// selector list, as the browser reads it (Selectors Level 4 as far as it
// knows them), and stored flat in the sheet (view/headless/style_sheet.h).
//
// Invariant: a list is stored whole or not at all: when it is invalid, the
// sheet's selector tables are as before. A selector holds at most
// kMaxCompounds compounds and nests :not() / :is() at most kMaxNesting
// deep, or the list is invalid.
//
// Failures: none; an invalid list reads as false. Threads: those of the
// sheet being read.
#ifndef PUA_VIEW_HEADLESS_CSS_SELECTORS_H_
#define PUA_VIEW_HEADLESS_CSS_SELECTORS_H_

#include <cstdint>
#include <vector>

#include "view/headless/css_rules.h"
#include "view/headless/css_tokenizer.h"

namespace pua::css {

// Where selectors read are stored: the tables of the sheet being read.
struct SelectorTables {
  std::vector<Complex>& complexes;
  std::vector<Compound>& compounds;
  std::vector<Simple>& simples;
  std::vector<SelectorList>& lists;
  bool& uses_siblings;  // set when a selector looks at an element's siblings
};

// Reads `prelude`, tokens of `tz`, as a selector list into `sheet`; false
// when the browser would find it invalid. `out` gets the list (its
// complexes stored contiguously) and `specificities`, when given, one
// specificity for each of its complexes.
bool ReadSelectorList(const SelectorTables& sheet, const Tokenizer& tz,
                      const std::vector<Token>& prelude, SelectorList& out,
                      std::vector<uint32_t>* specificities);

}  // namespace pua::css

#endif  // PUA_VIEW_HEADLESS_CSS_SELECTORS_H_
