// The page: the one HTML document a quest writes into, and the only output of
// the player. The engine drives it through this interface and never knows
// which implementation it holds (the in-memory headless page or the browser
// page).
//
// All text crossing this interface is Windows-1251, the quest's code page;
// each implementation converts to and from its document's characters.
//
// Invariants every implementation keeps (the conformance suite checks them):
//   1. WriteHtml appends to the open output stream; markup is parsed across
//      writes, so one write may finish an element that an earlier one began.
//   2. WriteHtml on a closed stream first opens a fresh, empty page.
//   3. Following a link raises the before-navigation event with its target;
//      a handler that sets `cancel` stops the navigation.
//   4. An anchor whose href is empty is no link.
//
// Failures of the document are raised as PageError; operations are not
// retried and nothing is rolled back.
//
// Threads: a page is used by one thread at a time, the one that drives it;
// what an implementation needs besides (a browser's event loop) its header
// says.
#ifndef PUA_ENGINE_PAGE_H_
#define PUA_ENGINE_PAGE_H_

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pua {

class PageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Page {
 public:
  // The most output a page holds, from one fresh page to the next (counted
  // in the quest's bytes, breaks included); a write past it raises
  // PageError. Far past what any quest writes (ten thousand moves write
  // about 3 MB), it keeps a quest from taking the machine's memory by way of
  // the page.
  static constexpr size_t kMaxPageBytes = size_t{256} << 20;

  // Receives the target of a navigation and may set `cancel`.
  using BeforeNavigateHandler = std::function<void(const std::string& url, bool& cancel)>;

  Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  virtual ~Page() = default;

  virtual bool HasDocument() const = 0;
  virtual void ShowBlankPage() = 0;
  virtual void WriteHtml(std::string_view text, bool with_break) = 0;
  virtual void CloseStream() = 0;
  virtual void DisableLinks() = 0;
  virtual void FixImageSources(std::string_view folder) = 0;

  // Deferred mode, for replaying a session: BeginReplay starts a blank page
  // (with a document, its output stream closed); the operations until
  // EndReplay need not reach the reader one by one, and EndReplay shows the
  // page they made. Nothing raises the before-navigation event meanwhile.
  // CancelReplay, in place of EndReplay, drops what the replay made: the page
  // is again what it was before BeginReplay, its output stream as open or as
  // closed as it was then.
  virtual void BeginReplay() = 0;
  virtual void EndReplay() = 0;
  virtual void CancelReplay() = 0;

  // The handler of the before-navigation event; there is one at a time.
  void SetBeforeNavigate(BeforeNavigateHandler handler) { before_navigate_ = std::move(handler); }

 protected:
  // Raises the event; returns the handler's cancel flag (false without one).
  // Exceptions from the handler propagate to the caller.
  bool RaiseBeforeNavigate(const std::string& url) {
    bool cancel = false;
    if (before_navigate_) before_navigate_(url, cancel);
    return cancel;
  }

 private:
  BeforeNavigateHandler before_navigate_;
};

}  // namespace pua

#endif  // PUA_ENGINE_PAGE_H_
