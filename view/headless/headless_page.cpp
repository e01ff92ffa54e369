/*
 * Puts the Page interface over one in-memory document, converting between the interface's
 * Windows-1251 and the document's UTF-8. Writes only append; the methods that read links, text,
 * markup or images call Parse first, so that they see what was written since. Clicks find a shown
 * link and go through Navigate, where the handler may cancel. A replay swaps in a second document,
 * and ending or cancelling it decides which of the two stays and which is emptied for reuse.
 */
#include "view/headless/headless_page.h"

#include <gumbo.h>

#include <utility>

#include "text/cp1251.h"
#include "text/url.h"
#include "view/headless/cascade.h"
#include "view/headless/html_tree.h"
#include "view/headless/links_and_images.h"
#include "view/headless/page_document.h"
#include "view/headless/serialise.h"
#include "view/headless/visible_text.h"

namespace pua {
namespace {

using html::Kind;
using html::Node;
using html::Resolve;
using html::Walk;

constexpr std::string_view kBase = kPageBase;

// A live link as the page lists it.
HeadlessPage::Link MakeLink(const Node& a, const html::Cascade& cascade) {
  std::string written = Utf8ToCp1251(a.Find("href")->value);
  std::string target = Resolve(written);  // a scheme is ASCII: resolving commutes
  return {std::move(target), std::move(written), html::Caption(a, cascade)};
}

}  // namespace

HeadlessPage::HeadlessPage(bool has_document, size_t max_page_bytes)
    : doc_(std::make_unique<html::Document>()), has_document_(has_document) {
  doc_->max_bytes = max_page_bytes;
}

HeadlessPage::~HeadlessPage() = default;

bool HeadlessPage::HasDocument() const { return has_document_; }

void HeadlessPage::ShowBlankPage() { Navigate(std::string(kBase)); }

// A navigation goes ahead unless the handler cancels it. The page can load
// nothing but a blank document, so that is what it then shows.
bool HeadlessPage::Navigate(const std::string& url) {
  // A cancelled navigation leaves the document as it was, its stream state included.
  if (RaiseBeforeNavigate(url)) return true;
  doc_->Clear();
  doc_->open = false;
  has_document_ = true;
  return false;
}

void HeadlessPage::WriteHtml(std::string_view text, bool with_break) {
  if (!has_document_) throw PageError("Interface not supported");
  ++write_count_;
  // After the stream is closed, the next write starts a new page: writing `a`, closing and writing
  // `b` leaves `b` alone.
  if (!doc_->open) {
    doc_->Clear();
    doc_->open = true;
  }
  doc_->Append(text);
  if (with_break) doc_->Append("<br/>");
}

void HeadlessPage::BeginReplay() {
  // The document of the last replay's page, emptied, when there is one: its
  // nodes are used again.
  std::unique_ptr<html::Document> fresh = std::move(spare_);
  if (!fresh) fresh = std::make_unique<html::Document>();
  // A spare may hold the settings of an earlier replay, so they are copied from the current
  // document each time.
  fresh->max_bytes = doc_->max_bytes;
  fresh->shrink_text = doc_->shrink_text;
  fresh->open = false;
  before_replay_ = std::exchange(doc_, std::move(fresh));
  had_document_ = std::exchange(has_document_, true);
}

void HeadlessPage::EndReplay() {
  if (!before_replay_) return;
  before_replay_->Clear();
  spare_ = std::move(before_replay_);
}

void HeadlessPage::CancelReplay() {
  if (!before_replay_) return;
  doc_->Clear();
  // The replay's document becomes the spare as the old one returns; the flag is restored too,
  // since BeginReplay set it even for a page without a document.
  spare_ = std::exchange(doc_, std::move(before_replay_));
  has_document_ = had_document_;
}

void HeadlessPage::SetTextRunShortcut(bool on) {
  doc_->Rollback();
  doc_->shrink_text = on;
}

void HeadlessPage::CloseStream() {
  if (!has_document_) throw PageError("The page has no document");
  ++close_count_;
  doc_->open = false;
}

void HeadlessPage::DisableLinks() {
  if (!has_document_) throw PageError("The page has no document");
  doc_->DisableLinks();
}

void HeadlessPage::FixImageSources(std::string_view folder) {
  if (!has_document_) return;
  doc_->FixImageSources(Cp1251ToUtf8(folder));
}

std::vector<HeadlessPage::Link> HeadlessPage::LiveLinks() {
  doc_->Parse();
  const html::Cascade cascade = doc_->MakeCascade();
  std::vector<Link> links;
  for (const Node* a : doc_->ShownLinks(cascade)) links.push_back(MakeLink(*a, cascade));
  return links;
}

// Counts the same ShownLinks list that LiveLinks walks, so a valid index for ClickLink is below
// this count.
size_t HeadlessPage::LiveLinkCount() {
  doc_->Parse();
  return doc_->ShownLinks(doc_->MakeCascade()).size();
}

std::optional<HeadlessPage::Link> HeadlessPage::FindLiveLink(std::string_view target) {
  doc_->Parse();
  // With the base `about:blank`, the target `about:blankhall` matches an href written as `hall`.
  // An href with a scheme is not joined to the base, so it matches only as written.
  const bool joined = target.starts_with(kBase);
  std::optional<html::Cascade> cascade;  // made for the first link that matches
  for (const Node* a : doc_->live_links) {
    const std::string written = Utf8ToCp1251(a->Find("href")->value);
    const bool match = written == target ||
                       (joined && !HasScheme(written) && target.substr(kBase.size()) == written);
    if (!match) continue;
    if (!cascade) cascade.emplace(doc_->body, doc_->StyleSheets(), doc_->Quirks());
    // A hidden match does not end the search, as a later link with the same target may be shown.
    if (html::IsShown(*a, *cascade)) return MakeLink(*a, *cascade);
  }
  return std::nullopt;
}

bool HeadlessPage::ClickLink(size_t index) {
  doc_->Parse();
  const std::vector<const Node*> links = doc_->ShownLinks(doc_->MakeCascade());
  if (index >= links.size()) return false;
  // The address becomes a string of its own before Navigate clears the document holding the link.
  // The result is true even when the handler cancels.
  Navigate(Resolve(Utf8ToCp1251(links[index]->Find("href")->value)));
  return true;
}

bool HeadlessPage::Click(std::string_view target) {
  std::optional<Link> link = FindLiveLink(target);
  if (!link) return false;
  Navigate(link->target);
  return true;
}

std::string HeadlessPage::Html() {
  doc_->Parse();
  return html::Serialise(doc_->body);
}

std::string HeadlessPage::Text() {
  doc_->Parse();
  return html::VisibleText(doc_->MakeCascade());
}

std::vector<std::string> HeadlessPage::ImageSources() {
  doc_->Parse();
  const std::string* base = doc_->BaseHref(doc_->tail.size());
  std::vector<std::string> sources;
  Walk(
      doc_->body,
      [&](const Node& n) {
        if (n.Is(GUMBO_TAG_IMG)) sources.push_back(html::ImageSrc(n, base));
        // Not entering a template keeps the images inside it out of the list; whether an image is
        // shown plays no part.
        return n.kind == Kind::kElement && !n.Is(GUMBO_TAG_TEMPLATE);
      },
      [](const Node&) {});
  return sources;
}

}  // namespace pua
