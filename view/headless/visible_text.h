// What a reader of the headless page sees of its tree: the text of rendered
// content and whether a link can be seen and clicked at all.
//
// The rules are a browser's default style sheet and its innerText, for the
// markup quests write: elements that are never rendered (head, script,
// style, template, title, noscript, noembed, noframes, iframe, textarea,
// datalist, rp, canvas, video, audio, meter, progress...), a closed
// <dialog>, a closed <details> but for its summary, the `hidden` attribute,
// SVG text outside <text> and SVG's <title> and <desc>. Of CSS only the
// inline `style` attribute's `display` and `visibility` declarations count
// (with `!important` and comments; the last valid one wins): the page has no
// style sheets and no CSS engine, so a <style> element or a class changes
// nothing here.
//
// Text: <br> and block elements break lines, runs of white space collapse
// outside <pre>, trailing blanks are trimmed from every line, no blank lines
// at the ends and never two in a row; UTF-8 in and out.
#ifndef PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_
#define PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_

#include <string>
#include <vector>

#include "view/headless/html_tree.h"

namespace pua::html {

// The text of `roots` (the body's children, say) as a reader sees it.
std::string VisibleText(const std::vector<Node*>& roots);

// A link's caption: the visible text of `link`, seen where it stands.
std::string Caption(const Node& link);

// Whether a reader can see and click some of `link`: it is rendered and
// visible, or holds something visible, and not inside an <option> (which
// shows its text but nothing to click). <area> links count as rendered
// (their picture shows them).
bool IsShown(const Node& link);

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_VISIBLE_TEXT_H_
