#include "engine/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>
#include <utility>

#include "engine/platform/platform.h"
#include "text/cp1251.h"
#include "text/url.h"

namespace pua {

namespace {

bool IsOpen(const JournalEvent& e) { return e.kind == JournalEvent::Kind::kOpen; }

namespace fs = std::filesystem;

// `path` with every link resolved (as far as it exists); empty when it
// cannot be.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : out;
}

bool Within(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// Marks the opens of `plan` outside its first quest's folder (see LoadPlan).
// Each path is made absolute first, against the directory its digest was
// taken in, so that replay opens the file that was looked at.
void MarkOutside(const std::vector<JournalEvent>& events, LoadPlan& plan) {
  bool first = true;
  std::vector<size_t> changed;  // what stays of plan.changed, in order as it is
  size_t next_changed = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!OpenedAQuest(events[i])) continue;
    const bool was_changed = next_changed < plan.changed.size() && plan.changed[next_changed] == i;
    if (was_changed) ++next_changed;
    std::error_code ec;
    const fs::path path = fs::absolute(plan.paths[i], ec);
    if (!ec) plan.paths[i] = path.string();
    // The folder quest code then reads, and where the file itself lies.
    const fs::path folder = Resolved(path.parent_path());
    if (first) {
      plan.first_folder = folder.string();
      first = false;
    } else if (!Within(folder, plan.first_folder) ||
               !Within(Resolved(path).parent_path(), plan.first_folder)) {
      (was_changed ? plan.foreign : plan.outside).push_back(i);
      continue;
    }
    if (was_changed) changed.push_back(i);
  }
  plan.changed = std::move(changed);
}

// The SHA-256 of each quest file a plan looks at, read once however many
// opens name the file and by whatever path: a save may open one large
// quest thousands of times.
class QuestDigests {
 public:
  // QuestFileSha256(path), or what it was for the same file before.
  const std::string& Of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return none_;
    auto [it, fresh] = known_.try_emplace({st.st_dev, st.st_ino});
    if (fresh) it->second = QuestFileSha256(path);
    return it->second;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::string> known_;
  const std::string none_;
};

}  // namespace

std::vector<std::string> LoadPlan::OutsideFiles() const {
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  for (size_t i : outside)
    if (seen.insert(paths[i]).second) files.push_back(paths[i]);
  return files;
}

std::string ReplayOutcome::Message() const {
  if (complete()) return {};
  std::string where =
      "replay stopped at event " + std::to_string(at + 1) + " of " + std::to_string(wanted) + ": ";
  switch (why) {
    case Why::kQuestChanged:
      return where + "the quest file has changed";
    case Why::kBehaved:
      return where + "the quest behaved differently";
    case Why::kQuestUnreadable:
      return where + "the quest file cannot be read";
    case Why::kFileChanged:
      return where + "the file \"" + file + "\" has changed";
    case Why::kRefused:
      return where + "the event cannot be made on the quest as it is now";
    case Why::kOutsideFolder:
      return where + "it opens a quest outside the folder of the first one";
    case Why::kForeign:
      return where + "\"" + file + "\" is not a quest of this save";
    case Why::kCancelled:
      return "replay cancelled before event " + std::to_string(at + 1) + " of " +
             std::to_string(wanted);
    case Why::kNone:
      break;
  }
  return {};
}

Session::Session(Page& page, std::string app_folder, ScriptHostOptions options)
    : page_(page), app_folder_(std::move(app_folder)), options_(options) {}

Session::~Session() = default;

void Session::Start() { quest_ = MakeQuest(); }

std::unique_ptr<Quest> Session::MakeQuest() {
  auto quest = std::make_unique<Quest>(page_, app_folder_);
  quest->InitScriptHost(options_);
  quest->RegisterScriptFunctions();
  if (on_new_quest) on_new_quest(*quest);
  return quest;
}

