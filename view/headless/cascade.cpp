/*
 * Works out, for one element, the value that its style attribute and the page's rules declare for
 * each property read. Styles files each rule under one key of its subject, and Of() looks up the
 * buckets an element's own id, classes, attributes and name lead to, runs the matcher on those
 * rules and keeps the strongest offer per property. Matching starts at the subject and moves left
 * through MatchFrom, which steps over the tree by Parent() and PreviousElement(); MatchesSimple
 * re-enters it through MatchesList for nested lists. The html, head and body nodes are static and
 * recognised by address. The const methods fill caches of siblings and head nodes on first use, so
 * the tree must stay as it is while a Cascade reads it.
 */
#include "view/headless/cascade.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "text/ascii.h"

namespace pua::html {
namespace {

bool IsAsciiSpace(char c) { return IsAsciiBlank(c); }
std::string Lower(std::string_view s) { return AsciiLower(s); }
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

// Calls `f` with each ASCII-blank-separated token of `s` until it returns true.
template <class F>
bool AnyToken(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsAsciiSpace(s[j])) ++j;
    // The token is empty only when blanks ran to the end of `s`: " a  " calls `f` once, with "a".
    if (j > i && f(s.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

Node MakeElement(GumboTag tag) {
  Node n;
  n.kind = Kind::kElement;
  n.tag = tag;
  // The name goes into `text` because type selectors and TypeKey compare `text`, not `tag`.
  n.text = gumbo_normalized_tagname(tag);
  return n;
}

// A single static node, so that its address can stand for the head in Parent and ChildrenOf. Its
// own parent and children stay unset; those two methods supply them.
const Node& Head() {
  static const Node head = MakeElement(GUMBO_TAG_HEAD);
  return head;
}

// Whether the browser's parser, at the start of a document, puts `n` in
// the head.
bool GoesInHead(const Node& n) {
  if (n.kind == Kind::kComment) return true;
  // An empty text passes too, since all_of holds for an empty range. A text such as "  hi" fails
  // as a whole, and its leading blanks are measured in the constructor instead.
  if (n.kind == Kind::kText) return std::all_of(n.text.begin(), n.text.end(), IsAsciiSpace);
  return IsAnyOf(n, {GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_LINK,
                     GUMBO_TAG_META, GUMBO_TAG_NOFRAMES, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,
                     GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE, GUMBO_TAG_NOSCRIPT});
}

// How many of the page's first nodes the browser puts in the head: its
// elements, blanks and comments that come before anything else.
size_t HeadCount(const std::vector<Node*>& page) {
  // The count stops at the first node that fails, so with <meta>, "hi", <style> it is 1 and the
  // later <style> belongs to the body.
  size_t k = 0;
  while (k < page.size() && GoesInHead(*page[k])) ++k;
  return k;
}

// Attributes whose values HTML's selectors compare regardless of ASCII case.
bool CaseInsensitiveAttribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
      "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
      "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
      "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
      "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
      "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
      "type",       "valign",         "valuetype", "vlink"};
  // The comparison is exact, so `name` must be in lower case, as the selector's attribute name is.
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The first attribute that bears the name decides the outcome; later ones are not looked at. The
// name is compared regardless of case on an HTML element and exactly on one of another namespace.
bool AttributeMatches(const css::Simple& s, const Node& e) {
  const bool html = e.ns == GUMBO_NAMESPACE_HTML;
  for (const Attr& a : e.attrs) {
    if (!(html ? EqualsIgnoringCase(a.name, s.name) : a.name == s.name)) continue;
    if (s.op == css::Simple::kExists) return true;
    // Folding comes from the selector's own flag or, on HTML elements only, from the list above.
    // Every operator below compares through `same`, so this choice holds for them all.
    const bool fold = s.ignore_case || (html && CaseInsensitiveAttribute(s.name));
    auto same = [fold](std::string_view x, std::string_view y) {
      return fold ? EqualsIgnoringCase(x, y) : x == y;
    };
    const std::string_view v = a.value, want = s.value;
    switch (s.op) {
      case css::Simple::kExists:
        return true;
      case css::Simple::kEquals:
        return same(v, want);
      case css::Simple::kIncludes:
        // A single token can be neither empty nor hold a blank, so such a wanted value is refused
        // before the split.
        if (want.empty() || std::any_of(want.begin(), want.end(), IsAsciiSpace)) return false;
        return AnyToken(v, [&](std::string_view token) { return same(token, want); });
      case css::Simple::kDashMatch:
        // With "en" wanted, "en" and "en-US" match but "english" does not, as its third character
        // is no '-'. The size test comes first so that the index stays inside `v`.
        return same(v, want) || (v.size() > want.size() && v[want.size()] == '-' &&
                                 same(v.substr(0, want.size()), want));
      case css::Simple::kPrefix:
        // Every string begins with the empty string, yet an empty wanted value has to match
        // nothing, hence the explicit test.
        return !want.empty() && v.size() >= want.size() && same(v.substr(0, want.size()), want);
      case css::Simple::kSuffix:
        // The size test also keeps the subtraction below from wrapping around in unsigned
        // arithmetic.
        return !want.empty() && v.size() >= want.size() &&
               same(v.substr(v.size() - want.size()), want);
      case css::Simple::kSubstring:
        if (want.empty() || v.size() < want.size()) return false;
        // The bound is written as a sum, so nothing is subtracted from an unsigned size; the last
        // start tried leaves exactly want.size() bytes.
        for (size_t i = 0; i + want.size() <= v.size(); ++i) {
          if (same(v.substr(i, want.size()), want)) return true;
        }
        return false;
    }
    return false;
  }
  return false;
}

// Whether position = a·n + b for some n of 0 or more. For 2n+1, position 5 gives d = 4, a whole n
// = 2, a match. For -n+3, position 2 gives d = -1 and n = 1, a match, while position 4 gives n =
// -1 and fails. A zero `a` is settled first, as it would divide by zero.
bool NthMatches(int a, int b, long long position) {
  if (a == 0) return position == b;
  const long long d = position - b;
  return d % a == 0 && d / a >= 0;
}

bool IsFormControl(const Node& e) {
  return IsAnyOf(e, {GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA,
                     GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION, GUMBO_TAG_FIELDSET});
}

// The key of an element's type among its siblings: its namespace and name.
std::string TypeKey(const Node& e) { return static_cast<char>('0' + e.ns) + e.text; }

}  // namespace

// An index of one parent's children, for selectors that look at siblings.
struct Cascade::Siblings {
  std::unordered_map<const Node*, uint32_t> slot;  // the node's index among all children
  std::vector<uint32_t> element_index;             // by slot: elements before it
  std::vector<uint32_t> type_index;                // by slot: elements of its type before it
  // While the index is built this is the running count that yields type_index; afterwards it is
  // the total, which Position needs to count from the end. `elements` serves both turns in the
  // same way.
  std::unordered_map<std::string, uint32_t> type_count;
  uint32_t elements = 0;
};

// Puts each rule in exactly one bucket, under something its subject demands, so an element that
// lacks the key cannot match the rule. Rules are visited in sheet order, which keeps every bucket
// in that order too.
Styles::Styles(css::StyleSheet sheet) : sheet_(std::move(sheet)) {
  for (uint32_t r = 0; r < sheet_.rules.size(); ++r) {
    const css::Complex& c = sheet_.complexes[sheet_.rules[r].complex];
    // The subject is stored first, so c.first finds it without a walk over the selector.
    const css::Compound& subject = sheet_.compounds[c.first];
    // The most telling simple selector of the subject keys the rule.
    const css::Simple* by_id = nullptr;
    const css::Simple* by_class = nullptr;
    const css::Simple* by_attribute = nullptr;
    const css::Simple* by_type = nullptr;
    // Only the subject's direct simple selectors are looked at. A subject that is just `:is(.a)`
    // yields no key and ends up among the universal rules, whereas `div.a#b` is filed under "b".
    for (uint32_t k = 0; k < subject.count; ++k) {
      const css::Simple& s = sheet_.simples[subject.first + k];
      if (s.kind == css::Simple::kId && !by_id) by_id = &s;
      if (s.kind == css::Simple::kClass && !by_class) by_class = &s;
      if (s.kind == css::Simple::kAttribute && !by_attribute) by_attribute = &s;
      if (s.kind == css::Simple::kType && !by_type) by_type = &s;
    }
    if (by_id) {
      // Ids and classes are filed in lower case whatever the mode. The bucket only proposes rules;
      // SameIdent decides later whether case counts.
      ids_[Lower(by_id->name)].push_back(r);
    } else if (by_class) {
      classes_[Lower(by_class->name)].push_back(r);
    } else if (by_attribute) {
      attributes_[by_attribute->name].push_back(r);
    } else if (by_type) {
      types_[by_type->name].push_back(r);
    } else {
      universal_.push_back(r);
    }
  }
}

// Keeps spans into `page` and the pointer `styles`, so both must outlive the Cascade. A sheet
// without content is treated like no sheet, which lets Of() return right after the style
// attribute.
Cascade::Cascade(const std::vector<Node*>& page, const Styles* styles, bool quirks)
    : styles_(styles && !styles->sheet().empty() ? styles : nullptr),
      quirks_(quirks),
      html_children_{const_cast<Node*>(&Head()), const_cast<Node*>(&Body())} {
  const size_t head = HeadCount(page);
  head_ = std::span<Node* const>(page).first(head);
  body_ = std::span<Node* const>(page).subspan(head);
  if (!body_.empty() && body_[0]->kind == Kind::kText) {
    const std::string& text = body_[0]->text;
    // For a first text "  hi" this gives 2. A wholly blank text would have been counted into the
    // head, so the result stays below the text's length.
    lead_ = static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsAsciiSpace) -
                                text.begin());
  }
}

