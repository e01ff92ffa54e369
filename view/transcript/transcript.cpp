#include "view/transcript/transcript.h"

#include <fcntl.h>
#include <gumbo.h>
#include <linux/openat2.h>
#include <nettle/base64.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "text/cp1251.h"
#include "text/picture_source.h"
#include "text/safe_text.h"
#include "view/headless/headless_page.h"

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

// The pictures a transcript holds. Each file the pages show is read once
// and kept as a data: URL, which the <img> elements that show it reach
// through one style rule (content: url()), so that a picture shown on a
// thousand pages is in the document once. A file is found as the player
// finds it: the first of the folders that holds it beneath itself (a link
// that leads out of the folder is not followed), a regular file holding a
// picture.
class Pictures {
 public:
  // At most this much of one picture, and of all, is kept; beyond it a
  // picture is left out (its source as written, which shows nothing).
  static constexpr size_t kMaxPicture = size_t{16} << 20;
  static constexpr size_t kMaxAll = size_t{64} << 20;

  explicit Pictures(const std::vector<std::string>& folders) {
    for (const std::string& f : folders)
      folders_.push_back(::open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  ~Pictures() {
    for (int fd : folders_)
      if (fd >= 0) ::close(fd);
  }
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  // What a picture's `src` (UTF-8, as written) becomes: the placeholder its
  // style rule shows the picture at, or "" when the transcript holds none
  // for it.
  std::string SourceOf(std::string_view src) {
    const PictureSource source = ResolvePictureSource(src, nullptr);
    if (!source.in_folder || source.path.empty()) return {};
    auto [it, fresh] = numbers_.emplace(source.path, 0);
    if (fresh) it->second = Keep(source.path);
    return it->second > 0 ? Placeholder(it->second) : std::string();
  }

  // The style rules of the pictures kept.
  std::string Style() const {
    std::string out;
    for (size_t n = 1; n <= urls_.size(); ++n)
      out += "img[src=\"" + Placeholder(n) + "\"]{content:url(\"" + urls_[n - 1] + "\")}\n";
    return out;
  }

 private:
  static std::string Placeholder(size_t n) { return "data:,pua-picture-" + std::to_string(n); }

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
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long opened;
    do {
      opened = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno == ENOENT || errno == ENOTDIR ? Found::kNot : Found::kRefused;
    const int fd = static_cast<int>(opened);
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

  std::vector<int> folders_;               // descriptors (O_PATH), -1 where none opened
  std::map<std::string, size_t> numbers_;  // by path: the picture's number, 0 for none
  std::vector<std::string> urls_;          // the pictures' data: URLs, numbered from 1
  size_t kept_ = 0;                        // bytes of them
};

struct Splice {
  size_t begin, end;  // of the attribute's value as written, quotes included
  std::string value;  // what takes its place
};

void FindPictures(const GumboNode* node, Pictures& pictures, const char* base, size_t size,
                  std::vector<Splice>& splices) {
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
        const std::string shown = pictures.SourceOf(a->value);
        if (!shown.empty()) {
          const size_t begin = static_cast<size_t>(a->original_value.data - base);
          splices.push_back({begin, begin + a->original_value.length, '"' + shown + '"'});
        }
      }
    }
    for (unsigned i = e.children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
}

// The elements a page must not make: a <meta> refresh would take the reader
// elsewhere; a <link> hint (preconnect, dns-prefetch) and a frame, object or
// embed reach the host they name (a name lookup, a connection) before the
// document's Content-Security-Policy refuses their loads.
constexpr std::string_view kDefused[] = {"meta",  "link",   "iframe", "frame",      "object",
                                         "embed", "applet", "portal", "fencedframe"};

// `markup` with every start and end tag of kDefused renamed (<pua-meta,
// </pua-iframe), to an element that does nothing ("frame" covers
// "frameset"). Done on the text, not on a tree: this page's tree is not the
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

// The page's markup (UTF-8) with its pictures' sources pointed at the
// pictures kept, and the elements of kDefused defused.
std::string WithPictures(std::string page, Pictures& pictures) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
  if (out == nullptr) {
    std::string result;
    AppendDefused(result, page);
    return result;
  }
  std::vector<Splice> splices;
  FindPictures(out->root, pictures, page.data(), page.size(), splices);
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
  Pictures pictures(folders);
  std::string body;
  for (const std::string& page : pages) {
    body += "<div class=\"pua-page\">";
    body += WithPictures(Cp1251ToUtf8(page), pictures);
    body += "</div>\n";
  }
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         // The pages' scripts ran in the player's room; in a browser they
         // would run with what a local file may do. Here nothing runs, and
         // nothing comes from the network or from the reader's files: the
         // pictures are the document's own.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; media-src data:; font-src data:; "
         "style-src 'unsafe-inline'; form-action 'none'\"><base href=\"" +
         FolderUrl(folders.front()) +
         "\"><title>pua</title><style>.pua-page{border-bottom:1px solid #999;margin-bottom:1em;"
         "padding-bottom:1em}\n" +
         pictures.Style() + "</style></head><body>\n" + body + "</body></html>\n";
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
