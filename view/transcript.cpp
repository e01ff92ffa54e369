#include "view/transcript.h"

#include "engine/cp1251.h"
#include "view/headless_page.h"

namespace pua {

namespace {

// `path` as a file: URL, percent-encoding what a URL cannot hold.
std::string FileUrl(const std::string& path) {
  std::string url = "file://";
  for (unsigned char c : path) {
    if (c <= 32 || c >= 127 || c == '%' || c == '"' || c == '#' || c == '?' || c == '<' ||
        c == '>') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  if (url.back() != '/') url += '/';
  return url;
}

}  // namespace

std::string TranscriptHtml(const std::vector<std::string>& pages, const std::string& folder) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><base href=\"" + FileUrl(folder) +
      "\"><title>pua</title><style>.pua-page{border-bottom:1px solid #999;margin-bottom:1em;"
      "padding-bottom:1em}</style></head><body>\n";
  for (const std::string& page : pages) {
    out += "<div class=\"pua-page\">";
    AppendCp1251AsUtf8(page, out);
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
    out += reader.Text();
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

}  // namespace pua
