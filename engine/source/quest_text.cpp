#include "engine/source/quest_text.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/cp1251.h"
#include "text/utf8.h"

namespace pua {

namespace {

bool IsTerminator(std::string_view trimmed) {
  return trimmed == "endl" || (!trimmed.empty() && trimmed.front() == ':');
}

std::string FullPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads the quest file at `path` as ReadQuestFile says, digesting every
// byte into `sha256` (hex) and keeping in `text` (when not null) those
// before the first zero byte. Returns false with a reason in the manner of
// strerror.
bool ReadQuestBytes(const std::string& path, std::string* text, bool& ended_at_zero,
                    std::string& sha256, std::string& reason) {
  ended_at_zero = false;
  struct stat st;
  auto not_regular = [&] {
    reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return false;
  };
  // A device is not even opened: opening some has effects.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Checked again on what was opened: the file may have changed between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular();
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxQuestBytes) {
    reason = kQuestTooLarge;
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  sha256_ctx hash;
  sha256_init(&hash);
  try {
    if (text) text->clear();
    char buf[1 << 16];
    // A file that says it is empty and gives bytes is one of the system's,
    // made as it is read, which may never end: one piece tells (some of
    // them refuse a read of less than a few bytes).
    const size_t wanted = size == 0 ? sizeof buf : size;
    for (size_t got = 0; got < wanted;) {
      ssize_t n = ::read(fd, buf, std::min(sizeof buf, wanted - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return false;
      }
      if (n == 0) break;  // it shrank while read
      if (size == 0) {
        reason = "Not a regular file";
        ::close(fd);
        return false;
      }
      got += static_cast<size_t>(n);
      sha256_update(&hash, static_cast<size_t>(n), reinterpret_cast<const uint8_t*>(buf));
      if (!text || ended_at_zero) continue;
      // The text ends at its first zero byte: the rest is only digested.
      const void* zero = std::memchr(buf, 0, static_cast<size_t>(n));
      const size_t keep =
          zero ? static_cast<size_t>(static_cast<const char*>(zero) - buf) : static_cast<size_t>(n);
      // Room for the whole file once it is known not to end at once.
      if (got == static_cast<size_t>(n) && !zero) text->reserve(size);
      text->append(buf, keep);
      ended_at_zero = zero != nullptr;
    }
    if (text && text->capacity() / 2 > text->size()) text->shrink_to_fit();
  } catch (const std::bad_alloc&) {
    reason = std::strerror(ENOMEM);
    ::close(fd);
    return false;
  }
  ::close(fd);
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&hash, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  sha256.clear();
  for (uint8_t b : digest) {
    sha256 += kHex[b >> 4];
    sha256 += kHex[b & 15];
  }
  return true;
}

// The offset of the first CR or LF at or after `from` in `bytes`, or its
// size: memchr for each, each hit kept until passed, so that a text of one
// kind of break is scanned once for the other.
class BreakFinder {
 public:
  explicit BreakFinder(std::string_view bytes)
      : bytes_(bytes), cr_(Next('\r', 0)), lf_(Next('\n', 0)) {}
  // The next break at or after `from`: its offset and its length (0 at the
  // end of the text).
  std::pair<size_t, size_t> At(size_t from) {
    if (cr_ < from) cr_ = Next('\r', from);
    if (lf_ < from) lf_ = Next('\n', from);
    const size_t at = std::min(cr_, lf_);
    if (at == bytes_.size()) return {at, 0};
    return {at, at == cr_ && at + 1 == lf_ ? 2 : 1};
  }

 private:
  size_t Next(char c, size_t from) const {
    const void* hit = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes_.data()) : bytes_.size();
  }
  std::string_view bytes_;
  size_t cr_, lf_;
};

}  // namespace

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

Lines::Lines(std::string text) : text_(std::move(text)) {
  if (size_t zero = text_.find('\0'); zero != std::string::npos) text_.resize(zero);
  if (text_.size() > kMaxQuestBytes) throw QuestFileError(kQuestTooLarge);
  auto each_start = [this](auto&& f) {
    BreakFinder breaks(text_);
    for (size_t start = 0; start < text_.size();) {
      f(start);
      auto [at, length] = breaks.At(start);
      if (length == 0) break;
      start = at + length;
    }
  };
  // Counted first, so that the starts take no more room than they need.
  size_t count = 0;
  each_start([&](size_t) { ++count; });
  starts_.reserve(count);
  each_start([&](size_t start) { starts_.push_back(static_cast<uint32_t>(start)); });
}

Lines::Lines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) push_back(line);
}

