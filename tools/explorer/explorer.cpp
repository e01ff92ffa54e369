#include "tools/explorer/explorer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iomanip>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/quest/quest.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "text/cp1251.h"
#include "text/url.h"
#include "tools/explorer/error_text.h"
#include "view/headless/headless_page.h"

namespace pua {

namespace {

uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The state the choices of walk `walk` are drawn from.
uint64_t WalkSeed(uint64_t seed, uint64_t walk) { return Mix(Mix(seed) ^ walk); }

// SplitMix64: the walk's choices.
struct Rng {
  uint64_t state;
  uint64_t Next() { return Mix(state += 0x9E3779B97F4A7C15ull); }
  // Uniform in [0, range), range > 0, without modulo bias.
  uint64_t Below(uint64_t range) {
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t x;
    do x = Next();
    while (x >= limit);
    return x % range;
  }
};

using ErrorKey = std::tuple<int32_t, std::string, std::string>;  // line, location, message

ErrorKey KeyOf(const ScriptError& e) { return {e.file_line, e.location, e.message}; }

// `text` cut to `most` bytes, "..." (in Windows-1251, one byte) after a cut.
std::string Cut(std::string text, size_t most) {
  if (text.size() > most) {
    text.resize(most - 1);
    text += '\x85';
  }
  return text;
}

// An error as the report keeps it: its message and names cut, its
// innermost callers only.
ScriptError Kept(const ScriptError& e) {
  ScriptError kept{Cut(e.location, kNameKept), e.file_line, Cut(e.message, kErrorTextKept), {}};
  for (size_t i = 0; i < e.callers.size() && i < kCallersKept; ++i)
    kept.callers.push_back({Cut(e.callers[i].location, kNameKept), e.callers[i].file_line});
  return kept;
}

// Keeps `map` to its `most` first keys: the last beyond that goes, after
// `gone` is told of it. What the first keys of a union of maps hold is then
// the same whichever maps were kept so: a key among the first of the union
// is among the first of each map that holds it.
template <class Map, class Gone>
void KeepFirst(Map& map, size_t most, Gone gone) {
  while (map.size() > most) {
    auto last = std::prev(map.end());
    gone(*last);
    map.erase(last);
  }
}

// The memory the walks' quest states hold together, kept near a bound: a
// walk whose state grows while they hold more waits, inside its allocator,
// until others give memory back or end. The first walk of those running (the
// lowest number) never waits, so that some walk always goes on. A walk goes
// as it would alone, only later: what the walks find does not change.
class MemoryGate {
 public:
  explicit MemoryGate(uint64_t bound) : bound_(bound) {}

  // A walk starts, holding nothing, or it ends, giving back what it held.
  void Start(uint64_t walk) {
    std::lock_guard lock(mutex_);
    held_.emplace(walk, 0);
  }
  void End(uint64_t walk) {
    std::lock_guard lock(mutex_);
    total_ -= held_[walk];
    held_.erase(walk);
    changed_.notify_all();
  }
  // Walk `walk`'s state holds `bytes` now; may wait.
  void Held(uint64_t walk, size_t bytes) {
    std::unique_lock lock(mutex_);
    uint64_t& mine = held_[walk];
    const bool grew = bytes > mine;
    total_ = total_ - mine + bytes;
    mine = bytes;
    peak_ = std::max(peak_, total_);
    if (!grew) {
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return total_ <= bound_ || held_.begin()->first == walk; });
  }
  uint64_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  const uint64_t bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, uint64_t> held_;  // by walk running
  uint64_t total_ = 0, peak_ = 0;
};

// Half the machine's memory, and at least 2 GiB.
uint64_t DefaultMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  const uint64_t half = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * size / 2 : 0;
  return std::max<uint64_t>(half, uint64_t{2} << 30);
}

// Where an error was met first, in the order the report prefers.
struct Meeting {
  uint64_t move = UINT64_MAX;
  uint64_t walk = UINT64_MAX;
  bool operator<(const Meeting& o) const { return std::tie(move, walk) < std::tie(o.move, o.walk); }
};

struct ErrorTally {
  uint64_t count = 0;
  uint64_t walks = 0;
  uint64_t last_walk = UINT64_MAX;
  Meeting best;
  std::vector<ScriptFrame> callers;  // at the best meeting
  bool keeps_save = false;
  std::string save;
};

