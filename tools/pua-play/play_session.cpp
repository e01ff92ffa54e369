#include "tools/pua-play/play_session.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/cp1251.h"

namespace pua {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

PlaySession::PlaySession(std::ostream& err, bool report_script_errors)
    : quest_(page_, Utf8ToCp1251(ApplicationFolder())), err_(err) {
  quest_.InitScriptHost();
  quest_.RegisterScriptFunctions();
  page_.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
    quest_.WebBrowser1BeforeNavigate2(url, cancel);
  });
  if (report_script_errors) {
    quest_.host().on_script_error = [this](const ScriptError& error) { ReportScriptError(error); };
  }
}

void PlaySession::SetTimeout(std::chrono::milliseconds limit) {
  ScriptHost& host = quest_.host();
  host.slow_after = limit;
  host.on_slow_script = [this, limit]() noexcept {
    timed_out_ = true;
    try {
      err_ << "pua-play: stopped a block that ran for more than "
           << std::chrono::duration<double>(limit).count() << " s\n";
    } catch (...) {
    }
    return ScriptHost::SlowVerdict::kStop;
  };
}

StepOutcome PlaySession::Open(const std::string& path, const std::string& shown_as) {
  std::string previous = std::exchange(quest_name_, shown_as);
  try {
    quest_.OpenQuest(EnterQuestFolder(path));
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
      ReportNoSuchLink("no live link has the target \"" + std::string(target) + "\"");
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
      ReportNoSuchLink("there is no live link number " + std::to_string(number));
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
  ScriptHost& host = quest_.host();
  nlohmann::ordered_json dump = {
      {"text", page_.Text()},
      {"html", page_.Html()},
      {"links", std::move(links)},
      {"images", page_.ImageSources()},
      {"current_loc", Cp1251ToUtf8(host.GetGlobalText("current_loc"))},
      {"previous_loc", Cp1251ToUtf8(host.GetGlobalText("previous_loc"))},
      {"common_loc", Cp1251ToUtf8(host.GetGlobalText("common_loc"))},
  };
  return dump.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void PlaySession::ReportEngineError(const std::exception& e) {
  err_ << ErrorBoxText(e.what()) << '\n';
}

void PlaySession::ReportNoSuchLink(const std::string& what) {
  err_ << "pua-play: " << what;
  std::vector<HeadlessPage::Link> links = page_.LiveLinks();
  if (links.empty()) {
    err_ << "; the page has no live links\n";
    return;
  }
  err_ << "; the live links are:\n";
  for (size_t i = 0; i < links.size(); ++i) {
    err_ << "  " << i + 1 << ". \"" << Cp1251ToUtf8(links[i].written) << "\": " << links[i].caption
         << '\n';
  }
}

// Called from inside the script host, possibly with Lua frames below it:
// nothing may be thrown from here.
void PlaySession::ReportScriptError(const ScriptError& error) noexcept {
  try {
    std::string where = quest_name_;
    if (error.file_line >= 0) {
      where += ':';
      where += std::to_string(error.file_line + 1);
    }
    where += ": ";
    if (!error.location.empty()) where += "in location \"" + Cp1251ToUtf8(error.location) + "\": ";
    err_ << where << Cp1251ToUtf8(error.message) << '\n';
  } catch (...) {
  }
}

}  // namespace pua
