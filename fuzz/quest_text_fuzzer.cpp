// Fuzzes the quest text: reading it in either encoding, splitting (from
// bytes and from a file), the label table, lookups of every label and of names taken from the
// input, and the block of every label, each checked against a plain reading of the format.
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/source/quest_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using pua::Lines;
using pua::QuestText;
using pua::Trim;

// The lines of `bytes`, byte by byte.
Lines PlainSplit(std::string_view bytes) {
  Lines out;
  std::string line;
  bool open = false;  // a line has begun that no break has ended
  for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      out.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) out.push_back(line);
  return out;
}

bool IsLabel(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == ':'; }

void CheckBlock(const QuestText& text, int32_t line) {
  const Lines& lines = text.QuestLines();
  std::vector<int32_t> indices = text.GatherBlockLines(line);
  Lines block = text.GatherBlock(line);
  PUA_FUZZ_CHECK(indices.size() == block.size());
  size_t k = 0;
  if (line >= 0) {
    for (size_t i = static_cast<size_t>(line) + 1; i < lines.size(); ++i) {
      std::string_view t = Trim(lines[i]);
      if (t == "endl" || IsLabel(t)) break;
      if (t.empty()) continue;
      PUA_FUZZ_CHECK(k < indices.size() && indices[k] == static_cast<int32_t>(i));
      PUA_FUZZ_CHECK(block[k] == lines[i]);
      ++k;
    }
  }
  PUA_FUZZ_CHECK(k == indices.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  QuestText text;
  text.SetText(std::string(bytes));
  const Lines& lines = text.QuestLines();
  PUA_FUZZ_CHECK(lines == PlainSplit(bytes));

  const std::string file = pua::fuzz::MemoryFile(bytes);
  QuestText loaded;
  loaded.LoadQuestText(file, pua::QuestEncoding::kCp1251);
  PUA_FUZZ_CHECK(loaded.QuestLines() == lines);

  // Windows-1251 text is taken as it is; UTF-8 is converted, each '?' put
  // for a lost character reported where it stands.
  const std::string_view before_zero = bytes.substr(0, bytes.find('\0'));
  for (auto encoding : {pua::QuestEncoding::kAuto, pua::QuestEncoding::kUtf8}) {
    pua::QuestBytes q = pua::DecodeQuestBytes(bytes, encoding);
    PUA_FUZZ_CHECK(q.ended_at_zero == (before_zero.size() < bytes.size()));
    PUA_FUZZ_CHECK(q.from_utf8 || (encoding == pua::QuestEncoding::kAuto && q.text == before_zero));
    PUA_FUZZ_CHECK(q.text.find('\0') == std::string::npos && q.text.size() <= before_zero.size());
    for (const pua::LostCharacter& l : q.lost)
      PUA_FUZZ_CHECK(l.at < q.text.size() && q.text[l.at] == '?');
    if (encoding == pua::QuestEncoding::kAuto) {
      loaded.LoadQuestText(file);
      PUA_FUZZ_CHECK(loaded.QuestLines() == pua::SplitQuestText(q.text));
    }
  }

  text.BuildLabelTable();
  const pua::LabelTable& labels = text.Labels();
  std::unordered_map<std::string, int32_t> first;
  size_t k = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = Trim(lines[i]);
    if (!IsLabel(t)) continue;
    PUA_FUZZ_CHECK(k < labels.size());
    PUA_FUZZ_CHECK(labels[k].line == static_cast<int32_t>(i) && labels[k].text == t);
    first.emplace(std::string(t), static_cast<int32_t>(i));
    ++k;
  }
  PUA_FUZZ_CHECK(k == labels.size());

  auto expect = [&](std::string_view name) {
    auto it = first.find(":" + std::string(name));
    return it == first.end() ? -1 : it->second;
  };
  for (const pua::Label& p : labels) {
    std::string_view name = p.name();
    PUA_FUZZ_CHECK(text.FindLocation(name) == expect(name));
  }
  // Names made from the input: its lines, untrimmed, trimmed, without a colon.
  for (size_t i = 0; i < lines.size() && i < 64; ++i) {
    std::string_view raw = lines[i];
    std::string_view t = Trim(raw);
    for (std::string_view name : {raw, t, IsLabel(t) ? t.substr(1) : t}) {
      PUA_FUZZ_CHECK(text.FindLocation(name) == expect(name));
    }
  }

  CheckBlock(text, 0);
  for (const pua::Label& p : labels) CheckBlock(text, p.line);
  CheckBlock(text, -1);
  CheckBlock(text, static_cast<int32_t>(lines.size()));
  return 0;
}
