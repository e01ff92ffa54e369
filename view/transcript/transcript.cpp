#include "view/transcript/transcript.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "text/cp1251.h"
#include "text/safe_text.h"
#include "view/headless/headless_page.h"

namespace pua {

namespace {

namespace fs = std::filesystem;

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

bool HasScheme(std::string_view src) {
  const size_t colon = src.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(src[0]))) return false;
  return std::all_of(src.begin(), src.begin() + static_cast<long>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The file a relative picture source names, as the player finds it; empty
// when the source is not relative or leaves the folders.
std::string PictureFile(std::string_view src, const std::vector<std::string>& folders) {
  src = src.substr(0, src.find_first_of("?#"));
  if (src.empty() || src.front() == '/' || src.front() == '\\' || HasScheme(src)) return {};
  const fs::path rel = fs::path(PercentDecoded(src)).lexically_normal();
  if (rel.empty() || *rel.begin() == "..") return {};
  for (const std::string& folder : folders) {
    std::error_code ec;
    const fs::path file = fs::path(folder) / rel;
    if (fs::is_regular_file(file, ec)) return file.string();
  }
  return (fs::path(folders.front()) / rel).string();
}

struct Splice {
  size_t begin, end;  // of the attribute's value as written, quotes included
  std::string value;  // what takes its place
};

void FindPictures(const GumboNode* node, const std::vector<std::string>& folders, const char* base,
                  size_t size, std::vector<Splice>& splices) {
  // The tree's depth follows the markup: a stack, not recursion.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& e = n->v.element;
    if (e.tag == GUMBO_TAG_IMG) {
      if (const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "src");
          a != nullptr && a->original_value.length > 0 && a->original_value.data >= base &&
          a->original_value.data + a->original_value.length <= base + size) {
        const std::string file = PictureFile(a->value, folders);
        if (!file.empty()) {
          const size_t begin = static_cast<size_t>(a->original_value.data - base);
          splices.push_back({begin, begin + a->original_value.length, '"' + FileUrl(file) + '"'});
        }
      }
    }
    for (unsigned i = e.children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
}

// `markup` with every <meta and <link start tag renamed (<pua-meta), an
// element that does nothing. Done on the text, not on a tree: this page's
// tree is not the browser's where an earlier page left an element open (a
// <textarea>, a comment) or where the parsers differ (<noscript> is raw text
// in a browser that runs scripts), and a <meta> refresh would take the
// reader elsewhere, a <link> hint (preconnect, dns-prefetch) reach the
// network, both past the document's Content-Security-Policy. No tokenizer
// makes either element from other text.
void AppendDefused(std::string& out, std::string_view markup) {
  size_t from = 0;
  for (size_t at = markup.find('<'); at != std::string_view::npos; at = markup.find('<', at + 1)) {
    const std::string_view name = markup.substr(at + 1, 4);
    if (name.size() < 4) break;
    auto is = [&](const char* word) {
      for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != word[i]) return false;
      return true;
    };
    if (!is("meta") && !is("link")) continue;
    out.append(markup, from, at + 1 - from);
    out += "pua-";
    from = at + 1;
  }
  out.append(markup, from);
}

// The page's markup (UTF-8) with its pictures' sources made absolute and its
// <meta> and <link> elements defused.
std::string WithAbsolutePictures(std::string page, const std::vector<std::string>& folders) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
  if (out == nullptr) {
    std::string result;
    AppendDefused(result, page);
    return result;
  }
  std::vector<Splice> splices;
  FindPictures(out->root, folders, page.data(), page.size(), splices);
  gumbo_destroy_output(&options, out);
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string result;
  size_t at = 0;
  // A splice's value is quoted, so no tag name runs across its ends.
  const std::string_view text(page);
  for (const Splice& s : splices) {
    if (s.begin < at) continue;  // one value met twice
    AppendDefused(result, text.substr(at, s.begin - at));
    result += s.value;
    at = s.end;
  }
  AppendDefused(result, text.substr(at));
  return result;
}

}  // namespace

std::string TranscriptHtml(const std::vector<std::string>& pages,
                           const std::vector<std::string>& folders) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      // The pages' scripts ran in the player's room; in a browser they would
      // run with what a local file may do. Here nothing runs, and nothing
      // comes from the network: pictures, sound and fonts come from files.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src file: data:; media-src file: data:; font-src file: data:; "
      "style-src 'unsafe-inline'; form-action 'none'\"><base href=\"" +
      FolderUrl(folders.front()) +
      "\"><title>pua</title><style>.pua-page{border-bottom:1px solid #999;margin-bottom:1em;"
      "padding-bottom:1em}</style></head><body>\n";
  for (const std::string& page : pages) {
    out += "<div class=\"pua-page\">";
    out += WithAbsolutePictures(Cp1251ToUtf8(page), folders);
    out += "</div>\n";
  }
  out += "</body></html>\n";
  return out;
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
