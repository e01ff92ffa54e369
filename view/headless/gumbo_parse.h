// The headless page's use of the gumbo HTML parser: the memory a page's
// parses take, a parse as a browser with scripting on makes it, and what a
// page reads off gumbo's nodes (element and attribute names as the browser
// serialises them, where a start tag stands in the parsed buffer).
//
// Invariant: a ParseMemory outlives every tree parsed with it, and a tree
// lives until the next parse with the same memory starts; the offsets are
// those of the buffer given to the parse.
//
// Failures: a parse gumbo cannot make raises PageError; running out of
// memory aborts (gumbo would write through null).
//
// Threads: a ParseMemory and its trees belong to one page's thread; the
// functions keep nothing.
#ifndef PUA_VIEW_HEADLESS_GUMBO_PARSE_H_
#define PUA_VIEW_HEADLESS_GUMBO_PARSE_H_

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pua::html {

// The memory of the parser, reused from parse to parse. Gumbo frees its tree
// by recursion, a C frame per level of nesting, and markup nested some
// hundred thousand levels deep ran the stack out; so gumbo_destroy_output is
// never called: a parse takes memory from chunks that the next parse reuses
// (freeing a block is a no-op), and the chunks go when the page does. Small
// allocations are most of a parse's cost in the C library's allocator.
//
// The document's mode: gumbo never sets it in its document node when it
// parses a fragment, yet reads it where a <table> start tag meets an open
// <p> (quirks mode leaves the <p> open around the table). That read saw
// whatever the memory held before, from an earlier parse or from elsewhere
// in the process, so the same markup could parse two ways. So every block
// of a node's size (the document node is one) is handed out filled with
// the page's mode, in every word, as the parser's own enum: the field
// holds it wherever it lies in the node, and the parser writes over the
// fill wherever it sets a field. Filling only those blocks costs nothing
// measurable; filling every block cost a large parse 4%.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory();

  // Starts a parse in the document's mode (`quirks`): everything handed out
  // before is free again.
  void Use(GumboOptions& options, bool quirks);

 private:
  struct Chunk {
    char* data;
    size_t size;
    size_t used;
  };
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kMinChunk = size_t{64} << 10;
  static constexpr size_t kMaxKept = size_t{4} << 20;  // more is freed after each parse
  static_assert(kAlign % sizeof(GumboQuirksModeEnum) == 0);
  static constexpr size_t kNodeBlock = (sizeof(GumboNode) + kAlign - 1) & ~(kAlign - 1);

  void NewChunk(size_t at_least);

  static void* Allocate(void* memory, size_t size);

  static void Free(void*, void*) {}

  std::vector<Chunk> chunks_;
  GumboQuirksModeEnum mode_ = GUMBO_DOCTYPE_QUIRKS;
};

// An element's name as the browser serialises it: the HTML tag's own, an
// SVG name in its camel case, any other as written, in ASCII lower case.
std::string ElementName(const GumboElement& e);
// An attribute's name with its namespace's prefix (xlink:, xml:, xmlns:).
std::string AttributeName(const GumboAttribute& a);

// Parses `buffer` as a browser with scripting on does: the content of a
// <noscript> is raw text. The parser knows only scripting off, so each
// <noscript> element it finds (in source order) is renamed to an element
// of the same rules with scripting on (<noembed>, <noframes> or <iframe>,
// whichever end tag its raw text does not hold), and the buffer parsed
// again. `renamed` gets the offsets of the renamed start tags.
const GumboOutput* ParseScriptingOn(const GumboOptions& options, std::string& buffer, size_t from,
                                    std::vector<size_t>& renamed);

// Where raw text that starts at `from` ends: the next "</name" followed by
// white space, '/' or '>'; npos when it runs to the end.
size_t RawTextEnd(std::string_view s, size_t from, std::string_view name);

// Elements the parser made as copies of others: the formatting elements it
// reconstructs and those the adoption agency clones.
constexpr GumboParseFlags kCloned = static_cast<GumboParseFlags>(
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED);

// The offset of the '<' that began an element, or of the token that made it
// when the parser made it on its own.
size_t StartTagBegin(const GumboElement& e, const std::string& buffer);
// The offset just past an element's start tag: the point from which the
// element exists in the document.
size_t StartTagEnd(const GumboElement& e, const std::string& buffer);

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_GUMBO_PARSE_H_