// Defined here because Siblings is incomplete in the header, and destroying the unique_ptrs needs
// the full type.
Cascade::~Cascade() = default;

const Node& Cascade::Html() {
  static const Node html = MakeElement(GUMBO_TAG_HTML);
  return html;
}

const Node& Cascade::Body() {
  static const Node body = MakeElement(GUMBO_TAG_BODY);
  return body;
}

// Gives the parent as selectors see it. The static nodes are told by address first; a node with a
// parent of its own keeps it, and a top-level node, which has none, is given the head or the body.
const Node* Cascade::Parent(const Node& n) const {
  if (&n == &Html()) return nullptr;
  if (&n == &Body() || &n == &Head()) return &Html();
  if (n.parent) return n.parent;
  // A cheap filter ahead of the set lookup: most kinds of node can't be in the head. It is not
  // enough alone, as a <script> after a <div> passes it and still belongs to the body.
  if (head_.empty() || !GoesInHead(n)) return &Body();
  // An empty set means it is not built yet, because an empty head_ has already returned above.
  if (in_head_.empty()) in_head_.insert(head_.begin(), head_.end());
  return in_head_.contains(&n) ? &Head() : &Body();
}

// The static nodes hold no children themselves, so they are answered from the spans and from
// html_children_. `parent` must not be null.
std::span<Node* const> Cascade::ChildrenOf(const Node* parent) const {
  if (parent == &Body()) return body_;
  if (parent == &Head()) return head_;
  if (parent == &Html()) return html_children_;
  return parent->children;
}

