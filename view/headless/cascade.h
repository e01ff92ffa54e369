// The cascade of the headless page: the values that an element's style
// attribute and the page's style sheets (view/headless/style_sheet.h)
// declare for the properties a reader's text depends on, chosen as CSS
// orders them: important declarations over plain ones, the style attribute
// over the sheets' rules, then the more specific selector, then the later
// rule. What the values mean, with inheritance and the browser's own
// defaults, is view/headless/visible_text's.
//
// The tree leaves out the <html>, <head> and <body> elements that hold the
// page; selectors see them as the browser has them (the head, then the body,
// in the <html>; none of the three with attributes), and Of() answers for
// them. The page's first nodes, those the browser puts in the head (the
// <style>, <script>, <meta>... elements that begin a fresh page, with the
// blanks and comments among them), stand in the head, and so do the leading
// blanks of the text that follows them: the browser's parser takes a text
// apart there, character by character, however the writes cut it.
// In quirks mode, the browser's mode for a document written without
// <!DOCTYPE html>, ids and classes match regardless of ASCII case.
//
// Cost: without a sheet, an element's values are its style attribute's
// alone. With one, the rules tried for an element are those whose subject
// names its id, one of its classes or attributes or its name, and those that
// name none; a sheet that looks at siblings has each parent's children
// indexed once per Cascade. Matching one rule against one element takes at
// most kMaxSteps steps of the matcher, and a descendant or `~` combinator
// looks at most kMaxWalk ancestors up or siblings back (the browser nests
// its tree no deeper than that); past them the rule does not match.
//
// Failures: none. Threads: Styles are immutable once made; a Cascade (it
// caches) belongs to one thread.
#ifndef PUA_VIEW_HEADLESS_CASCADE_H_
#define PUA_VIEW_HEADLESS_CASCADE_H_

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "view/headless/html_tree.h"
#include "view/headless/style_sheet.h"

namespace pua::html {

// A page's style sheets with their rules indexed by subject.
class Styles {
 public:
  explicit Styles(css::StyleSheet sheet);
  const css::StyleSheet& sheet() const { return sheet_; }

 private:
  friend class Cascade;
  using Bucket = std::vector<uint32_t>;  // rules, in order
  css::StyleSheet sheet_;
  std::unordered_map<std::string, Bucket> ids_, classes_, attributes_, types_;  // lower case
  Bucket universal_;
};

class Cascade {
 public:
  static constexpr int kMaxSteps = 1 << 12;
  static constexpr int kMaxWalk = 512;

  // `page`: the page's top-level nodes; `styles`: null for a page without
  // sheets; `quirks`: the document is in quirks mode.
  Cascade(const std::vector<Node*>& page, const Styles* styles, bool quirks);
  ~Cascade();
  Cascade(const Cascade&) = delete;
  Cascade& operator=(const Cascade&) = delete;

  // The <html> and <body> elements that hold the page.
  static const Node& Html();
  static const Node& Body();

  bool quirks() const { return quirks_; }
  // The body's children: the page's nodes but for those in the head.
  std::span<Node* const> body() const { return body_; }
  // How many bytes at the start of the body's first node, a text, are the
  // head's blanks (0 when it is no text).
  size_t lead() const { return lead_; }

  // The declared values of element `n` (of the page's tree, or Html() or
  // Body()); kUndeclared where nothing declares one.
  css::Values Of(const Node& n) const;

 private:
  struct Siblings;
  enum class Result { kMatches, kFailsLocally, kFailsAllSiblings, kFailsCompletely };

  const Node* Parent(const Node& n) const;
  std::span<Node* const> ChildrenOf(const Node* parent) const;
  const Siblings& SiblingsOf(const Node& n) const;
  const Node* PreviousElement(const Node& n) const;
  // `e`'s place among its parent's element children (of its type only, if
  // `of_type`), from 1, and their number; false when it is not among them.
  bool Position(const Node& e, bool of_type, long long& position, long long& count) const;

  bool Matches(const css::Complex& c, const Node& subject, int& steps) const;
  Result MatchFrom(const css::Complex& c, uint32_t k, const Node& e, int& steps) const;
  bool MatchesCompound(const css::Compound& compound, const Node& e, int& steps) const;
  bool MatchesSimple(const css::Simple& s, const Node& e, int& steps) const;
  bool MatchesList(uint32_t list, const Node& e, int& steps) const;
  bool SameIdent(std::string_view a, std::string_view b) const;

  std::span<Node*const> head_, body_;
  size_t lead_ = 0;
  const Styles* styles_;
  bool quirks_;
  std::vector<Node*> html_children_;  // the <head> and the body
  mutable std::unordered_map<const Node*, std::unique_ptr<Siblings>> siblings_;  // by parent
  mutable std::unordered_set<const Node*> in_head_;  // head_, once asked for
};

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_CASCADE_H_
