#include "view/transcript/transcript.h"

#include <gumbo.h>

#include "text/cp1251.h"
#include "text/safe_text.h"
#include "view/headless/headless_page.h"
#include "view/transcript/transcript_document.h"

namespace pua {

namespace {

// `path` as a file: URL, percent-encoding what a URL cannot hold.
std::string FileUrl(const std::string& path) {
  std::string url = "file://";
  for (unsigned char c : path) {
    if (c <= 32 || c >= 127 || c == '%' || c == '"' || c == '#' || c == '?' || c == '<' ||
        c == '>' || c == '\'' || c == '&') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

std::string FolderUrl(const std::string& folder) {
  std::string url = FileUrl(folder);
  if (url.back() != '/') url += '/';
  return url;
}

// The sources of the pictures of `page` (UTF-8), as the parser reads them.
std::vector<std::string> PictureSources(const std::string& page) {
  std::vector<std::string> sources;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
  if (out == nullptr) return sources;
  // The tree's depth follows the markup: a stack, not recursion.
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& e = n->v.element;
    if (e.tag == GUMBO_TAG_IMG) {
      if (const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "src"); a != nullptr)
        sources.emplace_back(a->value);
    }
    for (unsigned i = e.children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
  gumbo_destroy_output(&options, out);
  return sources;
}

}  // namespace

std::string TranscriptHtml(const std::vector<std::string>& pages,
                           const std::vector<std::string>& folders) {
  std::vector<std::vector<std::string>> sources;
  for (const std::string& page : pages) sources.push_back(PictureSources(Cp1251ToUtf8(page)));
  return TranscriptDocument(pages, sources, folders, FolderUrl(folders.front()));
}

std::string TranscriptText(const std::vector<std::string>& pages) {
  std::string out;
  for (const std::string& page : pages) {
    HeadlessPage reader;
    reader.WriteHtml(page, false);
    if (!out.empty()) out += "----------------------------------------\n";
    out += SafeText(reader.Text());
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

}  // namespace pua