const Cascade::Siblings& Cascade::SiblingsOf(const Node& n) const {
  const Node* parent = Parent(n);
  const std::span<Node* const> children = parent ? ChildrenOf(parent) : std::span<Node* const>();
  // The index sits behind a unique_ptr, so a reference handed out stays good when the map grows.
  // It is built once per parent and not refreshed.
  std::unique_ptr<Siblings>& entry = siblings_[parent];
  if (!entry) {
    entry = std::make_unique<Siblings>();
    Siblings& s = *entry;
    s.element_index.resize(children.size());
    s.type_index.resize(children.size());
    for (uint32_t i = 0; i < children.size(); ++i) {
      const Node& c = *children[i];
      s.slot.emplace(&c, i);
      // For the children text, <p>, <div>, <p> the element indices are 0, 0, 1, 2 and the type
      // indices 0, 0, 0, 1. Texts and comments take a slot but do not raise the counts.
      s.element_index[i] = s.elements;
      if (c.kind != Kind::kElement) continue;
      ++s.elements;
      s.type_index[i] = s.type_count[TypeKey(c)]++;
    }
  }
  return *entry;
}

// Parents with few children are read directly, without an index.
constexpr size_t kFewChildren = 16;

const Node* Cascade::PreviousElement(const Node& n) const {
  if (Parent(n) == nullptr) return nullptr;
  const std::span<Node* const> children = ChildrenOf(Parent(n));
  // The size of the list stands for "not found"; std::find yields the same value when it reaches
  // the end.
  size_t slot = children.size();
  if (children.size() <= kFewChildren) {
    slot = static_cast<size_t>(std::find(children.begin(), children.end(), &n) - children.begin());
  } else {
    const Siblings& s = SiblingsOf(n);
    if (const auto at = s.slot.find(&n); at != s.slot.end()) slot = at->second;
  }
  if (slot == children.size()) return nullptr;
  // The test decrements before the body runs, so the scan starts at slot - 1, ends at 0 and does
  // nothing for slot 0.
  for (size_t i = slot; i-- > 0;) {
    if (children[i]->kind == Kind::kElement) return children[i];
  }
  return nullptr;
}

