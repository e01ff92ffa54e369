// The headless page's markup read back: its body serialised as the
// browser's innerHTML writes it (attributes in double quotes, text and
// attribute values escaped, the text of raw-text elements as it is, void
// elements without an end tag).
//
// Invariant: every node of the tree is written once, in document order,
// but for the blanks that begin the page (before its first element or other
// text), which the browser's parser drops.
//
// Failures: none. Threads: any; it reads the tree given and keeps nothing.
#ifndef PUA_VIEW_HEADLESS_SERIALISE_H_
#define PUA_VIEW_HEADLESS_SERIALISE_H_

#include <string>
#include <vector>

#include "view/headless/html_tree.h"

namespace pua::html {

// The markup of `roots` (the body's children) and all they hold, UTF-8.
std::string Serialise(const std::vector<Node*>& roots);

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_SERIALISE_H_
