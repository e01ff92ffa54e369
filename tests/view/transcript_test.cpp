// The HTML transcript opens anywhere with its pictures: each relative picture
// source becomes the file the player showed, found as the player finds it.
#include "view/transcript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cp1251.h"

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

}  // namespace
}  // namespace pua
