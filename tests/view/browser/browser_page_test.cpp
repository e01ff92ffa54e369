// The browser page on the real browser engine: the page conformance suite,
// and what only a browser can get wrong — navigations that must never start,
// batches, the network and the file system, long pages. (Its renderer and
// its replays have files of their own.)
#include "view/browser/browser_page.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "text/cp1251.h"
#include "tests/view/browser/browser_page_fixture.h"
#include "tests/view/browser/browser_page_probe.h"
#include "tests/view/browser/gui_support.h"
#include "tests/view/page_conformance.h"

INSTANTIATE_PAGE_CONFORMANCE(Browser, [] { return std::make_unique<pua::testing::BrowserProbe>(); })

namespace pua::testing {
namespace {

TEST_F(BrowserPageTest, ReportsEveryWayOfLeavingThePageAndTheDocumentStillTakesOutput) {
  struct Case {
    const char* name;
    const char* markup;  // UTF-8
    const char* action;  // run in the quest's script world
    std::string target;  // Windows-1251
  };
  const auto go = "document.getElementById('go').click()";
  const Case cases[] = {
      {"a link", "<a id=go href=\"hall\">go</a>", go, "hall"},
      {"a Cyrillic link", "<a id=go href=\"зал\">go</a>", go, "\xE7\xE0\xEB"},
      {"a fragment", "<a id=go href=\"#top\">go</a>", go, "#top"},
      {"a target with a fragment", "<a id=go href=\"hall#x\">go</a>", go, "hall#x"},
      {"a query", "<a id=go href=\"?q=1\">go</a>", go, "?q=1"},
      {"an escape, as written", "<a id=go href=\"a%20b\">go</a>", go, "a%20b"},
      {"the blank prefix, as written", "<a id=go href=\"about:blankhall\">go</a>", go,
       "about:blankhall"},
      {"another scheme", "<a id=go href=\"http://example.org/x\">go</a>", go,
       "http://example.org/x"},
      {"a script link", "<a id=go href=\"javascript:alert(1)\">go</a>", go, "javascript:alert(1)"},
      {"a double quote, as the markup escapes it", "<a id=go href=\"say &quot;hi&quot;\">go</a>",
       go, "say \"hi\""},
      {"quotes of both kinds", "<a id=go href='it&#39;s \"so\"'>go</a>", go, "it's \"so\""},
      {"a bare percent", "<a id=go href=\"100%\">go</a>", go, "100%"},
      {"a percent that escapes nothing", "<a id=go href=\"%zz%\">go</a>", go, "%zz%"},
      {"an escaped letter, as written", "<a id=go href=\"%D0%B7\">go</a>", go, "%D0%B7"},
      {"a query and a fragment", "<a id=go href=\"a?b=1&amp;c=2#d\">go</a>", go, "a?b=1&c=2#d"},
      {"a lone fragment mark", "<a id=go href=\"#\">go</a>", go, "#"},
      {"a lone query mark", "<a id=go href=\"?\">go</a>", go, "?"},
      {"a script link in capitals", "<a id=go href=\"JavaScript:void(0)\">go</a>", go,
       "JavaScript:void(0)"},
      {"Cyrillic among marks", "<a id=go href=\"зал?№=1#ё%\">go</a>", go,
       "\xE7\xE0\xEB?\xB9=1#\xB8%"},
      {"blanks around", "<a id=go href=\" hall \">go</a>", go, " hall "},
      {"a new window", "<a id=go href=\"new\" target=\"_blank\">go</a>", go, "new"},
      {"a click inside a link", "<a href=\"deep\"><b id=go>go</b></a>", go, "deep"},
      {"a script assigning location", "<p>x</p>", "location.href = 'scripted'", "scripted"},
      {"a script assigning a Cyrillic location", "<p>x</p>", "location.assign('заказ')",
       "\xE7\xE0\xEA\xE0\xE7"},
      {"a script assigning the hash", "<p>x</p>", "location.hash = 'h'", "#h"},
      {"a script reloading", "<p>x</p>", "location.reload()", "about:blank"},
      {"a script opening a window", "<p>x</p>", "window.open('popup')", "popup"},
      {"a frame", "<p>x</p>", "document.body.innerHTML += '<iframe src=\"framed\"></iframe>'",
       "framed"},
      {"a form", "<form action=\"find\"><input name=q value=1><input id=go type=submit></form>", go,
       "find?q=1"},
      {"a form submitted by script", "<form action=\"find\"><input name=q value=2></form>",
       "document.forms[0].submit()", "find?q=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    targets_.clear();
    Write(std::string("<p>before</p>") + c.markup);
    WaitUntilSettled(page());
    RunInPage(page(), c.action);
    ASSERT_TRUE(WaitForTargets(1));
    EXPECT_EQ(targets_, Strings{c.target});
    // Nothing navigated, and the open stream still appends.
    Write("<p>after</p>");
    const std::string text = Text();
    EXPECT_EQ(text.rfind("before", 0), 0u) << text;
    EXPECT_NE(text.find("after"), std::string::npos) << text;
  }
}

// However "about:blank" was spelled, what loads is the blank page.
TEST_F(BrowserPageTest, ANavigationTheHandlerLetsThroughLoadsTheBlankPage) {
  cancel_ = false;
  const char* ways[] = {
      "<a id=go href=\"about:blank\">blank</a> text",
      "<form action=\"about%3Ablank\"><button id=go>blank</button></form> text",
  };
  size_t reported = 0;
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    Write(way);
    WaitUntilSettled(page());
    RunInPage(page(), "document.getElementById('go').click()");
    ASSERT_TRUE(WaitForTargets(++reported));
    EXPECT_EQ(targets_.back(), "about:blank");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text().empty(); })) << Text();
    EXPECT_TRUE(page().HasDocument());
    Write("fresh");
    EXPECT_EQ(Text(), "fresh");
    page().CloseStream();
  }
}

