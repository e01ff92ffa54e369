// The engine's side of the web player: one session on a WorkerPage, driven
// by the worker's script (web/worker.js) through the functions below, each a
// command of the reader's. Every command posts what it made of the page as
// one batch (pua_post_batch) and answers with a JSON object; a command that
// changed the journal posts the change (pua_post_journal) before it
// returns, so the autosave is written before the page is shown.
//
// The quest's files lie in the module's file system under /quests/, put
// there by the worker before a quest is opened. Texts crossing here are
// UTF-8; the engine's Windows-1251 stays inside.
//
// Failures: a command never throws into JavaScript; an error is the
// answer's "error" (the engine's English message) with its "kind".
// Threads: the worker's only.
#include <emscripten.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "engine/source/quest_text.h"
#include "text/cp1251.h"
#include "text/picture_source.h"
#include "view/transcript/transcript_document.h"
#include "web/worker_page.h"

// Implemented by the worker's script (web/worker_library.js).
extern "C" {
void pua_post_batch(const char* json);
// The journal's change: `info` (JSON: the save's header as the start page
// lists it), the header line, and the event lines that changed, whole
// lines one after the other: the newest one when `count` (the events in
// all) is above 0, else every one. The lines go as they are, not inside
// JSON, whose escaping of them cost more than the move.
void pua_post_journal(const char* info, const char* header, const char* lines, double count);
// Asked while a block runs long: `elapsed_ms` of the outermost run so far,
// the stop point it has reached, and the event's seed (when drawn). Returns
// 1 to stop the block, 0 to let it run.
int pua_slow_script(double elapsed_ms, double run, double tick, const char* seed);
}

namespace pua {
namespace {

using Json = nlohmann::json;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

class Player {
 public:
  Player()
      : page_([](const std::string& batch) { pua_post_batch(batch.c_str()); }),
        session_(page_, "/quests/") {
    page_.SetBeforeNavigate(
        [this](const std::string& url, bool& cancel) { session_.Navigate(url, cancel); });
    session_.on_new_quest = [this](Quest& quest) { Wire(quest); };
    session_.on_journal_changed = [this](bool appended) { PostJournal(appended); };
    session_.Start();
    page_.ShowBlankPage();  // the quest lets it through
    page_.Flush();
  }

  Json Open(const std::string& path) {
    Json answer = Json::object();
    try {
      session_.Open(path);
    } catch (const QuestFileError& e) {
      answer = {{"error", e.what()}, {"kind", "quest"}};
    }
    return Finish(std::move(answer));
  }

  Json Report(const std::string& target, int seq) {
    page_.Report(Utf8ToCp1251(target), seq);
    return Finish(Json::object());
  }

  // An event whose block the reader stopped in a worker that was ended (an
  // open, `kind` "open", or a move): the event again, with its seed and its
  // stop fed as recorded, so that it ends where the reader stopped it.
  Json Stopped(const std::string& kind, const std::string& text, const std::string& seed,
               uint32_t run, uint64_t tick) {
    JournalEvent fed;
    fed.kind = kind == "open" ? JournalEvent::Kind::kOpen : JournalEvent::Kind::kMove;
    fed.text = kind == "open" ? text : Utf8ToCp1251(text);
    if (!seed.empty()) fed.seed = std::stoull(seed, nullptr, 16);
    fed.stops.push_back({run, tick});
    session_.quest().FeedNextEvent(&fed);
    Json answer = Json::object();
    try {
      if (kind == "open") {
        session_.Open(fed.text);
      } else {
        bool cancel = false;
        session_.Navigate(fed.text, cancel);
      }
    } catch (const QuestFileError& e) {
      answer = {{"error", e.what()}, {"kind", "quest"}};
    }
    session_.quest().FeedNextEvent(nullptr);
    return Finish(std::move(answer));
  }

  Json Back() { return Replayed(session_.Back()); }
  Json Restart() { return Replayed(session_.Restart()); }
  Json Forward() {
    ReplayOutcome outcome;
    if (!session_.Forward(&outcome)) return Finish({{"none", true}});
    return Replayed(outcome);
  }

  // Loads a save's text; `first_quest` is where the reader's copy of its
  // first quest lies ("" to look at the recorded paths).
  Json Load(const std::string& text, const std::string& name, const std::string& first_quest) {
    ParsedJournal save;
    try {
      save = ParseJournal(text, name);
    } catch (const JournalError& e) {
      static const char* const kKinds[] = {"unreadable", "not-a-save", "later-version", "damaged",
                                           "no-quest"};
      return Finish({{"error", e.what()}, {"kind", kKinds[static_cast<int>(e.kind)]}});
    }
    LoadPlan plan = Session::PlanLoad(save.events, first_quest, "");
    if (!plan.missing.empty()) return Finish({{"error", plan.missing}, {"kind", "missing"}});
    if (!plan.changed.empty()) return Finish({{"error", plan.missing}, {"kind", "changed"}});
    return Replayed(session_.Load(save.events, plan));
  }

