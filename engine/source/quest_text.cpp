#include "engine/source/quest_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/cp1251.h"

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

// Reads a regular file whole, up to its first zero byte; returns false with
// errno-style reason.
bool ReadWholeFile(const std::string& path, std::string& out, bool& ended_at_zero,
                   std::string& reason) {
  ended_at_zero = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "Not a regular file";
    ::close(fd);
    return false;
  }
  try {
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        reason = std::strerror(errno);
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      // The text ends at its first zero byte: stop reading there.
      const void* zero = std::memchr(buf, 0, static_cast<size_t>(n));
      if (zero) {
        out.append(buf, static_cast<const char*>(zero) - buf);
        ended_at_zero = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    reason = std::strerror(ENOMEM);
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

Lines SplitQuestText(std::string_view bytes) {
  if (size_t zero = bytes.find('\0'); zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  Lines lines;
  const size_t n = bytes.size();
  // The next CR and the next LF at or after `start`, each found by memchr
  // and kept until passed, so that a text of one kind of break is scanned
  // once for the other.
  auto next = [&](char c, size_t from) {
    const void* hit = std::memchr(bytes.data() + from, c, n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) : n;
  };
  size_t start = 0, cr = next('\r', 0), lf = next('\n', 0);
  while (start < n) {
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
    const size_t end = std::min(cr, lf);
    if (end == n) break;
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + (end == cr && end + 1 == lf ? 2 : 1);
  }
  if (start < n) lines.emplace_back(bytes.substr(start));
  return lines;
}

QuestBytes DecodeQuestBytes(std::string_view bytes, QuestEncoding encoding) {
  QuestBytes out;
  if (size_t zero = bytes.find('\0'); zero != std::string_view::npos) {
    bytes = bytes.substr(0, zero);
    out.ended_at_zero = true;
  }
  const bool bom = bytes.starts_with(kByteOrderMark);
  if (encoding == QuestEncoding::kAuto) {
    encoding = QuestEncoding::kCp1251;
    if (bom) {
      encoding = QuestEncoding::kUtf8;
    } else if (IsUtf8(bytes)) {
      // Each non-ASCII character of well-formed UTF-8 has one lead byte.
      size_t non_ascii = 0;
      for (char b : bytes) non_ascii += static_cast<unsigned char>(b) >= 0xC0;
      if (non_ascii > 0) {
        std::vector<LostCharacter> lost;
        std::string text = Utf8ToCp1251(bytes, &lost);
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
    if (bom) bytes.remove_prefix(kByteOrderMark.size());
    out.text = Utf8ToCp1251(bytes, &out.lost);
    out.from_utf8 = true;
  } else {
    out.text.assign(bytes);
  }
  return out;
}

QuestBytes ReadQuestFile(const std::string& path, QuestEncoding encoding) {
  std::string bytes, reason;
  bool ended_at_zero = false;
  if (!ReadWholeFile(path, bytes, ended_at_zero, reason)) {
    throw QuestFileError("Cannot open file \"" + FullPath(path) + "\". " + reason);
  }
  QuestBytes out = DecodeQuestBytes(bytes, encoding);
  out.ended_at_zero = ended_at_zero;
  return out;
}

void QuestText::LoadQuestText(const std::string& path, QuestEncoding encoding) {
  SetText(ReadQuestFile(path, encoding).text);
}

void QuestText::SetText(std::string_view text) {
  Lines lines = SplitQuestText(text);
  lines_.swap(lines);
  ++generation_;
}

void QuestText::BuildLabelTable() {
  positions_.clear();
  index_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view t = Trim(lines_[i]);
    if (t.empty() || t.front() != ':') continue;
    positions_.push_back(Position{std::string(t), static_cast<int32_t>(i)});
    index_.emplace(t.substr(1), static_cast<int32_t>(i));  // first entry wins
  }
}

int32_t QuestText::FindLocation(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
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
