// The HTML transcript opened in a browser, as a reader opens it from disk:
// the quest's pages show with their pictures, but their scripts, which ran
// in the player's closed room, do not run here, nothing is fetched from the
// network, and nothing takes the reader elsewhere.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <memory>
#include <string>
#include <vector>

#include "view/transcript/transcript.h"

namespace pua::testing {
namespace {

const QString kExamples = QStringLiteral(PUA_EXAMPLES);

// Notes every request that would leave the machine.
class NetworkWatch : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme == "file" || scheme == "data") return;
    seen << info.requestUrl().toString();
    info.block(true);
  }
  QStringList seen;
};

QVariant Evaluate(QWebEnginePage& page, const QString& script) {
  QVariant result;
  bool done = false;
  page.runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }));
  return result;
}

TEST(TranscriptInABrowser, ShowsPicturesAndRunsNothingOfTheQuest) {
  QTemporaryDir dir;
  QTcpServer listener;  // what a hint to connect would reach
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  const std::string port = std::to_string(listener.serverPort());
  const std::string host = "http://127.0.0.1:" + port;
  // A picture of the reader's that is none of the quest's.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::copy(kExamples + "/pics/lantern.png", elsewhere.filePath("private.png")));
  const std::string private_picture =
      QUrl::fromLocalFile(elsewhere.filePath("private.png")).toString().toStdString();
  const std::vector<std::string> pages = {
      "<p>start</p><img id=lantern src=pics/lantern.png>",
      "<script>window.ran = (window.ran || '') + 'script '</script>",
      "<img src=nowhere.png onerror=\"window.ran = (window.ran || '') + 'onerror '\">",
      "<svg><script>window.ran = (window.ran || '') + 'svg '</script></svg>",
      "<iframe src=\"javascript:parent.ran = (parent.ran || '') + 'iframe '\"></iframe>",
      "<a id=js href=\"javascript:window.ran = (window.ran || '') + 'link '\">x</a>",
      "<img src=\"http://example.invalid/seen.png\">",
      "<link rel=stylesheet href=\"https://example.invalid/seen.css\">",
      "<div style=\"background:url(http://example.invalid/bg.png)\">bg</div>",
      "<object data=\"http://example.invalid/o\"></object>",
      "<meta http-equiv=\"refresh\" content=\"0; url=elsewhere.html\">",
      "<meta http-equiv=refresh content=\"0;url=http://example.invalid/\">",
      "<link rel=preconnect href=\"http://127.0.0.1:" + port + "/\">",
      // Markup this page's own tree and the browser's read otherwise: a
      // browser that runs scripts reads <noscript> as text, and an element
      // left open continues into the next page.
      "<noscript><!--</noscript><meta http-equiv=refresh "
      "content=\"0;url=http://example.invalid/noscript\">--></noscript>",
      "<textarea>",
      "<!--</textarea><meta http-equiv=refresh content=\"0;url=http://example.invalid/open\">-->",
      // Frames, objects and embeds reach for their hosts before any policy
      // refuses their loads.
      "<iframe src=\"" + host + "/iframe\"></iframe>",
      "<IFRAME SRCDOC=\"<img src='" + host + "/srcdoc.png'><a href='" + host +
          "/srcdoc'>x</a>\"></IFRAME>",
      "<object data=\"" + host + "/object\" type=text/html></object>",
      "<embed src=\"" + host + "/embed\" type=text/html>",
      "<frameset><frame src=\"" + host + "/frame\"></frameset>",
      "<img id=private src=\"" + private_picture + "\">",
  };
  const QString path = dir.filePath("transcript.html");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(TranscriptHtml(pages, {kExamples.toStdString()})));
  file.close();

  QWebEngineProfile profile;  // off the record: none of the player's own rules
  NetworkWatch watch;
  profile.setUrlRequestInterceptor(&watch);
  QWebEnginePage page(&profile);
  QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
  const QUrl url = QUrl::fromLocalFile(path);
  page.load(url);
  ASSERT_TRUE(loaded.wait(20000));
  EXPECT_TRUE(loaded.front().value(0).toBool());
  Evaluate(page, "document.getElementById('js').click()");
  QTest::qWait(500);  // what a refresh or a late script would do, done

  EXPECT_EQ(page.url(), url);
  EXPECT_EQ(Evaluate(page, "String(window.ran)").toString(), "undefined");
  EXPECT_EQ(
      Evaluate(page, "document.getElementById('lantern').getBoundingClientRect().width").toInt(),
      QImage(kExamples + "/pics/lantern.png").width())
      << "the quest's picture shows";
  EXPECT_EQ(Evaluate(page, "document.getElementById('private').naturalWidth").toInt(), 0)
      << "a file that is none of the quest's pictures does not show";
  EXPECT_EQ(
      Evaluate(page, "document.querySelectorAll('iframe, object, embed, frame').length").toInt(),
      0);
  const QString text = Evaluate(page, "document.body.textContent").toString();
  EXPECT_NE(text.indexOf("start"), -1) << text.toStdString();
  EXPECT_TRUE(watch.seen.isEmpty()) << watch.seen.join(", ").toStdString();
  EXPECT_FALSE(listener.hasPendingConnections()) << "a connection was made";
}

}  // namespace
}  // namespace pua::testing