bool Cascade::Position(const Node& e, bool of_type, long long& position, long long& count) const {
  position = count = 1;  // the root element stands alone
  const Node* parent = Parent(e);
  if (parent == nullptr) return true;
  const std::span<Node* const> children = ChildrenOf(parent);
  if (children.size() <= kFewChildren) {
    count = 0;
    position = 0;
    // The scan goes on past `e`, because `count` must cover the siblings after it as well.
    // `position` takes the count just after `e` is added, hence from 1, and 0 means that `e` was
    // not met.
    for (const Node* c : children) {
      if (c->kind != Kind::kElement || (of_type && (c->ns != e.ns || c->text != e.text))) continue;
      ++count;
      if (c == &e) position = count;
    }
    return position > 0;
  }
  const Siblings& sib = SiblingsOf(e);
  const auto at = sib.slot.find(&e);
  if (at == sib.slot.end()) return false;
  if (of_type) {
    position = sib.type_index[at->second] + 1;
    // at() finds the key, since `e` has a slot and was therefore counted under its type when the
    // index was built.
    count = sib.type_count.at(TypeKey(e));
  } else {
    position = sib.element_index[at->second] + 1;
    count = sib.elements;
  }
  return true;
}

bool Cascade::SameIdent(std::string_view a, std::string_view b) const {
  return quirks_ ? EqualsIgnoringCase(a, b) : a == b;
}

bool Cascade::MatchesSimple(const css::Simple& s, const Node& e, int& steps) const {
  using S = css::Simple;
  switch (s.kind) {
    case S::kType:
      // An HTML element is compared with the lower-case name, another element with the name as
      // written, where case counts.
      return e.ns == GUMBO_NAMESPACE_HTML ? e.text == s.name : e.text == s.value;
    case S::kId: {
      const Attr* id = e.Find("id");
      return id && SameIdent(id->value, s.name);
    }
    case S::kClass: {
      const Attr* cls = e.Find("class");
      return cls &&
             AnyToken(cls->value, [&](std::string_view token) { return SameIdent(token, s.name); });
    }
    case S::kAttribute:
      return AttributeMatches(s, e);
    case S::kFirstChild:
    case S::kLastChild:
    case S::kOnlyChild:
    case S::kNthChild:
    case S::kFirstOfType:
    case S::kLastOfType:
    case S::kOnlyOfType:
    case S::kNthOfType: {
      const bool of_type = s.kind == S::kFirstOfType || s.kind == S::kLastOfType ||
                           s.kind == S::kOnlyOfType || s.kind == S::kNthOfType;
      long long position, count;
      if (!Position(e, of_type, position, count)) return false;
      // Position 4 of 5 is 2 from the end; the last child is 1 from it.
      const long long from_end = count - position + 1;
      switch (s.kind) {
        case S::kFirstChild:
        case S::kFirstOfType:
          return position == 1;
        case S::kLastChild:
        case S::kLastOfType:
          return from_end == 1;
        case S::kOnlyChild:
        case S::kOnlyOfType:
          return count == 1;
        default:
          // Only the two nth kinds get here, as the outer cases admit no others.
          return NthMatches(s.a, s.b, s.from_end ? from_end : position);
      }
    }
    case S::kEmpty:
      // Their `children` vectors are empty although the page hangs below them, so the test that
      // follows would call them empty.
      if (&e == &Html() || &e == &Body()) return false;
      // Comments do not count as content, nor does a text of no characters.
      return std::none_of(e.children.begin(), e.children.end(), [](const Node* c) {
        return c->kind == Kind::kElement || c->kind == Kind::kCdata ||
               (c->kind == Kind::kText && !c->text.empty());
      });
    case S::kRoot:
      return &e == &Html();
    case S::kLink:
      return IsAnyOf(e, {GUMBO_TAG_A, GUMBO_TAG_AREA, GUMBO_TAG_LINK}) && e.Find("href");
    case S::kChecked: {
      if (e.Is(GUMBO_TAG_OPTION)) return e.Find("selected") != nullptr;
      if (!e.Is(GUMBO_TAG_INPUT) || !e.Find("checked")) return false;
      const Attr* type = e.Find("type");
      return type && (EqualsIgnoringCase(type->value, "checkbox") ||
                      EqualsIgnoringCase(type->value, "radio"));
    }
    case S::kDisabled:
      return IsFormControl(e) && e.Find("disabled");
    case S::kEnabled:
      return IsFormControl(e) && !e.Find("disabled");
    case S::kDefined:
      return e.ns != GUMBO_NAMESPACE_HTML || e.text.find('-') == std::string::npos;
    case S::kLang:
      // The nearest element with a language attribute, `e` included, settles the answer: if its
      // value does not fit the range, no ancestor is asked. The range "en" fits "en-GB" but not
      // "eng".
      for (const Node* a = &e; a != nullptr; a = Parent(*a)) {
        const Attr* lang = a->Find(a->ns == GUMBO_NAMESPACE_HTML ? "lang" : "xml:lang");
        if (!lang) continue;
        const std::string_view v = lang->value, range = s.value;
        return EqualsIgnoringCase(v, range) ||
               (v.size() > range.size() && v[range.size()] == '-' &&
                EqualsIgnoringCase(v.substr(0, range.size()), range));
      }
      return false;
    case S::kNot:
      return !MatchesList(s.list, e, steps);
    case S::kIs:
      // The same `steps` goes down into the list, so nested selectors draw on the budget of the
      // one rule being tried.
      return MatchesList(s.list, e, steps);
    case S::kNever:
      return false;
  }
  return false;
}