  // The frame could not be cut back as asked: it is made anew.
  Json Rebuild() {
    page_.Rebuild();
    return Finish(Json::object());
  }

  Json SaveText() {
    const JournalHeader header = session_.Header();
    Json shown = HeaderJson(header);
    shown["save_title"] = SaveTitle(header);  // asked for by a save only
    return Finish({{"text", JournalText(header, session_.events())}, {"header", shown}});
  }

  // Every page shown in this quest state, in order, as the page's markup
  // (UTF-8), for the page to find their pictures with the browser's parser.
  Json Transcript() {
    Json pages = Json::array();
    for (const std::string& page : session_.quest().Transcript()) pages.push_back(Cp1251ToUtf8(page));
    return Finish({{"pages", std::move(pages)}});
  }

  // The transcript's document (view/transcript/transcript_document.h) of
  // the pages Transcript gave, from the quest's files, with the sources of
  // their pictures as the browser read them: a line "P" for each page, then
  // a line "S" and the source for each of its pictures, a backslash and a
  // line break in a source written "\\" and "\n". (Not JSON: a parser of
  // it would cost the player more than all of this.)
  Json TranscriptHtml(const std::string& listed) {
    std::vector<std::vector<std::string>> sources;
    for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('\n', at);
      if (end == std::string::npos) end = listed.size();
      const std::string_view line(listed.data() + at, end - at);
      at = end + 1;
      if (line == "P") {
        sources.emplace_back();
      } else if (!line.empty() && line[0] == 'S' && !sources.empty()) {
        std::string& src = sources.back().emplace_back();
        for (size_t i = 1; i < line.size(); ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            src += line[i] == 'n' ? '\n' : line[i];
          } else {
            src += line[i];
          }
        }
      }
    }
    std::string folder;  // of the quest opened last, as on the desktop
    for (const JournalEvent& e : session_.events())
      if (e.kind == JournalEvent::Kind::kOpen) folder = e.text.substr(0, e.text.rfind('/') + 1);
    return Finish({{"html", TranscriptDocument(session_.quest().Transcript(), sources,
                                               {folder.empty() ? "/quests/" : folder}, "")}});
  }

  // The quest's file a picture of the page names, by the picture rule:
  // {"path": "..."} under the quest's folder, or {"address": "..."}.
  static Json Picture(const std::string& src, const std::string* base) {
    const PictureSource s = ResolvePictureSource(src, base);
    if (!s.in_folder) return {{"address", s.path}};
    return {{"path", s.path}};
  }

  // Posts what the command made (answering the frame's report, if one is
  // due) and completes the answer. Also after a command that failed: what
  // it wrote reaches the frame before the error is told, and the move keeps
  // the page it was made on, as on the desktop.
  Json Finish(Json answer) {
    page_.Flush();
    answer["moves"] = session_.quest().Journaled(JournalEvent::Kind::kMove);
    answer["undone"] = session_.undone();
    return answer;
  }

 private:
  void Wire(Quest& quest) {
    ScriptHost& host = quest.host();
    // Asked four times a second while a block runs, so that a worker that
    // is ended knows how far the block got.
    host.stop_question.after = std::chrono::milliseconds(250);
    host.stop_question.ask = [this, &quest, &host]() noexcept {
      // Each outermost run has a clock of its own.
      if (host.runs() != slow_run_) slow_run_ = host.runs(), elapsed_ms_ = 0;
      elapsed_ms_ += 250;
      char seed[17] = "";
      const JournalEvent& e = quest.EventInProgress();
      if (e.seed)
        std::snprintf(seed, sizeof seed, "%016llx", static_cast<unsigned long long>(*e.seed));
      const StopPoint at = quest.StopPointNow();
      const int stop = pua_slow_script(elapsed_ms_, at.run, static_cast<double>(at.tick), seed);
      return stop ? StopQuestion::Answer::kStop : StopQuestion::Answer::kWait;
    };
  }

  // The header is made once a command: it formats the time, which costs
  // more in the browser than the rest of a move.
  static Json HeaderJson(const JournalHeader& h) {
    return {{"quest", h.quest},     {"title", GameTitle(h)}, {"moves", h.moves},
            {"location", h.location}, {"preview", h.preview},  {"time", h.time},
            {"events", h.events}};
  }

