#include "view/headless/style_sheet.h"

#include <algorithm>
#include <utility>

#include "view/headless/css_declarations.h"
#include "view/headless/css_selectors.h"
#include "view/headless/css_tokenizer.h"

namespace pua::css {
namespace {

// Whether a media query list in `tokens` holds for a screen: media types
// count, media features are taken to hold.
bool MediaListMatches(const Tokenizer& tz, const std::vector<Token>& tokens) {
  // Each query as its top-level items: identifiers and blocks.
  struct Item {
    const Token* token;
    bool block;
  };
  std::vector<std::vector<Item>> queries(1);
  bool bad = false;
  std::vector<bool> bad_queries;
  Nesting nesting;
  for (const Token& t : tokens) {
    const bool top = nesting.AtTop();
    nesting.Take(t);
    if (!top || t.type == T::kWhitespace) continue;
    if (t.type == T::kComma) {
      bad_queries.push_back(bad);
      bad = false;
      queries.emplace_back();
    } else if (t.type == T::kIdent) {
      queries.back().push_back({&t, false});
    } else if (t.type == T::kOpenParen) {
      queries.back().push_back({&t, true});
    } else {
      bad = true;
    }
  }
  bad_queries.push_back(bad);
  if (queries.size() == 1 && queries[0].empty() && !bad_queries[0]) return true;
  for (size_t q = 0; q < queries.size(); ++q) {
    const std::vector<Item>& items = queries[q];
    if (bad_queries[q] || items.empty()) continue;  // an invalid query is "not all"
    size_t i = 0;
    bool negate = false;
    if (!items[0].block && (tz.Is(*items[0].token, "not") || tz.Is(*items[0].token, "only"))) {
      negate = tz.Is(*items[0].token, "not");
      ++i;
    }
    if (i == items.size()) continue;
    bool type_holds = true;
    if (!items[i].block) {
      const Token& type = *items[i].token;
      if (tz.Is(type, "and") || tz.Is(type, "or") || tz.Is(type, "not") || tz.Is(type, "only"))
        continue;
      type_holds = tz.Is(type, "all") || tz.Is(type, "screen");
      ++i;
      // The rest: ("and" feature)*.
      bool valid = true;
      for (; i < items.size(); i += 2) {
        if (items[i].block || !tz.Is(*items[i].token, "and") || i + 1 >= items.size() ||
            !items[i + 1].block) {
          valid = false;
          break;
        }
      }
      if (!valid) continue;
    } else {
      // A condition: features joined by "and" / "or", each taken to hold.
      for (; i < items.size(); ++i) {
        if (!items[i].block && !tz.Is(*items[i].token, "and") && !tz.Is(*items[i].token, "or") &&
            !tz.Is(*items[i].token, "not"))
          type_holds = false;
      }
    }
    if (type_holds != negate) return true;
  }
  return false;
}

// Reads rules until the end, with group rules (@media and the like) that
// hold read in line: their blocks' rules count as if written outside.
class SheetReader {
 public:
  SheetReader(StyleSheet& sheet, std::string_view css) : sheet_(sheet), in_(css) {}

  void Read() {
    size_t depth = 0;  // group blocks open that hold
    for (;;) {
      if (sheet_.rules.size() >= StyleSheet::kMaxRules) return;
      const Token& t = in_.Peek();
      switch (t.type) {
        case T::kEof:
          return;
        case T::kWhitespace:
          in_.Take();
          break;
        case T::kCdo:
        case T::kCdc:
          if (depth == 0) {
            in_.Take();
          } else {
            QualifiedRule(depth);
          }
          break;
        case T::kCloseCurly:
          if (depth > 0) {
            in_.Take();
            --depth;
          } else {
            QualifiedRule(depth);
          }
          break;
        case T::kAtKeyword:
          if (AtRule(depth)) ++depth;
          break;
        default:
          QualifiedRule(depth);
          break;
      }
    }
  }

 private:
  static constexpr size_t kMaxPrelude = 4096;  // tokens; a longer selector is dropped

