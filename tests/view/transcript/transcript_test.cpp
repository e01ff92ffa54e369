// The HTML transcript opens anywhere with its pictures: each relative picture
// source becomes the file the player showed, found as the player finds it.
#include "view/transcript/transcript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text/cp1251.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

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
  }
  void TearDown() override { fs::remove_all(root_); }
  static void Touch(const fs::path& p) { std::ofstream(p) << "png"; }
  // A file: URL, spaces and non-ASCII bytes percent-encoded.
  std::string Url(const std::string& rel) const {
    std::string url = "file://";
    for (unsigned char c : (root_ / rel).string()) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      if (c == ' ' || c >= 127)
        url += {'%', kHex[c >> 4], kHex[c & 15]};
      else
        url += static_cast<char>(c);
    }
    return url;
  }
  fs::path root_;
};

TEST_F(TranscriptTest, RelativePicturesBecomeTheFilesThePlayerShowed) {
  struct Case {
    std::string img;     // as the quest wrote it (UTF-8)
    std::string source;  // what the transcript's markup holds
  };
  const std::vector<Case> cases = {
      {R"(<img src="pics/both.png">)", '"' + Url("app/pics/both.png") + '"'},
      {R"(<img src='pics/quest only.png' alt="x">)", '"' + Url("quest/pics/quest only.png") + '"'},
      {R"(<img alt=a src=pics/quest%20only.png>)", '"' + Url("quest/pics/quest only.png") + '"'},
      {R"(<IMG SRC="./pics/../карта.png">)", '"' + Url("quest/карта.png") + '"'},
      {R"(<img src="pics/nowhere.png">)", '"' + Url("app/pics/nowhere.png") + '"'},
      {R"(<img src="pics/both.png?v=2">)", '"' + Url("app/pics/both.png") + '"'},
      {R"(<img src="http://example.org/a.png">)", R"("http://example.org/a.png")"},
      {R"(<img src="/srv/a.png">)", R"("/srv/a.png")"},
      {R"(<img src="../secret.png">)", R"("../secret.png")"},
      {R"(<p title='<img src="pics/both.png">'>)", R"('<img src="pics/both.png">')"},
  };
  const std::vector<std::string> folders = {(root_ / "app").string(), (root_ / "quest").string()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.img);
    const std::string html = TranscriptHtml({Utf8ToCp1251("до " + c.img + " после")}, folders);
    EXPECT_NE(html.find(c.source), std::string::npos) << html;
    EXPECT_NE(html.find("до "), std::string::npos);
    EXPECT_NE(html.find(" после"), std::string::npos);
  }
}

TEST_F(TranscriptTest, KeepsEveryPageInOrderWithItsMarkupAsWritten) {
  const std::string html =
      TranscriptHtml({Utf8ToCp1251("<b>первая<img src=pics/both.png>"), "<i>second</i>"},
                     {(root_ / "app").string()});
  const size_t first = html.find("<b>первая<img src=\"" + Url("app/pics/both.png") + "\">");
  ASSERT_NE(first, std::string::npos) << html;
  EXPECT_LT(first, html.find("<i>second</i>"));
  EXPECT_NE(html.find("<base href=\"" + Url("app") + "/\">"), std::string::npos) << html;
}

// A <meta> or <link> of a page would refresh or reach the network past the
// document's policy; wherever its text stands, no page makes one.
TEST_F(TranscriptTest, NoPageMakesAMetaOrALinkElement) {
  const std::vector<std::string> pages = {
      "<META http-equiv=refresh content=0>",
      "<noscript><!--</noscript><meta http-equiv=refresh content=0>--></noscript>",
      "<textarea>",
      "<!--</textarea><Meta\thttp-equiv=refresh content=0>-->",
      "<link rel=preconnect href=//x.invalid><LiNk/rel=dns-prefetch href=//y.invalid>",
      "<img src=pics/both.png><meta charset=utf-16><img src=pics/both.png>",
      "<met",
  };
  const std::string html = TranscriptHtml(pages, {(root_ / "app").string()});
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t body = lower.find("<body>");
  ASSERT_NE(body, std::string::npos);
  for (const char* tag : {"<meta", "<link"})
    EXPECT_EQ(lower.find(tag, body), std::string::npos) << tag << " in\n" << html;
  EXPECT_NE(html.find("<pua-LiNk/rel=dns-prefetch"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"" + Url("app/pics/both.png") + "\"><pua-meta charset"),
            std::string::npos)
      << html;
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
