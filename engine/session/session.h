// A reader's session: the quest state on one page, with its journal, and
// everything built on replaying the journal: loading a save, going back and
// forward over the moves, starting over, and replaying onto a changed quest.
//
// Replay makes a new quest state (a fresh Lua state) on a blank page, runs
// the recorded events in order with their recorded seeds and stops fed
// back, and compares each event's page digest with the recorded one. The
// page takes the replay in its deferred mode and shows the result once, at
// the end. At the first event that goes otherwise, replay stops: the session
// is then what replay has reached, that event included, and the outcome says
// which event and why. The state that was there before is kept until the new
// one is made, so a replay that cannot start (no Lua state, say) loses
// nothing; and until the replay has ended, so that one the owner cancels
// (on_replay_progress) gives it back as it was, with its page.
//
// Author mode replays onto edited text: there the quest's output may differ
// from the recorded at every event, so no digest is compared, and replay
// stops only where the caller's gate refuses an event (a move whose link is
// not on the page any more, say) or a quest file cannot be read.
//
// A replay repeats a run down to where its objects lie in memory (the quest
// state's own heap, engine/lua/state_heap.h), which the order of `pairs` over
// table keys and tostring follow, provided the state is left alone between
// events: what runs in it there (even a read of a global that does not
// exist: ScriptHost::GetGlobalText) is not in the journal, so the events
// after it may replay otherwise. ReadQuestGlobals reads without touching it.
//
// The undone tail: Back keeps the events it takes back, and Forward runs them
// again, newest undone first; any new event drops what is left of them.
//
// Failures: ScriptHostError when no fresh state can be made; everything else
// that goes wrong in a replay is an outcome, not an exception. Open and
// Navigate let the engine's errors through as Quest does.
//
// Threads: a Session, its quest state and its page are used by one thread
// at a time, the one that drives the page; sessions on different threads
// share nothing. SaveHeader reads a quest on the thread that drives it.
#ifndef PUA_ENGINE_SESSION_SESSION_H_
#define PUA_ENGINE_SESSION_SESSION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/journal.h"
#include "engine/quest/quest.h"
#include "engine/lua/script_host.h"
#include "engine/page.h"

namespace pua {

struct ReplayOutcome {
  enum class Why {
    kNone,             // every event ran as recorded
    kQuestChanged,     // an event went otherwise on a quest file that differs from the recorded
    kBehaved,          // an event went otherwise on the same quest file
    kQuestUnreadable,  // a quest file could not be read
    kFileChanged,      // a file quest code read is not what it was (`file`)
    kRefused,          // the gate of a replay onto edited text refused the event
    kOutsideFolder,    // a quest outside the first quest's folder, not allowed (LoadPlan)
    kForeign,          // a file that is not a quest of the save (`file`, LoadPlan)
    kCancelled,        // on_replay_progress cancelled it: the session is as it was
  };
  Why why = Why::kNone;
  size_t at = 0;       // the event that went otherwise (from 0)
  size_t reached = 0;  // events of the journal now in effect
  size_t wanted = 0;   // events replay was asked for
  std::string file;    // kFileChanged: the file, as quest code named it (UTF-8);
                       // kForeign: its path
  bool complete() const { return why == Why::kNone; }
  // In English, for the terminal: "" when complete.
  std::string Message() const;
};

// What a save needs before it can be replayed: each quest it opens, found.
//
// A save never widens what quest code may read. Quest code reads the folder
// of the quest opened last, and what one quest defined stays in the state
// when another is opened (a hook in `proc` runs at the next move), so a save
// that opens quests in several folders lets the code of one read the others.
// The first quest's folder (where it was found, or where the reader pointed)
// is the save's; a later open of a file outside it (its folder, or the file
// itself, once links are resolved) is `outside`, and is replayed only when
// the player asked the reader and set `outside_allowed`. Such a file whose
// digest is not the recorded one is no changed quest but `foreign`, never
// replayed: a save could otherwise open any file it names.
struct LoadPlan {
  std::vector<std::string> paths;  // per event: the file to open (opens only)
  std::vector<size_t> changed;     // events whose quest file differs from the recorded one
  std::string missing;             // a quest that could not be found, as recorded
  std::string first_folder;        // of the first quest, links resolved
  std::vector<size_t> outside;     // opens of quests outside it
  std::vector<size_t> foreign;     // opens of files that are not the save's quests
  bool outside_allowed = false;    // set by the player once the reader agreed
  // The files of `outside`, each once, in order.
  std::vector<std::string> OutsideFiles() const;
};

// The first line of a save of `quest`'s journal as it stands now.
JournalHeader SaveHeader(const Quest& quest);

// Runs `event` once more on `quest` as it was recorded, fed with its seed
// and stops: an open opens `path` (the recorded path when empty), its folder
// made the current directory first and `on_open` (when set) told of it; a
// move, a jump and a set are made as they were. What the engine raises is
// caught: the event's digest tells whether it went as recorded. Every replay
// of an event runs through here: the session's, and those of a quest state
// that follows one (author mode's mirror of its pages).
void ReplayEvent(Quest& quest, const JournalEvent& event, const std::string& path = {},
                 const std::function<void(const std::string& path)>& on_open = {});

class Session {
 public:
  // Asked before each event of a replay onto edited text, with the quest
  // state it is about to run on; false stops the replay there.
  using ReplayGate = std::function<bool(Quest& quest, const JournalEvent& event)>;