template <class F>
void Session::Journaled(F&& call) {
  const size_t before = events().size();
  struct Note {
    Session& s;
    size_t before;
    ~Note() {
      if (s.events().size() == before) return;
      s.undone_.clear();
      s.Changed(true);
    }
  } note{*this, before};
  call();
}

void Session::Open(const std::string& path) {
  const std::string full = EnterQuestFolder(path);
  if (on_open) on_open(full);
  Journaled([&] { quest_->OpenQuest(full); });
}

void Session::Navigate(const std::string& url, bool& cancel) {
  Journaled([&] { quest_->HandleNavigation(url, cancel); });
}

void Session::Jump(const std::string& name) {
  Journaled([&] { quest_->JumpTo(name); });
}

void Session::EditGlobal(const std::string& key, const std::string& value) {
  Journaled([&] { quest_->EditGlobal(key, value); });
}

void ReplayEvent(Quest& quest, const JournalEvent& event, const std::string& path,
                 const std::function<void(const std::string& path)>& on_open) {
  quest.FeedNextEvent(&event);
  try {
    if (IsOpen(event)) {
      const std::string full = EnterQuestFolder(path.empty() ? event.text : path);
      if (on_open) on_open(full);
      quest.OpenQuest(full);
    } else if (event.kind == JournalEvent::Kind::kSet) {
      quest.EditGlobal(event.text, event.value);
    } else if (event.jump) {
      quest.JumpTo(event.text);
    } else {
      bool cancel = false;
      quest.HandleNavigation(event.text, cancel);
    }
  } catch (...) {
    // An error of the engine went as it went the first time, or the digest
    // says it did not.
  }
  quest.FeedNextEvent(nullptr);
}

ReplayOutcome::Why Session::Compare(const JournalEvent& now, const JournalEvent& recorded,
                                    bool quest_changed, std::string& file) {
  using Why = ReplayOutcome::Why;
  if (now.digest == recorded.digest && now.stops == recorded.stops && now.files == recorded.files)
    return Why::kNone;
  if (quest_changed) return Why::kQuestChanged;
  // The first file read otherwise, when the same file was read: that is
  // where the run went another way.
  for (size_t k = 0; k < now.files.size() && k < recorded.files.size(); ++k) {
    if (now.files[k] == recorded.files[k]) continue;
    if (now.files[k].name != recorded.files[k].name) return Why::kBehaved;
    file = now.files[k].name;
    return Why::kFileChanged;
  }
  return Why::kBehaved;
}

bool Session::Progress(size_t done, size_t total) {
  if (!on_replay_progress) return true;
  try {
    return on_replay_progress(done, total);
  } catch (...) {
    return true;
  }
}