void Lines::push_back(std::string_view line) {
  if (text_.size() + line.size() + 1 > kMaxQuestBytes) throw QuestFileError(kQuestTooLarge);
  starts_.push_back(static_cast<uint32_t>(text_.size()));
  text_ += line;
  text_ += '\n';
}

size_t Lines::End(size_t i) const {
  size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  // A line holds no CR or LF: any before the next start are its break.
  if (end > starts_[i] && text_[end - 1] == '\n') --end;
  if (end > starts_[i] && text_[end - 1] == '\r') --end;
  return end;
}

std::string_view Lines::operator[](size_t i) const {
  return std::string_view(text_).substr(starts_[i], End(i) - starts_[i]);
}

std::pair<size_t, size_t> Lines::Locate(size_t offset) const {
  const size_t after = static_cast<size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  if (after == 0) return {0, offset};
  const size_t line = after - 1;
  if (after == size() && offset == text_.size() && End(line) < offset)
    return {after, 0};  // the end, after the last line's break
  return {line, offset - starts_[line]};
}

bool operator==(const Lines& a, const Lines& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

Label LabelTable::operator[](size_t i) const {
  const int32_t line = (*labels_)[i];
  return Label{Trim((*lines_)[static_cast<size_t>(line)]), line};
}

Lines SplitQuestText(std::string_view bytes) { return Lines(std::string(bytes)); }

namespace {

// DecodeQuestBytes of `bytes` that hold no zero byte, taken over: a text
// read as Windows-1251 is kept as it is, not copied.
QuestBytes Decode(std::string bytes, QuestEncoding encoding) {
  QuestBytes out;
  std::string_view view = bytes;
  const bool bom = view.starts_with(kByteOrderMark);
  if (encoding == QuestEncoding::kAuto) {
    encoding = QuestEncoding::kCp1251;
    if (bom) {
      encoding = QuestEncoding::kUtf8;
    } else if (IsUtf8(view)) {
      // Each non-ASCII character of well-formed UTF-8 has one lead byte.
      size_t non_ascii = 0;
      for (char b : view) non_ascii += static_cast<unsigned char>(b) >= 0xC0;
      if (non_ascii > 0) {
        std::vector<LostCharacter> lost;
        std::string text = Utf8ToCp1251(view, &lost);
        if (non_ascii - lost.size() > lost.size()) {
          out.text = std::move(text);
          out.lost = std::move(lost);
          out.from_utf8 = true;
          return out;
        }
      }
    }
  }
  if (encoding == QuestEncoding::kUtf8) {
    if (bom) view.remove_prefix(kByteOrderMark.size());
    out.text = Utf8ToCp1251(view, &out.lost);
    out.from_utf8 = true;
  } else {
    out.text = std::move(bytes);
  }
  return out;
}

}  // namespace

QuestBytes DecodeQuestBytes(std::string_view bytes, QuestEncoding encoding) {
  const size_t zero = bytes.find('\0');
  QuestBytes out = Decode(std::string(bytes.substr(0, zero)), encoding);
  out.ended_at_zero = zero != std::string_view::npos;
  return out;
}

QuestBytes ReadQuestFile(const std::string& path, QuestEncoding encoding) {
  std::string bytes, sha256, reason;
  bool ended_at_zero = false;
  if (!ReadQuestBytes(path, &bytes, ended_at_zero, sha256, reason))
    throw QuestFileError("Cannot open file \"" + FullPath(path) + "\". " + reason);
  QuestBytes out = Decode(std::move(bytes), encoding);
  out.sha256 = std::move(sha256);
  out.ended_at_zero = ended_at_zero;
  return out;
}

std::string QuestFileSha256(const std::string& path) {
  std::string sha256, reason;
  bool ended_at_zero = false;
  if (!ReadQuestBytes(path, nullptr, ended_at_zero, sha256, reason)) return {};
  return sha256;
}

std::string QuestText::LoadQuestText(const std::string& path, QuestEncoding encoding) {
  QuestBytes q = ReadQuestFile(path, encoding);
  SetText(std::move(q.text));
  return std::move(q.sha256);
}

void QuestText::SetText(std::string text) {
  Lines lines(std::move(text));
  lines_ = std::move(lines);
  labels_.clear();
  by_name_.clear();
  ++generation_;
}

std::string_view QuestText::NameAt(uint32_t at) const {
  const std::string& t = lines_.text();
  size_t end = at;
  while (end < t.size() && t[end] != '\r' && t[end] != '\n') ++end;
  while (end > at && static_cast<unsigned char>(t[end - 1]) <= 32) --end;
  return std::string_view(t).substr(at, end - at);
}

uint32_t QuestText::NameHash(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

bool QuestText::NameOrder(const NameEntry& a, uint32_t hash, std::string_view name) const {
  if (a.hash != hash) return a.hash < hash;
  return NameAt(a.at) < name;
}

void QuestText::BuildLabelTable() {
  labels_.clear();
  by_name_.clear();
  auto each_label = [this](auto&& f) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string_view t = Trim(lines_[i]);
      if (!t.empty() && t.front() == ':') f(i, t.substr(1));
    }
  };
  size_t count = 0;  // first, so that the table takes no more room than it needs
  each_label([&](size_t, std::string_view) { ++count; });
  labels_.reserve(count);
  by_name_.reserve(count);
  each_label([&](size_t i, std::string_view name) {
    labels_.push_back(static_cast<int32_t>(i));
    by_name_.push_back({NameHash(name), static_cast<uint32_t>(name.data() - lines_.text().data())});
  });
  // By the hash of the name, then by name, then in file order: the first
  // label of a name comes first, and names are read only where their hashes
  // are the same.
  std::sort(by_name_.begin(), by_name_.end(), [this](const NameEntry& a, const NameEntry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const int order = NameAt(a.at).compare(NameAt(b.at));
    return order < 0 || (order == 0 && a.at < b.at);
  });
}