  Session(Page& page, std::string app_folder, ScriptHostOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Called for every fresh quest state, before it runs anything: wire its
  // host (error reports, the slow-script question) here.
  std::function<void(Quest&)> on_new_quest;
  // Called before each quest is opened, with the path it is opened from;
  // and when a cancelled replay gives the session back, with the path of its
  // last open (the quest in effect again).
  std::function<void(const std::string& path)> on_open;
  // Told of a replay's progress (load, back, restart, replay onto edited
  // text): before each of its events, with how many of `total` have run, and
  // once more when it is over, however it ended, with done == total. False
  // before an event cancels the replay there: the quest state, its journal,
  // the undone tail, the page and the current directory stay as they were,
  // and the outcome is kCancelled. Runs between events, never inside quest
  // code; it may run the event loop.
  std::function<bool(size_t done, size_t total)> on_replay_progress;
  // Called when the journal changed: `appended` when exactly one event was
  // added at its end, otherwise it was replaced (back, load, restart).
  std::function<void(bool appended)> on_journal_changed;

  // Makes the first quest state. Separate from the constructor so that the
  // owner's callbacks are set first.
  void Start();

  Quest& quest() { return *quest_; }
  const std::vector<JournalEvent>& events() const { return quest_->journal(); }
  size_t undone() const { return undone_.size(); }
  bool replaying() const { return replaying_; }

  // Opens `path` as File, Open does: the current directory moves to the
  // quest's folder first.
  void Open(const std::string& path);
  // The page's before-navigation event.
  void Navigate(const std::string& url, bool& cancel);
  // Author mode: Quest::JumpTo and Quest::EditGlobal, as events of the
  // session.
  void Jump(const std::string& name);
  void EditGlobal(const std::string& key, const std::string& value);

  // Takes back the last `count` events (at most down to the first open).
  ReplayOutcome Back(size_t count = 1);
  // Runs the newest undone event again; false when there is none.
  bool Forward(ReplayOutcome* outcome = nullptr);
  // The session as it was right after its last open.
  ReplayOutcome Restart();

  // Finds the quests of `events`: the first open at `first_quest` when that
  // is not empty, else each open at its recorded path, else under the same
  // name in `save_folder` (when not empty).
  static LoadPlan PlanLoad(const std::vector<JournalEvent>& events, const std::string& first_quest,
                           const std::string& save_folder);
  // Replaces the session with `events` replayed by `plan`, up to the first
  // open that is foreign, or outside the first quest's folder unless that is
  // allowed (kForeign, kOutsideFolder).
  ReplayOutcome Load(const std::vector<JournalEvent>& events, const LoadPlan& plan);
  // Author mode: replaces the session with `events` replayed onto the quest
  // files as they are now, each with its recorded seed and stops, none
  // compared with its record; `gate` (when set) may stop it before any event.
  ReplayOutcome ReplayOntoCurrentText(const std::vector<JournalEvent>& events,
                                      const ReplayGate& gate = {});

  // The first line of a save of this session.
  JournalHeader Header() const;

 private:
  std::unique_ptr<Quest> MakeQuest();
  // Replaces the quest state with `events[0, count)` replayed, opens at
  // `paths[i]` (or the recorded path where that is empty).
  // With `edited`, digests are not compared, and `gate` may stop it.
  ReplayOutcome Rebuild(const std::vector<JournalEvent>& events, size_t count,
                        const std::vector<std::string>& paths, bool edited = false,
                        const ReplayGate& gate = {});
  // Whether `now` went as `recorded`; kNone when it did. `quest_changed`:
  // a quest file of the replay differs from the recorded.
  static ReplayOutcome::Why Compare(const JournalEvent& now, const JournalEvent& recorded,
                                    bool quest_changed, std::string& file);
  // Runs `call`, an event of the quest state, and tells of the event it added.
  template <class F>
  void Journaled(F&& call);
  void Changed(bool appended) {
    if (on_journal_changed) on_journal_changed(appended);
  }
  // on_replay_progress; true without one, or when it throws.
  bool Progress(size_t done, size_t total);

  Page& page_;
  std::string app_folder_;
  ScriptHostOptions options_;
  std::unique_ptr<Quest> quest_;
  std::vector<JournalEvent> undone_;  // newest undone last
  bool replaying_ = false;
};

}  // namespace pua

#endif  // PUA_ENGINE_SESSION_SESSION_H_
