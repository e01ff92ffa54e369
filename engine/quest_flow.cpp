#include "engine/quest_flow.h"

#include <unistd.h>

#include <filesystem>

#include "engine/script_functions.h"

namespace pua {

namespace {

constexpr std::string_view kBlank = "about:blank";

// Removes every occurrence of "about:blank", in one left-to-right pass.
std::string StripBlank(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  size_t pos = 0;
  for (size_t hit; (hit = url.find(kBlank, pos)) != std::string_view::npos;) {
    out.append(url, pos, hit - pos);
    pos = hit + kBlank.size();
  }
  out.append(url, pos);
  return out;
}

}  // namespace

Quest::Quest(Page& page, std::string app_folder)
    : page_(page), host_(text_), app_folder_(std::move(app_folder)) {}

void Quest::RegisterScriptFunctions() { pua::RegisterScriptFunctions(*this); }

void Quest::OpenQuest(const std::string& path) {
  host_.SetGlobalText("current_loc", "");
  host_.SetGlobalText("previous_loc", "");
  host_.SetGlobalText("common_loc", "common");
  text_.LoadQuestText(path);
  text_.BuildLabelTable();
  host_.RunLocation(0);
  page_.FixImageSources(app_folder_);
}

void Quest::WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel) {
  if (url != kBlank) {
    std::string target = StripBlank(url);
    int32_t line = text_.FindLocation(target);
    host_.SetGlobalText("previous_loc", host_.GetGlobalText("current_loc"));
    if (line >= 0) page_.DisableLinks();
    host_.RunStatement("proc(common_loc)");
    host_.SetGlobalText("current_loc", target);
    if (line >= 0) host_.RunLocation(line);
    cancel = true;
  }
  if (page_.HasDocument()) page_.FixImageSources(app_folder_);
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