// A navigation is never to the address it was reported with, even where that
// names a document the page could load (a file of the player's folder): one
// the handler lets through loads the blank page, and one whose handler fails
// does not happen.
TEST_F(BrowserPageTest, ANavigationNeverLoadsTheAddressItWasReportedWith) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  {
    QFile file(root.path() + "/page.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>the folder's page</p>");
  }
  struct Way {
    const char* name;
    const char* markup;
    const char* action;
  };
  const Way ways[] = {
      {"a link", "<a id=go href=\"page.html\">go</a>", "document.getElementById('go').click()"},
      {"a form", "<form action=\"page.html\"><button id=go>go</button></form>",
       "document.getElementById('go').click()"},
      {"a script", "", "location.href = 'page.html'"},
      {"a new window", "", "window.open('page.html')"},
  };
  for (const bool fails : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (fails ? ", the handler fails" : ", let through"));
      MakePage(root.path());
      cancel_ = false;
      if (fails) on_move_ = [](const std::string&) { throw PageError("the handler failed"); };
      QSignalSpy failures(&page(), &BrowserPage::failed);
      Write(std::string("<p>before</p>") + way.markup);
      WaitUntilSettled(page());
      RunInPage(page(), way.action);
      ASSERT_TRUE(WaitForTargets(1));
      EXPECT_EQ(targets_.back().rfind("page.html", 0), 0u) << targets_.back();
      QTest::qWait(300);
      const std::string text = Text();
      EXPECT_EQ(text.find("the folder's page"), std::string::npos) << text;
      if (fails) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return failures.count() == 1; }));
        Write("<p>after</p>");
        const std::string kept = Text();
        EXPECT_EQ(kept.rfind("before", 0), 0u) << kept;
        EXPECT_NE(kept.find("after"), std::string::npos) << kept;
      } else {
        EXPECT_EQ(text, "");
        Write("fresh");
        EXPECT_EQ(Text(), "fresh");
        EXPECT_EQ(failures.count(), 0);
      }
      targets_.clear();
      on_move_ = nullptr;
    }
  }
}

// The page's scripts open nothing of the window's: no box (each would hold
// the window in its loop, and a timer asks again as soon as one closes), no
// file chooser and no question of a permission, also on a reader's click.
// Boxes are answered at once, as a browser answers a page it stops from
// opening them; choosers choose nothing; permissions are refused.
TEST_F(BrowserPageTest, PageScriptsOpenNoBoxesAndNoFileChoosers) {
  struct Case {
    const char* name;
    const char* script;  // run on a click of the button; sets `outcome` in the end
    const char* outcome;
  };
  const Case cases[] = {
      {"boxes from a timer",
       "let n = 0; const seen = new Set(); const t = setInterval(() => {"
       " seen.add(String([alert('a'), confirm('c'), prompt('p', 'd')]));"
       " if (++n === 50) { clearInterval(t); outcome = n + ' ' + [...seen].join(';'); } }, 1)",
       "50 ,false,"},
      {"an open picker",
       "showOpenFilePicker().then(() => outcome = 'chosen', () => outcome = 'none')", "none"},
      {"a save picker",
       "showSaveFilePicker().then(() => outcome = 'chosen', () => outcome = 'none')", "none"},
      {"a folder picker",
       "showDirectoryPicker().then(() => outcome = 'chosen', () => outcome = 'none')", "none"},
      {"printing", "print(); outcome = 'asked'", "asked"},
      {"the camera and the microphone",
       "navigator.mediaDevices.getUserMedia({video: true, audio: true}).then("
       " () => outcome = 'granted', () => outcome = 'refused')",
       "refused"},
      {"the place",
       "navigator.geolocation.getCurrentPosition(() => outcome = 'granted',"
       " () => outcome = 'refused')",
       "refused"},
      {"notifications", "Notification.requestPermission().then((p) => outcome = p)", "denied"},
      {"a file input",
       "const input = document.body.appendChild(document.createElement('input'));"
       " input.type = 'file'; input.onchange = () => outcome = 'chosen'; input.click();"
       " setTimeout(() => { if (!outcome) outcome = 'none ' + input.files.length; }, 1000)",
       "none 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    DialogWatcher dialogs;
    Write(std::string("<button id=go style=\"width: 200px; height: 50px\">go</button>"
                      "<script>window.outcome = ''; document.getElementById('go').onclick ="
                      " () => { ") +
          c.script + " }</script>");
    WaitUntilSettled(page());
    ASSERT_TRUE(ClickElementWithMouse(page(), "go"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !RunInPage(page(), "outcome").toString().isEmpty(); }));
    EXPECT_EQ(RunInPage(page(), "outcome").toString().toStdString(), c.outcome);
    EXPECT_TRUE(dialogs.NoDialogs());
    Write("<p>after</p>");
    EXPECT_NE(Text().find("after"), std::string::npos);
  }
}

// A `beforeunload` handler neither asks the reader nor keeps the page: the
// blank page a followed "about:blank" link loads comes, and takes output.
TEST_F(BrowserPageTest, ABeforeUnloadHandlerNeitherAsksNorKeepsThePage) {
  cancel_ = false;
  DialogWatcher dialogs;
  Write(
      "<script>addEventListener('beforeunload', e => { e.preventDefault();"
      " e.returnValue = 'stay'; }); onbeforeunload = () => 'stay';</script>"
      "<p>before</p><a href=\"about:blank\">blank</a>");
  WaitUntilSettled(page());
  ASSERT_TRUE(ClickLinkWithMouse(page(), "about:blank"));
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(targets_, Strings{"about:blank"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text().empty(); })) << Text();
  Write("fresh");
  EXPECT_EQ(Text(), "fresh");
  EXPECT_TRUE(dialogs.NoDialogs());
}

// An answer can reach a document that did not ask (the reader clicked again
// while a blank page loaded); the new document's links still play.
TEST_F(BrowserPageTest, AnAnswerMeantForAnotherDocumentLeavesTheLinksLive) {
  Write("<a id=go href=\"hall\">go</a>");
  WaitUntilSettled(page());
  Evaluate(page(), "pua.run([['a', 2]])");
  RunInPage(page(), "document.getElementById('go').click()");
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(targets_, Strings{"hall"});
}