ReplayOutcome Session::Rebuild(const std::vector<JournalEvent>& events, size_t count,
                               const std::vector<std::string>& paths, bool edited,
                               const ReplayGate& gate) {
  std::unique_ptr<Quest> fresh = MakeQuest();  // may throw: nothing has changed yet
  ReplayOutcome outcome;
  outcome.wanted = count;
  bool changed_file = false;
  // Opens move the current directory; a cancelled replay moves it back.
  const int folder = platform::OpenFolder(".");
  replaying_ = true;
  page_.BeginReplay();
  for (size_t i = 0; i < count; ++i) {
    if (!Progress(i, count)) {
      outcome.why = ReplayOutcome::Why::kCancelled;
      outcome.at = i;
      break;
    }
    const JournalEvent& e = events[i];
    bool allowed = true;
    if (gate) {
      try {
        allowed = gate(*fresh, e);
      } catch (...) {
        allowed = false;
      }
    }
    if (!allowed) {
      outcome.why = ReplayOutcome::Why::kRefused;
      outcome.at = i;
      break;
    }
    const size_t before = fresh->journal().size();
    ReplayEvent(*fresh, e, i < paths.size() ? paths[i] : std::string(), on_open);
    if (fresh->journal().size() == before) {  // not recorded: no memory for it
      outcome.why = ReplayOutcome::Why::kBehaved;
      outcome.at = i;
      break;
    }
    const JournalEvent& now = fresh->journal().back();
    if (IsOpen(e) && now.sha256 != e.sha256) {
      if (now.sha256.empty()) {
        outcome.why = ReplayOutcome::Why::kQuestUnreadable;
        outcome.at = i;
        break;
      }
      changed_file = true;
    }
    if (edited) continue;
    outcome.why = Compare(now, e, changed_file, outcome.file);
    if (outcome.why != ReplayOutcome::Why::kNone) {
      outcome.at = i;
      break;
    }
  }
  if (outcome.why == ReplayOutcome::Why::kCancelled) {
    page_.CancelReplay();
    replaying_ = false;
    if (!platform::EnterFolder(folder)) {
      // Gone meanwhile: the next open moves it anyway.
    }
    outcome.reached = quest_->journal().size();
    for (size_t i = quest_->journal().size(); i-- > 0;) {
      const JournalEvent& e = quest_->journal()[i];
      if (!IsOpen(e)) continue;
      if (on_open) on_open(e.text);
      break;
    }
  } else {
    page_.EndReplay();
    replaying_ = false;
    outcome.reached = fresh->journal().size();
    std::swap(quest_, fresh);
  }
  platform::CloseFolder(folder);
  Progress(count, count);
  fresh.reset();  // the old state closes after the new one is in place
  return outcome;
}

ReplayOutcome Session::Back(size_t count) {
  std::vector<JournalEvent> events = quest_->journal();
  count = std::min(count, events.size() > 0 ? events.size() - 1 : 0);
  if (count == 0) {
    ReplayOutcome none;
    none.reached = none.wanted = events.size();
    return none;
  }
  ReplayOutcome outcome = Rebuild(events, events.size() - count, {});
  if (outcome.why == ReplayOutcome::Why::kCancelled) return outcome;
  // What was taken back can come forward again, unless replay went otherwise.
  if (outcome.complete()) {
    for (size_t i = events.size(); i-- > events.size() - count;)
      undone_.push_back(std::move(events[i]));
  } else {
    undone_.clear();
  }
  Changed(false);
  return outcome;
}

bool Session::Forward(ReplayOutcome* outcome) {
  if (undone_.empty()) return false;
  JournalEvent e = std::move(undone_.back());
  undone_.pop_back();
  const size_t before = events().size();
  ReplayEvent(*quest_, e, {}, on_open);
  ReplayOutcome result;
  result.wanted = result.reached = events().size();
  if (events().size() == before)
    result.why = ReplayOutcome::Why::kBehaved;
  else
    result.why = Compare(events().back(), e, false, result.file);
  if (result.why != ReplayOutcome::Why::kNone) {
    result.at = before;
    undone_.clear();  // the rest was made after a run that is not this one
  }
  if (outcome) *outcome = result;
  Changed(events().size() == before + 1);
  return true;
}

ReplayOutcome Session::Restart() {
  std::vector<JournalEvent> events = quest_->journal();
  size_t last_open = 0;
  for (size_t i = 0; i < events.size(); ++i)
    if (IsOpen(events[i])) last_open = i;
  if (events.empty()) return {};
  return Back(events.size() - (last_open + 1));
}

