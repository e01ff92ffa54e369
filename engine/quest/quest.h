// The quest state and its two entries: opening a quest, and following a link.
//
// A Quest owns the quest text, its label table and the script host; it drives
// a Page it does not own. Any number of Quests may exist (each with its own
// Lua state); nothing here is process-wide. Quests that play one quest file
// side by side (the explorer's walks) may share one reading of its text
// instead, which none of them changes.
//
// Every open and every navigation handled is an event of the quest's journal
// (journal_event.h), recorded when it ends, whether or not it failed. An
// event fed with FeedNextEvent takes what it cannot compute (rnd's seed) from
// the recorded one instead of drawing it: that is how replay repeats a run.
//
// Failures: QuestFileError from OpenQuest when the file cannot be read (the
// previous quest stays loaded, its location globals reset); PageError and
// other host errors propagate from the step that raised them.
//
// Threads: a Quest, its host and the page it drives are used by one thread
// at a time; Quests on different threads share nothing but a shared text,
// which they only read (the explorer plays a walk on each of its threads).
// The free functions may be called from any thread, but EnterQuestFolder
// changes the process's current directory.
#ifndef PUA_ENGINE_QUEST_QUEST_H_
#define PUA_ENGINE_QUEST_QUEST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/lua/script_host.h"
#include "engine/page.h"
#include "engine/quest/journal_event.h"
#include "engine/quest/script_functions.h"
#include "engine/source/quest_text.h"

namespace pua {

// A move or a proc to a location the quest does not have.
struct MissingLocation {
  std::string name;
  // 0-based: the line of the btn call that wrote the link, or of the proc
  // call; -1 when it is not known.
  int32_t file_line;
  bool by_proc;
};

class Quest {
 public:
  // `app_folder` is the folder image sources resolve in, ending in '/'.
  Quest(Page& page, std::string app_folder);
  // A Quest whose text is `shared`, the text of one quest file with its
  // label table built, read once for Quests on any number of threads:
  // OpenQuest then reads no file, and journals `sha256` as the file's. The
  // text must outlive the Quest.
  Quest(Page& page, std::string app_folder, const QuestText& shared, std::string sha256);
  Quest(const Quest&) = delete;
  Quest& operator=(const Quest&) = delete;

  // Start-up: the Lua state with its libraries, then the script functions.
  void InitScriptHost(const ScriptHostOptions& options = {});
  void RegisterScriptFunctions();

  void OpenQuest(const std::string& path);
  // How OpenQuest reads quest files; kAuto until set.
  void SetEncoding(QuestEncoding encoding) { encoding_ = encoding; }
  QuestEncoding encoding() const { return encoding_; }
  // The handler of the page's before-navigation event: a navigation to
  // anywhere but "about:blank" is a move to the location it names
  // (NavigationTarget), and is cancelled (`cancel` set) whether that
  // location exists or not; then relative image sources are fixed.
  void HandleNavigation(const std::string& url, bool& cancel);
  // Author mode. A move to the location `name` (Windows-1251) as if a link to
  // it were followed, journaled as a jump.
  void JumpTo(const std::string& name);
  // Stores `value` (up to its first zero byte) under the global `key` as set
  // stores a variable under its key: through the globals table, so that a
  // metatable of it sees the store as it sees set's. An event of its own.
  void EditGlobal(const std::string& key, const std::string& value);

  // Told of every move, and every proc from a block, to a location the quest
  // does not have; the quest goes on as it would. Off by default, and while
  // it is off the lines of links are not noted. Must not throw.
  std::function<void(const MissingLocation&)> on_missing_location;
  // For the script functions: a link to `target` was written at `file_line`
  // (noted only while on_missing_location is set), and a proc from the
  // block line `file_line` found no location `name`.
  void NoteLink(std::string_view target, int32_t file_line) noexcept;
  void NoteMissingProc(std::string_view name, int32_t file_line) noexcept;

  Page& page() { return page_; }
  const QuestText& text() const { return text_; }
  ScriptHost& host() { return host_; }
  const std::string& app_folder() const { return app_folder_; }

  // The page operations of quest code: added to the digest of the event
  // being made, then done on the page.
  void WriteHtml(std::string_view text, bool with_break);
  void CloseStream();

