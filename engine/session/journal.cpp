#include "engine/session/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "text/cp1251.h"
#include "text/utf8.h"

namespace pua {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kMagic[] = "pua_journal";

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string Hex64(uint64_t v, int digits) {
  unsigned char b[8];
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<unsigned char>(v);
  std::string s = Hex(b, 8);
  return s.substr(16 - digits);
}

// A hex number of at most 16 digits; nullopt when `s` is none.
std::optional<uint64_t> ParseHex(std::string_view s) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

bool ValidUtf8(std::string_view s) {
  try {
    (void)Json(std::string(s)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// `s` cut to at most `max` bytes at a character boundary.
std::string CutUtf8(std::string_view s, size_t max) {
  return std::string(s.substr(0, Utf8CutPoint(s, max)));
}

// Reads a regular file whole, of at most `max` bytes (or, with `start`, its
// first `max` bytes, however long it is); false when it cannot be read. A
// save names the files looked at: anything else is not opened at all
// (opening a FIFO or a device may have effects of its own).
bool ReadFile(const std::string& path, std::string& out, std::string& reason, size_t max = SIZE_MAX,
              bool start = false) {
  struct stat st;
  auto not_regular = [&] {
    reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return false;
  };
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
  if (!start && static_cast<uint64_t>(st.st_size) > max) {
    reason = "Too large for a pua save";
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[1 << 16];
  for (;;) {
    const size_t want = start ? std::min(sizeof buf, max - out.size()) : sizeof buf;
    if (want == 0) break;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > max - out.size()) {  // it grew while read
      reason = "Too large for a pua save";
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The keys of a header and of an event: of any other key a line has (a
// later player's, or a stranger's) the value is skipped unread.
bool IsSaveKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      kMagic,     "player",  "time",  "quest", "sha256",   "events", "moves",
      "location", "preview", "title", "open",  "open_hex", "set",    "value",
      "go",       "jump",    "d",     "seed",  "stops",    "files"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

// Builds the JSON of one line (nlohmann's SAX interface) in time linear in
// its length: only the line's own object keeps keys, only those of
// IsSaveKey, so that no object grows past them (the parser's objects find
// a key by looking at each); an object inside keeps none. A line nested
// deeper than an event is ({"stops": [[run, tick]]}) is refused at once:
// the parser would keep every level it opens.
class LineReader {
 public:
  static constexpr int kMaxDepth = 4;
  explicit LineReader(Json& root) : root_(root) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(Json::number_integer_t v) { return Value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
  bool string(std::string& v) { return Value(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }  // not in JSON text
  bool start_object(size_t) { return Open(Json::value_t::object); }
  bool start_array(size_t) { return Open(Json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (skipped_ > 0) return true;
    if (open_.size() == 1 && IsSaveKey(k)) {
      slot_ = &(*open_.back())[k];
    } else {
      slot_ = nullptr;
      skip_next_ = true;
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes; null when it is skipped.
  Json* Place() {
    if (skipped_ > 0) return nullptr;
    if (skip_next_) {
      skip_next_ = false;
      return nullptr;
    }
    if (open_.empty()) return &root_;
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().emplace_back();
      return &parent.get_ref<Json::array_t&>().back();
    }
    return std::exchange(slot_, nullptr);
  }
  template <class V>
  bool Value(V&& v) {
    if (Json* at = Place()) *at = Json(std::forward<V>(v));
    return true;
  }
  bool Open(Json::value_t type) {
    if (++depth_ > kMaxDepth) return false;
    if (skipped_ > 0) {
      ++skipped_;
    } else if (Json* at = Place()) {
      *at = Json(type);
      open_.push_back(at);
    } else {
      skipped_ = 1;
    }
    return true;
  }
  bool Close() {
    --depth_;
    if (skipped_ > 0)
      --skipped_;
    else
      open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;  // the containers being filled, innermost last
  Json* slot_ = nullptr;     // the value of the key just read
  bool skip_next_ = false;   // the next value is that of a skipped key
  int skipped_ = 0;          // levels open inside a skipped value
  int depth_ = 0;
};

// One line's JSON; discarded when it is none, or nests too deep.
Json ReadLine(std::string_view line) {
  Json j;
  LineReader reader(j);
  try {
    if (Json::sax_parse(line.begin(), line.end(), &reader)) return j;
  } catch (const Json::exception&) {
  }
  return Json(Json::value_t::discarded);
}

Json EventJson(const JournalEvent& e) {
  Json j = Json::object();
  if (e.kind == JournalEvent::Kind::kOpen) {
    if (ValidUtf8(e.text))
      j["open"] = e.text;
    else
      j["open_hex"] = Hex(reinterpret_cast<const unsigned char*>(e.text.data()), e.text.size());
    j["sha256"] = e.sha256;
  } else if (e.kind == JournalEvent::Kind::kSet) {
    j["set"] = Cp1251ToUtf8(e.text);
    j["value"] = Cp1251ToUtf8(e.value);
  } else {
    j["go"] = Cp1251ToUtf8(e.text);
    if (e.jump) j["jump"] = true;
  }
  j["d"] = Hex64(e.digest, 8);
  if (e.seed) j["seed"] = Hex64(*e.seed, 16);
  if (!e.stops.empty()) {
    Json stops = Json::array();
    for (const StopPoint& s : e.stops) stops.push_back(Json::array({s.run, s.tick}));
    j["stops"] = std::move(stops);
  }
  if (!e.files.empty()) {
    Json files = Json::array();
    for (const FileRead& f : e.files) files.push_back(Json::array({f.name, f.digest}));
    j["files"] = std::move(files);
  }
  return j;
}

// Reads one event; a message in `error` when the line is none.
bool ParseEvent(const Json& j, JournalEvent& e, std::string& error) {
  if (!j.is_object()) {
    error = "not an event";
    return false;
  }
  // The text at `key`, or null; read in place.
  auto text = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* s;
  if ((s = text("go"))) {
    e.kind = JournalEvent::Kind::kMove;
    e.text = Utf8ToCp1251(*s);
    if (auto it = j.find("jump"); it != j.end()) {
      if (!it->is_boolean()) {
        error = "a jump that is neither true nor false";
        return false;
      }
      e.jump = it->get<bool>();
    }
  } else if ((s = text("set"))) {
    e.kind = JournalEvent::Kind::kSet;
    e.text = Utf8ToCp1251(*s);
    if (!(s = text("value"))) {
      error = "a set without its value";
      return false;
    }
    e.value = Utf8ToCp1251(*s);
  } else if ((s = text("open"))) {
    e.kind = JournalEvent::Kind::kOpen;
    e.text = *s;
  } else if ((s = text("open_hex"))) {
    e.kind = JournalEvent::Kind::kOpen;
    e.text.clear();
    for (size_t i = 0; i + 1 < s->size(); i += 2) {
      auto byte = ParseHex(std::string_view(*s).substr(i, 2));
      if (!byte) {
        error = "a path that is not hex";
        return false;
      }
      e.text += static_cast<char>(*byte);
    }
  } else {
    error = "neither an open, a move nor a set";
    return false;
  }
  if (e.kind == JournalEvent::Kind::kOpen) {
    if (!(s = text("sha256"))) {
      error = "an open without the quest's digest";
      return false;
    }
    e.sha256 = *s;
  }
  std::optional<uint64_t> digest;
  if ((s = text("d"))) digest = ParseHex(*s);
  if (!digest || *digest > UINT32_MAX) {
    error = "no page digest";
    return false;
  }
  e.digest = static_cast<uint32_t>(*digest);
  if (auto it = j.find("seed"); it != j.end()) {
    if (!it->is_string() || !(e.seed = ParseHex(it->get_ref<const std::string&>()))) {
      error = "a seed that is no number";
      return false;
    }
  }
  if (auto it = j.find("stops"); it != j.end()) {
    if (!it->is_array()) {
      error = "stops that are no list";
      return false;
    }
    for (const Json& p : *it) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number_unsigned() ||
          !p[1].is_number_unsigned() || p[0].get<uint64_t>() > UINT32_MAX) {
        error = "a stop that is not [run, tick]";
        return false;
      }
      e.stops.push_back(StopPoint{p[0].get<uint32_t>(), p[1].get<uint64_t>()});
    }
  }
  if (auto it = j.find("files"); it != j.end()) {
    if (!it->is_array()) {
      error = "files that are no list";
      return false;
    }
    for (const Json& f : *it) {
      if (!f.is_array() || f.size() != 2 || !f[0].is_string() || !f[1].is_string()) {
        error = "a file read that is not [name, digest]";
        return false;
      }
      e.files.push_back(FileRead{f[0].get<std::string>(), f[1].get<std::string>()});
    }
  }
  return true;
}

// The header in the first line `j`; refused when it is none.
JournalHeader HeaderOf(const Json& j, const std::string& name) {
  if (j.is_discarded() || !j.is_object() || !j.contains(kMagic) ||
      !j.at(kMagic).is_number_integer())
    throw JournalError(JournalError::Kind::kNotASave, name + " is not a pua save");
  JournalHeader header;
  header.version = j.at(kMagic).get<int>();
  if (header.version > kJournalVersion || header.version < 1)
    throw JournalError(JournalError::Kind::kLaterVersion,
                       name + " was saved by a later version of pua (save format " +
                           std::to_string(header.version) + "; this player reads format " +
                           std::to_string(kJournalVersion) + ")",
                       0, header.version);
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto count = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_unsigned() ? it->get<size_t>() : size_t{0};
  };
  header.player = text("player");
  header.time = text("time");
  header.quest = text("quest");
  header.quest_sha256 = text("sha256");
  header.events = count("events");
  header.moves = count("moves");
  header.location = text("location");
  header.preview = text("preview");
  header.title = text("title");
  return header;
}

// The first line of a save read as its header: the header is written to its
// width, so a longer line is none.
JournalHeader ReadHeaderLine(std::string_view line, const std::string& name) {
  return HeaderOf(line.size() >= kHeaderBytes ? Json(Json::value_t::discarded) : ReadLine(line),
                  name);
}

}  // namespace

std::string GameTitle(const JournalHeader& header) {
  if (!header.title.empty()) return header.title;
  const size_t dot = header.quest.rfind('.');
  return dot == std::string::npos || dot == 0 ? header.quest : header.quest.substr(0, dot);
}

std::string SaveTitle(const JournalHeader& header) {
  // The page's words as characters, each run of blanks one space.
  std::u32string said;
  for (std::string_view rest = header.preview; !rest.empty();) {
    const Utf8Char c = ReadUtf8(rest);
    rest.remove_prefix(c.length);
    const char32_t code = c.kind == Utf8Char::Kind::kCharacter ? c.code : U'\uFFFD';
    const bool blank = code == U' ' || (code >= U'\t' && code <= U'\r') || code == U'\u00A0';
    if (!blank) {
      said += code;
    } else if (!said.empty() && said.back() != U' ') {
      said += U' ';
    }
  }
  if (!said.empty() && said.back() == U' ') said.pop_back();
  // Its first sentence: up to a stop that ends the text or a word.
  for (size_t i = 1; i < said.size(); ++i) {
    const char32_t c = said[i];
    const bool stop = c == U'.' || c == U'!' || c == U'?' || c == U'\u2026';
    if (stop && (i + 1 == said.size() || said[i + 1] == U' ')) {
      said.resize(i);
      break;
    }
  }
  constexpr size_t kCharacters = 48;
  if (said.size() > kCharacters) {
    const size_t space = said.rfind(U' ', kCharacters);
    said.resize(space != std::u32string::npos && space > kCharacters / 2 ? space : kCharacters);
    said += U'\u2026';
  }
  std::string name = GameTitle(header);
  if (said.empty()) return name;
  name += " \u2014 ";
  for (const char32_t c : said) AppendUtf8(c, name);
  return name;
}

int JournalVersionOf(const std::vector<JournalEvent>& events) {
  const bool sets = std::any_of(events.begin(), events.end(), [](const JournalEvent& e) {
    return e.kind == JournalEvent::Kind::kSet;
  });
  return JournalVersionOf(sets ? size_t{1} : size_t{0});
}

int JournalVersionOf(size_t set_events) { return set_events > 0 ? 2 : 1; }

std::string HeaderLine(const JournalHeader& h) {
  const int version = h.version > 0 ? h.version : kJournalVersion;
  // What may give way, in the order it does: the preview, the location,
  // the page's title, the quest's name. None can fill more than the line
  // (its JSON is never shorter than it), so each is cut to that first, at
  // once.
  std::string texts[] = {CutUtf8(h.preview, kHeaderBytes), CutUtf8(h.location, kHeaderBytes),
                         CutUtf8(h.title, kHeaderBytes), CutUtf8(h.quest, kHeaderBytes)};
  std::string& preview = texts[0];
  std::string& location = texts[1];
  std::string& title = texts[2];
  std::string& quest = texts[3];
  auto line = [&] {
    Json j = {{kMagic, version},  {"player", h.player},       {"time", h.time},
              {"quest", quest},   {"sha256", h.quest_sha256}, {"events", h.events},
              {"moves", h.moves}, {"location", location},     {"preview", preview}};
    if (!title.empty()) j["title"] = title;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::string out = line();
  for (std::string& text : texts) {
    if (out.size() < kHeaderBytes) break;
    // The longest start of `text` that fits, by halves (a longer start never
    // writes shorter).
    const std::string whole = std::move(text);
    size_t fits = 0, fails = whole.size();
    text.clear();
    if (line().size() < kHeaderBytes) {
      while (fails - fits > 1) {
        const size_t mid = fits + (fails - fits) / 2;
        text = CutUtf8(whole, mid);
        (line().size() < kHeaderBytes ? fits : fails) = mid;
      }
    }
    text = CutUtf8(whole, fits);
    out = line();
  }
  out.resize(kHeaderBytes - 1, ' ');
  out += '\n';
  return out;
}

std::string EventLine(const JournalEvent& e) {
  return EventJson(e).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string JournalText(const JournalHeader& header, const std::vector<JournalEvent>& events) {
  std::string out = HeaderLine(header);
  for (const JournalEvent& e : events) out += EventLine(e);
  return out;
}

ParsedJournal ParseJournal(std::string_view bytes, const std::string& name) {
  ParsedJournal out;
  size_t line_no = 0;
  size_t pos = 0;
  bool have_header = false;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    const bool whole = end != std::string_view::npos;
    std::string_view line = bytes.substr(pos, whole ? end - pos : std::string_view::npos);
    pos = whole ? end + 1 : bytes.size();
    ++line_no;
    if (!have_header) {
      out.header = ReadHeaderLine(line, name);
      have_header = true;
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const Json j = ReadLine(line);
    JournalEvent e;
    std::string error = "not JSON";
    if (!j.is_discarded() && ParseEvent(j, e, error)) {
      out.events.push_back(std::move(e));
      continue;
    }
    if (!whole) {  // the last write did not finish
      out.torn = true;
      break;
    }
    throw JournalError(JournalError::Kind::kDamaged,
                       name + " is damaged at line " + std::to_string(line_no) + " (" + error + ")",
                       line_no);
  }
  if (!have_header) throw JournalError(JournalError::Kind::kNotASave, name + " is not a pua save");
  if (out.events.empty() || out.events.front().kind != JournalEvent::Kind::kOpen)
    throw JournalError(JournalError::Kind::kNoQuest, name + " holds no quest to open");
  return out;
}

ParsedJournal ReadJournalFile(const std::string& path) {
  std::string bytes, reason;
  if (!ReadFile(path, bytes, reason, kMaxJournalBytes))
    throw JournalError(JournalError::Kind::kUnreadable,
                       "Cannot open file \"" + path + "\". " + reason);
  return ParseJournal(bytes, "\"" + path + "\"");
}

JournalHeader ReadJournalHeader(const std::string& path) {
  std::string bytes, reason;
  if (!ReadFile(path, bytes, reason, kHeaderBytes, true))
    throw JournalError(JournalError::Kind::kUnreadable,
                       "Cannot open file \"" + path + "\". " + reason);
  return ReadHeaderLine(std::string_view(bytes).substr(0, bytes.find('\n')), "\"" + path + "\"");
}

std::string JournalTimeNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Not strftime, which the web build's C library does in JavaScript at
  // some 15 us a call: the header is made at every move.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace pua
