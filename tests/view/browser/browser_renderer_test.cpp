// The browser page and its renderer: the page outlives it, whether it
// crashes, hangs in the quest's scripts or takes too much memory, and holds
// so much output.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/view/browser/browser_page_fixture.h"
#include "tests/view/browser/gui_support.h"
#include "tests/view/page_probe.h"
#include "text/cp1251.h"
#include "view/browser/browser_page.h"
#include "view/browser/browser_page_testing.h"

namespace pua::testing {
namespace {

// The page outlives its renderer: ended by a crash, or by the reader when the
// quest's scripts hang the document, it comes back as it was written (links
// made inert stay so, output queued meanwhile follows), without the quest's
// scripts until they are allowed again and the output starts a fresh page.
TEST_F(BrowserPageTest, ThePageIsRebuiltWithoutScriptsWhenItsRendererEnds) {
  // Each rebuild starts a renderer process: on a loaded machine of two
  // cores two of them in a row have taken over five seconds.
  constexpr int kRestart = 60000;  // ms
  QSignalSpy failures(&page(), &BrowserPage::failed);
  page().stop_question.after = std::chrono::milliseconds(300);
  auto in_order = [](const std::string& text, const Strings& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
      at = text.find(part, at);
      if (at == std::string::npos) return false;
    }
    return true;
  };

  // A crash: rebuilt at once, and reported.
  Write("<p>before</p><a href=\"old\">old</a>");
  page().DisableLinks();
  Write("<a href=\"live\">live</a>");
  ASSERT_TRUE(WaitUntilSettled(page()));
  const std::string was = Text();
  ::kill(static_cast<pid_t>(page().view()->page()->renderProcessPid()), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() > 0; }, kRestart));
  ASSERT_TRUE(WaitUntilSettled(page()));
  EXPECT_EQ(Text(), was);
  EXPECT_EQ(LiveTargets(), Strings{"live"});
  // Allowed again, the scripts wait for the next fresh page: output that
  // appends stays in the document made without them.
  page().AllowPageScripts();
  Write("<p>appended</p><script>document.body.append('ran')</script>");
  EXPECT_TRUE(in_order(Text(), {"before", "live", "appended"})) << Text();
  EXPECT_EQ(Text().find("ran"), std::string::npos);
  page().CloseStream();

  // A hang: the page asks its stop question, and the answer to stop ends it.
  int hangs = 0;
  bool hung = false;
  page().stop_question.ask = [&] {
    ++hangs;
    hung = page().Hung();
    return StopQuestion::Answer::kStop;
  };
  Write("<p>again</p><a href=\"live\">live</a>");
  Write("<script>while (true) {}</script><p>hung</p>");
  page().Flush();
  Write("<p>queued</p>");
  ASSERT_TRUE(QTest::qWaitFor([&] { return hangs > 0; }));
  EXPECT_TRUE(hung);
  ASSERT_TRUE(WaitUntilSettled(page(), 20000));
  EXPECT_EQ(hangs, 1);
  page().stop_question.ask = nullptr;
  EXPECT_EQ(failures.count(), 1) << "a stop the reader chose is no failure";
  const std::string text = Text();
  EXPECT_TRUE(in_order(text, {"again", "live", "hung", "queued"})) << text;
  EXPECT_EQ(LiveTargets(), Strings{"live"});
  Write("<script>document.body.append('ran')</script><p>off</p>");
  EXPECT_EQ(Text().find("ran"), std::string::npos) << "the quest's scripts are off";
  ASSERT_TRUE(ClickLinkWithMouse(page(), "live"));
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(targets_, Strings{"live"});

  page().AllowPageScripts();
  page().CloseStream();
  Write("<p>on</p><script>document.body.append('ran')</script>");
  EXPECT_TRUE(in_order(Text(), {"on", "ran"})) << "allowed again, from the fresh page";
  EXPECT_EQ(Text().find("again"), std::string::npos);

  // A replay that ends the renderer again is dropped: the page starts afresh.
  // The next renderer is ended as soon as its document is there, before the
  // replay is sent to it.
  page().stop_question.after = std::chrono::hours(1);
  Write("<p>lost</p>");
  ASSERT_TRUE(WaitUntilSettled(page()));
  QMetaObject::Connection killer;
  killer = QObject::connect(&page(), &BrowserPage::documentLoaded, [&] {
    QObject::disconnect(killer);
    ::kill(static_cast<pid_t>(page().view()->page()->renderProcessPid()), SIGKILL);
  });
  ::kill(static_cast<pid_t>(page().view()->page()->renderProcessPid()), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() == 3; }, kRestart));
  EXPECT_EQ(failures.last()[0].toString().toStdString(),
            "The page's renderer process ended again; the page was started afresh");
  ASSERT_TRUE(WaitUntilSettled(page()));
  EXPECT_EQ(Text(), "");
  Write("<p>fresh</p>");
  EXPECT_EQ(Text(), "fresh");
}

