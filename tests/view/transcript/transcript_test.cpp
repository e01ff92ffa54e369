// The HTML transcript opens anywhere with its pictures: each picture the
// player showed, found as the player finds it, is kept in the document, and
// nothing else of the reader's files is reached.
#include "view/transcript/transcript.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/cp1251.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

constexpr char kPng[] = "\x89PNG\r\n\x1a\n";

class TranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pua-transcript-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "app" / "pics");
    fs::create_directories(root_ / "quest" / "pics");
    Touch(root_ / "app" / "pics" / "both.png");
    Touch(root_ / "quest" / "pics" / "both.png");
    Touch(root_ / "quest" / "pics" / "quest only.png");
    Touch(root_ / "quest" / "карта.png");
    Touch(root_ / "quest" / "pics" / "%41.png");  // a name with a '%' in it
    Touch(root_ / "quest" / "pics" / "A.png");
    Touch(root_ / "secret.png");  // above the folders
    fs::create_symlink(root_ / "secret.png", root_ / "quest" / "pics" / "out.png");
    ::mkfifo((root_ / "quest" / "pics" / "fifo.png").c_str(), 0600);
    std::ofstream(root_ / "quest" / "notes.png") << "no picture";
  }
  void TearDown() override { fs::remove_all(root_); }
  // A picture: its signature, then bytes of its own.
  static void Touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << kPng << p; }
  // The data: URL a transcript keeps the file `rel` in.
  std::string DataUrl(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string b = bytes.str();
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(b.size()), '\0');
    base64_encode_raw(encoded.data(), b.size(), reinterpret_cast<const uint8_t*>(b.data()));
    return "data:image/png;base64," + encoded;
  }
  // What an <img> of the source `src` (as the parser reads it) shows: the
  // data: URL of its style rule, "" for none.
  static std::string ShownAt(const std::string& html, const std::string& src) {
    const std::string rule = "img[src=\"" + src + "\"]{content:var(";
    const size_t at = html.find(rule);
    if (at == std::string::npos) return {};
    const size_t from = at + rule.size();
    const std::string property = html.substr(from, html.find(')', from) - from) + ":url(\"";
    const size_t url = html.find(property);
    if (url == std::string::npos) return "no " + property;
    return html.substr(url + property.size(), html.find('"', url + property.size()) -
                                                  (url + property.size()));
  }
  std::vector<std::string> Folders() const {
    return {(root_ / "app").string(), (root_ / "quest").string()};
  }
  fs::path root_;
};

