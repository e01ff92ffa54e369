/*
 * Follows HTML output as it grows, to find places where it can be cut without changing what the
 * parser builds. Scan resumes from its last offset and gives up for good, through `unknown`, on
 * markup whose tree may differ from what is written. CleanAtEnd asks it whether a prefix ends
 * outside every element, and Grouped uses that to wrap runs of lines in group elements, which
 * WithoutGroups takes out again. One scan must be given the same text each time, only longer,
 * since its offsets point into it.
 */
#include "view/browser/markup_scan.h"

#include <algorithm>
#include <iterator>

#include "text/ascii.h"
#include "view/browser/page_ops.h"

namespace pua {

namespace {

// The elements the markup scan follows: the parser opens and closes them
// as written when they are properly nested (see MarkupScan).
bool IsVoidTag(std::string_view name) { return name == "br" || name == "img" || name == "wbr"; }
bool IsInlineTag(std::string_view name) {
  static constexpr std::string_view kInline[] = {"a",      "b",     "i",    "u",    "s",    "em",
                                                 "strong", "small", "big",  "font", "code", "tt",
                                                 "strike", "span",  "sub",  "sup",  "abbr", "cite",
                                                 "kbd",    "var",   "mark", "q",    "dfn",  "samp"};
  return std::find(std::begin(kInline), std::end(kInline), name) != std::end(kInline);
}
// A tag in none of these three lists, such as a table or a list, makes the scan give up. Names are
// compared in lower case, which Scan sees to.
bool IsBlockTag(std::string_view name) {
  static constexpr std::string_view kBlock[] = {"p",  "div", "center", "blockquote", "h1",
                                                "h2", "h3",  "h4",     "h5",         "h6"};
  return std::find(std::begin(kBlock), std::end(kBlock), name) != std::end(kBlock);
}
bool IsHeading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Exact spellings only: "<BR>" or a break with attributes does not count, which costs a possible
// cut and nothing more.
bool EndsWithBreak(std::string_view text) {
  return text.ends_with("<br>") || text.ends_with("<br/>") || text.ends_with("<br />");
}

// WithoutGroups looks for start tags by kGroup and end tags by kGroupEndTag, so the two must name
// the same element.
static_assert(kGroupEndTag.substr(2, page_words::kGroup.size()) == page_words::kGroup);

}  // namespace

// `scanned` moves only past complete constructs; returning without `unknown` means that more
// output is needed. For "ab<b" it stops at 2, and when the text has become "ab<b>c" the next call
// rereads the tag from there, opens "b" and ends at 6.
void MarkupScan::Scan(std::string_view text) {
  size_t i = scanned;
  const size_t end = text.size();
  while (i < end && !unknown) {
    const size_t lt = text.find('<', i);
    const size_t stop = lt == std::string_view::npos ? end : lt;
    for (size_t k = i; k < stop; ++k) {
      if (text[k] == '\0') unknown = true;
      // Blanks alone do not count as body content: the parser drops them before the body starts.
      if (!IsAsciiBlank(text[k])) body = true;
    }
    if (unknown) return;
    i = stop;
    scanned = i;
    if (i == end) return;
    // A tag, a comment, or a '<' that is text.
    if (i + 1 >= end) return;  // not yet known
    const char next = text[i + 1];
    if (next == '!') {
      constexpr std::string_view kOpen = "<!--";
      if (end - i < kOpen.size()) {
        // "<!-" may still become a comment and waits; "<!d" cannot, and ends the scan.
        if (kOpen.substr(0, end - i) != text.substr(i)) unknown = true;
        return;
      }
      if (text.substr(i, 4) != kOpen) {
        unknown = true;
        return;
      }
      // Six characters are needed to rule out "<!-->" and "<!--->", which the parser takes as
      // complete, empty comments.
      if (end - i < 6) return;
      if (text[i + 4] == '>' || text.substr(i + 4, 2) == "->") {
        unknown = true;
        return;
      }
      const size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return;
      // The parser also ends a comment at "--!>", which would be before the close found here.
      if (text.substr(i + 4, close - (i + 4)).find("--!>") != std::string_view::npos) {
        unknown = true;
        return;
      }
      i = close + 3;
      scanned = i;
      continue;
    }
    const bool end_tag = next == '/';
    size_t k = i + (end_tag ? 2 : 1);
    if (k >= end) return;
    if (!IsAsciiAlpha(text[k])) {
      // The parser turns "<?" and "</" before a non-letter into a comment of its own making. Other
      // cases, as in "1 < 2", are plain text.
      if (end_tag || next == '?') {
        unknown = true;
        return;
      }
      i = i + 1;  // a '<' that is text
      body = true;
      scanned = i;
      continue;
    }
    std::string name;
    while (k < end && !IsAsciiBlank(text[k]) && text[k] != '/' && text[k] != '>')
      name += AsciiLower(text[k++]);
    // Attributes, as far as the tag's end.
    bool complete = false;
    while (k < end) {
      const char c = text[k];
      if (IsAsciiBlank(c) || c == '/') {
        ++k;
        continue;
      }
      if (c == '>') {
        complete = true;
        ++k;
        break;
      }
      // A leading '=' is taken into the name, as the parser does, and the check below then rejects
      // it.
      std::string attribute;
      while (k < end && !IsAsciiBlank(text[k]) && text[k] != '/' && text[k] != '>' &&
             (text[k] != '=' || attribute.empty()))
        attribute += AsciiLower(text[k++]);
      // A handler would run the quest's script; a value with odd quoting is
      // left to the parser.
      if (attribute.rfind("on", 0) == 0 || attribute.find_first_of("\"'<=") != std::string::npos) {
        unknown = true;
        return;
      }
      while (k < end && IsAsciiBlank(text[k])) ++k;
      if (k < end && text[k] == '=') {
        ++k;
        while (k < end && IsAsciiBlank(text[k])) ++k;
        if (k >= end) break;
        if (text[k] == '"' || text[k] == '\'') {
          const size_t quote = text.find(text[k], k + 1);
          if (quote == std::string_view::npos) {
            k = end;
            break;
          }
          k = quote + 1;
        } else {
          // A '/' is part of an unquoted value, so href=a/b is read whole.
          while (k < end && !IsAsciiBlank(text[k]) && text[k] != '>') {
            if (text[k] == '"' || text[k] == '\'' || text[k] == '<' || text[k] == '=' ||
                text[k] == '`') {
              unknown = true;
              return;
            }
            ++k;
          }
        }
      }
    }
    if (!complete) return;  // the tag goes on in later output
    auto is_open = [&](std::string_view n) {
      return std::find(open.begin(), open.end(), n) != open.end();
    };
    if (end_tag) {
      // An end tag must close the innermost element. For "<b><i></b>" the parser rearranges the
      // tree, so the written nesting no longer describes it.
      if (open.empty() || open.back() != name) {
        unknown = true;
        return;
      }
      open.pop_back();
    } else if (IsVoidTag(name)) {
      // The offset just past the tag. Scanning goes forward, so the list stays sorted, as
      // ImagesIn's binary search requires.
      if (name == "img") image_ends.push_back(k);
    } else if (IsInlineTag(name)) {
      // The parser closes an open link when another starts.
      if (name == "a" && is_open("a")) {
        unknown = true;
        return;
      }
      open.push_back(name);
    } else if (IsBlockTag(name)) {
      // Each of these closes an open paragraph, a heading another heading.
      if (is_open("p") || (IsHeading(name) && std::any_of(open.begin(), open.end(),
                                                          [](auto& n) { return IsHeading(n); }))) {
        unknown = true;
        return;
      }
      open.push_back(name);
    } else {
      unknown = true;
      return;
    }
    body = true;
    i = k;
    scanned = i;
  }
}

// Clean means that something is in the body, no element is open and no tag or comment is half
// written. On false without `unknown`, a later end of the same text may still be clean.
bool MarkupScan::CleanAtEnd(std::string_view text) {
  Scan(text);
  if (unknown || !body || !open.empty() || scanned != text.size() || text.empty()) return false;
  // A carriage return may swallow a line feed that follows; a character
  // reference that ends the output is held back.
  if (text.back() == '\r') return false;
  // Looks for a reference in the last 64 characters. "a&nbsp" and "a&nbsp;" are both refused,
  // while in "a&b c" the blank shows that the ampersand's run is over.
  const std::string_view last = text.substr(text.size() - std::min<size_t>(text.size(), 64));
  const size_t amp = last.rfind('&');
  if (amp != std::string_view::npos &&
      std::all_of(last.begin() + amp + 1, last.end() - (last.back() == ';' ? 1 : 0),
                  [](char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '#'; }))
    return false;
  return true;
}

// For a place already known to be clean: nothing before `at` is read, so images there are missing
// from image_ends.
MarkupScan MarkupScan::CleanAt(size_t at) {
  MarkupScan scan;
  scan.scanned = at;
  scan.body = true;
  return scan;
}

// Whether an image tag ends after `a` and no later than `b`. With ends at 10 and 30, the range 10
// to 30 has one and 10 to 29 has none.
bool MarkupScan::ImagesIn(size_t a, size_t b) const {
  auto it = std::upper_bound(image_ends.begin(), image_ends.end(), a);
  return it != image_ends.end() && *it <= b;
}

// Removes href from link start tags and leaves the elements in place: <a href="x" id=y>t</a>
// becomes <a id=y>t</a>.
std::string WithoutLinks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    // Comments are copied whole, so a link inside one stays as it is; an unclosed one runs to the
    // end.
    if (text.substr(lt, 4) == "<!--") {
      const size_t close = text.find("-->", lt + 4);
      const size_t end = close == std::string_view::npos ? text.size() : close + 3;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // The character after the 'a' must end the name, or "<abbr" would match.
    const bool anchor = lt + 2 < text.size() && AsciiLower(text[lt + 1]) == 'a' &&
                        (IsAsciiBlank(text[lt + 2]) || text[lt + 2] == '/' || text[lt + 2] == '>');
    if (!anchor) {
      out.append(text.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    out.append(text.substr(i, lt + 2 - i));  // "<a"
    size_t k = lt + 2;
    while (k < text.size() && text[k] != '>') {
      const size_t start = k;
      while (k < text.size() && (IsAsciiBlank(text[k]) || text[k] == '/')) ++k;
      std::string name;
      while (k < text.size() && !IsAsciiBlank(text[k]) && text[k] != '/' && text[k] != '>' &&
             (text[k] != '=' || name.empty()))
        name += AsciiLower(text[k++]);
      // Looks past blanks for '=' without moving k, so that after an attribute with no value the
      // blanks go with the next one.
      size_t v = k;
      while (v < text.size() && IsAsciiBlank(text[v])) ++v;
      if (v < text.size() && text[v] == '=') {
        ++v;
        while (v < text.size() && IsAsciiBlank(text[v])) ++v;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
          const size_t quote = text.find(text[v], v + 1);
          v = quote == std::string_view::npos ? text.size() : quote + 1;
        } else {
          while (v < text.size() && !IsAsciiBlank(text[v]) && text[v] != '>') ++v;
        }
        k = v;
      }
      // The range from `start` includes the blanks before the name, so a dropped href takes its
      // separator with it.
      if (name != "href") out.append(text.substr(start, k - start));
      if (k == start) out += text[k++];  // never stuck
    }
    i = k;
  }
  out.append(text.substr(i));
  return out;
}

std::string GroupStartTag(size_t lines) {
  // What the in-page script's groups have (display:block and no box of
  // their own), and what groups of a replay's writes add: the browser lays
  // out and styles only those near what the reader sees, the others taking
  // about the height their lines would.
  std::string tag = "<";
  tag += page_words::kGroup;
  tag += " style=\"";
  tag += page_words::kGroupStyle;
  tag += ";content-visibility:auto!important;contain-intrinsic-size:auto ";
  // Integer arithmetic, 1.2em a line rounded down, plus one: 10 lines give 13em, 3 give 4em.
  tag += std::to_string(lines * 6 / 5 + 1);
  tag += "em\">";
  return tag;
}

std::string WithoutGroups(std::string_view markup) {
  // The blank after the name matches tags as GroupStartTag writes them. Such a tag is taken to end
  // at its first '>', so its style must not contain one.
  const std::string start = "<" + std::string(page_words::kGroup) + " ";
  std::string out;
  size_t i = 0;
  while (i < markup.size()) {
    const size_t open = markup.find(start, i);
    const size_t close = markup.find(kGroupEndTag, i);
    // npos is the largest value, so the minimum is the nearer tag, and npos only when neither is
    // left.
    const size_t next = std::min(open, close);
    if (next == std::string_view::npos) break;
    out.append(markup.substr(i, next - i));
    if (next == close) {
      i = close + kGroupEndTag.size();
    } else {
      const size_t end = markup.find('>', open);
      i = end == std::string_view::npos ? markup.size() : end + 1;
    }
  }
  out.append(markup.substr(std::min(i, markup.size())));
  return out;
}

// `text` is the part of `all` that starts at `pos`; cuts are offsets in `text`, the scan's are in
// `all`. Each group spans two neighbouring cuts, and what lies before the first cut or after the
// last stays ungrouped.
std::string Grouped(std::string_view text, size_t pos, std::string_view all, MarkupScan& scan,
                    std::vector<GroupSpan>* spans) {
  // Inside the write: a checkpoint between writes must find the parser
  // outside any group. The scan goes on through the write either way.
  const bool start_ok =
      pos > 0 && EndsWithBreak(all.substr(0, pos)) && scan.CleanAtEnd(all.substr(0, pos));
  std::vector<size_t> cuts;   // places in `text`
  std::vector<size_t> lines;  // the lines of the group that ends at each
  size_t last = 0;
  size_t count = 0;
  for (size_t at = text.find("<br"); at != std::string_view::npos; at = text.find("<br", at + 3)) {
    const size_t close = text.find('>', at);
    if (close == std::string_view::npos) break;
    ++count;
    const size_t end = close + 1;
    // The longest accepted break, "<br />", has 6 characters. The size check rejects a match such
    // as "<br <br>", where the '>' found belongs to a later tag.
    if (end - last < kGroupChars || !EndsWithBreak(text.substr(at, end - at)) ||
        text.substr(at, end - at).size() > 6)
      continue;
    if (!scan.CleanAtEnd(all.substr(0, pos + end))) {
      // `unknown` does not clear, so no later place can be clean. Otherwise an element is merely
      // still open, and the group grows to the next break that will do.
      if (scan.unknown) break;
      continue;
    }
    if (cuts.empty() && start_ok) {
      cuts.push_back(0);
      // Keeps both vectors the same length; the first entry of `lines` is not read, as no group
      // ends there.
      lines.push_back(0);
    }
    cuts.push_back(end);
    lines.push_back(count);
    last = end;
    count = 0;
  }
  // Takes the scan to the end even when the loop stopped early, so that the next write continues
  // from there.
  scan.Scan(all);
  if (cuts.size() < 2) return std::string(text);
  std::string out;
  out.reserve(text.size() + cuts.size() * (page_words::kGroupStyle.size() + 120));
  out.append(text.substr(0, cuts[0]));
  for (size_t i = 1; i < cuts.size(); ++i) {
    const size_t start = out.size();
    out += GroupStartTag(lines[i]);
    out.append(text.substr(cuts[i - 1], cuts[i] - cuts[i - 1]));
    out += kGroupEndTag;
    // The first pair is the group's place in the returned string, tags included; the second is its
    // content's place in `all`. With pos 100 and cuts at 0, 400 and 900, the contents are 100 to
    // 500 and 500 to 1000.
    if (spans) spans->push_back({start, out.size(), pos + cuts[i - 1], pos + cuts[i]});
  }
  out.append(text.substr(cuts.back()));
  return out;
}

}  // namespace pua