// A document that spins as it is left, when a link to the blank page loads
// it: the load owes an answer as a batch does, so the page asks its stop
// question, and stopping brings the blank page, which takes output.
TEST_F(BrowserPageTest, ADocumentThatSpinsAsItIsLeftAsksTheStopQuestion) {
  const char* handlers[] = {"pagehide", "unload", "beforeunload", "visibilitychange"};
  for (const char* handler : handlers) {
    SCOPED_TRACE(handler);
    MakePage(QCoreApplication::applicationDirPath());
    targets_.clear();
    cancel_ = false;
    page().stop_question.after = std::chrono::milliseconds(300);
    int hangs = 0;
    page().stop_question.ask = [&hangs] {
      ++hangs;
      return StopQuestion::Answer::kWait;
    };
    QSignalSpy failures(&page(), &BrowserPage::failed);
    Write(std::string("<script>addEventListener('") + handler +
          "', () => { while (true) {} })</script><p>before</p><a href=\"about:blank\">blank</a>");
    WaitUntilSettled(page());
    ASSERT_TRUE(ClickLinkWithMouse(page(), "about:blank"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hangs > 0; }));
    EXPECT_EQ(targets_, Strings{"about:blank"});
    EXPECT_TRUE(page().Hung());
    page().StopPageScripts();
    ASSERT_TRUE(WaitUntilSettled(page()));
    EXPECT_EQ(Text(), "");
    Write("fresh");
    EXPECT_EQ(Text(), "fresh");
    EXPECT_EQ(failures.count(), 0);
  }
}

// A page script that spins after its output was taken owes nothing until the
// reader wants something: then any input (a click, a key, a command of the
// window's, which probes) makes the page ask, and stopping rebuilds the
// page without it.
TEST_F(BrowserPageTest, InputToAPageThatSpinsAsksTheStopQuestion) {
  struct Input {
    const char* name;
    std::function<void(BrowserPage&)> give;
  };
  const Input inputs[] = {
      {"a click",
       [](BrowserPage& p) {
         QTest::mouseClick(p.view()->focusProxy(), Qt::LeftButton, {}, {5, 5});
       }},
      {"a key", [](BrowserPage& p) { QTest::keyClick(p.view()->focusProxy(), Qt::Key_A); }},
      {"a probe", [](BrowserPage& p) { p.Probe(); }},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    MakePage(QCoreApplication::applicationDirPath());
    page().stop_question.after = std::chrono::milliseconds(300);
    int hangs = 0;
    page().stop_question.ask = [&hangs] {
      ++hangs;
      return StopQuestion::Answer::kWait;
    };
    Write(
        "<p>written</p><a href=\"next\">next</a>"
        "<script>setInterval(() => { if (window.spin) while (true) {} }, 10)</script>");
    ASSERT_TRUE(WaitUntilSettled(page()));
    RunInPage(page(), "window.spin = true");
    QTest::qWait(600);
    EXPECT_EQ(hangs, 0) << "nothing was owed";
    input.give(page());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hangs > 0; }));
    page().StopPageScripts();
    ASSERT_TRUE(WaitUntilSettled(page()));
    EXPECT_EQ(Text(), "written\n\nnext");
    ASSERT_TRUE(ClickLinkWithMouse(page(), "next"));
    ASSERT_TRUE(WaitForTargets(1));
    EXPECT_EQ(targets_, Strings{"next"});
    targets_.clear();
  }
}