bool Cascade::MatchesCompound(const css::Compound& compound, const Node& e, int& steps) const {
  // Texts and comments fail here, before any selector is read. A compound without simple selectors
  // matches any element.
  if (e.kind != Kind::kElement) return false;
  const css::StyleSheet& sheet = styles_->sheet();
  for (uint32_t k = 0; k < compound.count; ++k) {
    if (!MatchesSimple(sheet.simples[compound.first + k], e, steps)) return false;
  }
  return true;
}

// One match is enough. An empty list matches nothing, which makes its :not() hold for every
// element.
bool Cascade::MatchesList(uint32_t list, const Node& e, int& steps) const {
  const css::StyleSheet& sheet = styles_->sheet();
  const css::SelectorList& l = sheet.lists[list];
  for (uint32_t k = 0; k < l.count; ++k) {
    if (Matches(sheet.complexes[l.first + k], e, steps)) return true;
  }
  return false;
}

bool Cascade::Matches(const css::Complex& c, const Node& subject, int& steps) const {
  return MatchFrom(c, 0, subject, steps) == Result::kMatches;
}

// Right to left, as browsers match: a failure that no element further up or
// further back could mend ends the search at once.
Cascade::Result Cascade::MatchFrom(const css::Complex& c, uint32_t k, const Node& e,
                                   int& steps) const {
  // The counter is shared by the whole recursion for a rule. Once past the limit, the complete
  // failure makes the loops below return at once instead of trying more nodes.
  if (++steps > kMaxSteps) return Result::kFailsCompletely;
  const css::StyleSheet& sheet = styles_->sheet();
  const css::Compound& compound = sheet.compounds[c.first + k];
  // A local failure: another ancestor or sibling may still fit this compound, so a loop in the
  // caller goes on.
  if (!MatchesCompound(compound, e, steps)) return Result::kFailsLocally;
  if (k + 1 == c.count) return Result::kMatches;
  switch (compound.left) {
    case css::Combinator::kDescendant: {
      int walked = 0;
      for (const Node* a = Parent(e); a != nullptr && walked < kMaxWalk; a = Parent(*a), ++walked) {
        const Result r = MatchFrom(c, k + 1, *a, steps);
        // Local and sibling failures move on to the next ancestor. A complete one ends the walk:
        // for `a b c`, if the nearest `b` has no `a` above it, a `b` further up has even fewer
        // ancestors to offer.
        if (r == Result::kMatches || r == Result::kFailsCompletely) return r;
      }
      return Result::kFailsCompletely;
    }
    case css::Combinator::kChild: {
      const Node* p = Parent(e);
      if (p == nullptr) return Result::kFailsCompletely;
      // The result passes through unchanged. For `a > b c`, a `b` whose parent is no `a` fails
      // locally, so the descendant loop can still try an outer `b`.
      return MatchFrom(c, k + 1, *p, steps);
    }
    case css::Combinator::kNextSibling: {
      const Node* s = PreviousElement(e);
      // Siblings further back have fewer before them, so none of them can help, but a higher
      // ancestor has siblings of its own and may still match.
      if (s == nullptr) return Result::kFailsAllSiblings;
      return MatchFrom(c, k + 1, *s, steps);
    }
    case css::Combinator::kSubsequentSibling: {
      int walked = 0;
      for (const Node* s = PreviousElement(e); s != nullptr && walked < kMaxWalk;
           s = PreviousElement(*s), ++walked) {
        const Result r = MatchFrom(c, k + 1, *s, steps);
        // A complete failure ends this walk as well, because siblings share their ancestors: for
        // `a b ~ c`, if one `b` has no `a` above it, no other sibling has.
        if (r != Result::kFailsLocally) return r;
      }
      return Result::kFailsAllSiblings;
    }
    case css::Combinator::kNone:
      break;
  }
  return Result::kFailsCompletely;
}

