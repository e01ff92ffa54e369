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
  pending_.clear();
  fresh_ = true;
}

void WorkerPage::RequireDocument() const {
  if (!has_document_) throw PageError("The page has no document");
}

void WorkerPage::Queue(std::string op) {
  if (!pending_.empty()) {
    std::string write = "[\"w\"," + JsonText(pending_) + "]";
    pending_.clear();
    Queue(std::move(write));
  }
  if (op.empty()) return;  // only the merged write
  if (!ops_.empty()) ops_ += ',';
  ops_ += op;
}

void WorkerPage::WriteHtml(std::string_view text, bool with_break) {
  RequireDocument();
  const size_t bytes = text.size() + (with_break ? 5 : 0);
  const size_t held = closed_ ? 0 : output_bytes_;
  if (bytes > max_page_bytes - held) throw PageError("The page is too large");
  output_bytes_ = held + bytes;
  closed_ = false;
  std::string utf8;
  AppendCp1251AsUtf8(text, utf8);
  if (with_break) utf8 += "<br/>";
  if (deferring_) {
    pending_ += utf8;  // a replay's writes go as one
    return;
  }
  Queue("[\"w\"," + JsonText(utf8) + "]");
}

void WorkerPage::CloseStream() {
  RequireDocument();
  closed_ = true;
  Queue("[\"c\"]");
}

void WorkerPage::DisableLinks() {
  RequireDocument();
  Queue("[\"d\"]");
}

void WorkerPage::FixImageSources(std::string_view) {
  if (!has_document_) return;
  Queue("[\"f\"," + JsonText(kPictures) + "]");
}

void WorkerPage::BeginReplay() {
  has_document_ = true;
  closed_ = true;
  output_bytes_ = 0;
  ops_.clear();
  pending_.clear();
  fresh_ = true;
  deferring_ = true;
}

void WorkerPage::EndReplay() {
  deferring_ = false;
  Queue({});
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