  void PostJournal(bool appended) {
    if (session_.replaying()) return;
    const std::vector<JournalEvent>& events = session_.events();
    const JournalHeader header = session_.Header();
    std::string lines;
    double count = 0;
    if (appended && !events.empty()) {
      lines = EventLine(events.back());
      count = static_cast<double>(events.size());
    } else {
      for (const JournalEvent& e : events) lines += EventLine(e);
    }
    pua_post_journal(Dump(HeaderJson(header)).c_str(), HeaderLine(header).c_str(), lines.c_str(),
                     count);
  }

  Json Replayed(const ReplayOutcome& outcome) {
    PostJournal(false);
    Json answer = Json::object();
    if (!outcome.complete()) answer = {{"stopped", outcome.Message()}, {"at", outcome.at}};
    return Finish(std::move(answer));
  }

  WorkerPage page_;
  Session session_;
  double elapsed_ms_ = 0;
  uint64_t slow_run_ = 0;
};

std::unique_ptr<Player> g_player;
std::string g_answer;

const char* Answer(const Json& j) {
  g_answer = Dump(j);
  return g_answer.c_str();
}

template <class F>
const char* Guarded(F&& f) {
  try {
    if (!g_player) g_player = std::make_unique<Player>();
    return Answer(f(*g_player));
  } catch (const std::exception& e) {
    Json answer = {{"error", e.what()}, {"kind", "engine"}};
    try {
      if (g_player) answer = g_player->Finish(answer);
    } catch (const std::exception&) {
      // The answer as it is.
    }
    return Answer(answer);
  }
}

}  // namespace
}  // namespace pua

using pua::Player;

// Each text comes as its UTF-8 bytes and their count, in memory the worker
// took from the module's allocator (web/worker.js): a save's text may be far
// larger than the module's stack.
extern "C" {

EMSCRIPTEN_KEEPALIVE const char* pua_start() {
  return pua::Guarded([](Player&) { return pua::Json::object(); });
}
// Ends the session and starts a fresh one: a new quest state, journal and
// page (its blank document posted as a fresh batch), for a quest that the
// reader opens as a game of its own.
EMSCRIPTEN_KEEPALIVE const char* pua_new_session() {
  pua::g_player.reset();
  return pua::Guarded([](Player& p) { return p.Finish(pua::Json::object()); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_open(const char* path, size_t path_size) {
  return pua::Guarded([&](Player& p) { return p.Open({path, path_size}); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_report(const char* target, size_t target_size, int seq) {
  return pua::Guarded([&](Player& p) { return p.Report({target, target_size}, seq); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_stopped(const char* kind, size_t kind_size, const char* text,
                                             size_t text_size, const char* seed,
                                             size_t seed_size, double run, double tick) {
  return pua::Guarded([&](Player& p) {
    return p.Stopped({kind, kind_size}, {text, text_size}, {seed, seed_size},
                     static_cast<uint32_t>(run), static_cast<uint64_t>(tick));
  });
}
EMSCRIPTEN_KEEPALIVE const char* pua_back() {
  return pua::Guarded([](Player& p) { return p.Back(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_forward() {
  return pua::Guarded([](Player& p) { return p.Forward(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_restart() {
  return pua::Guarded([](Player& p) { return p.Restart(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_load(const char* text, size_t text_size, const char* name,
                                          size_t name_size, const char* first_quest,
                                          size_t first_quest_size) {
  return pua::Guarded([&](Player& p) {
    return p.Load({text, text_size}, {name, name_size}, {first_quest, first_quest_size});
  });
}
EMSCRIPTEN_KEEPALIVE const char* pua_rebuild() {
  return pua::Guarded([](Player& p) { return p.Rebuild(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_save_text() {
  return pua::Guarded([](Player& p) { return p.SaveText(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_transcript() {
  return pua::Guarded([](Player& p) { return p.Transcript(); });
}
EMSCRIPTEN_KEEPALIVE const char* pua_transcript_html(const char* sources, size_t sources_size) {
  return pua::Guarded([&](Player& p) { return p.TranscriptHtml({sources, sources_size}); });
}
// {sha256}: of the bytes of the file at `path` (hex), as a save records its
// quest's; the page names quests by it.
EMSCRIPTEN_KEEPALIVE const char* pua_sha256(const char* path, size_t path_size) {
  return pua::Answer({{"sha256", pua::QuestFileSha256({path, path_size})}});
}
EMSCRIPTEN_KEEPALIVE const char* pua_picture(const char* src, size_t src_size, const char* base,
                                             size_t base_size, int has_base) {
  const std::string b(base, base_size);
  return pua::Answer(Player::Picture({src, src_size}, has_base ? &b : nullptr));
}

}  // extern "C"
