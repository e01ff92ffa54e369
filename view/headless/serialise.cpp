/*
 * Turns a node tree into HTML text in one pass of Walk with two callbacks. The first writes text,
 * comments, CDATA sections and start tags, and returns true just for elements, so that their
 * children are visited; the second then writes the end tags. Both share the output string and the
 * count of open raw-text elements, which decides whether text goes through AppendEscaped.
 */
#include "view/headless/serialise.h"

#include <algorithm>
#include <string_view>

#include "text/ascii.h"

namespace pua::html {
namespace {

bool IsVoid(const Node& n) {
  return IsAnyOf(
      n, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
          GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
          GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
          GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
}

// Elements whose text serialises unescaped.
bool IsRawText(const Node& n) {
  return IsAnyOf(
      n, {GUMBO_TAG_STYLE, GUMBO_TAG_SCRIPT, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
          GUMBO_TAG_NOFRAMES, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_NOSCRIPT});
}

// Quotes are escaped in attribute values alone, angle brackets in text alone: `a<"` becomes
// `a&lt;"` as text and `a<&quot;` as a value.
void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      // The no-break space is two bytes, C2 A0; without this step the second would follow the
      // entity as a stray byte.
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

}  // namespace

// The page's markup. Blanks that begin the page, before its first element
// or other text (a doctype or comments may stand among them), are left out:
// the browser's parser drops them.
std::string Serialise(const std::vector<Node*>& roots) {
  std::string out;
  // A count, not a flag: when one such element closes inside another, the outer one still applies.
  int raw = 0;          // inside an element whose text is not escaped
  bool leading = true;  // nothing but blanks and comments yet
  Walk(
      roots,
      [&](const Node& n) {
        std::string_view text = n.text;
        switch (n.kind) {
          case Kind::kText:
            if (leading) {
              text.remove_prefix(std::find_if_not(text.begin(), text.end(), IsAsciiBlank) -
                                 text.begin());
              // A node of nothing but blanks leaves this true, so the next text node is trimmed as
              // well.
              leading = text.empty();
            }
            if (raw) {
              out += text;
            } else {
              AppendEscaped(out, text, false);
            }
            return false;
          case Kind::kComment:
            out += "<!--";
            out += n.text;
            out += "-->";
            return false;
          case Kind::kCdata:
            out += "<![CDATA[";
            out += n.text;
            out += "]]>";
            return false;
          case Kind::kElement:
            break;
        }
        leading = false;
        out += '<';
        out += n.text;
        for (const Attr& a : n.attrs) {
          out += ' ';
          out += a.name;
          out += "=\"";
          AppendEscaped(out, a.value, true);
          out += '"';
        }
        out += '>';
        if (IsRawText(n)) ++raw;
        return true;
      },
      [&](const Node& n) {
        // Undoes the start callback's increment, so both must test the same elements.
        if (IsRawText(n)) --raw;
        if (IsVoid(n)) return;
        out += "</";
        out += n.text;
        out += '>';
      });
  return out;
}

}  // namespace pua::html