TEST_F(TranscriptTest, PicturesThePlayerShowedAreKeptAndNoOtherFile) {
  struct Case {
    std::string img;   // as the quest wrote it (UTF-8)
    std::string src;   // its source, as the parser reads it
    std::string file;  // the file the picture shows, "" for none
    std::string rule = {};  // the source as its style rule spells it, if not as read
  };
  const std::vector<Case> cases = {
      {R"(<img src="pics/both.png">)", "pics/both.png", "app/pics/both.png"},
      {R"(<img src='pics/quest only.png' alt="x">)", "pics/quest only.png",
       "quest/pics/quest only.png"},
      {R"(<img alt=a src=pics/quest%20only.png>)", "pics/quest%20only.png",
       "quest/pics/quest only.png"},
      {R"(<IMG SRC="./pics/../карта.png">)", "./pics/../карта.png", "quest/карта.png"},
      {R"(<img src="pics/both.png?v=2">)", "pics/both.png?v=2", "app/pics/both.png"},
      {R"(<img src=" pics/both.png">)", " pics/both.png", "app/pics/both.png"},  // blanks go
      {R"(<img src="pics\both.png">)", "pics\\both.png", "app/pics/both.png",
       R"(pics\5c both.png)"},
      {R"(<img src="pics/%2541.png">)", "pics/%2541.png", "quest/pics/%41.png"},  // decoded once
      {R"(<img src="pics/both&amp;.png">)", "pics/both&.png", ""},
      {R"(<img src="pics/nowhere.png">)", "pics/nowhere.png", ""},
      {R"(<img src="http://example.org/a.png">)", "http://example.org/a.png", ""},
      {R"(<img src="/srv/a.png">)", "/srv/a.png", ""},
      {R"(<img src="../secret.png">)", "../secret.png", ""},
      {R"(<img src="pics/out.png">)", "pics/out.png", ""},  // a link out of the folder
      {R"(<img src="pics/fifo.png">)", "pics/fifo.png", ""},
      {R"(<img src="notes.png">)", "notes.png", ""},  // no picture
      {R"(<p title='<img src="pics/both.png">'>)", "pics/both.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.img);
    const std::string html = TranscriptHtml({Utf8ToCp1251("до " + c.img + " после")}, Folders());
    EXPECT_NE(html.find("до " + c.img + " после"), std::string::npos) << "as written\n" << html;
    EXPECT_EQ(ShownAt(html, c.rule.empty() ? c.src : c.rule), c.file.empty() ? "" : DataUrl(c.file))
        << html;
  }
}

// A picture's rule is a CSS string in the document's <style>: no source
// ends it, or the element, however it is spelt.
TEST_F(TranscriptTest, APicturesSourceStaysInItsRule) {
  Touch(root_ / "quest" / "a\"b<.png");
  fs::create_directory(root_ / "quest" / "<");
  Touch(root_ / "quest" / "</style><meta http-equiv=refresh content=0>");
  const std::string html = TranscriptHtml(
      {"<img src='a\"b<.png'><img src='</style><meta http-equiv=refresh content=0>'>"},
      Folders());
  const size_t style = html.find("<style>"), end = html.find("</style>");
  ASSERT_NE(style, std::string::npos);
  EXPECT_EQ(html.find("</style", style + 1), end) << html;
  EXPECT_EQ(html.find("<meta http-equiv=refresh"), std::string::npos) << html;
  EXPECT_EQ(ShownAt(html, "a\\22 b\\3c .png"), DataUrl("quest/a\"b<.png")) << html;
  EXPECT_EQ(ShownAt(html, "\\3c /style>\\3c meta http-equiv=refresh content=0>"),
            DataUrl("quest/</style><meta http-equiv=refresh content=0>"));
}

TEST_F(TranscriptTest, KeepsEveryPageInOrderWithItsMarkupAsWritten) {
  const std::string html = TranscriptHtml({Utf8ToCp1251("<b>первая<img src=pics/both.png>"),
                                           "<i>second</i>", "<img alt=again src='pics/both.png'>"},
                                          Folders());
  const size_t first = html.find("<b>первая<img src=pics/both.png>");
  ASSERT_NE(first, std::string::npos) << html;
  EXPECT_LT(first, html.find("<i>second</i>"));
  EXPECT_NE(html.find("<img alt=again src='pics/both.png'>"), std::string::npos);
  EXPECT_EQ(ShownAt(html, "pics/both.png"), DataUrl("app/pics/both.png"));
  EXPECT_EQ(html.find("--pua-picture-2"), std::string::npos) << "a picture shown again is kept once";
  EXPECT_NE(html.find("<base href=\"file://" + (root_ / "app").string() + "/\">"),
            std::string::npos)
      << html;
}

// However large the pictures, the transcript keeps so much of them: a
// picture past 16 MB, and what comes past 64 MB in all, are left out.
TEST_F(TranscriptTest, PicturesAreKeptUpToTheirBounds) {
  auto sparse = [&](const std::string& name, size_t size) {
    const fs::path p = root_ / "quest" / name;
    std::ofstream(p, std::ios::binary) << kPng;
    fs::resize_file(p, size);  // holes: nothing written
  };
  sparse("huge.png", (size_t{16} << 20) + 1);
  for (int i = 0; i < 4; ++i) sparse("big" + std::to_string(i) + ".png", size_t{15} << 20);
  std::vector<std::string> pages{"<img src=huge.png>"};
  for (int i = 0; i < 4; ++i) pages.push_back("<img src=big" + std::to_string(i) + ".png>");
  const std::string html = TranscriptHtml(pages, Folders());
  EXPECT_EQ(ShownAt(html, "huge.png"), "");
  for (int n = 0; n < 3; ++n)
    EXPECT_NE(ShownAt(html, "big" + std::to_string(n) + ".png"), "") << n;
  EXPECT_EQ(ShownAt(html, "big3.png"), "") << "past 64 MB in all";
  EXPECT_LT(html.size(), size_t{70} << 20);
}

// A <meta>, a <link>, a frame, an object or an embed of a page would refresh
// or reach a host past the document's policy; wherever its text stands, no
// page makes one.
TEST_F(TranscriptTest, NoPageMakesAnElementThatRefreshesOrReachesAHost) {
  const std::vector<std::string> pages = {
      "<META http-equiv=refresh content=0>",
      "<noscript><!--</noscript><meta http-equiv=refresh content=0>--></noscript>",
      "<textarea>",
      "<!--</textarea><Meta\thttp-equiv=refresh content=0>-->",
      "<link rel=preconnect href=//x.invalid><LiNk/rel=dns-prefetch href=//y.invalid>",
      "<img src=pics/both.png><meta charset=utf-16><img src=pics/both.png>",
      "<iframe src=http://x.invalid/></iframe><IFRAME srcdoc='<b>in</b>'></IFRAME>",
      "<frameset><frame src=http://x.invalid/></frameset>",
      "<object data=http://x.invalid/></object><embed src=http://x.invalid/>",
      "<applet code=x></applet><portal src=http://x.invalid/></portal>"
      "<fencedframe src=http://x.invalid/></fencedframe>",
      "<met",
  };
  const std::string html = TranscriptHtml(pages, {(root_ / "app").string()});
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t body = lower.find("<body>");
  ASSERT_NE(body, std::string::npos);
  for (const char* tag : {"<meta", "<link", "<iframe", "<frame", "<object", "<embed", "<applet",
                          "<portal", "<fencedframe", "</iframe"})
    EXPECT_EQ(lower.find(tag, body), std::string::npos) << tag << " in\n" << html;
  EXPECT_NE(html.find("<pua-LiNk/rel=dns-prefetch"), std::string::npos) << html;
  EXPECT_NE(html.find("<pua-IFRAME srcdoc='<b>in</b>'></pua-IFRAME>"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=pics/both.png><pua-meta charset"), std::string::npos) << html;
}

// The text transcript drives no terminal it is shown on.
TEST_F(TranscriptTest, TextHoldsNoControls) {
  struct Case {
    const char* page;
    const char* text;
  } cases[] = {
      {"a&#27;]0;title&#7;b", "a\uFFFD]0;title\uFFFDb"},
      {"c\x98" "d", "c\uFFFDd"},
      {"e&#x202E;f&#x2066;g&#x200F;h&#x61C;i", "e\uFFFDf\uFFFDg\uFFFDh\uFFFDi"},
      {"<pre>tab&#9;kept</pre>", "tab\tkept"},
      {"\xE0\xE1 &#x2014; &#x20AC;", "аб — €"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranscriptText({c.page}), std::string(c.text) + "\n") << c.page;
  }
}

}  // namespace
}  // namespace pua
