// Fuzzes the save reader: the input is a save file. A save that reads is
// written again and must read back to the same events and header; the
// header alone, as a list of saves reads it from the file, must agree with
// the whole read (what the header shows may be cut when it is written
// again: the input may have left keys out); and a header made to show the input's own bytes as its
// location and preview must keep its width. A JournalError is an outcome,
// not a finding; any other exception, or a header that is not what reading
// it says, is.
#include <string>
#include <string_view>

#include "engine/session/journal.h"
#include "fuzz/fuzz_support.h"

namespace {

using pua::JournalError;
using pua::JournalHeader;
using pua::ParsedJournal;

bool SameHeader(const JournalHeader& a, const JournalHeader& b) {
  return a.version == b.version && a.player == b.player && a.time == b.time && a.quest == b.quest &&
         a.quest_sha256 == b.quest_sha256 && a.events == b.events && a.moves == b.moves &&
         a.location == b.location && a.preview == b.preview;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ParsedJournal parsed;
  bool read = false;
  try {
    parsed = pua::ParseJournal(bytes, "s");
    read = true;
  } catch (const JournalError& e) {
    PUA_FUZZ_CHECK(e.what()[0] != '\0');
  }

  // What a list shows of the file is what a load reads of it.
  const std::string path = pua::fuzz::MemoryFile(bytes);
  try {
    const JournalHeader header = pua::ReadJournalHeader(path);
    PUA_FUZZ_CHECK(!read || SameHeader(header, parsed.header));
  } catch (const JournalError& e) {
    PUA_FUZZ_CHECK(!read);
    PUA_FUZZ_CHECK(e.kind == JournalError::Kind::kNotASave ||
                   e.kind == JournalError::Kind::kLaterVersion);
  }

  if (read) {
    PUA_FUZZ_CHECK(!parsed.events.empty());
    const std::string again = pua::JournalText(parsed.header, parsed.events);
    const ParsedJournal back = pua::ParseJournal(again, "again");
    PUA_FUZZ_CHECK(!back.torn);
    PUA_FUZZ_CHECK(back.events == parsed.events);
    // The header is written with every key it has, so what it shows may be
    // cut to fit where the input left keys out.
    const JournalHeader& h = back.header;
    const JournalHeader& was = parsed.header;
    PUA_FUZZ_CHECK(h.version == was.version && h.player == was.player && h.time == was.time &&
                   h.quest_sha256 == was.quest_sha256 && h.events == was.events &&
                   h.moves == was.moves);
    PUA_FUZZ_CHECK(was.quest.starts_with(h.quest) && was.location.starts_with(h.location) &&
                   was.preview.starts_with(h.preview));
  }

  // The input's bytes shown in a header: cut to its width, and read back.
  JournalHeader shown;
  shown.quest = "q.pua";
  shown.location = std::string(bytes.substr(0, size / 2));
  shown.preview = std::string(bytes.substr(size / 2));
  const std::string line = pua::HeaderLine(shown);
  PUA_FUZZ_CHECK(line.size() == pua::kHeaderBytes && line.back() == '\n');
  const JournalHeader back =
      pua::ParseJournal(line + "{\"open\":\"q\",\"sha256\":\"\",\"d\":\"0\"}\n", "line").header;
  PUA_FUZZ_CHECK(back.quest == "q.pua");
  return 0;
}