TEST_F(BrowserPageTest, TheWritesOfOneMoveReachTheBrowserAsOneBatch) {
  Write("<a id=go href=\"hall\">go</a>");
  WaitUntilSettled(page());
  on_move_ = [this](const std::string&) {
    page().DisableLinks();
    for (int i = 0; i < 100; ++i) page().WriteHtml("<i>" + std::to_string(i) + "</i>", i % 10 == 9);
    page().FixImageSources("/opt/player/");
  };
  QSignalSpy batches(&page(), &BrowserPage::batchApplied);
  RunInPage(page(), "document.getElementById('go').click()");
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(batches.count(), 1);
  const std::string text = Text();
  EXPECT_NE(text.find("go0123456789\n10111213"), std::string::npos) << text;
  EXPECT_NE(text.find("9899"), std::string::npos) << text;
}

TEST_F(BrowserPageTest, AChoiceIsTakenOnceHoweverFastTheReaderClicks) {
  Write("<a id=go href=\"hall\">go</a>");
  WaitUntilSettled(page());
  RunInPage(page(), "for (let i = 0; i < 5; ++i) document.getElementById('go').click()");
  ASSERT_TRUE(WaitForTargets(1));
  QTest::qWait(100);
  WaitUntilSettled(page());
  EXPECT_EQ(targets_, Strings{"hall"});
  RunInPage(page(), "document.getElementById('go').click()");
  ASSERT_TRUE(WaitForTargets(2));
  EXPECT_EQ(targets_, (Strings{"hall", "hall"})) << "once answered, the page takes clicks again";
}

// Every way quest HTML has of calling out: nothing reaches the network (a
// local server stands in for it and sees no connection). The loads of a
// frame, an object and an embed are navigations, reported to the handler as
// any other, which refuses them here. WebRTC gathers no way out either, by
// TURN over TCP or TLS: no connection to the server, nor to the loopback
// port where a proxy that is not there used to be named (listened on where
// the test may bind it).
TEST_F(BrowserPageTest, RequestsThatWouldLeaveThePlayerAreRefused) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpServer old_proxy;
  const bool old_proxy_heard = old_proxy.listen(QHostAddress::LocalHost, 1);
  const std::string at = "http://127.0.0.1:" + std::to_string(server.serverPort());
  const std::string relay = "127.0.0.1:" + std::to_string(server.serverPort());
  Write("<img src=\"" + at + "/a.png\">" +                                         //
        "<img srcset=\"" + at + "/s.png 1x\">" +                                   //
        "<img src=\"file:///etc/hostname\">" +                                     //
        "<link rel=stylesheet href=\"" + at + "/s.css\">" +                        //
        "<link rel=preconnect href=\"" + at + "\">" +                              //
        "<link rel=dns-prefetch href=\"" + at + "\">" +                            //
        "<link rel=prefetch href=\"" + at + "/p\">" +                              //
        "<link rel=preload as=image href=\"" + at + "/pl.png\">" +                 //
        "<style>@import url(" + at + "/i.css); body { background: url(" + at +     //
        "/bg.png) } @font-face { font-family: f; src: url(" + at + "/f.woff) }" +  //
        " p { font-family: f }</style><p>text</p>" +                               //
        "<video src=\"" + at + "/v.mp4\" preload=auto></video>" +                  //
        "<audio src=\"" + at + "/a.ogg\" preload=auto></audio>" +                  //
        "<object data=\"" + at + "/o\"></object><embed src=\"" + at + "/e\">" +    //
        "<svg><image href=\"" + at + "/si.png\"/></svg>" +                         //
        "<iframe src=\"" + at + "/frame\"></iframe>" +                             //
        "<script src=\"" + at + "/s.js\"></script>");
  page().CloseStream();
  WaitUntilSettled(page());
  RunInPage(page(),
            QString::fromStdString(
                "window.outcomes = [];"
                "const note = (what) => () => outcomes.push(what);"
                "fetch('" +
                at +
                "/f').then(note('fetched'), note('fetch refused'));"
                "const x = new XMLHttpRequest(); x.open('GET', '" +
                at +
                "/x');"
                "x.onload = note('xhr loaded'); x.onerror = note('xhr refused'); x.send();"
                "const ws = new WebSocket('ws" +
                at.substr(4) +
                "/w');"
                "ws.onerror = note('ws refused');"
                "const es = new EventSource('" +
                at +
                "/es');"
                "es.onerror = () => { es.close(); outcomes.push('es refused'); };"
                "import('" +
                at +
                "/m.js').then(note('imported'), note('import refused'));"
                "try { new Worker('" +
                at +
                "/w.js').onerror = note('worker refused'); }"
                " catch (e) { outcomes.push('worker refused'); }"
                "navigator.sendBeacon('" +
                at +
                "/b', 'x');"
                // Workers without a frame, and WebTransport, pass
                // by the page's request checks: they must find no
                // way out either.
                "const code = \"const s = new WebSocket('ws" +
                at.substr(4) +
                "/sw'); s.onerror = () => s.close();\";"
                "try { new SharedWorker(URL.createObjectURL(new Blob([code]))); }"
                " catch (e) {}"
                "try { new WebTransport('https" +
                at.substr(4) +
                "/wt').closed.catch(() => {}); } catch (e) {}"
                "const pc = new RTCPeerConnection({iceServers: ["
                " {urls: 'turn:" +
                relay +
                "?transport=tcp', username: 'u', credential: 'c'},"
                " {urls: 'turns:" +
                relay +
                "?transport=tcp', username: 'u', credential: 'c'},"
                " {urls: 'turn:" +
                relay + "', username: 'u', credential: 'c'}, {urls: 'stun:" + relay +
                "'}]});"
                "pc.onicegatheringstatechange = () => {"
                " if (pc.iceGatheringState === 'complete') outcomes.push('rtc gathered'); };"
                "pc.createDataChannel('d');"
                "pc.createOffer().then((offer) => pc.setLocalDescription(offer));"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return RunInPage(page(),
                         "outcomes.length === 7 && Array.from(document.images).every("
                         "i => i.complete)")
            .toBool();
      },
      20000));
  EXPECT_EQ(RunInPage(page(), "outcomes.sort().join()").toString().toStdString(),
            "es refused,fetch refused,import refused,rtc gathered,worker refused,ws refused,"
            "xhr refused");
  EXPECT_EQ(RunInPage(page(), "Array.from(document.images, i => i.naturalWidth).join()").toString(),
            "0,0,0");
  std::sort(targets_.begin(), targets_.end());
  EXPECT_EQ(targets_, (Strings{at + "/e", at + "/frame", at + "/o"})) << "frames are moves";
  QTest::qWait(1000);
  EXPECT_FALSE(server.hasPendingConnections()) << "the page called out";
  if (old_proxy_heard) {
    EXPECT_FALSE(old_proxy.hasPendingConnections()) << "the page called out by way of a proxy";
  }
}