  // Collects the prelude of a rule up to its block (left unconsumed), a ';'
  // when `at_rule`, or the end of the group block it is in. Returns the
  // token that ended it: '{', ';', '}' or the end.
  T Prelude(size_t depth, bool at_rule, std::vector<Token>& prelude, bool& too_long) {
    Nesting nesting;
    for (;;) {
      const Token& t = in_.Peek();
      if (t.type == T::kEof) return T::kEof;
      if (nesting.AtTop()) {
        if (t.type == T::kOpenCurly) return T::kOpenCurly;
        if (at_rule && t.type == T::kSemicolon) {
          in_.Take();
          return T::kSemicolon;
        }
        if (depth > 0 && t.type == T::kCloseCurly) return T::kCloseCurly;
      }
      const Token u = in_.Take();
      nesting.Take(u);
      if (prelude.size() < kMaxPrelude) {
        prelude.push_back(u);
      } else {
        too_long = true;
      }
    }
  }

  void QualifiedRule(size_t depth) {
    std::vector<Token> prelude;
    bool too_long = false;
    if (Prelude(depth, false, prelude, too_long) != T::kOpenCurly) return;  // no block: dropped
    in_.Take();
    const Block block = Declarations(in_, true);
    if (block.Empty() || too_long) return;
    SelectorList list;
    std::vector<uint32_t> specificities;
    const size_t marks[] = {sheet_.simples.size(), sheet_.compounds.size(), sheet_.complexes.size(),
                            sheet_.lists.size()};
    const bool uses_siblings = sheet_.uses_siblings;
    const SelectorTables tables{sheet_.complexes, sheet_.compounds, sheet_.simples, sheet_.lists,
                                sheet_.uses_siblings};
    if (!ReadSelectorList(tables, in_.tokenizer(), prelude, list, &specificities)) {
      // Take back what the invalid list stored.
      sheet_.simples.resize(marks[0]);
      sheet_.compounds.resize(marks[1]);
      sheet_.complexes.resize(marks[2]);
      sheet_.lists.resize(marks[3]);
      sheet_.uses_siblings = uses_siblings;
      return;
    }
    sheet_.blocks.push_back(block);
    const auto block_index = static_cast<uint32_t>(sheet_.blocks.size() - 1);
    for (uint32_t k = 0; k < list.count && sheet_.rules.size() < StyleSheet::kMaxRules; ++k)
      sheet_.rules.push_back({list.first + k, block_index, specificities[k]});
  }

  // Reads an at-rule; true when it is a group whose block holds and has
  // been entered.
  bool AtRule(size_t depth) {
    const Token name = in_.Take();
    std::vector<Token> prelude;
    bool too_long = false;
    if (Prelude(depth, true, prelude, too_long) != T::kOpenCurly) return false;
    const Tokenizer& tz = in_.tokenizer();
    bool enter = false;
    if (tz.Is(name, "media")) {
      enter = !too_long && MediaListMatches(tz, prelude);
    } else if (tz.Is(name, "supports")) {
      auto first = std::find_if(prelude.begin(), prelude.end(),
                                [](const Token& t) { return t.type != T::kWhitespace; });
      enter = first != prelude.end() && !(first->type == T::kIdent && tz.Is(*first, "not"));
    } else if (tz.Is(name, "layer")) {
      enter = true;
    }
    if (enter) {
      in_.Take();  // the '{'
      return true;
    }
    SkipComponent(in_);
    return false;
  }

  StyleSheet& sheet_;
  Stream in_;
};

}  // namespace

Block ParseDeclarations(std::string_view css) {
  Stream in(css);
  return Declarations(in, false);
}

bool MediaMatches(std::string_view list) {
  Tokenizer tz(list);
  std::vector<Token> tokens;
  for (Token t = tz.Next(); t.type != T::kEof; t = tz.Next()) {
    if (tokens.size() >= 4096) return false;
    tokens.push_back(t);
  }
  return MediaListMatches(tz, tokens);
}

void StyleSheet::Add(std::string_view css) {
  const size_t room = kMaxSheetBytes - bytes_read_;
  if (css.size() > room) css = css.substr(0, room);
  bytes_read_ += css.size();
  SheetReader(*this, css).Read();
}

}  // namespace pua::css
