/*
 * Holds the document's state between parses: it takes in output, undoes the tail's provisional
 * parse and applies link and image events. An event calls Rollback, changes the committed nodes at
 * once and records how far the tail had come. When the tail is parsed again, Register and
 * FixNewImages compare that offset with where each new start tag ends.
 */
#include "view/headless/page_document.h"

#include "text/ascii.h"
#include "text/cp1251.h"
#include "view/headless/links_and_images.h"
#include "view/headless/style_sheet.h"
#include "view/headless/visible_text.h"

namespace pua::html {

// `styles` and `styles_source` stay, so a fresh page with the same sheets need not read them
// again.
void Document::Clear() {
  written = 0;
  start.clear();
  nodes.Clear();
  body.clear();
  live_links.clear();
  unfixed_images.clear();
  bases.clear();
  style_elements.clear();
  committed = {};
  open_elements.clear();
  grafts.clear();
  tail.clear();
  inert_before = 0;
  fixes.clear();
  tail_parsed = false;
}

void Document::Rollback() {
  // Grafts must leave the committed child lists: NodeStore hands dropped nodes out again, and
  // those lists would then point at reused ones.
  for (auto g = grafts.rbegin(); g != grafts.rend(); ++g) {
    auto at = std::find(g->children->rbegin(), g->children->rend(), g->node);
    // `at` runs backwards; the base of the iterator after it points forward at the same element.
    g->children->erase(std::next(at).base());
  }
  grafts.clear();
  nodes.Truncate(committed.nodes);
  live_links.resize(committed.live_links);
  unfixed_images.resize(committed.unfixed_images);
  bases.resize(committed.bases);
  style_elements.resize(committed.style_elements);
  new_images.clear();
  tail_parsed = false;
}

void Document::Append(std::string_view cp1251) {
  // Output is held in memory and parsed; past this a page is no page.
  if (cp1251.size() > max_bytes - written) throw PageError("The page is too large");
  written += cp1251.size();
  tail_parsed = false;
  const size_t from = tail.size();
  AppendCp1251AsUtf8(cp1251, tail);
  // Kept apart from `tail`, which a commit empties. With 60 bytes held and 10 new, 4 are added.
  if (start.size() < kStartBytes)
    start.append(tail, from, std::min(kStartBytes - start.size(), tail.size() - from));
}

bool Document::Quirks() const {
  std::string_view s = start;
  auto skip_blanks = [&s] {
    while (!s.empty() &&
           (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\f' || s[0] == '\r'))
      s.remove_prefix(1);
  };
  auto take = [&s](std::string_view word) {
    if (s.size() < word.size() || !EqualsIgnoringAsciiCase(s.substr(0, word.size()), word))
      return false;
    s.remove_prefix(word.size());
    return true;
  };
  skip_blanks();
  if (!take("<!doctype")) return true;
  const size_t before = s.size();
  skip_blanks();
  if (s.size() == before || !take("html")) return true;
  skip_blanks();
  return !take(">");
}

const Styles* Document::StyleSheets() {
  if (style_elements.empty()) return nullptr;
  std::string source;
  for (const Node* style : style_elements) {
    if (source.size() > css::StyleSheet::kMaxSheetBytes) break;
    const Attr* type = style->Find("type");
    if (type && !type->value.empty() && !EqualsIgnoringAsciiCase(type->value, "text/css")) continue;
    if (const Attr* media = style->Find("media"); media && !css::MediaMatches(media->value))
      continue;
    for (const Node* c : style->children) {
      if (c->kind == Kind::kText || c->kind == Kind::kCdata) source += c->text;
    }
    source += '\0';  // between sheets: no text of a style element holds one
  }
  if (!styles || source != styles_source) {
    css::StyleSheet sheet;
    // Every sheet gathered above ends in a NUL, the last one too, so the search finds an end for
    // each.
    for (size_t from = 0; from < source.size();) {
      const size_t end = source.find('\0', from);
      sheet.Add(std::string_view(source).substr(from, end - from));
      from = end + 1;
    }
    styles = std::make_unique<Styles>(std::move(sheet));
    styles_source = std::move(source);
  }
  return styles.get();
}

void Document::DisableLinks() {
  Rollback();
  for (Node* a : live_links) a->Find("href")->value.clear();
  live_links.clear();
  committed.live_links = 0;
  // The parser may copy an open link into later markup; this mark makes Register empty the copy's
  // href.
  for (OpenElement& e : open_elements) e.old = true;
  inert_before = tail.size();
}

void Document::FixImageSources(std::string folder) {
  Rollback();
  const std::string* base = BaseHref(0);
  std::erase_if(unfixed_images, [&](Node* img) { return FixImage(*img, folder, base); });
  committed.unfixed_images = unfixed_images.size();
  // An empty tail needs no record: the images so far are committed and were handled above.
  if (!tail.empty()) fixes.push_back({tail.size(), std::move(folder)});
}

void Document::Register(Node& n, size_t start_tag_end, bool old, bool open) {
  if (LiveHref(n)) {
    // With `inert_before` at 40, a start tag ending at 40 loses its href; one ending at 41, still
    // unfinished when DisableLinks ran, stays live.
    if (old || start_tag_end <= inert_before) {
      n.Find("href")->value.clear();
    } else {
      live_links.push_back(&n);
    }
  } else if (n.Is(GUMBO_TAG_IMG)) {
    // Images wait until the whole parse is built: a base element further on may still precede the
    // fix that applies.
    new_images.emplace_back(&n, start_tag_end);
  } else if (n.Is(GUMBO_TAG_BASE) && n.Find("href")) {
    bases.push_back({start_tag_end, &n});
  } else if (n.tag == GUMBO_TAG_STYLE && !open &&
             (n.ns == GUMBO_NAMESPACE_HTML || n.ns == GUMBO_NAMESPACE_SVG)) {
    style_elements.push_back(&n);
  }
}

const std::string* Document::BaseHref(size_t offset) const {
  for (const BaseElement& b : bases) {
    if (b.offset <= offset) return &b.node->Find("href")->value;
  }
  return nullptr;
}

void Document::FixNewImages() {
  for (auto [img, start_tag_end] : new_images) {
    // Finds the first fix made once the image was written: with fixes at 30 and 80, an image whose
    // tag ends at 50 takes the folder recorded at 80.
    auto fix = std::lower_bound(fixes.begin(), fixes.end(), start_tag_end,
                                [](const FixEvent& f, size_t at) { return f.offset < at; });
    bool done = false;
    for (; fix != fixes.end() && !done; ++fix)
      done = FixImage(*img, fix->folder, BaseHref(fix->offset));
    if (!done) unfixed_images.push_back(img);
  }
  new_images.clear();
}

// The tail's links are in `live_links` only while its parse stands, so Parse has to run first for
// them to count.
std::vector<const Node*> Document::ShownLinks(const Cascade& cascade) const {
  std::vector<const Node*> shown;
  shown.reserve(live_links.size());
  for (const Node* a : live_links) {
    if (IsShown(*a, cascade)) shown.push_back(a);
  }
  return shown;
}

}  // namespace pua::html
