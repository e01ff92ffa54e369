/*
 * Turns a stream of CSS tokens into a Block that holds, for four properties, the last valid plain
 * and the last valid important keyword. Declarations() cuts the stream at top-level semicolons,
 * with a Nesting to tell what is top level, and gathers each value in a DeclarationValue.
 * Declare() then strips `!important`, finds the property and has Keyword() translate the one token
 * left. Throughout, kUndeclared means "not a keyword we take", and such a declaration leaves the
 * Block untouched.
 */
#include "view/headless/css_declarations.h"

#include <iterator>
#include <string_view>
#include <utility>

namespace pua::css {
namespace {

Value WideKeyword(const Tokenizer& tz, const Token& t) {
  if (tz.Is(t, "initial")) return kInitial;
  if (tz.Is(t, "inherit")) return kInherit;
  if (tz.Is(t, "unset")) return kUnset;
  // The two keywords share one value, so they are not told apart later.
  if (tz.Is(t, "revert") || tz.Is(t, "revert-layer")) return kRevert;
  return kUndeclared;
}

Value DisplayKeyword(const Tokenizer& tz, const Token& t) {
  if (tz.Is(t, "none")) return kDisplayNone;
  // Columns are tested apart from the other table parts, which count as block or, for table-cell,
  // as inline.
  if (tz.Is(t, "table-column") || tz.Is(t, "table-column-group")) return kDisplayColumn;
  if (tz.Is(t, "contents")) return kDisplayContents;
  for (std::string_view block :
       {"block", "flex", "grid", "list-item", "table", "flow-root", "table-row", "table-caption",
        "table-row-group", "table-header-group", "table-footer-group", "-webkit-box"}) {
    if (tz.Is(t, block)) return kDisplayBlock;
  }
  for (std::string_view in : {"inline", "inline-block", "inline-flex", "inline-grid",
                              "inline-table", "table-cell", "-webkit-inline-box"}) {
    if (tz.Is(t, in)) return kDisplayInline;
  }
  return kUndeclared;
}

Value Keyword(Property p, const Tokenizer& tz, const Token& t) {
  // The CSS-wide keywords come first because they are valid for every property.
  if (Value wide = WideKeyword(tz, t); wide != kUndeclared) return wide;
  switch (p) {
    case kDisplay:
      return DisplayKeyword(tz, t);
    case kVisibility:
      if (tz.Is(t, "visible")) return kVisible;
      if (tz.Is(t, "hidden") || tz.Is(t, "collapse")) return kHidden;
      return kUndeclared;
    case kTextTransform:
      if (tz.Is(t, "none")) return kTransformNone;
      if (tz.Is(t, "uppercase")) return kUppercase;
      if (tz.Is(t, "lowercase")) return kLowercase;
      if (tz.Is(t, "capitalize")) return kCapitalize;
      return kUndeclared;
    case kWhiteSpace:
      if (tz.Is(t, "normal") || tz.Is(t, "nowrap")) return kCollapse;
      if (tz.Is(t, "pre") || tz.Is(t, "pre-wrap") || tz.Is(t, "break-spaces")) return kPreserve;
      if (tz.Is(t, "pre-line")) return kPreLine;
      return kUndeclared;
    // This is the number of properties, not one of them; it is listed so that the switch names the
    // whole enum.
    case kProperties:
      break;
  }
  return kUndeclared;
}

// One declaration's value, as far as it can be one of ours: a single
// keyword, with `!important` or without.
struct DeclarationValue {
  // The longest value accepted has three tokens: a keyword, '!' and "important". Beyond four,
  // tokens are counted but not stored, so Declare can still tell that there were too many.
  Token tokens[4];  // the first non-blank tokens at the top level
  size_t count = 0;
  bool nested = false;  // holds a block or a function: never one keyword
  void Add(const Token& t, bool top) {
    if (t.type == T::kWhitespace) return;
    if (!top || Mirror(t) != T::kEof) nested = true;
    if (count < std::size(tokens)) tokens[count] = t;
    ++count;
  }
};

// Applies a declaration "name: value" to `block` (it is one of the
// properties read, with a valid value, or it changes nothing).
void Declare(const Tokenizer& tz, const Token& name, const DeclarationValue& v, Block& block) {
  if (v.nested || v.count == 0 || v.count > 3) return;
  size_t n = v.count;
  bool important = false;
  // For "none !important" the count is 3 and drops to 1. Blanks were left out on the way in, so "!
  // important" reads the same. A lone "!important" drops to 0 and is refused below.
  if (n >= 2 && v.tokens[n - 2].type == T::kDelim && v.tokens[n - 2].delim == '!' &&
      v.tokens[n - 1].type == T::kIdent && tz.Is(v.tokens[n - 1], "important")) {
    important = true;
    n -= 2;
  }
  if (n != 1 || v.tokens[0].type != T::kIdent) return;
  Values& into = important ? block.important : block.normal;
  if (tz.Is(name, "all")) {
    // `all` takes only the CSS-wide keywords, so "all: none" changes nothing.
    if (Value wide = WideKeyword(tz, v.tokens[0]); wide != kUndeclared) into.fill(wide);
    return;
  }
  constexpr std::pair<std::string_view, Property> kNames[] = {{"display", kDisplay},
                                                              {"visibility", kVisibility},
                                                              {"text-transform", kTextTransform},
                                                              {"white-space", kWhiteSpace}};
  for (const auto& [property_name, property] : kNames) {
    if (!tz.Is(name, property_name)) continue;
    // An unknown keyword leaves the earlier value in place: "display: none; display: foo" stays
    // none.
    if (Value value = Keyword(property, tz, v.tokens[0]); value != kUndeclared)
      into[property] = value;
    return;
  }
}

}  // namespace

Block Declarations(Stream& in, bool in_block) {
  Block block;
  const Tokenizer& tz = in.tokenizer();
  for (;;) {
    const Token& t = in.Peek();
    // The end of input also ends a block that was not closed, and what was read so far is kept.
    if (t.type == T::kEof) return block;
    // Outside a block a '}' has no such meaning and is read as the start of something invalid.
    if (in_block && t.type == T::kCloseCurly) {
      in.Take();
      return block;
    }
    if (t.type == T::kWhitespace || t.type == T::kSemicolon) {
      in.Take();
      continue;
    }
    const Token first = in.Take();
    // The rest of the declaration (or of what is not one): up to a ';' or
    // the block's end at the top level.
    Nesting nesting;
    DeclarationValue value;
    bool colon = false, valid = first.type == T::kIdent;
    // An at-rule or an opening bracket cannot begin a declaration. It still goes into the nesting,
    // so that a ';' inside the brackets does not end the skipping early.
    if (first.type == T::kAtKeyword || Mirror(first) != T::kEof) {
      nesting.Take(first);
      valid = false;
    }
    for (;;) {
      const Token& u = in.Peek();
      if (u.type == T::kEof) break;
      if (nesting.AtTop()) {
        if (u.type == T::kSemicolon) break;
        if (in_block && u.type == T::kCloseCurly) break;
        // An at-rule's block ends it.
        if (first.type == T::kAtKeyword && u.type == T::kOpenCurly) {
          // The block is skipped whole, and the next token starts afresh without needing a ';'.
          SkipComponent(in);
          break;
        }
      }
      const Token v = in.Take();
      // Read before the nesting takes `v`, so an opening bracket still counts as top level; Add
      // marks it as nested by its mirror instead.
      const bool top = nesting.AtTop();
      nesting.Take(v);
      // An invalid declaration is still consumed to its end, or its remaining tokens would be
      // taken for new declarations.
      if (!valid) continue;
      if (!colon) {
        if (v.type == T::kColon && top) {
          colon = true;
        } else if (v.type != T::kWhitespace) {
          // Only blanks may stand between the name and the colon: "display x: none" is dropped.
          // Later colons become part of the value.
          valid = false;
        }
        continue;
      }
      value.Add(v, top);
    }
    // The ';' or '}' that ended the declaration is still in the stream; the outer loop takes it on
    // its next turn.
    if (valid && colon) Declare(tz, first, value, block);
  }
}

}  // namespace pua::css