css::Values Cascade::Of(const Node& n) const {
  css::Values out{};
  // The winner of each property so far, as (importance and origin,
  // specificity, order): the larger wins.
  uint64_t best[css::kProperties] = {};
  auto offer = [&](const css::Values& values, uint64_t key) {
    for (int p = 0; p < css::kProperties; ++p) {
      // The comparison is strict, so an equal key keeps the value already there. Keys start at 0
      // and every offer is above that, so a first declaration wins over none.
      if (values[p] != css::kUndeclared && key > best[p]) {
        best[p] = key;
        out[p] = values[p];
      }
    }
  };
  // The rank sits above the specificity, which fills at most 30 bits and is shifted by 13, thus
  // ending below bit 43. No selector can therefore lift a plain rule over the style attribute.
  constexpr int kRank = 50;  // plain rules 1, plain style 2, important rules 3, important style 4
  if (const Attr* style = n.Find("style")) {
    const css::Block block = css::ParseDeclarations(style->value);
    offer(block.normal, uint64_t{2} << kRank);
    offer(block.important, uint64_t{4} << kRank);
  }
  if (styles_ == nullptr || n.kind != Kind::kElement) return out;
  const css::StyleSheet& sheet = styles_->sheet();
  auto try_rules = [&](const Styles::Bucket& rules) {
    for (uint32_t r : rules) {
      const css::Rule& rule = sheet.rules[r];
      // Each rule starts with a full budget, so a costly selector does not use up the steps of the
      // next.
      int steps = 0;
      if (!Matches(sheet.complexes[rule.complex], n, steps)) continue;
      const css::Block& block = sheet.blocks[rule.block];
      // A class rule at index 5 gives 1024 << 13 | 5 = 8388613 and beats a type rule at index 9, 1
      // << 13 | 9 = 8201. With equal specificity the later index wins; this needs indices below
      // 8192, the 13 bits kept for them.
      const uint64_t order = uint64_t{rule.specificity} << 13 | r;
      offer(block.normal, uint64_t{1} << kRank | order);
      offer(block.important, uint64_t{3} << kRank | order);
    }
  };
  auto try_key = [&](const std::unordered_map<std::string, Styles::Bucket>& buckets,
                     const std::string& key) {
    if (buckets.empty()) return;
    const auto it = buckets.find(key);
    if (it != buckets.end()) try_rules(it->second);
  };
  if (const Attr* id = n.Find("id"); id && !styles_->ids_.empty())
    try_key(styles_->ids_, Lower(id->value));
  if (const Attr* cls = n.Find("class"); cls && !styles_->classes_.empty()) {
    std::vector<std::string> seen;
    AnyToken(cls->value, [&](std::string_view token) {
      std::string key = Lower(token);
      // class="a A a" leads to one bucket, so its rules are matched once. The callback returns
      // false to make AnyToken visit the remaining tokens.
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        try_key(styles_->classes_, key);
        seen.push_back(std::move(key));
      }
      return false;
    });
  }
  if (!styles_->attributes_.empty()) {
    for (const Attr& a : n.attrs) try_key(styles_->attributes_, Lower(a.name));
  }
  // The buckets are keyed by lower-case name, so a name from another namespace is folded to find
  // its bucket; MatchesSimple then compares it as written.
  try_key(styles_->types_, n.ns == GUMBO_NAMESPACE_HTML ? n.text : Lower(n.text));
  // Trying these last has no effect on the outcome, since the key and not the order of offers
  // picks the winner.
  try_rules(styles_->universal_);
  return out;
}

}  // namespace pua::html
