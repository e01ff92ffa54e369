// What a reader of the headless page sees of its tree: the text of rendered
// content and whether a link can be seen and clicked at all.
//
// The rules are a browser's default style sheet and its innerText, for the
// markup quests write: elements that are never rendered (head, script,
// style, template, title, noscript, noembed, noframes, iframe, textarea,
// datalist, rp, canvas, video, audio, meter, progress...), a closed
// <dialog>, a closed <details> but for its summary, the `hidden` attribute,
// SVG text outside <text> and SVG's <title> and <desc>, the content of an
// <object> the browser shows as a document of its own (a data: address, a
// type of text or HTML, a name it has no type for). Over those, the values
// the cascade gives (view/headless/cascade.h) for `display` (none,
// contents, block-like, inline-like), `visibility` (inherited),
// `white-space` (inherited: collapsed, kept, or line breaks kept) and
// `text-transform` (inherited: upper and lower case in full, as Unicode
// maps them, and capitalized words), with the browser's own defaults: the
// tags above, <pre> and its kin keep white space, form controls take no
// text-transform, and in quirks mode a table collapses white space again.
//
// Text: <br> and block elements break lines, runs of white space collapse
// where white-space says so, trailing blanks are trimmed from every line, no
// blank lines at the ends and never two in a row; a no-break space stays
// U+00A0, as in the browser's text; UTF-8 in and out. Text nodes side by
// side (as writes cut a text) are one text, as the browser's parser makes
// them: its case and its words do not depend on the cut.
//
// Threads: any; the renderers read the tree given and keep nothing.
#ifndef PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_
#define PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_

#include <string>
#include <vector>

#include "view/headless/cascade.h"
#include "view/headless/html_tree.h"

namespace pua::html {

// The text of the page's body as a reader sees it: where the <html> or
// <body> element is not rendered, all the body's text as it is written, as
// the browser's text then is.
std::string VisibleText(const Cascade& cascade);

// A link's caption: the visible text of `link`, seen where it stands.
std::string Caption(const Node& link, const Cascade& cascade);

// Whether a reader can see and click some of `link`: it is rendered and
// visible, or holds something visible, and not inside an <option> (which
// shows its text but nothing to click). <area> links count as rendered
// (their picture shows them).
bool IsShown(const Node& link, const Cascade& cascade);

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_