LoadPlan Session::PlanLoad(const std::vector<JournalEvent>& events, const std::string& first_quest,
                           const std::string& save_folder) {
  namespace fs = std::filesystem;
  LoadPlan plan;
  plan.paths.resize(events.size());
  QuestDigests digests;
  bool first = true;
  for (size_t i = 0; i < events.size(); ++i) {
    const JournalEvent& e = events[i];
    if (!IsOpen(e)) continue;
    if (e.sha256.empty()) {  // an open that failed: it fails again, wherever
      plan.paths[i] = e.text;
      continue;
    }
    std::vector<std::string> candidates;
    if (first && !first_quest.empty()) {
      candidates.push_back(first_quest);
    } else {
      candidates.push_back(e.text);
      if (!save_folder.empty())
        candidates.push_back((fs::path(save_folder) / fs::path(e.text).filename()).string());
      if (!first_quest.empty())
        candidates.push_back(
            (fs::path(first_quest).parent_path() / fs::path(e.text).filename()).string());
    }
    first = false;
    std::string found, found_sha;
    for (const std::string& c : candidates) {
      const std::string& sha = digests.Of(c);
      if (sha.empty()) continue;
      if (found.empty() || sha == e.sha256) {
        found = c;
        found_sha = sha;
      }
      if (sha == e.sha256) break;
    }
    if (found.empty()) {
      plan.missing = e.text;
      return plan;
    }
    plan.paths[i] = found;
    if (found_sha != e.sha256) plan.changed.push_back(i);
  }
  MarkOutside(events, plan);
  return plan;
}

ReplayOutcome Session::Load(const std::vector<JournalEvent>& events, const LoadPlan& plan) {
  // Up to the first open the plan does not let through.
  size_t count = events.size();
  ReplayOutcome::Why stop = ReplayOutcome::Why::kNone;
  if (!plan.foreign.empty()) {
    count = plan.foreign.front();
    stop = ReplayOutcome::Why::kForeign;
  }
  if (!plan.outside_allowed && !plan.outside.empty() && plan.outside.front() < count) {
    count = plan.outside.front();
    stop = ReplayOutcome::Why::kOutsideFolder;
  }
  ReplayOutcome outcome = Rebuild(events, count, plan.paths);
  outcome.wanted = events.size();
  if (outcome.complete() && stop != ReplayOutcome::Why::kNone) {
    outcome.why = stop;
    outcome.at = count;
    if (stop == ReplayOutcome::Why::kForeign) outcome.file = plan.paths[count];
  }
  if (outcome.why == ReplayOutcome::Why::kCancelled) return outcome;
  undone_.clear();
  Changed(false);
  return outcome;
}

ReplayOutcome Session::ReplayOntoCurrentText(const std::vector<JournalEvent>& recorded,
                                             const ReplayGate& gate) {
  const std::vector<JournalEvent> events = recorded;  // `recorded` may be the journal itself
  ReplayOutcome outcome = Rebuild(events, events.size(), {}, true, gate);
  if (outcome.why == ReplayOutcome::Why::kCancelled) return outcome;
  undone_.clear();
  Changed(false);
  return outcome;
}

JournalHeader Session::Header() const { return SaveHeader(*quest_); }

JournalHeader SaveHeader(const Quest& quest) {
  JournalHeader h;
  const std::vector<JournalEvent>& ev = quest.journal();
  // Made at every move: the counts are kept as the events are made, and
  // nothing here looks at more of the journal than it must.
  h.version = JournalVersionOf(quest.Journaled(JournalEvent::Kind::kSet));
  h.player = std::string("pua ") + PUA_VERSION;
  h.time = JournalTimeNow();
  h.events = ev.size();
  h.moves = quest.Journaled(JournalEvent::Kind::kMove);
  if (auto first = std::find_if(ev.begin(), ev.end(), IsOpen); first != ev.end()) {
    h.quest = std::filesystem::path(first->text).filename().string();
    h.quest_sha256 = first->sha256;
  }
  // The location the last move went to, as the player set current_loc.
  for (size_t i = ev.size(); i-- > 0;) {
    if (IsOpen(ev[i])) break;
    if (ev[i].kind == JournalEvent::Kind::kSet) continue;
    h.location = Cp1251ToUtf8(NavigationTarget(ev[i].text));
    break;
  }
  h.preview = Cp1251ToUtf8(quest.LastOutputPreview());
  h.title = Cp1251ToUtf8(quest.PageTitle());
  return h;
}

}  // namespace pua