// As on the headless page: a page holds so much output, then refuses more
// (a break that does not fit refuses the write after its text), and a fresh
// page, by CloseStream or by loading the blank page, starts the count again.
// A write too large for even a fresh page still starts it.
TEST_F(BrowserPageTest, APageHoldsSoMuchOutput) {
  cancel_ = false;
  page().max_page_bytes = 1000;
  Write(std::string(600, 'a'));
  Write(std::string(398, 'b'));
  EXPECT_THROW(page().WriteHtml("c", true), PageError);
  EXPECT_THROW(page().WriteHtml("cc", false), PageError);
  EXPECT_THROW(page().WriteHtml("", true), PageError) << "the break counts too";
  EXPECT_EQ(Text(), std::string(600, 'a') + std::string(398, 'b') + "c");
  page().CloseStream();
  Write(std::string(1000, 'd'));
  EXPECT_EQ(Text(), std::string(1000, 'd'));
  page().CloseStream();
  EXPECT_THROW(page().WriteHtml(std::string(1001, 'e'), false), PageError);
  EXPECT_EQ(Text(), "") << "the fresh page was started";
  Write(std::string(1000, 'f'));
  EXPECT_EQ(Text(), std::string(1000, 'f'));
  EXPECT_THROW(Write("<a id=go href=\"about:blank\">go</a>"), PageError);
  EXPECT_EQ(Text(), std::string(1000, 'f'));
  page().max_page_bytes = 2000;
  Write("<a id=go href=\"about:blank\">go</a>");
  WaitUntilSettled(page());
  page().max_page_bytes = 1000;
  RunInPage(page(), "document.getElementById('go').click()");
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text().empty(); }));
  Write(std::string(1000, 'g'));
  EXPECT_EQ(Text(), std::string(1000, 'g'));
}

// A page script that takes memory without end, by any road (typed arrays
// outside the script heap, the heap itself, the document): the renderer is
// ended once it holds more than the limit (lowered here), the page is
// rebuilt without the quest's scripts and says why, and it takes output.
// The script heap has a limit of its own.
TEST_F(BrowserPageTest, ARendererThatTakesTooMuchMemoryIsEndedAndThePageRebuilt) {
  struct Case {
    const char* name;
    const char* grow;  // run every few milliseconds
  };
  const Case cases[] = {
      {"typed arrays", "for (let i = 0; i < 4; ++i) kept.push(new Uint8Array(16 << 20).fill(1))"},
      {"the script heap",
       "for (let i = 0; i < 8; ++i) kept.push(Array.from({length: 1 << 18}, (_, j) => ({j})))"},
      {"the document",
       "const d = document.createElement('div'); d.innerHTML = '<b>x</b> '.repeat(1 << 17);"
       " document.body.appendChild(d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    page().renderer_memory_limit = size_t{400} << 20;
    EXPECT_LE(RunInPage(page(), "performance.memory.jsHeapSizeLimit").toDouble(),
              (kScriptHeapMegabytes + 256) * 1048576.0);
    QSignalSpy failures(&page(), &BrowserPage::failed);
    Write(std::string("<p>written</p><a href=\"next\">next</a><script>window.kept = [];"
                      " setInterval(() => { ") +
          c.grow + " }, 5)</script>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.count() > 0; }, 30000));
    EXPECT_EQ(failures[0][0].toString().toStdString(),
              "The page's renderer process used more than 400 MB of memory and was ended; the "
              "page was rebuilt without the quest's scripts");
    ASSERT_TRUE(WaitUntilSettled(page()));
    EXPECT_EQ(Text(), "written\n\nnext");
    Write("<p>after</p><script>document.body.append('ran')</script>");
    EXPECT_EQ(Text(), "written\n\nnext\n\nafter");
    EXPECT_EQ(failures.count(), 1);
  }
}

}  // namespace
}  // namespace pua::testing
