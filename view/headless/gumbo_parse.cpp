/*
 * Serves gumbo's allocations from chunks kept between parses, and makes noscript content raw text
 * by renaming the elements in the buffer and parsing again. Use must come before a parse: it
 * rewinds the chunks and points the options at them. ParseScriptingOn then parses as often as it
 * needs, and the trees it discards stay in the chunks until the next Use. Names and offsets are
 * read from nodes whose text pieces point into the parsed buffer.
 */
#include "view/headless/gumbo_parse.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/page.h"
#include "text/ascii.h"

namespace pua::html {
namespace {

// Pre-order walk of a gumbo tree without recursion.
template <class Enter>
void WalkGumbo(const GumboNode& root, Enter enter) {
  // Each entry is a child list with the index of its next child. The root must be an element and
  // is not itself passed to `enter`.
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  stack.push_back({&root.v.element.children, 0});
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next == children->length) {
      stack.pop_back();
      continue;
    }
    const auto& g = *static_cast<const GumboNode*>(children->data[next++]);
    if (enter(g) && (g.type == GUMBO_NODE_ELEMENT || g.type == GUMBO_NODE_TEMPLATE)) {
      // The push may move the stack's storage and leave `children` and `next` dangling, so the
      // index is advanced before it.
      stack.push_back({&g.v.element.children, 0});
    }
  }
}

}  // namespace

ParseMemory::~ParseMemory() {
  for (Chunk& c : chunks_) std::free(c.data);
}

void ParseMemory::Use(GumboOptions& options, bool quirks) {
  mode_ = quirks ? GUMBO_DOCTYPE_QUIRKS : GUMBO_DOCTYPE_NO_QUIRKS;
  // One chunk of the size of all of them serves the next parse whole.
  if (chunks_.size() > 1 || (chunks_.size() == 1 && chunks_[0].size > kMaxKept)) {
    // Chunks of 64 and 128 KiB become one of 192 KiB; past kMaxKept none is kept, and the next
    // Allocate makes a new one.
    size_t total = 0;
    for (Chunk& c : chunks_) {
      total += c.size;
      std::free(c.data);
    }
    chunks_.clear();
    if (total <= kMaxKept) NewChunk(total);
  }
  if (!chunks_.empty()) chunks_.back().used = 0;
  options.allocator = &Allocate;
  options.deallocator = &Free;
  options.userdata = this;
}

void ParseMemory::NewChunk(size_t at_least) {
  const size_t size = std::max(kMinChunk, at_least);
  char* data = static_cast<char*>(std::malloc(size));
  if (data == nullptr) std::abort();  // gumbo would write through null
  chunks_.push_back({data, size, 0});
}

void* ParseMemory::Allocate(void* memory, size_t size) {
  auto* self = static_cast<ParseMemory*>(memory);
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (self->chunks_.empty() || self->chunks_.back().size - self->chunks_.back().used < size) {
    // The rest of the old chunk goes unused; doubling (64, 128, 256 KiB) keeps the chunks few for
    // a large tree.
    self->NewChunk(std::max(size, self->chunks_.empty() ? 0 : 2 * self->chunks_.back().size));
  }
  Chunk& c = self->chunks_.back();
  void* p = c.data + c.used;
  c.used += size;
  if (size == kNodeBlock) {
    std::fill_n(static_cast<GumboQuirksModeEnum*>(p), size / sizeof(GumboQuirksModeEnum),
                self->mode_);
  }
  return p;
}

std::string ElementName(const GumboElement& e) {
  if (e.tag_namespace == GUMBO_NAMESPACE_HTML && e.tag != GUMBO_TAG_UNKNOWN) {
    return gumbo_normalized_tagname(e.tag);
  }
  // A copy, because gumbo_tag_from_original_text narrows the piece in place from the whole tag to
  // its name. It is empty for an element the parser made without a tag.
  GumboStringPiece name = e.original_tag;
  if (name.length > 0) gumbo_tag_from_original_text(&name);
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG && name.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&name)) return svg;
  }
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  return AsciiLower(std::string_view(name.data, name.length));
}

