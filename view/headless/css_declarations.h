// The headless page's reading of CSS declarations: a block's (or a style
// attribute's) list of declarations, kept as far as it sets `display`,
// `visibility`, `text-transform` or `white-space` (or `all`) to one of the
// keywords the browser takes for them (view/headless/css_rules.h).
//
// Invariant: a declaration counts only when its value is a single keyword
// the browser takes, with `!important` or without; the last such wins.
//
// Failures: none; what is no declaration is skipped as the browser skips
// it. Threads: any; it reads the stream given and keeps nothing.
#ifndef PUA_VIEW_HEADLESS_CSS_DECLARATIONS_H_
#define PUA_VIEW_HEADLESS_CSS_DECLARATIONS_H_

#include "view/headless/css_rules.h"
#include "view/headless/css_tokenizer.h"

namespace pua::css {

// Consumes a list of declarations: up to the '}' that ends the block it is
// in (consumed) when `in_block`, else to the end.
Block Declarations(Stream& in, bool in_block);

}  // namespace pua::css

#endif  // PUA_VIEW_HEADLESS_CSS_DECLARATIONS_H_