// Files, as images and as scripts, come from the player's
// folder, then the quest's, and never from outside them: not by a climbing
// path, spelled plainly or escaped, nor by a symbolic link out of the folder.
TEST_F(BrowserPageTest, FilesComeOnlyFromThePlayersFolderThenTheQuestsAndNeverFromOutside) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString dir = QDir(root.path()).canonicalPath();
  for (const char* sub : {"/app", "/quest/sub"}) ASSERT_TRUE(QDir().mkpath(dir + sub));
  auto picture = [](const QString& path, int width) {
    QImage image(width, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
  };
  picture(dir + "/app/a.png", 2);
  picture(dir + "/app/both.png", 3);
  picture(dir + "/quest/both.png", 4);
  picture(dir + "/quest/q.png", 5);
  picture(dir + "/quest/sub/s.png", 6);
  picture(dir + "/secret.png", 7);
  ASSERT_TRUE(QFile::link(dir + "/secret.png", dir + "/quest/link.png"));

  MakePage(dir + "/app");
  page().SetQuestFolder(dir + "/quest");
  struct Case {
    std::string src;
    int width;  // 0: refused
  };
  const Case cases[] = {
      {"a.png", 2},
      {"both.png", 3},
      {"q.png", 5},
      {"sub/s.png", 6},
      {"../secret.png", 0},
      {"sub/../../secret.png", 0},
      {"%2e%2e/secret.png", 0},
      {"..%2Fsecret.png", 0},
      {"link.png", 0},
      {"pua://file" + dir.toStdString() + "/secret.png", 0},
      {"pua://file" + dir.toStdString() + "/app/..%2Fsecret.png", 0},
      {"pua://file" + dir.toStdString() + "/quest/q.png", 5},
  };
  std::string markup;
  for (const Case& c : cases) markup += "<img src=\"" + c.src + "\">";
  auto widths = [&] {
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return RunInPage(page(), "Array.from(document.images).every(i => i.complete)").toBool();
    }));
    return RunInPage(page(), "Array.from(document.images, i => i.naturalWidth)").toList();
  };
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "pointed at the player's folder" : "as written");
    page().CloseStream();
    Write(markup);
    if (fixed) page().FixImageSources(QFile::encodeName(dir + "/app/").toStdString());
    WaitUntilSettled(page());
    const QVariantList got = widths();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].src);
      EXPECT_EQ(got[i].toInt(), cases[i].width);
    }
  }
  // Another quest's folder with a picture of the same name: the page shows
  // the new quest's picture, not the one the browser saw under that name.
  ASSERT_TRUE(QDir().mkpath(dir + "/quest2"));
  picture(dir + "/quest2/q.png", 8);
  page().SetQuestFolder(dir + "/quest2");
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "the next quest's, pointed at the player's folder"
                       : "the next quest's, as written");
    page().CloseStream();
    Write("<img src=\"q.png\">");
    if (fixed) page().FixImageSources(QFile::encodeName(dir + "/app/").toStdString());
    WaitUntilSettled(page());
    const QVariantList got = widths();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].toInt(), 8);
  }
  // Loaded as scripts, none runs: not files beside the pictures, nor files
  // anywhere else.
  auto script = [](const QString& path, const char* name) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("leaked.push('") + name + "');");
  };
  script(dir + "/app/a.js", "a");
  script(dir + "/quest/q.js", "q");
  script(dir + "/secret.js", "secret");
  ASSERT_TRUE(QFile::link(dir + "/secret.js", dir + "/quest/link.js"));
  struct Read {
    std::string src;
    bool served;
  };
  const Read reads[] = {
      {"a.js", false},
      {"q.js", false},
      {"../secret.js", false},
      {"%2e%2e/secret.js", false},
      {"link.js", false},
      {"pua://file" + dir.toStdString() + "/secret.js", false},
      {"../../../../../../../../etc/passwd", false},
      {"%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", false},
      {"..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", false},
      {"pua://file/etc/passwd", false},
      {"pua://page/../../../../../../../../etc/passwd", false},
      {"file:///etc/passwd", false},
  };
  QString sources;
  for (const Read& r : reads) sources += JsString(r.src) + ',';
  RunInPage(page(), "window.leaked = []; window.served = null; Promise.all([" + sources +
                        "].map(src => new Promise(done => {"
                        " const s = document.createElement('script'); s.src = src;"
                        " s.onload = () => done(true); s.onerror = () => done(false);"
                        " document.head.appendChild(s); })))"
                        ".then(all => { served = all; })");
  EXPECT_TRUE(QTest::qWaitFor([&] { return RunInPage(page(), "served !== null").toBool(); }));
  const QVariantList served = RunInPage(page(), "served").toList();
  ASSERT_EQ(served.size(), std::size(reads));
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(reads[i].src);
    EXPECT_EQ(served[i].toBool(), reads[i].served);
  }
  EXPECT_EQ(RunInPage(page(), "leaked.sort().join()").toString(), "");
}