// What one job found, over its walks. Sums and minima only, so that the
// union over jobs does not depend on which job played which walk. Counted at
// every move: a cache line of its own keeps jobs from contending for it.
struct alignas(64) Tally {
  std::vector<uint64_t> moves_into, runs, dead_ends;  // by row
  // The first max_errors targets, and errors, in report order; what the
  // others counted is counted only.
  std::map<std::string, std::pair<uint64_t, std::set<std::string>>> nowhere;
  std::map<ErrorKey, ErrorTally> errors;
  uint64_t nowhere_left_out = 0, errors_left_out = 0;
  // The keys whose errors keep a save: the first max_error_saves in report
  // order among those this job met. A key pushed out never comes back, and
  // a key among the first of all jobs together is among the first of each.
  std::set<ErrorKey> saving;
  uint64_t moves = 0, at_dead_end = 0, cut = 0, failed = 0;
};

// The rows of the report: the quest's locations, first labels only.
struct Rows {
  std::vector<ExploreReport::Location> locations;
  std::vector<int32_t> of_line;  // row of each quest line, or -1
};

Rows MakeRows(const QuestText& text) {
  Rows rows;
  const Lines& lines = text.QuestLines();
  rows.of_line.assign(lines.size(), -1);
  const LabelTable& labels = text.Labels();
  if (!lines.empty() && (labels.empty() || labels.front().line != 0)) {
    rows.of_line[0] = 0;
    rows.locations.push_back({text.LocationName(0), 0});
  }
  for (const Label& p : labels) {
    std::string name(p.name());
    if (text.FindLocation(name) != p.line) continue;  // a later label of a name: never run
    rows.of_line[p.line] = static_cast<int32_t>(rows.locations.size());
    rows.locations.push_back({std::move(name), p.line});
  }
  return rows;
}

class Explorer {
 public:
  Explorer(std::string path, const ExploreOptions& options, const QuestText& text, const Rows& rows,
           std::string sha256)
      : path_(std::move(path)),
        options_(options),
        text_(text),
        rows_(rows),
        sha256_(std::move(sha256)),
        app_folder_(Utf8ToCp1251(ApplicationFolder())),
        most_(std::max<size_t>(options.max_errors, 1)) {}

  // Plays walks until none is left or another job failed.
  void Run(Tally& tally);
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  uint64_t memory_peak() { return gate_.peak(); }

 private:
  void Walk(uint64_t walk, Tally& tally);
  void Meet(const ScriptError& error, uint64_t count, uint64_t walk, uint64_t move,
            const Quest& quest, Tally& tally);

