// The fixture of the browser page's own tests: a page on the real browser
// engine, shown, whose handler records every target and cancels (unless told
// otherwise).
#ifndef PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_FIXTURE_H_
#define PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/view/browser/browser_page_probe.h"
#include "tests/view/browser/gui_support.h"
#include "text/cp1251.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua::testing {

using Strings = std::vector<std::string>;

// The page is replaceable but the record is not: targets_ belongs to the fixture, so it keeps
// growing when a test calls MakePage again.
class BrowserPageTest : public ::testing::Test {
 protected:
  void SetUp() override { MakePage(QCoreApplication::applicationDirPath()); }

  void MakePage(const QString& app_folder) {
    // The old page is destroyed before the new one is built; assigning alone would construct the
    // second while the first still lives.
    probe_.reset();
    probe_ = std::make_unique<BrowserProbe>(app_folder);
    page().SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      targets_.push_back(url);
      // cancel_ is read at each navigation, so a test may change it between clicks. It is copied
      // before on_move_ runs, so a change made in there counts only from the next navigation.
      cancel = cancel_;
      if (on_move_) on_move_(url);
    });
  }

  BrowserPage& page() { return probe_->browser(); }
  void Write(const std::string& utf8) { page().WriteHtml(Utf8ToCp1251(utf8), false); }
  std::string Text() {
    WaitUntilSettled(page());
    return PageText(page());
  }
  Strings LiveTargets() {
    Strings targets;
    for (const conformance::ProbeLink& link : probe_->Links()) targets.push_back(link.target);
    return targets;
  }
  // n is the total recorded since the test began, not the number still to come: after two clicks,
  // wait for 2. The page is settled even on a timeout.
  bool WaitForTargets(size_t n) {
    const bool reached = QTest::qWaitFor([&] { return targets_.size() >= n; }, kPatienceMs);
    WaitUntilSettled(page());
    return reached;
  }

  std::unique_ptr<BrowserProbe> probe_;
  Strings targets_;
  bool cancel_ = true;
  std::function<void(const std::string&)> on_move_;
};

}  // namespace pua::testing

#endif  // PUA_TESTS_VIEW_BROWSER_BROWSER_PAGE_FIXTURE_H_