// The two folders give the page what it shows and nothing its scripts read:
// pictures and sound, to the elements that show them; no file (a picture
// included) as text to fetch or XMLHttpRequest, as a script, a module, a
// worker or a style sheet; and no file that is not a picture as one.
TEST_F(BrowserPageTest, TheFoldersGiveThePagePicturesAndMediaAndItsScriptsNoFile) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString dir = QDir(root.path()).canonicalPath();
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  QImage image(3, 1, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(dir + "/pic.png", "PNG"));
  // A tenth of a second of silence: 800 samples of 8 bits at 8 kHz.
  QByteArray wav("RIFF");
  auto le32 = [](quint32 v) {
    return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24);
  };
  wav += le32(36 + 800) + "WAVEfmt " + le32(16) + QByteArray("\x01\x00\x01\x00", 4) + le32(8000) +
         le32(8000) + QByteArray("\x01\x00\x08\x00", 4) + "data" + le32(800) +
         QByteArray(800, '\x80');
  write("sound.wav", wav);
  write("notes.txt", "secret notes");
  write("fake.png", "secret notes");
  write("page.html", "<p>secret notes</p>");
  write("style.css", "#styled { color: rgb(1, 2, 3) }");
  write("code.js", "leaked.push('code')");

  MakePage(dir);
  Write(
      "<img id=pic src=\"pic.png\"><img id=fake src=\"fake.png\">"
      "<audio id=sound src=\"sound.wav\" preload=auto></audio>"
      "<p id=styled>styled</p><link rel=stylesheet href=\"style.css\">"
      "<script>window.leaked = []</script><script src=\"code.js\"></script>");
  WaitUntilSettled(page());
  const QString files = JsString("pua://file" + dir.toStdString() + "/");
  RunInPage(page(), R"js(
    window.result = null;
    (async () => {
      const out = {};
      const settle = (p) => p.then((v) => v, () => 'refused');
      for (const name of ['notes.txt', 'pic.png', 'page.html', 'code.js', )js" +
                        files +
                        R"js( + 'notes.txt']) {
        out['fetch ' + name] = await settle(fetch(name).then((r) => r.text()));
        out['xhr ' + name] = await new Promise((done) => {
          const x = new XMLHttpRequest();
          x.open('GET', name);
          x.onload = () => done(x.responseText);
          x.onerror = () => done('refused');
          x.send();
        });
      }
      out.module = await settle(import('./code.js'));
      out.worker = await new Promise((done) => {
        const w = new Worker('code.js');
        w.onerror = () => done('refused');
        setTimeout(() => done('ran'), 2000);
      });
      out.events = await new Promise((done) => {
        const e = new EventSource('notes.txt');
        e.onerror = () => { e.close(); done('refused'); };
        e.onmessage = (m) => done(m.data);
      });
      const sound = document.getElementById('sound');
      out.sound = sound.readyState >= 1 ? sound.duration.toFixed(1) :
          await new Promise((done) => {
            sound.onloadedmetadata = () => done(sound.duration.toFixed(1));
            sound.onerror = () => done('refused');
          });
      const img = (id) => document.getElementById(id);
      await Promise.all(['pic', 'fake'].map((id) => img(id).decode().catch(() => {})));
      out.pic = img('pic').naturalWidth;
      out.fake = img('fake').naturalWidth;
      out.styled = getComputedStyle(img('styled')).color;
      out.leaked = leaked.join();
      window.result = JSON.stringify(out);
    })();
  )js");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return RunInPage(page(), "result !== null").toBool(); }, 20000));
  const QJsonObject got =
      QJsonDocument::fromJson(RunInPage(page(), "result").toString().toUtf8()).object();
  for (auto it = got.begin(); it != got.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const std::string value = it.value().toVariant().toString().toStdString();
    if (it.key() == "pic") {
      EXPECT_EQ(value, "3");
    } else if (it.key() == "sound") {
      EXPECT_EQ(value, "0.1");
    } else if (it.key() == "fake") {
      EXPECT_EQ(value, "0");
    } else if (it.key() == "styled") {
      EXPECT_NE(value, "rgb(1, 2, 3)");
    } else if (it.key() == "leaked") {
      EXPECT_EQ(value, "");
    } else {
      EXPECT_EQ(value, "refused");
    }
  }
  EXPECT_EQ(got.size(), 2 * 5 + 8);
}

TEST_F(BrowserPageTest, AppendedOutputIsScrolledIntoView) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "<br>";
  Write(lines);
  WaitUntilSettled(page());
  EXPECT_EQ(Evaluate(page(), "scrollY").toInt(), 0) << "a fresh page starts at its top";

  Write("<p id=new>new text</p>" + lines);
  WaitUntilSettled(page());
  const QVariantList seen = Evaluate(page(),
                                     "(() => { const r = document.getElementById('new')"
                                     ".getBoundingClientRect(); return [r.top, innerHeight,"
                                     " scrollY]; })()")
                                .toList();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_GT(seen[2].toDouble(), 0);
  EXPECT_GE(seen[0].toDouble(), 0) << "the new text's start is in view";
  EXPECT_LT(seen[0].toDouble(), seen[1].toDouble()) << "the new text's start is in view";

  page().CloseStream();
  Write("fresh");
  WaitUntilSettled(page());
  EXPECT_EQ(Evaluate(page(), "scrollY").toInt(), 0);
}

