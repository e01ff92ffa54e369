#include "view/transcript/transcript_document.h"

#include <nettle/base64.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>

#include "engine/platform/platform.h"
#include "text/cp1251.h"
#include "text/picture_source.h"

namespace pua {

namespace {

// The media type of a picture's bytes, by what they begin with (an SVG
// picture by its name); null for what is no picture the page shows.
const char* PictureType(std::string_view bytes, std::string_view path) {
  struct Magic {
    size_t at;
    std::string_view bytes;
    const char* type;
  };
  static constexpr Magic kMagic[] = {
      {0, "\x89PNG\r\n\x1a\n", "image/png"},
      {0, "GIF87a", "image/gif"},
      {0, "GIF89a", "image/gif"},
      {0, "\xFF\xD8\xFF", "image/jpeg"},
      {8, "WEBP", "image/webp"},
      {0, "BM", "image/bmp"},
      {0, std::string_view("\0\0\1\0", 4), "image/x-icon"},
      {4, "ftypavif", "image/avif"},
  };
  for (const Magic& m : kMagic)
    if (bytes.size() >= m.at + m.bytes.size() && bytes.substr(m.at, m.bytes.size()) == m.bytes)
      return m.type;
  if (path.size() >= 4) {
    std::string ext(path.substr(path.size() - 4));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".svg") return "image/svg+xml";
  }
  return nullptr;
}

// `text` as the inside of a CSS string in a <style> element: quotes,
// backslashes, controls and '<' (which could end the element) escaped.
std::string CssString(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\%x ", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The pictures a transcript holds. Each file the pages show is read once
// and kept as a data: URL in one custom property, which a style rule per
// source the pages give it shows on the <img> elements of that source, so
// that a picture shown on a thousand pages is in the document once. A file
// is found as the player finds it: the first of the folders that holds it
// beneath itself (a link that leads out of the folder is not followed), a
// regular file holding a picture.
class Pictures {
 public:
  // At most this much of one picture, and of all, is kept; beyond it a
  // picture is left out (its source as written, which shows nothing).
  static constexpr size_t kMaxPicture = size_t{16} << 20;
  static constexpr size_t kMaxAll = size_t{64} << 20;

  explicit Pictures(const std::vector<std::string>& folders) {
    for (const std::string& f : folders) folders_.push_back(platform::OpenFolder(f));
  }
  ~Pictures() {
    for (int fd : folders_) platform::CloseFolder(fd);
  }
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  // Notes a picture's `src` (UTF-8, as the parser read it): keeps the
  // picture it shows, if any, and the rule that shows it there.
  void Note(const std::string& src) {
    if (sources_.count(src) != 0) return;
    const PictureSource source = ResolvePictureSource(src, nullptr);
    size_t number = 0;
    if (source.in_folder && !source.path.empty()) {
      auto [it, fresh] = numbers_.emplace(source.path, 0);
      if (fresh) it->second = Keep(source.path);
      number = it->second;
    }
    sources_.emplace(src, number);
  }

  // The style rules of the pictures kept.
  std::string Style() const {
    std::string out;
    if (!urls_.empty()) {
      out += ":root{";
      for (size_t n = 1; n <= urls_.size(); ++n)
        out += "--pua-picture-" + std::to_string(n) + ":url(\"" + urls_[n - 1] + "\");";
      out += "}\n";
    }
    for (const auto& [src, number] : sources_)
      if (number > 0)
        out += "img[src=\"" + CssString(src) + "\"]{content:var(--pua-picture-" +
               std::to_string(number) + ")}\n";
    return out;
  }

 private:
  // Reads the picture `path` names and keeps it; its number, or 0.
  size_t Keep(const std::string& path) {
    // What is left of kMaxAll, in the bytes it encodes.
    const size_t left = std::min(kMaxPicture, (kMaxAll - std::min(kMaxAll, kept_)) / 4 * 3);
    std::string bytes;
    for (int folder : folders_) {
      const Found found = Read(folder, path, left, bytes);
      if (found == Found::kNot) continue;  // the next folder
      const char* type = found == Found::kRead ? PictureType(bytes, path) : nullptr;
      if (type == nullptr) return 0;
      std::string url = std::string("data:") + type + ";base64,";
      const size_t head = url.size();
      url.resize(head + BASE64_ENCODE_RAW_LENGTH(bytes.size()));
      base64_encode_raw(url.data() + head, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()));
      kept_ += url.size() - head;
      urls_.push_back(std::move(url));
      return urls_.size();
    }
    return 0;
  }

  enum class Found { kNot, kRead, kRefused };
  // The file `path` beneath `folder`, whole into `out` when it is a regular
  // file of at most `max` bytes (else kRefused); opening it does not wait (a
  // FIFO). kNot when the folder holds no such name.
  static Found Read(int folder, const std::string& path, size_t max, std::string& out) {
    if (folder < 0) return Found::kNot;
    const char* reason = nullptr;
    const int fd = platform::OpenBeneathUtf8(folder, path.c_str(), &reason);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Found::kNot : Found::kRefused;
    struct stat st;
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
    out.clear();
    char buf[1 << 16];
    while (ok) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || static_cast<size_t>(n) > max - out.size()) {  // or it grew while read
        ok = n == 0;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? Found::kRead : Found::kRefused;
  }

  std::vector<int> folders_;               // handles, -1 where none opened
  std::map<std::string, size_t> numbers_;  // by path: the picture's number, 0 for none
  std::map<std::string, size_t> sources_;  // by source: the number of its picture, 0 for none
  std::vector<std::string> urls_;          // the pictures' data: URLs, numbered from 1
  size_t kept_ = 0;                        // bytes of them
};

// The elements a page must not make: a <meta> refresh would take the reader
// elsewhere; a <link> hint (preconnect, dns-prefetch) and a frame, object or
// embed reach the host they name (a name lookup, a connection) before the
// document's Content-Security-Policy refuses their loads.
constexpr std::string_view kDefused[] = {"meta",  "link",   "iframe", "frame",      "object",
                                         "embed", "applet", "portal", "fencedframe"};

// `markup` with every start and end tag of kDefused renamed (<pua-meta,
// </pua-iframe), to an element that does nothing ("frame" covers
// "frameset"). Done on the text, not on a tree: a page's tree is not the
// browser's where an earlier page left an element open (a <textarea>, a
// comment) or where the parsers differ (<noscript> is raw text in a browser
// that runs scripts). No tokenizer makes any of them from other text.
void AppendDefused(std::string& out, std::string_view markup) {
  size_t from = 0;
  for (size_t at = markup.find('<'); at != std::string_view::npos; at = markup.find('<', at + 1)) {
    const size_t name = at + 1 + (at + 1 < markup.size() && markup[at + 1] == '/' ? 1 : 0);
    auto is = [&](std::string_view word) {
      if (markup.size() - name < word.size()) return false;
      for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(markup[name + i])) != word[i]) return false;
      return true;
    };
    if (std::none_of(std::begin(kDefused), std::end(kDefused), is)) continue;
    out.append(markup, from, name - from);
    out += "pua-";
    from = name;
  }
  out.append(markup, from);
}

}  // namespace

std::string TranscriptDocument(const std::vector<std::string>& pages,
                               const std::vector<std::vector<std::string>>& sources,
                               const std::vector<std::string>& folders, std::string_view base) {
  Pictures pictures(folders);
  for (const std::vector<std::string>& page : sources)
    for (const std::string& src : page) pictures.Note(src);
  std::string body;
  for (const std::string& page : pages) {
    body += "<div class=\"pua-page\">";
    AppendDefused(body, Cp1251ToUtf8(page));
    body += "</div>\n";
  }
  std::string head =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      // The pages' scripts ran in the player's room; in a browser they
      // would run with what a local file may do. Here nothing runs, and
      // nothing comes from the network or from the reader's files: the
      // pictures are the document's own.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; media-src data:; font-src data:; "
      "style-src 'unsafe-inline'; form-action 'none'\">";
  if (!base.empty()) head += "<base href=\"" + std::string(base) + "\">";
  return head +
         "<title>pua</title><style>.pua-page{border-bottom:1px solid #999;margin-bottom:1em;"
         "padding-bottom:1em}\n" +
         pictures.Style() + "</style></head><body>\n" + body + "</body></html>\n";
}

}  // namespace pua
