// The headless page's document tree: elements, text, comments and CDATA as
// the HTML parser made them, held by the page's document (page_document.h) and
// read by its renderers. Internal to the headless page.
//
// Invariant: `parent` and `children` agree; a node is owned by the page's
// node store and never freed while the page holds it.
//
// Threads: those of the page that holds it.
#ifndef PUA_VIEW_HEADLESS_HTML_TREE_H_
#define PUA_VIEW_HEADLESS_HTML_TREE_H_

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pua::html {

enum class Kind : uint8_t { kElement, kText, kComment, kCdata };

struct Attr {
  std::string name;
  std::string value;
};

struct Node {
  Kind kind = Kind::kText;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
  // Images: `src` holds a value assigned by FixImageSources, which reads
  // back as it is; a written value reads back resolved.
  bool src_assigned = false;
  std::string text;  // an element's name as serialised, or the node's character data
  std::vector<Attr> attrs;
  std::vector<Node*> children;
  Node* parent = nullptr;  // null for the body's children

  bool Is(GumboTag t) const {
    return kind == Kind::kElement && ns == GUMBO_NAMESPACE_HTML && tag == t;
  }
  Attr* Find(std::string_view name) {
    for (Attr& a : attrs) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  const Attr* Find(std::string_view name) const { return const_cast<Node*>(this)->Find(name); }
};

inline bool IsAnyOf(const Node& n, std::initializer_list<GumboTag> tags) {
  if (n.kind != Kind::kElement || n.ns != GUMBO_NAMESPACE_HTML) return false;
  for (GumboTag t : tags) {
    if (n.tag == t) return true;
  }
  return false;
}

// Pre-order walk without recursion (quest markup may nest deeply). `enter`
// returns whether to descend into the node; `leave` follows its children.
template <class Roots, class Enter, class Leave>
void Walk(const Roots& roots, Enter enter, Leave leave) {
  struct Frame {
    const Node* node;
    size_t next;
  };
  std::vector<Frame> stack;
  for (const Node* root : roots) {
    if (!enter(*root)) continue;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.node->children.size()) {
        const Node* child = top.node->children[top.next++];
        if (enter(*child)) stack.push_back({child, 0});
      } else {
        leave(*top.node);
        stack.pop_back();
      }
    }
  }
}

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_HTML_TREE_H_