TEST_F(BrowserPageTest, ALongPageLooksAndReadsAsWrittenWhileItsOutputIsGrouped) {
  // 600 moves of lines, some of which run on into the next move's output
  // without a break: grouping may end a group only where a line ends.
  Write("<style>body { margin: 0; font: 16px/20px sans-serif }</style>");
  std::vector<std::string> expected;
  std::string line;
  for (int i = 0; i < 600; ++i) {
    const std::string word = "w" + std::to_string(i);
    if (i % 3 == 0) {
      Write(word + " ");
      line += word + " ";
    } else {
      Write(word + "<br>");
      expected.push_back(line + word);
      line.clear();
    }
    if (i % 50 == 49) WaitUntilSettled(page());  // batches end: settled output is grouped
  }
  const std::string text = Text();
  EXPECT_EQ(conformance::Lines(text), expected);
  EXPECT_GT(Evaluate(page(), "document.querySelectorAll('pua-group').length").toInt(), 0)
      << "the page should have grouped its settled output";
  EXPECT_EQ(Evaluate(page(), "document.documentElement.scrollHeight").toInt(),
            static_cast<int>(expected.size()) * 20)
      << "no line was broken or added";
}

// What paints by the stacking of the whole page keeps doing so once its
// output is grouped: a bar fixed above the text stays above all the output
// after it, a float beside the lines that run past it, whether they come
// first or after many grouped lines.
TEST_F(BrowserPageTest, GroupedOutputStacksAsWritten) {
  const std::string bar =
      "<div id=\"bar\" style=\"position:fixed; top:0; left:0; width:200px; height:40px;"
      " background:#ff0\">bar</div>"
      "<div id=\"float\" style=\"float:right; width:100px; height:3000px\"></div>";
  for (const int bar_after : {0, 300}) {
    SCOPED_TRACE(bar_after);
    page().CloseStream();
    Write("<style>body { margin: 0; font: 16px/20px sans-serif }</style>");
    for (int i = 0; i < 600; ++i) {
      if (i == bar_after) Write(bar);
      Write("<div style=\"background:#eee\">line " + std::to_string(i) + "</div>");
      if (i % 50 == 49) WaitUntilSettled(page());
    }
    WaitUntilSettled(page());
    ASSERT_GT(Evaluate(page(), "document.querySelectorAll('pua-group').length").toInt(), 0);
    // What is on top at a point of the view, scrolled to y.
    auto top_at = [&](int y, const char* x, int at) {
      return Evaluate(page(), QString("(() => { scrollTo(0, %1);"
                                      " const e = document.elementFromPoint(%2, %3);"
                                      " return e ? e.id || e.localName : 'nothing'; })()")
                                  .arg(y)
                                  .arg(x)
                                  .arg(at))
          .toString()
          .toStdString();
    };
    for (const int y : {0, 3000, 9000}) EXPECT_EQ(top_at(y, "10", 10), "bar") << y;
    EXPECT_EQ(top_at(bar_after * 20 + 1000, "innerWidth - 50", 300), "float");
  }
}

TEST_F(BrowserPageTest, AVeryLongPageKeepsEveryBoxNarrowAndReadsAsWritten) {
  // The browser makes a box anew with a slot for each child whenever
  // anything in it changes: flat groups under the body would make every move
  // cost in proportion to the page. Groups nest instead.
  Write("<style>body { margin: 0; font: 16px/20px sans-serif }</style>");
  std::vector<std::string> expected;
  for (int i = 0; i < 30000; ++i) {
    const std::string line = "line " + std::to_string(i);
    Write(i % 2 ? "<a>" + line + "</a><br>" : line + "<br>");
    expected.push_back(line);
    if (i % 25 == 24) WaitUntilSettled(page());
  }
  WaitUntilSettled(page());
  EXPECT_EQ(conformance::Lines(Text()), expected);
  EXPECT_EQ(Evaluate(page(), "document.documentElement.scrollHeight").toInt(),
            static_cast<int>(expected.size()) * 20)
      << "no line was broken or added";
  const int widest = Evaluate(page(),
                              "Math.max(...Array.from(document.querySelectorAll('*'),"
                              " (e) => e.childNodes.length))")
                         .toInt();
  EXPECT_LT(widest, 200) << "an element holds this many nodes of the 12,000 written";
}

// A move costs the same on a long page as on a short one: what a batch does
// looks at what the move wrote, never the whole document (no query of the
// document's, no walk of its links or pictures).
TEST_F(BrowserPageTest, AMoveLooksAtWhatItWroteNotAtTheWholePage) {
  auto move = [&](int i) {
    page().DisableLinks();
    Write("<p>Move " + std::to_string(i) + ".</p>Text.<br><a href=\"m" + std::to_string(i) +
          "\">on</a><br><img src=\"p" + std::to_string(i % 2) + ".gif\"><br>");
    page().FixImageSources("/opt/player/");
    page().Flush();
  };
  for (int i = 0; i < 300; ++i) move(i);
  WaitUntilSettled(page());
  // Counts, in the page's own script world, every look at the whole
  // document.
  Evaluate(page(),
           "(() => { window.wholeLooks = [];"
           " const whole = (n) => n === document || n === document.body ||"
           "   n === document.documentElement;"
           " for (const type of [Document, Element]) for (const name of"
           "   ['querySelector', 'querySelectorAll', 'getElementsByTagName']) {"
           "   const f = type.prototype[name];"
           "   type.prototype[name] = function (...a) {"
           "     if (whole(this)) wholeLooks.push(name + ' ' + a[0]); return f.apply(this, a); };"
           " }"
           " for (const name of ['links', 'images', 'anchors']) {"
           "   const d = Object.getOwnPropertyDescriptor(Document.prototype, name);"
           "   Object.defineProperty(Document.prototype, name, {configurable: true,"
           "     get() { wholeLooks.push(name); return d.get.call(this); }});"
           " }"
           " return true; })()");
  for (int i = 300; i < 320; ++i) move(i);
  WaitUntilSettled(page());
  EXPECT_EQ(Evaluate(page(), "wholeLooks.join(', ')").toString().toStdString(), "");
  EXPECT_EQ(probe_->Links().size(), 1u);
  EXPECT_EQ(probe_->Images().back(), "/opt/player/p1.gif");
}