std::string AttributeName(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      // A plain `xmlns` is in this namespace too and takes no prefix, while `xmlns:xlink` arrives
      // as `xlink` and gets its prefix back.
      return std::string_view(a.name) == "xmlns" ? a.name : std::string("xmlns:") + a.name;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return a.name;
}

size_t RawTextEnd(std::string_view s, size_t from, std::string_view name) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    const size_t after = i + 2 + name.size();
    // A name reaching the end of the text has nothing after it to end it, and later matches would
    // reach further, so the search stops before s[after] leaves the text.
    if (after >= s.size()) return std::string_view::npos;
    if (!EqualsIgnoringAsciiCase(s.substr(i + 2, name.size()), name)) continue;
    const char c = s[after];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

size_t StartTagBegin(const GumboElement& e, const std::string& buffer) {
  const char* tag = e.original_tag.data;
  if (e.original_tag.length > 0 && tag >= buffer.data() && tag < buffer.data() + buffer.size()) {
    return static_cast<size_t>(tag - buffer.data());
  }
  return e.start_pos.offset;
}

size_t StartTagEnd(const GumboElement& e, const std::string& buffer) {
  const char* tag = e.original_tag.data;
  if (e.original_tag.length > 0 && tag >= buffer.data() &&
      tag + e.original_tag.length <= buffer.data() + buffer.size()) {
    return static_cast<size_t>(tag - buffer.data()) + e.original_tag.length;
  }
  return e.start_pos.offset;
}

const GumboOutput* ParseScriptingOn(const GumboOptions& options, std::string& buffer, size_t from,
                                    std::vector<size_t>& renamed) {
  const GumboOutput* out = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
  if (!out) throw PageError("The HTML parser failed");
  while (true) {
    const GumboElement* first = nullptr;
    size_t first_at = buffer.size();
    WalkGumbo(*out->root, [&](const GumboNode& g) {
      if (g.type != GUMBO_NODE_ELEMENT) return g.type == GUMBO_NODE_TEMPLATE;
      const GumboElement& e = g.v.element;
      if (e.tag == GUMBO_TAG_NOSCRIPT && e.tag_namespace == GUMBO_NAMESPACE_HTML &&
          e.original_tag.length > 0) {
        const size_t at = StartTagBegin(e, buffer);
        // Tree order can differ from source order, as when content is moved out of a table, so the
        // lowest offset wins.
        if (at >= from && at < first_at) {
          first = &e;
          first_at = at;
        }
      }
      return true;
    });
    if (first == nullptr) return out;
    constexpr std::string_view kNames[] = {"noembed ", "noframes", "iframe  "};
    const size_t raw_from = first_at + first->original_tag.length;
    const size_t end = RawTextEnd(buffer, raw_from, "noscript");
    const std::string_view raw = std::string_view(buffer).substr(
        raw_from, end == std::string::npos ? std::string_view::npos : end - raw_from);
    std::string_view name = kNames[0];
    for (std::string_view n : kNames) {
      name = n;
      std::string_view trimmed = n.substr(0, n.find(' '));
      if (RawTextEnd(raw, 0, trimmed) == std::string::npos) break;
    }
    // Eight characters replace eight, so no offset shifts. With the start tag at 0 and the text
    // `a`, raw_from is 10 and end is 11, and the names at 1 and 13 are overwritten.
    buffer.replace(first_at + 1, 8, name);
    if (end != std::string::npos) buffer.replace(end + 2, 8, name);
    renamed.push_back(first_at);
    // Moving past this tag makes each pass start further on, so the loop ends.
    from = first_at + 1;
    out = gumbo_parse_with_options(&options, buffer.data(), buffer.size());
    if (!out) throw PageError("The HTML parser failed");
  }
}

}  // namespace pua::html