int32_t QuestText::FindLocation(std::string_view name) const {
  const uint32_t hash = NameHash(name);
  auto it = std::lower_bound(
      by_name_.begin(), by_name_.end(), name,
      [&](const NameEntry& e, std::string_view n) { return NameOrder(e, hash, n); });
  if (it == by_name_.end() || it->hash != hash || NameAt(it->at) != name) return -1;
  return static_cast<int32_t>(lines_.Locate(it->at).first);
}

std::vector<int32_t> QuestText::GatherBlockLines(int32_t line) const {
  std::vector<int32_t> out;
  if (line < 0) return out;
  for (size_t i = static_cast<size_t>(line) + 1; i < lines_.size(); ++i) {
    std::string_view t = Trim(lines_[i]);
    if (IsTerminator(t)) break;
    if (!t.empty()) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

std::string QuestText::BlockSource(int32_t line, std::vector<int32_t>& file_lines) const {
  file_lines = GatherBlockLines(line);
  std::string source;
  size_t size = 0;
  for (int32_t i : file_lines) size += lines_[i].size() + 2;
  source.reserve(size);
  for (int32_t i : file_lines) {
    source += lines_[i];
    source += "\r\n";
  }
  if (!source.empty() && source.front() == '#') source.erase(0, source.find('\n'));
  return source;
}

std::string QuestText::LocationName(int32_t line) const {
  if (line < 0 || static_cast<size_t>(line) >= lines_.size()) return "";
  std::string_view t = Trim(lines_[line]);
  if (!t.empty() && t.front() == ':') return std::string(t.substr(1));
  return line == 0 ? "(opening block)" : "";
}

Lines QuestText::GatherBlock(int32_t line) const {
  Lines out;
  for (int32_t i : GatherBlockLines(line)) out.push_back(lines_[i]);
  return out;
}

}  // namespace pua