// The <base href> a fixed picture carries is the one the document has when
// it is fixed, however the base came, changed or went since the last one.
TEST_F(BrowserPageTest, APictureIsFixedUnderTheBaseTheDocumentHasThen) {
  struct Step {
    const char* write;   // the output written, then FixImageSources("/opt/player/")
    const char* script;  // or a script of the quest's, run first
    const char* image;   // the last picture, as named after it is fixed
  };
  const Step steps[] = {
      {"<img src=\"a.gif\">", "", "/opt/player/a.gif"},
      {"<base href=\"pics/\"><img src=\"b.gif\">", "", "/opt/player/pics/b.gif"},
      {"<img src=\"c.gif\">", "document.querySelector('base').setAttribute('href', 'other/')",
       "/opt/player/other/c.gif"},
      {"<img src=\"d.gif\">",
       "document.head.insertAdjacentHTML('afterbegin', '<base href=\"first/\">')",
       "/opt/player/first/d.gif"},
      {"<img src=\"e.gif\">", "document.querySelector('base').removeAttribute('href')",
       "/opt/player/other/e.gif"},
      {"<img src=\"f.gif\">", "document.querySelectorAll('base').forEach((b) => b.remove())",
       "/opt/player/f.gif"},
      {"<base id=\"late\"><img src=\"g.gif\">", "", "/opt/player/g.gif"},
      {"<img src=\"h.gif\">", "document.getElementById('late').setAttribute('href', 'late/')",
       "/opt/player/late/h.gif"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.write) + " after " + step.script);
    if (*step.script) RunInPage(page(), step.script);
    Write(step.write);
    page().FixImageSources("/opt/player/");
    probe_->Settle();
    EXPECT_EQ(probe_->Images().back(), step.image);
  }
}

TEST_F(BrowserPageTest, DisableLinksAndFixImageSourcesReachWhatScriptsChanged) {
  for (int i = 0; i < 200; ++i) Write("<a href=\"old" + std::to_string(i) + "\">o</a><br>");
  WaitUntilSettled(page());
  page().DisableLinks();
  WaitUntilSettled(page());
  Write("<a id=later>later</a><img id=pic><br>");
  WaitUntilSettled(page());
  RunInPage(
      page(),
      "document.body.insertAdjacentHTML('afterbegin', '<a href=\"first\">f</a><img src=a.gif>');"
      "document.querySelector('pua-group, body').insertAdjacentHTML('beforeend',"
      " '<a href=\"inside\">i</a>');"
      "document.getElementById('later').setAttribute('href', 'later');"
      "document.getElementById('pic').src = 'b.gif';");
  WaitUntilSettled(page());
  EXPECT_EQ(probe_->Links().size(), 3u);
  page().DisableLinks();
  page().FixImageSources("/opt/player/");
  probe_->Settle();
  EXPECT_EQ(probe_->Links().size(), 0u);
  EXPECT_EQ(probe_->Images(), (Strings{"/opt/player/a.gif", "/opt/player/b.gif"}));
}

// Only HTML links are the page's: a link drawn in SVG is never followed, so
// it cannot outlive its move (DisableLinks knows HTML links only).
TEST_F(BrowserPageTest, AnSvgLinkIsNoLinkToFollow) {
  const std::string rect = "<rect width=\"120\" height=\"40\" fill=\"red\"/>";
  Write(
      "<svg width=\"300\" height=\"40\">"
      "<a id=plain href=\"drawn\">" +
      rect +
      "</a>"
      "<a id=xlink xlink:href=\"xdrawn\" transform=\"translate(150)\">" +
      rect +
      "</a>"
      "</svg><br><a href=\"html\">html</a>");
  WaitUntilSettled(page());
  for (const char* id : {"plain", "xlink"}) {
    SCOPED_TRACE(id);
    const QVariantList at = Evaluate(page(), QString("(() => { const r = document.getElementById("
                                                     "'%1').getBoundingClientRect();"
                                                     " return [r.left + r.width / 2,"
                                                     " r.top + r.height / 2]; })()")
                                                 .arg(id))
                                .toList();
    ASSERT_EQ(at.size(), 2);
    QWidget* input = page().view()->focusProxy();
    const QPoint point(static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble()));
    QTest::mouseMove(input, point);
    QTest::mouseClick(input, Qt::LeftButton, {}, point);
    RunInPage(page(), QString("document.getElementById('%1').dispatchEvent("
                              "new MouseEvent('click', {bubbles: true, cancelable: true}))")
                          .arg(id));
  }
  QTest::qWait(300);
  WaitUntilSettled(page());
  EXPECT_EQ(targets_, Strings{});
  ASSERT_TRUE(ClickLinkWithMouse(page(), "html"));
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(targets_, Strings{"html"});
  Write("<p>after</p>");
  EXPECT_NE(Text().find("after"), std::string::npos);
}

TEST(BrowserPageWithoutDocument, RefusesOutputUntilItHasOne) {
  BrowserPage page(QCoreApplication::applicationDirPath());
  EXPECT_FALSE(page.HasDocument());
  EXPECT_THROW(page.WriteHtml("x", false), PageError);
  EXPECT_THROW(page.CloseStream(), PageError);
  EXPECT_THROW(page.DisableLinks(), PageError);
  EXPECT_NO_THROW(page.FixImageSources("/opt/player/"));
  page.ShowBlankPage();
  page.WriteHtml("queued before the blank page loads", false);
  ASSERT_TRUE(WaitUntilSettled(page));
  EXPECT_TRUE(page.HasDocument());
  EXPECT_EQ(PageText(page), "queued before the blank page loads");
}

