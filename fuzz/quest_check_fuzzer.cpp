// Fuzzes the quest checker on quest files from strangers: it must never
// crash or hang, whatever the bytes, and what it reports must hold
// together: findings sorted, at lines the quest has, in UTF-8, and within
// the checker's bounds. The bounds are made small here, so that inputs of a
// few lines reach them.
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "check/quest_check.h"
#include "fuzz/fuzz_support.h"
#include "text/cp1251.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pua::QuestEncoding encodings[] = {pua::QuestEncoding::kAuto, pua::QuestEncoding::kCp1251,
                                          pua::QuestEncoding::kUtf8};
  pua::CheckOptions options;
  options.encoding = encodings[size % 3];
  options.max_per_line = 1 + size % 3;
  options.max_findings = 4 + size % 7;
  pua::QuestBytes decoded = pua::DecodeQuestBytes(bytes, options.encoding);
  const size_t lines = pua::SplitQuestText(decoded.text).size();

  std::vector<pua::Finding> findings = pua::CheckQuestBytes(bytes, "/nonexistent", options);
  std::map<std::pair<int, std::string>, size_t> per_line;  // findings that are no summary
  size_t kept = 0;
  for (size_t i = 0; i < findings.size(); ++i) {
    const pua::Finding& f = findings[i];
    PUA_FUZZ_CHECK(f.line >= 0 && static_cast<size_t>(f.line) <= lines + 1);
    PUA_FUZZ_CHECK(f.column >= 0 && (f.line > 0 || f.column == 0));
    PUA_FUZZ_CHECK(!f.check.empty() && pua::IsUtf8(f.message));
    PUA_FUZZ_CHECK(f.message.size() <= pua::kMaxMessageBytes);
    if (f.check == "too-many") {
      PUA_FUZZ_CHECK(i == 0 && f.line == 0 && f.left_out > 0);
    } else {
      ++kept;
      size_t& of_line = per_line[std::make_pair(f.line, f.check)];
      if (f.left_out == 0) ++of_line;
      PUA_FUZZ_CHECK(of_line <= options.max_per_line);
    }
    if (i > 0) {
      const pua::Finding& e = findings[i - 1];
      PUA_FUZZ_CHECK(e.line < f.line || (e.line == f.line && e.column <= f.column));
    }
  }
  PUA_FUZZ_CHECK(kept <= options.max_findings);
  return 0;
}
