#include "engine/quest/quest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/platform/platform.h"
#include "engine/quest/script_functions.h"
#include "text/cp1251.h"
#include "text/url.h"

namespace pua {

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr size_t kTitleKept = 160;         // bytes of the page's title kept
constexpr size_t kOutputKept = 640;        // bytes of an event's output kept for its preview
constexpr size_t kLinkLinesKept = 100000;  // targets whose link lines are noted
// Quest code may read files and write pages without end, and what the
// journal and the transcript keep of that lives outside the Lua state's
// bound: an event keeps the first kFilesKept reads, each name cut to
// kFileNameKept bytes, and the transcript the newest pages that fit in
// kTranscriptKept bytes besides the one being written (which the page's own
// bound keeps).
constexpr size_t kFilesKept = 100;
constexpr size_t kFileNameKept = 1024;
constexpr size_t kTranscriptKept = Page::kMaxPageBytes;

}  // namespace

// Brackets one event: starts its record, and appends it to the journal when
// the event ends, by return or by exception. Nested events (a navigation
// raised from inside another) belong to the outer one.
class Quest::EventScope {
 public:
  EventScope(Quest& q, JournalEvent::Kind kind, const std::string& text) : q_(q) {
    if (q_.event_depth_++ > 0) return;
    q_.making_ = JournalEvent{};
    q_.making_.kind = kind;
    q_.making_.text = text;
    q_.digest_.Reset();
    q_.output_.clear();
    q_.first_run_ = q_.host_.runs();
    q_.host_.ClearStops();
    if (q_.feed_) {
      if (q_.feed_->seed) {
        q_.making_.seed = q_.feed_->seed;
        q_.random_state_ = *q_.feed_->seed;
      }
      for (const StopPoint& p : q_.feed_->stops)
        q_.host_.StopAtTick(q_.first_run_ + p.run + 1, p.tick);
    }
  }
  ~EventScope() {
    if (--q_.event_depth_ > 0) return;
    q_.feed_ = nullptr;
    q_.host_.ClearStops();
    try {
      q_.making_.digest = q_.digest_.value();
      const auto kind = static_cast<size_t>(q_.making_.kind);
      q_.journal_.push_back(std::move(q_.making_));
      ++q_.journaled_[kind];
      q_.last_output_.swap(q_.output_);
    } catch (...) {
      // Out of memory: the journal lacks this event, and replay will say so.
    }
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  Quest& q_;
};

Quest::Quest(Page& page, std::string app_folder)
    : Quest(page, std::move(app_folder), nullptr, {}) {}

Quest::Quest(Page& page, std::string app_folder, const QuestText& shared, std::string sha256)
    : Quest(page, std::move(app_folder), &shared, std::move(sha256)) {}

Quest::Quest(Page& page, std::string app_folder, const QuestText* shared, std::string sha256)
    : page_(page),
      text_(shared ? *shared : own_text_),
      shared_(shared != nullptr),
      shared_sha256_(std::move(sha256)),
      host_(text_),
      script_quest_{
          .quest = this,
          .host = &host_,
          .text = &text_,
          .write_html =
              [](void* q, std::string_view text, bool with_break) {
                static_cast<Quest*>(q)->WriteHtml(text, with_break);
              },
          .close_stream = [](void* q) { static_cast<Quest*>(q)->CloseStream(); },
          .notes_missing =
              [](void* q) { return bool(static_cast<Quest*>(q)->on_missing_location); },
          .note_link =
              [](void* q, std::string_view target, int32_t file_line) {
                static_cast<Quest*>(q)->NoteLink(target, file_line);
              },
          .note_missing_proc =
              [](void* q, std::string_view name, int32_t file_line) {
                static_cast<Quest*>(q)->NoteMissingProc(name, file_line);
              },
          .next_random = [](void* q) { return static_cast<Quest*>(q)->NextRandom(); },
          .next_math_random = [](void* q) { return static_cast<Quest*>(q)->NextMathRandom(); },
          .seed_math_random = [](void* q,
                                 uint64_t seed) { static_cast<Quest*>(q)->SeedMathRandom(seed); },
      },
      app_folder_(std::move(app_folder)) {
  // The system's entropy; the clock when there is none.
  if (!platform::Entropy(&seed_base_, sizeof seed_base_))
    seed_base_ = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  random_state_ = SplitMix64(seed_base_);
}

void Quest::InitScriptHost(const ScriptHostOptions& options) {
  host_.InitScriptHost(options);
  // A stop strikes at a tick of a run: both are recorded, so that replay
  // stops the same code at the same point.
  host_.on_stop = [this](uint64_t run, uint64_t tick) {
    if (event_depth_ == 0) return;
    making_.stops.push_back(StopPoint{static_cast<uint32_t>(run - first_run_ - 1), tick});
  };
  // What quest code reads is recorded, so that replay can tell when a file
  // it reads again is not the same.
  host_.on_file_read = [this](const char* name, const char* digest) noexcept {
    if (event_depth_ == 0 || making_.files.size() >= kFilesKept) return;
    try {
      making_.files.push_back(
          FileRead{Cp1251ToUtf8(std::string_view(name).substr(0, kFileNameKept)), digest});
    } catch (...) {
      // Out of memory: the event lacks the file, and replay will say so.
    }
  };
}

void Quest::RegisterScriptFunctions() {
  pua::RegisterScriptFunctions(script_quest_);
  InstallMathRandom(script_quest_);
}

void Quest::OpenQuest(const std::string& path) {
  EventScope event(*this, JournalEvent::Kind::kOpen, path);
  host_.SetGlobalText("current_loc", "");
  host_.SetGlobalText("previous_loc", "");
  host_.SetGlobalText("common_loc", "common");
  if (event_depth_ == 1) {
    if (feed_ && feed_->kind == JournalEvent::Kind::kOpen && feed_->sha256.empty()) {
      // Replay of an open that failed: it failed then, so it fails now.
      return;
    }
  }
  std::string sha256 = shared_ ? shared_sha256_ : own_text_.LoadQuestText(path, encoding_);
  if (event_depth_ == 1) making_.sha256 = std::move(sha256);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  host_.SetQuestFolder(folder.empty() ? "." : folder);
  if (!shared_) own_text_.BuildLabelTable();
  link_lines_.clear();  // lines of the text before
  host_.RunLocation(0);
  page_.FixImageSources(app_folder_);
}

void Quest::HandleNavigation(const std::string& url, bool& cancel) {
  if (url != kPageBase) {
    Move(url, false);
    cancel = true;
  }
  if (page_.HasDocument()) page_.FixImageSources(app_folder_);
}

void Quest::NoteLink(std::string_view target, int32_t file_line) noexcept {
  if (!on_missing_location || file_line < 0) return;
  try {
    auto it = link_lines_.find(std::string(target));
    if (it != link_lines_.end())
      it->second = file_line;
    else if (link_lines_.size() < kLinkLinesKept)
      link_lines_.emplace(target, file_line);
  } catch (...) {
    // Out of memory: the line stays unknown.
  }
}

void Quest::NoteMissingProc(std::string_view name, int32_t file_line) noexcept {
  ReportMissing(name, file_line, true);
}

void Quest::ReportMissing(std::string_view name, int32_t file_line, bool by_proc) noexcept {
  if (!on_missing_location) return;
  try {
    on_missing_location(MissingLocation{std::string(name), file_line, by_proc});
  } catch (...) {
  }
}

void Quest::JumpTo(const std::string& name) {
  if (name != kPageBase) Move(name, true);
  if (page_.HasDocument()) page_.FixImageSources(app_folder_);
}

void Quest::EditGlobal(const std::string& key, const std::string& value) {
  EventScope event(*this, JournalEvent::Kind::kSet, key);
  if (event_depth_ == 1) making_.value = value.substr(0, value.find('\0'));
  host_.SetGlobalText(key, value.substr(0, value.find('\0')));
}

void Quest::Move(const std::string& url, bool jump) {
  EventScope event(*this, JournalEvent::Kind::kMove, url);
  if (event_depth_ == 1) making_.jump = jump;
  std::string target = NavigationTarget(url);
  int32_t line = text_.FindLocation(target);
  if (line < 0 && on_missing_location) {
    auto written = link_lines_.find(target);
    ReportMissing(target, written == link_lines_.end() ? -1 : written->second, false);
  }
  host_.SetGlobalText("previous_loc", host_.GetGlobalText("current_loc"));
  if (line >= 0) {
    digest_.Add('d');
    page_.DisableLinks();
  }
  host_.RunStatement("proc(common_loc)");
  host_.SetGlobalText("current_loc", target);
  if (line >= 0) host_.RunLocation(line);
}

void Quest::WriteHtml(std::string_view text, bool with_break) {
  if (event_depth_ > 0) {
    digest_.Add(with_break ? 'W' : 'w', text);
    if (output_.size() < kOutputKept) {
      output_.append(text.substr(0, kOutputKept - output_.size()));
      if (with_break) output_ += "<br>";
    }
  }
  if (transcript_closed_) {
    page_title_.clear();
    title_state_ = TitleState::kNone;
    transcript_.emplace_back();
    // The oldest pages give way.
    while (transcript_.size() > 1 && transcript_bytes_ > kTranscriptKept) {
      transcript_bytes_ -= transcript_.front().size();
      transcript_.erase(transcript_.begin());
    }
  }
  transcript_closed_ = false;
  NoteTitle(text);
  const size_t page = transcript_.size() - 1, before = transcript_[page].size();
  transcript_[page] += text;
  if (with_break) transcript_[page] += "<br/>";
  transcript_bytes_ += transcript_[page].size() - before;
  try {
    page_.WriteHtml(text, with_break);
  } catch (const PageError&) {
    // What the page refused (too large) was not shown: it is not kept.
    if (page < transcript_.size() && transcript_[page].size() >= before) {
      transcript_bytes_ -= transcript_[page].size() - before;
      transcript_[page].resize(before);
    }
    throw;
  }
}

void Quest::CloseStream() {
  if (event_depth_ > 0) {
    digest_.Add('c');
    output_.clear();
  }
  transcript_closed_ = true;
  page_.CloseStream();
}

uint64_t Quest::NextRandom() {
  if (event_depth_ > 0 && !making_.seed) {
    // The event's first draw: a fresh seed, from the clock as rnd always was
    // (or from the fixed sequence).
    uint64_t mix =
        fixed_seeds_
            ? SplitMix64(seed_sequence_)
            : seed_base_ ^ static_cast<uint64_t>(
                               std::chrono::steady_clock::now().time_since_epoch().count());
    random_state_ = SplitMix64(mix);
    making_.seed = random_state_;
  }
  return SplitMix64(random_state_);
}

uint64_t Quest::NextMathRandom() { return SplitMix64(math_random_state_); }

void Quest::NoteTitle(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The offset of `tag` (lower case) in `text` from `from`, in any case.
  auto find = [&](std::string_view tag, size_t from) {
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), tag.begin(),
                          tag.end(), [&](char a, char b) { return lower(a) == b; });
    return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
  };
  size_t at = 0;
  if (title_state_ == TitleState::kNone) {
    const size_t open = find("<title", 0);
    if (open == std::string_view::npos) return;
    title_state_ = TitleState::kInTag;
    at = open + 6;
  }
  if (title_state_ == TitleState::kInTag) {
    const size_t end = text.find('>', at);
    if (end == std::string_view::npos) return;
    title_state_ = TitleState::kInText;
    at = end + 1;
  }
  if (title_state_ != TitleState::kInText) return;
  const size_t close = find("</title", at);
  const std::string_view part =
      text.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
  // White space collapsed, as the window's title bar shows a title.
  for (char c : part) {
    if (page_title_.size() >= kTitleKept) break;
    if (static_cast<unsigned char>(c) <= 32) {
      if (!page_title_.empty() && page_title_.back() != ' ') page_title_ += ' ';
    } else {
      page_title_ += c;
    }
  }
  if (close == std::string_view::npos) return;
  while (!page_title_.empty() && page_title_.back() == ' ') page_title_.pop_back();
  title_state_ = TitleState::kDone;
}

std::string Quest::LastOutputPreview() const {
  // Markup out, entities as they stand, white space collapsed.
  std::string out;
  bool in_tag = false, space = false;
  for (char c : last_output_) {
    if (in_tag) {
      if (c == '>') {
        in_tag = false;
        space = true;
      }
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (static_cast<unsigned char>(c) <= 32) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
    if (out.size() >= 160) break;
  }
  return out;
}

std::string ApplicationFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string EnterQuestFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return path;
  full = full.lexically_normal();
  if (::chdir(full.parent_path().c_str()) != 0) {
    // The folder does not exist: opening reports the file as missing.
  }
  return full.string();
}

}  // namespace pua