// Markup that never closes what it opens: the page goes on taking output
// (what becomes of it is the browser's parsing: inside a textarea or a
// comment it is text or nothing), its operations finish without a failure
// (a document with no root element yet, as after "<!--", used to fail every
// later write), and the first output after CloseStream starts a clean page.
TEST_F(BrowserPageTest, MarkupThatNeverClosesItsTagsEndsInACleanFreshPage) {
  std::string divs;
  for (int i = 0; i < 1000; ++i) divs += "<div><b>";
  struct Case {
    const char* name;
    std::string markup;    // UTF-8
    bool later_link_live;  // whether a link written after it is one
  };
  const Case cases[] = {
      {"inline elements", "<b><i><u><font color=red><span><a href=\"open\">open", true},
      {"a thousand levels", divs, true},
      {"a table", "<table><tr><td>cell", true},
      {"lists", "<ul><li><ol><li>item", true},
      {"a select", "<select><option>one", false},
      {"a textarea", "<textarea>", false},
      {"a script", "<script>", false},
      {"a style", "<style>", false},
      {"a comment", "<!--", false},
      {"a title", "<title>", false},
      {"plaintext", "<plaintext>", false},
      {"an iframe", "<iframe>", false},
      {"svg", "<svg><g><text>", false},
      {"an attribute value", "<p title=\"never", false},
      {"a tag", "<a href=x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    QSignalSpy failures(&page(), &BrowserPage::failed);
    Write(c.markup);
    Write("<a href=\"later\">later</a> <img src=\"x.gif\"> tail");
    page().FixImageSources("/opt/player/");
    ASSERT_TRUE(WaitUntilSettled(page()));
    bool later_live = false;
    for (const conformance::ProbeLink& link : probe_->Links()) later_live |= link.target == "later";
    EXPECT_EQ(later_live, c.later_link_live);
    page().DisableLinks();
    ASSERT_TRUE(WaitUntilSettled(page()));
    EXPECT_TRUE(probe_->Links().empty());

    page().CloseStream();
    Write("fresh <a href=\"f\">f</a>");
    EXPECT_EQ(Text(), "fresh f");
    const std::vector<conformance::ProbeLink> links = probe_->Links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, "f");
    EXPECT_EQ(failures.count(), 0);
  }
}

// 100,000 links on one page: DisableLinks gets through them (it used to walk
// the live collection afresh after each one, which took over a minute), and
// the links written after it are live.
TEST_F(BrowserPageTest, AHundredThousandLinksAreDisabledAndTheNextOnesAreLive) {
  std::string links;
  for (int i = 0; i < 100000; ++i) {
    links += "<a href=\"l" + std::to_string(i) + "\">" + std::to_string(i) + "</a> ";
  }
  Write(links);
  ASSERT_TRUE(WaitUntilSettled(page(), 30000));
  EXPECT_EQ(Evaluate(page(), "pua.liveLinks().length").toInt(), 100000);
  page().DisableLinks();
  Write("<a href=\"next\">next</a> <a href=\"other\">other</a>");
  ASSERT_TRUE(WaitUntilSettled(page(), 30000));
  const std::vector<conformance::ProbeLink> live = probe_->Links();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].target, "next");
  EXPECT_EQ(live[1].target, "other");
  ASSERT_TRUE(probe_->Click(0));
  ASSERT_TRUE(WaitForTargets(1));
  EXPECT_EQ(targets_, Strings{"next"});
}

// Scripts in quest HTML that navigate in a loop: every navigation the page
// reports reaches the handler as a move and is refused (the browser lets a
// document start only so many in a while, and the page takes one click or
// form at a time), the document still takes output and answers, and
// destroying the page ends the loop. The loops run from the markup itself,
// inside the write that opens the page, where clicks and forms used to
// escape the page's listeners and a form's navigation ended the output.
TEST_F(BrowserPageTest, ScriptsThatNavigateInALoopOnlyMakeMoves) {
  constexpr int kLateReport = 60000;  // ms
  struct Case {
    const char* name;
    const char* markup;
    const char* prefix;  // of every target reported
    size_t most;         // of targets reported; 0: any number
  };
  const Case cases[] = {
      {"location in a loop",
       "<script>for (let i = 0; i < 5000; ++i) location.href = 'x' + i</script>", "x", 0},
      {"location on an interval", "<script>setInterval(() => location = 'x', 0)</script>", "x", 0},
      {"the hash in a loop", "<script>for (let i = 0; i < 5000; ++i) location.hash = i</script>",
       "#", 0},
      {"history in a loop",
       "<script>for (let i = 0; i < 5000; ++i) history.pushState(null, '', 'p' + i)</script>", "p",
       0},
      {"replace in a loop",
       "<script>for (let i = 0; i < 5000; ++i) location.replace('r' + i)</script>", "r", 0},
      {"a link clicked in a loop",
       "<a id=l href=l>l</a>"
       "<script>for (let i = 0; i < 5000; ++i) document.getElementById('l').click()</script>",
       "l", 1},
      {"a form submitted in a loop",
       "<form action=f></form>"
       "<script>for (let i = 0; i < 5000; ++i) document.forms[0].submit()</script>",
       "f", 1},
      {"frames made in a loop",
       "<script>for (let i = 0; i < 300; ++i) document.body.appendChild("
       "document.createElement('iframe')).src = 'i' + i</script>",
       "i", 0},
      {"windows opened in a loop",
       "<script>for (let i = 0; i < 30; ++i) window.open('w' + i)</script>", "w", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePage(QCoreApplication::applicationDirPath());
    targets_.clear();
    QSignalSpy failures(&page(), &BrowserPage::failed);
    Write(std::string("<p>before</p>") + c.markup);
    // Right after a page that made hundreds of frames went, the browser has
    // been seen to pass on the next page's first report (or answer) only
    // some fifteen seconds later on a loaded machine: a late report is no
    // lost one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !targets_.empty(); }, kLateReport));
    Write("<p>after</p>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return PageText(page()).find("after") != std::string::npos; },
                                kLateReport))
        << PageText(page());
    EXPECT_EQ(PageText(page()).rfind("before", 0), 0u);
    for (const std::string& target : targets_) {
      ASSERT_EQ(target.rfind(c.prefix, 0), 0u) << target;
    }
    if (c.most > 0) {
      EXPECT_LE(targets_.size(), c.most);
    }
    EXPECT_EQ(failures.count(), 0);
  }
  probe_.reset();
}

}  // namespace
}  // namespace pua::testing
