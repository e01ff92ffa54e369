// Fuzzes the whole engine over the headless page. The input is records
// separated by zero bytes. A first record "%" and digits sets the memory
// limit in KiB (from 16, so that memory runs out all over the engine);
// the next is the quest file, each further one is a move:
//   "#" and a byte   follow the live link whose number is that byte modulo
//                    the number of live links (none: the move is skipped);
//   "@"              open the same quest again, on the same page and state;
//   anything else    a navigation the page reports, as a script or a typed
//                    address would ("about:blankhall" moves to hall).
// Errors of quest code are outcomes, not findings; a C++ exception that
// leaves the engine, a Lua stack left unbalanced, or memory beyond the limit
// is. Each block is stopped after a short while so that an endless loop ends;
// once one is stopped, the input ends.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "engine/quest/quest.h"
#include "fuzz/fuzz_support.h"
#include "view/headless/headless_page.h"

namespace {

constexpr size_t kMemoryLimit = size_t{32} << 20;
constexpr int kMaxMoves = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pua::fuzz::Records records(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view first = records.Next();
  size_t memory_limit = kMemoryLimit;
  if (first.size() >= 2 && first[0] == '%') {
    size_t kib = 0;
    for (char c : first.substr(1))
      kib = c >= '0' && c <= '9' ? std::min<size_t>(kib * 10 + (c - '0'), 1 << 15) : kib;
    memory_limit = std::max<size_t>(kib, 16) << 10;
    first = records.Next();
  }
  std::string path = pua::fuzz::MemoryFile(first);

  bool stopped = false;  // outlives the quest, whose handlers see it
  pua::HeadlessPage page;
  pua::Quest quest(page, "/opt/player/");
  pua::ScriptHostOptions options;
  options.memory_limit = memory_limit;
  try {
    quest.InitScriptHost(options);
    quest.RegisterScriptFunctions();
  } catch (const pua::ScriptHostError&) {
    return 0;  // too little memory for the state itself
  }
  page.SetBeforeNavigate(
      [&](const std::string& url, bool& cancel) { quest.HandleNavigation(url, cancel); });
  pua::ScriptHost& host = quest.host();
  lua_State* L = host.LuaState();
  host.stop_question.after = std::chrono::milliseconds(200);
  host.stop_question.ask = [&] {
    stopped = true;
    return pua::StopQuestion::Answer::kStop;
  };
  host.on_script_error = [&](const pua::ScriptError& e) {
    PUA_FUZZ_CHECK(e.file_line >= -1);
    PUA_FUZZ_CHECK(e.file_line < static_cast<int32_t>(quest.text().QuestLines().size()));
  };
  auto check = [&] {
    PUA_FUZZ_CHECK(lua_gettop(L) == 0);
    PUA_FUZZ_CHECK(host.MemoryInUse() <= memory_limit);
  };

  quest.OpenQuest(path);
  check();
  for (int moves = 0; moves < kMaxMoves && !records.Done() && !stopped; ++moves) {
    std::string_view move = records.Next();
    if (move.size() >= 2 && move[0] == '#') {
      std::vector<pua::HeadlessPage::Link> links = page.LiveLinks();
      if (links.empty()) continue;
      size_t n = static_cast<unsigned char>(move[1]) % links.size();
      PUA_FUZZ_CHECK(page.ClickLink(n));
    } else if (move == "@") {
      quest.OpenQuest(path);
    } else {
      page.Navigate(std::string(move));
    }
    check();
  }
  // Everything the players read back.
  page.Html();
  page.Text();
  page.ImageSources();
  for (const char* name : {"current_loc", "previous_loc", "common_loc"}) host.GetGlobalText(name);
  check();
  return 0;
}