  const std::string path_;
  const ExploreOptions& options_;
  const QuestText& text_;  // read once, for every walk
  const Rows& rows_;
  const std::string sha256_;
  const std::string app_folder_;
  const size_t most_;  // errors and targets kept: max_errors, at least one
  MemoryGate gate_{options_.memory != 0 ? options_.memory : DefaultMemory()};
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

void Explorer::Run(Tally& tally) {
  const size_t rows = rows_.locations.size();
  // Sized here, so that each job's counters come from its own thread's heap.
  tally.moves_into.assign(rows, 0);
  tally.runs.assign(rows, 0);
  tally.dead_ends.assign(rows, 0);
  try {
    for (uint64_t walk; !stop_.load() && (walk = next_.fetch_add(1)) < options_.walks;)
      Walk(walk, tally);
  } catch (...) {
    stop_.store(true);
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void Explorer::Walk(uint64_t walk, Tally& tally) {
  Rng rng{WalkSeed(options_.seed, walk)};
  struct Entry {  // in the gate while the walk's state lives
    MemoryGate& gate;
    uint64_t walk;
    Entry(MemoryGate& g, uint64_t w) : gate(g), walk(w) { gate.Start(walk); }
    ~Entry() { gate.End(walk); }
  } entry(gate_, walk);
  HeadlessPage page;
  Quest quest(page, app_folder_, text_, sha256_);
  try {
    ScriptHostOptions state;
    state.on_memory = [this, walk](size_t held) { gate_.Held(walk, held); };
    quest.InitScriptHost(state);
    quest.RegisterScriptFunctions();
  } catch (const ScriptHostError& e) {
    throw ExploreError(e.what());
  }
  quest.SetEncoding(options_.encoding);
  quest.DrawSeedsFrom(Mix(rng.Next()));

  // Errors are met inside an event and taken in when it has been journaled:
  // the first max_errors of the event, each with the times it was met, and
  // the count of the others.
  std::map<ErrorKey, std::pair<ScriptError, uint64_t>> met;
  uint64_t met_left_out = 0;
  bool lost = false;  // an error that could not be kept (no memory)
  auto note = [&](const ScriptError& e) {
    ScriptError kept = Kept(e);
    ErrorKey key = KeyOf(kept);
    if (met.size() >= most_ && !met.empty() && met.rbegin()->first < key) {
      ++met_left_out;
      return;
    }
    ++met.try_emplace(std::move(key), std::move(kept), 0).first->second.second;
    KeepFirst(met, most_, [&](const auto& gone) { met_left_out += gone.second.second; });
  };
  ScriptHost& host = quest.host();
  host.on_script_error = [&](const ScriptError& e) {
    try {
      note(e);
    } catch (...) {
      lost = true;
    }
  };
  host.on_run_block = [&](int32_t line) {
    if (static_cast<size_t>(line) < rows_.of_line.size() && rows_.of_line[line] >= 0)
      ++tally.runs[rows_.of_line[line]];
  };
  host.stop_question.after = std::chrono::milliseconds(0);
  host.stop_question.ask = [&host, limit = options_.stop_at_ticks] {
    return host.stop_ticks() >= limit ? StopQuestion::Answer::kStop : StopQuestion::Answer::kWait;
  };
  std::string url;
  page.SetBeforeNavigate([&](const std::string& u, bool& cancel) {
    url = u;
    quest.HandleNavigation(u, cancel);
  });

  auto take_in = [&](uint64_t move) {
    if (lost) throw std::bad_alloc();
    for (const auto& [key, e] : met) Meet(e.first, e.second, walk, move, quest, tally);
    tally.errors_left_out += met_left_out;
    met.clear();
    met_left_out = 0;
  };
  auto engine_error = [&](const std::exception& e, uint64_t move) {
    note(ScriptError{"", -1, e.what(), {}});
    take_in(move);
    ++tally.failed;
  };

  try {
    quest.OpenQuest(path_);
  } catch (const std::exception& e) {
    engine_error(e, 0);
    return;
  }
  take_in(0);

  int32_t page_row = rows_.of_line.empty() ? -1 : rows_.of_line[0];
  for (uint64_t move = 1;; ++move) {
    const size_t links = page.LiveLinkCount();
    if (links == 0) {
      ++tally.at_dead_end;
      if (page_row >= 0) ++tally.dead_ends[page_row];
      return;
    }
    if (move > options_.max_moves) {
      ++tally.cut;
      return;
    }
    url.clear();
    ++tally.moves;
    try {
      page.ClickLink(rng.Below(links));
    } catch (const std::exception& e) {
      engine_error(e, move);
      return;
    }
    // The engine lets a link to the blank page through, and the page goes
    // blank: a move out of the quest.
    const bool blank = url == kPageBase;
    const std::string target = blank ? url : NavigationTarget(url);
    const int32_t line = blank ? -1 : quest.text().FindLocation(target);
    const int32_t row =
        line >= 0 && static_cast<size_t>(line) < rows_.of_line.size() ? rows_.of_line[line] : -1;
    if (row >= 0) {
      ++tally.moves_into[row];
    } else if (std::string kept = Cut(target, kErrorTextKept);
               tally.nowhere.size() >= most_ && tally.nowhere.rbegin()->first < kept) {
      ++tally.nowhere_left_out;
    } else {
      auto& [moves, from] = tally.nowhere[kept];
      ++moves;
      from.insert(page_row >= 0 ? rows_.locations[page_row].name : std::string());
      KeepFirst(tally.nowhere, most_,
                [&](const auto& gone) { tally.nowhere_left_out += gone.second.first; });
    }
    take_in(move);
    if (row >= 0) page_row = row;
  }
}

void Explorer::Meet(const ScriptError& error, uint64_t count, uint64_t walk, uint64_t move,
                    const Quest& quest, Tally& tally) {
  ErrorKey key = KeyOf(error);
  if (tally.errors.size() >= most_ && !tally.errors.empty() && tally.errors.rbegin()->first < key) {
    tally.errors_left_out += count;
    return;
  }
  auto [it, fresh] = tally.errors.try_emplace(key);
  ErrorTally& t = it->second;
  if (fresh) {
    KeepFirst(tally.errors, most_, [&](const auto& gone) {  // never `key`
      tally.errors_left_out += gone.second.count;
      tally.saving.erase(gone.first);
    });
    if (tally.saving.size() < options_.max_error_saves) {
      tally.saving.insert(key);
      t.keeps_save = true;
    } else if (!tally.saving.empty() && key < *tally.saving.rbegin()) {
      ErrorTally& out = tally.errors.at(*tally.saving.rbegin());
      out.keeps_save = false;
      out.save = std::string();
      tally.saving.erase(std::prev(tally.saving.end()));
      tally.saving.insert(key);
      t.keeps_save = true;
    }
  }
  t.count += count;
  if (t.last_walk != walk) {
    t.last_walk = walk;
    ++t.walks;
  }
  const Meeting here{move, walk};
  if (!(here < t.best)) return;
  t.best = here;
  t.callers = error.callers;
  if (!t.keeps_save) return;
  JournalHeader header = SaveHeader(quest);
  header.time.clear();  // the report is the same in every run
  std::string save = JournalText(header, quest.journal());
  // The header's padding lets a player rewrite it in place; a save printed
  // in a report does without.
  const size_t end = save.find('\n');
  const size_t kept = save.find_last_not_of(' ', end - 1) + 1;
  save.erase(kept, end - kept);
  t.save = save.size() <= kSaveKept ? std::move(save) : std::string();
}

// Adds what `from` found to `into`, keeping the first `most` targets and
// errors of the two.
void Merge(Tally& into, Tally& from, size_t most) {
  for (size_t i = 0; i < from.runs.size(); ++i) {  // empty when its job never started
    into.moves_into[i] += from.moves_into[i];
    into.runs[i] += from.runs[i];
    into.dead_ends[i] += from.dead_ends[i];
  }
  for (auto& [target, n] : from.nowhere) {
    auto& mine = into.nowhere[target];
    mine.first += n.first;
    mine.second.merge(n.second);
  }
  into.nowhere_left_out += from.nowhere_left_out;
  into.errors_left_out += from.errors_left_out;
  for (auto& [key, e] : from.errors) {
    auto [it, fresh] = into.errors.try_emplace(key);
    ErrorTally& t = it->second;
    t.count += e.count;
    t.walks += e.walks;
    if (e.best < t.best) {
      t.best = e.best;
      t.callers = std::move(e.callers);
      t.save = std::move(e.save);
    }
  }
  KeepFirst(into.nowhere, most,
            [&](const auto& gone) { into.nowhere_left_out += gone.second.first; });
  KeepFirst(into.errors, most,
            [&](const auto& gone) { into.errors_left_out += gone.second.count; });
  into.moves += from.moves;
  into.at_dead_end += from.at_dead_end;
  into.cut += from.cut;
  into.failed += from.failed;
}

std::string Utf8(std::string_view cp1251) { return Cp1251ToUtf8(cp1251); }

}  // namespace

uint64_t ExploreReport::error_count() const {
  uint64_t n = errors_left_out;
  for (const Error& e : errors) n += e.count;
  return n;
}

ExploreReport Explore(const std::string& path, const std::string& shown_as,
                      const ExploreOptions& options) {
  const std::string full = EnterQuestFolder(path);
  QuestText text;
  std::string sha256;
  try {
    sha256 = text.LoadQuestText(full, options.encoding);
  } catch (const QuestFileError& e) {
    throw ExploreError(e.what());
  }
  text.BuildLabelTable();
  const Rows rows = MakeRows(text);

  Explorer explorer(full, options, text, rows, sha256);
  const unsigned jobs = static_cast<unsigned>(
      std::clamp<uint64_t>(options.jobs, 1, std::max<uint64_t>(options.walks, 1)));
  std::vector<Tally> tallies(jobs);
  {
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) {
      try {
        threads.emplace_back([&explorer, &tally = tallies[j]] { explorer.Run(tally); });
      } catch (const std::system_error&) {
        break;  // no more threads: those there are play every walk
      }
    }
    explorer.Run(tallies[0]);
    for (std::thread& t : threads) t.join();
  }
  if (std::exception_ptr failure = explorer.failure()) std::rethrow_exception(failure);
  for (unsigned j = 1; j < jobs; ++j)
    Merge(tallies[0], tallies[j], std::max<size_t>(options.max_errors, 1));
  Tally& all = tallies[0];

  ExploreReport report;
  report.quest = shown_as;
  report.options = options;
  report.options.jobs = jobs;
  report.moves = all.moves;
  report.walks_at_dead_end = all.at_dead_end;
  report.walks_cut = all.cut;
  report.walks_failed = all.failed;
  report.nowhere_left_out = all.nowhere_left_out;
  report.errors_left_out = all.errors_left_out;
  report.memory_peak = explorer.memory_peak();
  report.locations = rows.locations;
  for (size_t i = 0; i < report.locations.size(); ++i) {
    report.locations[i].moves = all.moves_into[i];
    report.locations[i].runs = all.runs[i];
    report.locations[i].dead_ends = all.dead_ends[i];
  }
  for (auto& [target, n] : all.nowhere)
    report.nowhere.push_back({target, n.first, {n.second.begin(), n.second.end()}});
  for (auto& [key, e] : all.errors) {
    ExploreReport::Error out;
    out.error =
        ScriptError{std::get<1>(key), std::get<0>(key), std::get<2>(key), std::move(e.callers)};
    out.count = e.count;
    out.walks = e.walks;
    out.walk = e.best.walk;
    out.move = e.best.move;
    // Past the first, a job may have kept a save that another dropped.
    if (report.errors.size() < options.max_error_saves) out.save = std::move(e.save);
    report.errors.push_back(std::move(out));
  }
  return report;
}

namespace {

std::string Plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Name(const std::string& cp1251) {
  return cp1251.empty() ? std::string("\"\"") : Utf8(cp1251);
}

}  // namespace

void WriteReport(const ExploreReport& r, std::ostream& out) {
  const ExploreOptions& o = r.options;
  out << "Explored " << r.quest << ": " << Plural(o.walks, "walk", "walks") << " of at most "
      << Plural(o.max_moves, "move", "moves") << ", seed " << o.seed << ".\n";
  out << "Moves: " << r.moves
      << ". Walks that ended at a page without live links: " << r.walks_at_dead_end
      << "; that made " << o.max_moves << " moves: " << r.walks_cut
      << "; that an engine error ended: " << r.walks_failed << ".\n";

  size_t reached = 0;
  for (const auto& l : r.locations) reached += l.runs > 0;
  out << "\nLocations reached: " << reached << " of " << r.locations.size() << ".\n";
  if (reached > 0) out << "   line      moves       runs  location\n";
  for (const auto& l : r.locations) {
    if (l.runs == 0) continue;
    out << std::setw(7) << l.line + 1 << std::setw(11) << l.moves << std::setw(11) << l.runs << "  "
        << Name(l.name) << '\n';
  }
  out << "\nLocations never reached: " << r.locations.size() - reached << ".\n";
  for (const auto& l : r.locations) {
    if (l.runs == 0) out << std::setw(7) << l.line + 1 << "  " << Name(l.name) << '\n';
  }

  size_t dead = 0;
  for (const auto& l : r.locations) dead += l.dead_ends > 0;
  out << "\nDead ends (pages without live links, by the location moved to): " << dead << ".\n";
  for (const auto& l : r.locations) {
    if (l.dead_ends == 0) continue;
    out << std::setw(7) << l.line + 1 << "  " << Name(l.name) << ": "
        << Plural(l.dead_ends, "walk", "walks") << '\n';
  }

  out << "\nLinks that led nowhere (targets without a location): " << r.nowhere.size() << ".\n";
  for (const auto& n : r.nowhere) {
    out << "  " << Name(n.target) << ": " << Plural(n.moves, "move", "moves") << ", from ";
    for (size_t i = 0; i < n.from.size(); ++i) out << (i ? ", " : "") << Name(n.from[i]);
    out << '\n';
  }
  if (r.nowhere_left_out > 0) {
    out << "  and " << Plural(r.nowhere_left_out, "move", "moves")
        << " to other targets, past the first " << o.max_errors << ", counted only\n";
  }

  out << "\nQuest errors: " << r.errors.size() << " different, " << r.error_count() << " in all.\n";
  if (r.errors_left_out > 0) {
    out << "Past the first " << o.max_errors << " different errors, "
        << Plural(r.errors_left_out, "more was", "more were") << " met, counted only.\n";
  }
  for (size_t i = 0; i < r.errors.size(); ++i) {
    const ExploreReport::Error& e = r.errors[i];
    out << ScriptErrorText(r.quest, e.error);
    out << "  met " << Plural(e.count, "time", "times") << " in "
        << Plural(e.walks, "walk", "walks") << "; first in walk " << e.walk + 1 << " "
        << (e.move == 0 ? std::string("at the opening") : "at move " + std::to_string(e.move));
    if (e.save.empty()) {
      if (i < o.max_error_saves)
        out << " (no save: it would be longer than " << (kSaveKept >> 20) << " MiB)\n";
      else
        out << " (no save: only the first " << o.max_error_saves << " errors carry one)\n";
      continue;
    }
    out << "; its save (pua-play --load FILE replays it):\n" << e.save << '\n';
  }
}

}  // namespace pua
