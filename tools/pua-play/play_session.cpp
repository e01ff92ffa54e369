#include "tools/pua-play/play_session.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "tools/explorer/error_text.h"
#include "tools/locale/locale_texts.h"
#include "tools/pua-play/terminal_text.h"
#include "view/transcript/transcript.h"

#include <nlohmann/json.hpp>

#include "text/cp1251.h"

namespace pua {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

PlaySession::PlaySession(std::ostream& err, bool report_script_errors)
    : session_(page_, Utf8ToCp1251(ApplicationFolder())),
      report_script_errors_(report_script_errors),
      err_(err) {
  page_.SetBeforeNavigate(
      [this](const std::string& url, bool& cancel) { session_.Navigate(url, cancel); });
  session_.on_new_quest = [this](Quest& quest) { WireQuest(quest); };
  session_.on_open = [this](const std::string& path) {
    if (session_.replaying()) quest_name_ = path;
  };
  session_.on_journal_changed = [this](bool appended) { JournalChanged(appended); };
  session_.Start();
}

void PlaySession::KeepSave(const std::string& path) {
  kept_save_ = std::make_unique<SaveFileWriter>(path);
}

void PlaySession::JournalChanged(bool appended) {
  if (!kept_save_ || session_.replaying()) return;  // told once the replay is done
  try {
    kept_save_->Update(session_.Header(), session_.events(), appended);
    save_error_.clear();
  } catch (const SaveFileError& e) {
    if (save_error_.empty()) err_ << "pua-play: " << e.what() << '\n';
    save_error_ = e.what();
  }
}

bool PlaySession::FinishSave(std::string& error) {
  if (!kept_save_ || save_error_.empty()) return true;
  try {
    kept_save_->Update(session_.Header(), session_.events(), false);
    save_error_.clear();
    return true;
  } catch (const SaveFileError& e) {
    error = e.what();
    return false;
  }
}

void PlaySession::WireQuest(Quest& quest) {
  quest.SetEncoding(encoding_);
  ScriptHost& host = quest.host();
  if (report_script_errors_) {
    // Errors of a replay within the session were reported when they
    // happened; those of a save being loaded were not, here.
    host.on_script_error = [this](const ScriptError& error) {
      if (!session_.replaying() || loading_) ReportScriptError(error);
    };
    quest.on_missing_location = [this](const MissingLocation& missing) {
      if (!session_.replaying() || loading_) ReportMissingLocation(missing);
    };
  }
  if (stop_after_.count() == 0) return;
  host.stop_question.after = stop_after_;
  host.stop_question.ask = [this, limit = stop_after_]() noexcept {
    stopped_a_block_ = true;
    try {
      err_ << "pua-play: stopped a block that ran for more than "
           << std::chrono::duration<double>(limit).count() << " s\n";
    } catch (...) {
    }
    return StopQuestion::Answer::kStop;
  };
}

void PlaySession::StopBlocksAfter(std::chrono::milliseconds limit) {
  stop_after_ = limit;
  WireQuest(session_.quest());
}

StepOutcome PlaySession::Open(const std::string& path, const std::string& shown_as) {
  std::string previous = std::exchange(quest_name_, shown_as);
  try {
    session_.Open(path);
  } catch (const QuestFileError& e) {
    // Nothing of the new quest was loaded, so errors still point into the old.
    quest_name_ = std::move(previous);
    err_ << ErrorBoxText(e.what()) << '\n';
    return StepOutcome::kOpenFailed;
  } catch (const std::exception& e) {
    ReportEngineError(e);
  }
  return StepOutcome::kDone;
}

StepOutcome PlaySession::Choose(std::string_view target) {
  try {
    if (!page_.Click(Utf8ToCp1251(target))) {
      ReportNoSuchLink(Tr("no live link has the target \"") + std::string(target) + "\"");
      return StepOutcome::kNoSuchLink;
    }
  } catch (const std::exception& e) {
    ReportEngineError(e);
  }
  return StepOutcome::kDone;
}

StepOutcome PlaySession::ChooseNumber(size_t number) {
  try {
    if (number == 0 || !page_.ClickLink(number - 1)) {
      ReportNoSuchLink(Tr("there is no live link number ") + std::to_string(number));
      return StepOutcome::kNoSuchLink;
    }
  } catch (const std::exception& e) {
    ReportEngineError(e);
  }
  return StepOutcome::kDone;
}

std::string PlaySession::Json() {
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (const HeadlessPage::Link& link : page_.LiveLinks()) {
    links.push_back({{"target", Cp1251ToUtf8(link.target)}, {"caption", link.caption}});
  }
  ScriptHost& host = session_.quest().host();
  nlohmann::ordered_json dump = {
      {"text", page_.Text()},
      {"html", page_.Html()},
      {"links", std::move(links)},
      {"images", page_.ImageSources()},
      {"current_loc", Cp1251ToUtf8(host.GetGlobalText("current_loc"))},
      {"previous_loc", Cp1251ToUtf8(host.GetGlobalText("previous_loc"))},
      {"common_loc", Cp1251ToUtf8(host.GetGlobalText("common_loc"))},
  };
  return EscapeJsonControls(
      dump.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

bool PlaySession::Save(const std::string& path, std::string& error) {
  try {
    WriteFileWhole(path, JournalText(session_.Header(), session_.events()));
    return true;
  } catch (const SaveFileError& e) {
    error = e.what();
    return false;
  }
}

bool PlaySession::Load(const std::string& path, const std::string& first_quest,
                       const LoadOptions& options) {
  LoadedSave loaded;
  try {
    loaded = ReadSave(path);
  } catch (const JournalError& e) {
    err_ << "pua-play: " << e.what() << '\n';
    return false;
  }
  for (const SaveWarning& w : loaded.warnings) err_ << "pua-play: " << w.Message(path) << '\n';
  const ParsedJournal& save = loaded.journal;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  LoadPlan plan = Session::PlanLoad(save.events, first_quest, folder.empty() ? "." : folder);
  if (!plan.missing.empty()) {
    err_ << "pua-play: cannot load \"" << path << "\": its quest \"" << plan.missing
         << "\" is not there (give the quest's path after the options)\n";
    return false;
  }
  if (!plan.foreign.empty()) {
    err_ << "pua-play: cannot load \"" << path << "\": \"" << plan.paths[plan.foreign.front()]
         << "\" is not a quest of this save\n";
    return false;
  }
  if (!plan.outside.empty()) {
    const std::vector<std::string> files = plan.OutsideFiles();
    plan.outside_allowed =
        options.allow_outside || (options.ask_outside && options.ask_outside(files));
    if (!plan.outside_allowed) {
      err_ << "pua-play: cannot load \"" << path
           << "\": it opens quests outside the folder of its first quest, \"" << plan.first_folder
           << "\", whose folders quest code could then read:\n";
      for (const std::string& f : files) err_ << "  " << f << '\n';
      err_ << "(--load-outside opens them)\n";
      return false;
    }
  }
  if (!plan.changed.empty() && !options.allow_changed) {
    err_ << "pua-play: cannot load \"" << path << "\": the quest file \""
         << plan.paths[plan.changed.front()]
         << "\" has changed since the save was made (--load-changed replays it anyway, up to "
            "the first move that differs)\n";
    return false;
  }
  ReplayOutcome outcome;
  try {
    loading_ = true;
    outcome = session_.Load(save.events, plan);
    loading_ = false;
  } catch (const std::exception& e) {
    loading_ = false;
    err_ << "pua-play: cannot load \"" << path << "\": " << e.what() << '\n';
    return false;
  }
  Report(outcome);
  return true;
}

void PlaySession::Report(const ReplayOutcome& outcome) {
  if (!outcome.complete()) err_ << "pua-play: " << outcome.Message() << '\n';
}

bool PlaySession::Back() {
  if (session_.events().size() <= 1) return false;
  Report(session_.Back());
  return true;
}

bool PlaySession::Forward() {
  ReplayOutcome outcome;
  if (!session_.Forward(&outcome)) return false;
  Report(outcome);
  return true;
}

bool PlaySession::Restart() {
  const size_t before = session_.events().size();
  Report(session_.Restart());
  return session_.events().size() != before;
}

bool PlaySession::WriteTranscript(const std::string& path, bool text, std::string& error) {
  const std::vector<std::string>& pages = session_.quest().Transcript();
  try {
    WriteFileWhole(path,
                   text ? TranscriptText(pages) : TranscriptHtml(pages, {ApplicationFolder()}));
    return true;
  } catch (const SaveFileError& e) {
    error = e.what();
    return false;
  }
}

void PlaySession::ReportEngineError(const std::exception& e) {
  err_ << ErrorBoxText(e.what()) << '\n';
}

void PlaySession::ReportNoSuchLink(const std::string& what) {
  err_ << "pua-play: " << what;
  std::vector<HeadlessPage::Link> links = page_.LiveLinks();
  if (links.empty()) {
    err_ << Tr("; the page has no live links\n");
    return;
  }
  err_ << Tr("; the live links are:\n");
  for (size_t i = 0; i < links.size(); ++i) {
    err_ << "  " << i + 1 << ". ";
    if (list_targets_) err_ << "\"" << Cp1251ToUtf8(links[i].written) << "\": ";
    err_ << (links[i].caption.empty() ? Tr("(no caption)") : links[i].caption) << '\n';
  }
}

// Called from inside the script host, possibly with Lua frames below it:
// nothing may be thrown from here.
std::string PlaySession::Where(int32_t file_line) const {
  return ErrorPlace(quest_name_, file_line);
}

void PlaySession::ReportScriptError(const ScriptError& error) noexcept {
  ++script_errors_;
  try {
    err_ << ScriptErrorText(quest_name_, error);
  } catch (...) {
  }
}

void PlaySession::ReportMissingLocation(const MissingLocation& missing) noexcept {
  try {
    err_ << Where(missing.file_line) << ": warning: no location \"" << Cp1251ToUtf8(missing.name)
         << "\"\n";
  } catch (...) {
  }
}

}  // namespace pua
