#include "web/worker_page.h"

#include <nlohmann/json.hpp>

#include "text/cp1251.h"

namespace pua {

namespace {

std::string JsonText(std::string_view utf8) {
  return nlohmann::json(std::string(utf8))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void WorkerPage::ShowBlankPage() {
  if (RaiseBeforeNavigate("about:blank")) return;
  has_document_ = true;
  closed_ = true;
  output_bytes_ = 0;
  ops_.clear();
  fresh_ = true;
}

void WorkerPage::RequireDocument() const {
  if (!has_document_) throw PageError("The page has no document");
}

void WorkerPage::Queue(std::string op) {
  if (!ops_.empty()) ops_ += ',';
  ops_ += op;
}

void WorkerPage::WriteHtml(std::string_view text, bool with_break) {
  RequireDocument();
  const size_t bytes = text.size() + (with_break ? 5 : 0);
  const size_t held = closed_ ? 0 : output_bytes_;
  if (bytes > max_page_bytes - held) throw PageError("The page is too large");
  output_bytes_ = held + bytes;
  if (deferring_) {
    if (closed_) {  // a fresh page: what came before is gone
      replay_before_.clear();
      replay_after_.clear();
      replay_disabled_ = false;
    }
    closed_ = false;
    AppendCp1251AsUtf8(text, replay_after_);
    if (with_break) replay_after_ += "<br/>";
    return;
  }
  closed_ = false;
  std::string utf8;
  AppendCp1251AsUtf8(text, utf8);
  if (with_break) utf8 += "<br/>";
  Queue("[\"w\"," + JsonText(utf8) + "]");
}

void WorkerPage::CloseStream() {
  RequireDocument();
  closed_ = true;
  if (!deferring_) Queue("[\"c\"]");
}

void WorkerPage::DisableLinks() {
  RequireDocument();
  if (!deferring_) {
    Queue("[\"d\"]");
    return;
  }
  replay_before_ += replay_after_;
  replay_after_.clear();
  replay_disabled_ = true;
}

void WorkerPage::FixImageSources(std::string_view) {
  if (!has_document_) return;
  if (deferring_) {
    replay_fixed_ = true;
    return;
  }
  Queue("[\"f\"," + JsonText(kPictures) + "]");
}

void WorkerPage::BeginReplay() {
  before_ = {has_document_, closed_, fresh_, output_bytes_, std::move(ops_)};
  has_document_ = true;
  closed_ = true;
  output_bytes_ = 0;
  ops_.clear();
  fresh_ = true;
  deferring_ = true;
  replay_before_.clear();
  replay_after_.clear();
  replay_disabled_ = replay_fixed_ = false;
}

void WorkerPage::EndReplay() {
  deferring_ = false;
  if (!replay_before_.empty()) Queue("[\"w\"," + JsonText(replay_before_) + "]");
  if (replay_disabled_) Queue("[\"d\"]");
  if (!replay_after_.empty()) Queue("[\"w\"," + JsonText(replay_after_) + "]");
  if (replay_fixed_) Queue("[\"f\"," + JsonText(kPictures) + "]");
  if (closed_ && (!replay_before_.empty() || !replay_after_.empty())) Queue("[\"c\"]");
  replay_before_.clear();
  replay_after_.clear();
}

void WorkerPage::CancelReplay() {
  if (!deferring_) return;
  deferring_ = false;
  replay_before_.clear();
  replay_after_.clear();
  has_document_ = before_.has_document;
  closed_ = before_.closed;
  fresh_ = before_.fresh;
  output_bytes_ = before_.output_bytes;
  ops_ = std::move(before_.ops);
}

void WorkerPage::Report(const std::string& target, int seq) {
  answer_ = seq;
  RaiseBeforeNavigate(target);
}

void WorkerPage::Flush() {
  if (deferring_) return;
  if (answer_ != 0) {
    Queue("[\"a\"," + std::to_string(answer_) + "]");
    answer_ = 0;
  }
  if (ops_.empty() && !fresh_) return;
  std::string batch = std::string("{\"fresh\":") + (fresh_ ? "true" : "false") + ",\"ops\":[" +
                      ops_ + "]}";
  ops_.clear();
  fresh_ = false;
  post_(batch);
}

}  // namespace pua