  // rnd's generator. Within an event it starts from the event's seed, drawn
  // from the clock when first asked for (or fed by replay).
  uint64_t NextRandom();
  // From now on, each event's fresh seed comes from a sequence started at
  // `seed` instead of the clock: a run is then the same in every process
  // that makes the same events (the explorer's walks). Replay feeds seeds
  // as before.
  void DrawSeedsFrom(uint64_t seed) {
    seed_sequence_ = seed;
    fixed_seeds_ = true;
  }
  // math.random's generator: the same sequence in every quest state until
  // math.randomseed sets it, as the C library's rand() is at each start.
  uint64_t NextMathRandom();
  void SeedMathRandom(uint64_t seed) { math_random_state_ = seed; }

  // Every event so far, in order.
  const std::vector<JournalEvent>& journal() const { return journal_; }
  // The events of the journal of one kind, counted as they are made (a
  // save's header tells them at every move).
  size_t Journaled(JournalEvent::Kind kind) const { return journaled_[static_cast<size_t>(kind)]; }
  // The next event takes its seed and stops from `recorded` (kept alive by
  // the caller until that event has ended); null ends feeding.
  void FeedNextEvent(const JournalEvent* recorded) { feed_ = recorded; }
  // The event being made (its seed, when drawn), and where a stop would
  // strike now: the outermost run within the event and the host's tick. A
  // player that cannot stop a block in place (the browser's, without shared
  // memory) ends it elsewhere and replays it with that stop fed.
  const JournalEvent& EventInProgress() const { return making_; }
  StopPoint StopPointNow() const {
    return {static_cast<uint32_t>(host_.runs() - first_run_ - 1), host_.stop_ticks()};
  }
  // What was written in this state, one page per fresh page (the HTML of
  // each, Windows-1251, a break written as "<br/>"): the newest pages, about
  // 256 MB of them besides the page being written.
  const std::vector<std::string>& Transcript() const { return transcript_; }
  // Text of the last event's output, markup removed, at most about 160
  // bytes (Windows-1251): a preview for lists of saves.
  std::string LastOutputPreview() const;
  // The text of the page's first <title> element as the quest wrote it
  // (Windows-1251, white space collapsed, at most about 160 bytes), empty
  // while the page has none: the quest's own title, for lists of saves.
  // A fresh page starts without one.
  const std::string& PageTitle() const { return page_title_; }

 private:
  class EventScope;
  Quest(Page& page, std::string app_folder, const QuestText* shared, std::string sha256);
  // Follows the page's first <title> through the fragments written.
  void NoteTitle(std::string_view text);
  void ReportMissing(std::string_view name, int32_t file_line, bool by_proc) noexcept;
  void Move(const std::string& url, bool jump);
  Page& page_;
  QuestText own_text_;     // what OpenQuest reads, unless the text is shared
  const QuestText& text_;  // own_text_, or the shared text
  const bool shared_;
  const std::string shared_sha256_;  // of the shared text's file
  ScriptHost host_;
  ScriptQuest script_quest_;  // the host's owner, for the script functions
  std::string app_folder_;
  QuestEncoding encoding_ = QuestEncoding::kAuto;
  // Where the links of this text were written, by target (a bounded
  // number of them), while on_missing_location is set.
  std::unordered_map<std::string, int32_t> link_lines_;

  std::vector<JournalEvent> journal_;
  size_t journaled_[3] = {};  // by JournalEvent::Kind
  JournalEvent making_;       // the event being made
  int event_depth_ = 0;
  uint64_t first_run_ = 0;  // the host's runs() when the event began
  const JournalEvent* feed_ = nullptr;
  OpDigest digest_;
  uint64_t random_state_ = 0;
  uint64_t seed_base_ = 0;      // mixed into each fresh seed
  uint64_t seed_sequence_ = 0;  // of fresh seeds, when fixed_seeds_
  bool fixed_seeds_ = false;
  uint64_t math_random_state_ = 1;
  std::string last_output_;
  std::string output_;  // of the event being made, its first bytes
  std::vector<std::string> transcript_;
  size_t transcript_bytes_ = 0;  // of every page in transcript_
  bool transcript_closed_ = true;
  enum class TitleState : uint8_t { kNone, kInTag, kInText, kDone };
  TitleState title_state_ = TitleState::kNone;
  std::string page_title_;
};

// The folder of the running executable, ending in '/', in the file system's
// bytes (UTF-8). The page takes Windows-1251: convert before passing it on.
std::string ApplicationFolder();

// What the file dialog did on the original platform: makes the current
// directory the folder of `path` and returns `path` made absolute (against
// the directory that was current before). A folder that cannot be entered
// leaves the current directory as it was.
std::string EnterQuestFolder(const std::string& path);

}  // namespace pua

#endif  // PUA_ENGINE_QUEST_QUEST_H_
