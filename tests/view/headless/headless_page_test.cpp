/*
 * Exercises HeadlessPage, a page that takes HTML in pieces and shows the result without a browser.
 * Tests mostly write markup, then compare what the page gives back: the serialised body, the
 * visible text, the live links with their captions, or the image sources. Markup goes in as
 * Windows-1251 bytes, while Html, Text and ImageSources come back in UTF-8. Tables of cases carry
 * most of the checks; the later ones are lists of operations played twice, with and without reads
 * in between, because a read must not alter the page. A probe at the top also puts the same class
 * through the shared page conformance suite.
 */
#include "view/headless/headless_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/cp1251.h"
#include "tests/view/headless/headless_support.h"
#include "tests/view/page_conformance.h"

namespace pua {
namespace {

using Strings = std::vector<std::string>;

// Adapts HeadlessPage to the interface the shared conformance suite works through. Each method
// hands straight on to the one page held here, so what the suite does through page() is what
// Links, Images and Text then report.
class HeadlessProbe : public conformance::PageProbe {
 public:
  Page& page() override { return page_; }
  std::vector<conformance::ProbeLink> Links() override {
    std::vector<conformance::ProbeLink> out;
    // Only target and caption go over to the suite; the href as written, which HeadlessPage::Link
    // also carries, is left out.
    for (const HeadlessPage::Link& l : page_.LiveLinks()) out.push_back({l.target, l.caption});
    return out;
  }
  // The index counts live links in the order Links returns them, so a caller should take it from a
  // list read after the last change to the page.
  bool Click(size_t index) override { return page_.ClickLink(index); }
  std::vector<std::string> Images() override { return page_.ImageSources(); }
  std::string Text() override { return page_.Text(); }

 private:
  // Default construction gives a page that already has a document and can be written at once,
  // unlike HeadlessPage(false) in the stream tests below.
  HeadlessPage page_;
};

TEST(HeadlessPageHtml, SerialisesTheParsedBody) {
  struct Case {
    const char* written;
    const char* html;
  };
  // Expected strings show the normal form: names in lower case, attribute values in double quotes,
  // implied end tags and <tbody> put in, and text escaped again except inside <script>. A
  // reference comes back as the character it stands for, so &copy; turns into the bytes C2 A9, but
  // a no-break space is written as &nbsp;. The last row enters as three Windows-1251 bytes and
  // leaves as UTF-8.
  const Case cases[] = {
      {"<a href=hall>Go</a>", "<a href=\"hall\">Go</a>"},
      {"<B>Bold</B><BR/>", "<b>Bold</b><br>"},
      {"<img src='x.gif' alt=\"a &quot;b&quot;\">", "<img src=\"x.gif\" alt=\"a &quot;b&quot;\">"},
      {"1 < 2 &lt; 3 &amp; 4 > 0", "1 &lt; 2 &lt; 3 &amp; 4 &gt; 0"},
      {"a&nbsp;b &copy;", "a&nbsp;b \xC2\xA9"},
      {"<p>open<p>second", "<p>open</p><p>second</p>"},
      {"<ul><li>one<li>two</ul>", "<ul><li>one</li><li>two</li></ul>"},
      {"<!-- note -->text", "<!-- note -->text"},
      {"<script>if (a < b && c) x();</script>", "<script>if (a < b && c) x();</script>"},
      {"<Quest-Note Data-X=1>n</Quest-Note>", "<quest-note data-x=\"1\">n</quest-note>"},
      {"<table><tr><td>c</td></tr></table>", "<table><tbody><tr><td>c</td></tr></tbody></table>"},
      {"\xC7\xE0\xEB", "Зал"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    // The second argument asks for a line break after the text: passing true adds a <br>, as
    // CountsWritesAndCloses shows. With false the expected string holds just the case's own
    // markup.
    page.WriteHtml(c.written, false);
    EXPECT_EQ(page.Html(), c.html);
  }
}

// Blanks that begin the page, before its first element or text, are no
// part of it (the browser's parser drops them, around a doctype or comments
// as well); those after the head's elements stay, as the browser's head
// holds them.
TEST(HeadlessPageHtml, LeavesOutTheBlanksThatBeginThePage) {
  struct Case {
    Strings writes;
    const char* html;
  };
  // The second row splits its blanks over three writes, so the page has to remember between writes
  // that nothing has begun yet. In the fourth row the blanks of both writes go, but the one
  // between x and y stays. In the last row <style> has already begun the page, so the blank and
  // line feed after it are kept.
  const Case cases[] = {
      {{" <!DOCTYPE html><p>a</p>"}, "<p>a</p>"},
      {{"\n", "<!DOCTYPE html>", " <p>a</p>"}, "<p>a</p>"},
      {{" \n<!--c--> \n<p>a</p>"}, "<!--c--><p>a</p>"},
      {{" \t", " x y"}, "x y"},
      {{"<style>p{}</style> \n<p>a</p>"}, "<style>p{}</style> \n<p>a</p>"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& w : c.writes) name += w + " | ";
    SCOPED_TRACE(name);
    HeadlessPage page;
    for (const std::string& w : c.writes) {
      page.WriteHtml(w, false);
      // The result is dropped on purpose: reading here makes the page deal with each write before
      // the next one arrives, so the leading blanks cannot be judged from the joined text.
      page.Html();
    }
    EXPECT_EQ(page.Html(), c.html);
  }
}

// Leaves free memory of the C library holding `word` in every int, as
// earlier work of the process may leave it.
void LeaveFreeMemoryHolding(int word) {
  std::vector<void*> blocks;
  // Sizes run from 1 KiB to 1 MiB, four blocks of each, so that small and large allocations made
  // later both have a chance of landing in filled memory.
  for (size_t size : {size_t{1} << 10, size_t{64} << 10, size_t{128} << 10, size_t{1} << 20}) {
    for (int i = 0; i < 4; ++i) {
      void* p = std::malloc(size);
      // A fatal assertion leaves only this helper, which has to return void for it to compile; the
      // calling test goes on.
      ASSERT_NE(p, nullptr);
      std::fill_n(static_cast<int*>(p), size / sizeof(int), word);
      __asm__ volatile("" : : "g"(p) : "memory");  // the fill is not optimised away
      blocks.push_back(p);
    }
  }
  // Freed only after all sixteen are filled; freeing inside the loop could hand the same block
  // back each time and leave little memory filled.
  for (void* p : blocks) std::free(p);
}

// A <table> start tag closes an open <p> unless the document is in quirks
// mode, the browser's mode for a page not begun with <!DOCTYPE html>, which
// nests the table in the paragraph. The parse goes by the page's mode,
// whatever memory held before, with the shortcuts or without, in one write
// or across two.
TEST(HeadlessPageHtml, ATableInAnOpenParagraphFollowsTheDocumentMode) {
  // The trailing b shows where the parser stands after the table. In quirks mode the paragraph is
  // still open, giving <p>a, the table, then b</p>; otherwise the table closed it and b follows
  // the table as bare text.
  const std::string table = "<table><tr><td>c</td></tr></table>b";
  const std::string parsed = "<table><tbody><tr><td>c</td></tr></tbody></table>";
  const std::string nested = "<p>a" + parsed + "b</p>", closed = "<p>a</p>" + parsed + "b";
  const std::string doctype = "<!DOCTYPE html>";
  struct Case {
    Strings writes;
    std::string html;
  };
  // A doctype alone does not decide the mode: the HTML 4.01 Transitional one, written without a
  // system identifier, still means quirks. The last row has odd case and an extra blank but names
  // plain html, so it counts as the standard doctype.
  const Case cases[] = {
      {{"<p>a" + table}, nested},
      {{"<p>a", table}, nested},
      {{"<div><p>a" + table + "</div>"}, "<div>" + nested + "</div>"},
      {{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p>a" + table}, nested},
      {{doctype + "<p>a" + table}, closed},
      {{doctype + "<p>a", table}, closed},
      {{"<!doctype HTML ><p>a" + table}, closed},
  };
  // Each value fills the freed memory in turn. A mode read from a field that was not set would
  // follow this value, and some rows would then fail for one word and pass for another.
  for (int word : {0, 1, 2, -1}) {
    SCOPED_TRACE("free memory held " + std::to_string(word));
    for (const Case& c : cases) {
      for (bool shortcut : {true, false}) {
        std::string name;
        for (const std::string& w : c.writes) name += w + " | ";
        SCOPED_TRACE(name + (shortcut ? "with the shortcuts" : "without them"));
        // Done immediately before the page is built, and again for every page, so that the page's
        // own allocations are likely to reuse the filled blocks.
        LeaveFreeMemoryHolding(word);
        HeadlessPage page;
        // Set before the first write, so that the whole page is read in one way.
        page.SetTextRunShortcut(shortcut);
        for (const std::string& w : c.writes) {
          page.WriteHtml(w, false);
          page.Html();
        }
        EXPECT_EQ(page.Html(), c.html);
      }
    }
  }
}

TEST(HeadlessPageHtml, ShowsInertLinksAndAssignedImageSources) {
  HeadlessPage page;
  page.WriteHtml("<a href=\"hall\">Hall</a><img src=\"x.gif\">", false);
  EXPECT_EQ(page.Html(), "<a href=\"hall\">Hall</a><img src=\"x.gif\">");
  // Both changes show in the serialised body: the inert link keeps its element and caption but
  // gets an empty href, and the image source becomes the folder followed by the name,
  // "/opt/player/" + "x.gif".
  page.DisableLinks();
  page.FixImageSources("/opt/player/");
  EXPECT_EQ(page.Html(), "<a href=\"\">Hall</a><img src=\"/opt/player/x.gif\">");
}

TEST(HeadlessPageText, ShowsWhatAReaderSees) {
  struct Case {
    const char* written;
    const char* text;
  };
  // Runs of blanks shrink to one, and those beside a line break vanish. Line breaks at either end
  // are dropped, and a longer run is cut to two, so four <br/> between a and b give one empty
  // line. Table cells are parted by a blank and rows by a line feed. No-break spaces are kept as
  // they are. <pre> keeps its indentation, yet its run of line feeds is cut to two as well.
  const Case cases[] = {
      {"a<br/>b", "a\nb"},
      {"  a  \n\t b  ", "a b"},
      {"a <br/> b", "a\nb"},
      {"a<br/><br/><br/><br/>b", "a\n\nb"},
      {"<br/><br/>a<br/><br/>", "a"},
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"<div>x</div>y<h1>T</h1>z", "x\ny\nT\nz"},
      {"<ul><li>a<li>b</ul><hr>c", "a\nb\nc"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"x&amp;y &lt;z&gt; a&nbsp;&nbsp;b", "x&y <z> a\xC2\xA0\xC2\xA0" "b"},
      {"<script>var a = 1;</script>shown<style>p {}</style>", "shown"},
      {"<!-- hidden -->seen", "seen"},
      {"<b>bo</b>ld <i>it</i>", "bold it"},
      {"<pre>a\n   b  \n\n\n\nc</pre>", "a\n   b\n\nc"},
      {"<a href=\"x\">Go</a>", "Go"},
      {"\xC8\xE4\xF2\xE8", "Идти"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    page.WriteHtml(c.written, false);
    EXPECT_EQ(page.Text(), c.text);
  }
}

// What a browser's default style sheet and the inline style attribute leave
// unrendered is no text, and no part of a link's caption.
TEST(HeadlessPageText, ShowsOnlyWhatTheBrowserRenders) {
  struct Case {
    const char* written;  // UTF-8
    const char* text;
  };
  // The hidden attribute acts as a mere default, so an inline display:inline brings the element
  // back, while display:block;display:none hides it because the later declaration wins. !important
  // beats a later plain declaration, and a value that does not parse, such as nonex, is ignored.
  // visibility:hidden differs from display:none in that a child may turn itself visible again,
  // which is why the v in "avb" shows.
  const Case cases[] = {
      {"a<noscript><a href=\"n\">ns</a></noscript>b", "ab"},
      {"a<noembed>ne</noembed>b<noframes>nf</noframes>c<iframe>if</iframe>d", "abcd"},
      {"<title>t</title>a<style>s</style><script>1</script><template>tp</template>b", "ab"},
      {"a<textarea>ta</textarea>b<canvas>cv</canvas>c<video>v</video><audio>au</audio>d", "abcd"},
      {"a<datalist><option>dl</datalist>b<ruby>r<rp>(</rp><rt>t</rt></ruby>c", "abrtc"},
      {"a<meter>m</meter>b<progress>p</progress>c<object>fallback</object>", "abcfallback"},
      {"a<span hidden>h</span>b<p hidden>p</p>c<table hidden><tr><td>t</table>d", "abcd"},
      {"a<span hidden style=\"display:inline\">shown</span>b<div hidden style=\"x:y\">no</div>",
       "ashownb"},
      {"a<span style=\"display:none\">n</span>b<span style=\"DISPLAY : None !important\">n</span>c",
       "abc"},
      {"a<span style=\"display:block;display:none\">n</span>b<span style=\"display:none;display:"
       "inline\">y</span>",
       "aby"},
      {"a<span style=\"display:none!important;display:inline\">n</span>b", "ab"},
      {"a<span style=\"/* c */display:none\">n</span>b<span style=\"display:nonex\">y</span>",
       "aby"},
      {"a<span style=\"display:'none'\">y</span>b<span style=\"dis play:none\">y</span>", "ayby"},
      {"a<span style=\"display:block\">b</span>c<div style=\"display:inline\">d</div>e",
       "a\nb\ncde"},
      {"a<div style=\"display:contents\">b</div>c", "abc"},
      {"a<span style=\"visibility:hidden\">h<b style=\"visibility:visible\">v</b></span>b", "avb"},
      {"a<span style=\"visibility:collapse\">h</span>b", "ab"},
      {"a<details><summary>s</summary>d</details>b", "a\ns\nb"},
      {"a<details open><summary>s</summary>d</details>b", "a\ns\nd\nb"},
      {"a<dialog>d</dialog>b<dialog open>o</dialog>", "ab\no"},
      {"a<fieldset><legend>l</legend>f</fieldset>", "a\nl\nf"},
      {"<svg><text>svg</text></svg>\xD0\xBF\xD0\xBE", "svg\n\xD0\xBF\xD0\xBE"},
      {"a<svg><text>1</text><text>2<tspan>3</tspan></text><title>t</title><desc>d</desc>raw</svg>b",
       "a\n1\n23\nb"},
      {"a<svg><![CDATA[c]]><rect/></svg>b", "ab"},
      {"<svg><foreignObject><p>fo</p></foreignObject></svg>z", "fo\nz"},
      {"a<math><mi>x</mi></math>b<math display=block><mi>y</mi></math>c", "axb\ny\nc"},
      {"<math><semantics><mi>x</mi><annotation>a</annotation><annotation-xml>t</annotation-xml>"
       "</semantics></math>",
       "at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    // The table is in UTF-8 and the page reads Windows-1251, so each case is converted first; the
    // expected text stays in UTF-8, as Text returns it.
    page.WriteHtml(Utf8ToCp1251(c.written), false);
    EXPECT_EQ(page.Text(), c.text);
  }
}

// A link is live only where a reader can see it; its caption is what shows.
TEST(HeadlessPageLinks, AreLiveWhereTheyShow) {
  struct Case {
    const char* written;
    Strings links;  // written|caption
  };
  // Having no caption does not make a link dead: the empty <a> and the <area> are listed with
  // nothing after the bar. A hidden link comes back to life when a child of it is visible, with
  // that child's text as its caption. In the last row the SVG <a> is not listed, but the HTML one
  // inside <foreignObject> is.
  const Case cases[] = {
      {"<a href=\"x\" hidden>h</a><a href=\"y\">v<span hidden>h</span>w</a>", {"y|vw"}},
      {"<noscript><a href=\"n\">n</a></noscript><a href=\"y\">y</a>", {"y|y"}},
      {"<div style=\"display:none\"><a href=\"n\">n</a></div><details><a href=\"d\">d</a>"
       "<summary><a href=\"s\">s</a></summary></details>",
       {"s|s"}},
      {"<a href=\"v\" style=\"visibility:hidden\">h</a><a href=\"w\" style=\"visibility:hidden\">"
       "<b style=\"visibility:visible\">vis</b></a>",
       {"w|vis"}},
      {"<span style=\"visibility:hidden\"><a href=\"q\">in</a></span><a href=\"e\"></a>", {"e|"}},
      {"<map name=m><area href=\"ar\" alt=\"al\"></map><img usemap=#m src=x.png>", {"ar|"}},
      {"<option>o<a href=\"o\">o</a></option><a href=\"y\">y</a>", {"y|y"}},
      {"<svg><a href=\"sv\"><text>s</text></a><foreignObject><a href=\"fo\">f</a>"
       "</foreignObject></svg>",
       {"fo|f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    page.WriteHtml(c.written, false);
    Strings links;
    // The count is asked for before anything has listed the links, so it must be right by itself
    // and not as a by-product of LiveLinks.
    EXPECT_EQ(page.LiveLinkCount(), c.links.size());
    for (const HeadlessPage::Link& l : page.LiveLinks())
      links.push_back(l.written + "|" + l.caption);
    EXPECT_EQ(links, c.links);
  }
}

TEST(HeadlessPageLinks, ReportTargetsJoinedToTheBaseUnlessTheyHaveAScheme) {
  struct Case {
    const char* href;
    const char* target;
  };
  // A scheme is a letter followed by letters, digits, '+', '.' or '-' up to the colon. So
  // "a1+b.c-d:x" is left alone, while "1abc:x" starts with a digit and "a b:c" has a blank before
  // the colon, and both are put after "about:blank". Joining is plain concatenation with no slash:
  // "hall" gives "about:blankhall". The last row shows that targets keep the Windows-1251 bytes of
  // the href, unlike Html.
  const Case cases[] = {
      {"hall", "about:blankhall"},
      {"#top", "about:blank#top"},
      {"http://example.org/", "http://example.org/"},
      {"a1+b.c-d:x", "a1+b.c-d:x"},
      {"about:blankhall", "about:blankhall"},
      {"1abc:x", "about:blank1abc:x"},
      {"a b:c", "about:blanka b:c"},
      {"a&amp;b", "about:blanka&b"},
      {"\xE7\xE0\xEB", "about:blank\xE7\xE0\xEB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    HeadlessPage page;
    std::vector<std::string> urls;
    page.SetBeforeNavigate([&](const std::string& url, bool& cancel) {
      urls.push_back(url);
      // Cancelling keeps the page as it is; the address has already been noted by then.
      cancel = true;
    });
    page.WriteHtml(std::string("<a href=\"") + c.href + "\">go</a>", false);
    std::vector<HeadlessPage::Link> links = page.LiveLinks();
    // Fatal, because the next lines read links[0].
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, c.target);
    EXPECT_EQ(links[0].caption, "go");
    // The return value does not tell whether the navigation went ahead: it is true here, where the
    // handler cancels, and also in ANavigationLetThroughLoadsABlankPage, where it does not.
    ASSERT_TRUE(page.ClickLink(0));
    // The handler must get the very string the link list showed, and get it once per click.
    EXPECT_EQ(urls, Strings{c.target});
  }
}

TEST(HeadlessPageLinks, FindLiveLinkMatchesTargetOrWrittenHref) {
  HeadlessPage page;
  page.WriteHtml("<a href=\"hall\">Hall</a><area href=\"map\"><a href=\"hall\">Again</a>", false);
  // A link answers to two names, the href as written and the joined target, so "hall" and
  // "about:blankmap" both find one. The empty string finds nothing.
  ASSERT_TRUE(page.FindLiveLink("hall"));
  EXPECT_EQ(page.FindLiveLink("hall")->caption, "Hall") << "the first in document order";
  ASSERT_TRUE(page.FindLiveLink("about:blankmap"));
  EXPECT_EQ(page.FindLiveLink("about:blankmap")->written, "map");
  EXPECT_FALSE(page.FindLiveLink("yard"));
  EXPECT_FALSE(page.FindLiveLink(""));

  std::vector<std::string> urls;
  page.SetBeforeNavigate([&](const std::string& url, bool&) { urls.push_back(url); });
  EXPECT_TRUE(page.Click("map"));
  EXPECT_FALSE(page.Click("yard"));
  EXPECT_FALSE(page.Navigate("about:blank")) << "the handler did not cancel";
  // Two entries for three calls: the click on "yard" matched no link, so the handler did not hear
  // of it.
  EXPECT_EQ(urls, (Strings{"about:blankmap", "about:blank"}));
}

TEST(HeadlessPageLinks, HandlerExceptionsPropagateFromClicks) {
  HeadlessPage page;
  page.WriteHtml("<a href=\"hall\">Hall</a>", false);
  page.SetBeforeNavigate([](const std::string&, bool&) { throw std::runtime_error("boom"); });
  EXPECT_THROW(page.ClickLink(0), std::runtime_error);
  // The second click still finds the link, so an exception from the handler must leave the page
  // and its links usable.
  EXPECT_THROW(page.Click("hall"), std::runtime_error);
}

// The handler of a real move: makes the links inert and writes the next
// location's links while the click is being handled.
TEST(HeadlessPageLinks, AHandlerMayRewriteThePageDuringTheClick) {
  HeadlessPage page;
  page.WriteHtml("<a href=\"hall\">Hall</a>", false);
  // url is read after DisableLinks and while the new markup is being put together, so the page
  // must not pass a reference to something that those calls change or free.
  page.SetBeforeNavigate([&](const std::string& url, bool& cancel) {
    page.DisableLinks();
    page.WriteHtml("<a href=\"yard\">Yard from " + url + "</a>", false);
    // Without this the navigation would go through and put a blank page in place of what the
    // handler has just written.
    cancel = true;
  });
  ASSERT_TRUE(page.Click("hall"));
  EXPECT_EQ(Targets(page), Strings{"about:blankyard"});
  // Making a link inert does not remove its caption, so "Hall" still stands in front of the new
  // output.
  EXPECT_EQ(page.Text(), "HallYard from about:blankhall");
}

TEST(HeadlessPageImages, ReadBackJoinedToTheBaseUntilFixed) {
  HeadlessPage page;
  page.WriteHtml("<img src=\"x.gif\"><img src=\"file:///srv/pics/y.gif\"><img>", false);
  // An image without a src still takes its place in the list, as an empty string, so positions
  // match the images in the document. The file: source has a scheme and passes through both reads
  // unchanged.
  EXPECT_EQ(page.ImageSources(), (Strings{"about:blankx.gif", "file:///srv/pics/y.gif", ""}));
  page.FixImageSources("/\xEF\xE8\xEA/");  // "/пик/"
  // The folder was given in Windows-1251 and comes back in UTF-8 along with the rest of the
  // source.
  EXPECT_EQ(page.ImageSources(), (Strings{"/пик/x.gif", "file:///srv/pics/y.gif", ""}));
}

// Sources resolve as a browser resolves them under the page's base, which
// stands for the folder; the document's <base href> counts, as of the fix.
TEST(HeadlessPageImages, ResolveAsABrowserDoesInsideTheFolder) {
  struct Case {
    const char* written;
    Strings before;  // read back before the fix
    Strings after;   // after FixImageSources("/p/")
  };
  // The folder acts as the root of the site: "../up.gif" cannot climb above it, "//host/pic.png"
  // turns its host into a subfolder, and the query and fragment of "/abs.gif?v=2#x" are cut off.
  // With <base href="pics/sub/">, "../y.gif" gives pics/y.gif. Of two bases the first counts; as
  // it points to another site, x.gif reads back as written and the fix leaves it alone. In the
  // last row only the leading about:blank/ stands for the folder, and the rest is a file name.
  const Case cases[] = {
      {"<img src=\"../up.gif\"><img src=\" pad.gif \"><img src=\"a%20b.gif\">",
       {"about:blankup.gif", "about:blankpad.gif", "about:blanka b.gif"},
       {"/p/up.gif", "/p/pad.gif", "/p/a b.gif"}},
      {"<img src=\"//host/pic.png\"><img src=\"/abs.gif?v=2#x\"><img src=\"pics\\b.gif\">",
       {"about:blankhost/pic.png", "about:blankabs.gif", "about:blankpics/b.gif"},
       {"/p/host/pic.png", "/p/abs.gif", "/p/pics/b.gif"}},
      {"<base href=\"pics/sub/\"><img src=\"x.gif\"><img src=\"../y.gif\">",
       {"about:blankpics/sub/x.gif", "about:blankpics/y.gif"},
       {"/p/pics/sub/x.gif", "/p/pics/y.gif"}},
      {"<img src=\"x.gif\"><base href=\"http://example.org/\"><base href=\"pics/\">",
       {"x.gif"},
       {"x.gif"}},
      {"<img src=\"about:blank/about:blank\"><img src=\"data:image/png;base64,AA\">",
       {"about:blankabout:blank", "data:image/png;base64,AA"},
       {"/p/about:blank", "data:image/png;base64,AA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    page.WriteHtml(c.written, false);
    EXPECT_EQ(page.ImageSources(), c.before);
    page.FixImageSources("/p/");
    EXPECT_EQ(page.ImageSources(), c.after);
  }
}

TEST(HeadlessPageImages, TakeTheBaseAsItStandsAtEachFix) {
  HeadlessPage page;
  page.WriteHtml("<img src=\"a.gif\">", false);
  page.FixImageSources("/p/");
  page.WriteHtml("<img src=\"b.gif\"><base href=\"pics/\"><img src=\"c.gif\">", false);
  page.FixImageSources("/p/");
  // a.gif was fixed before any base existed and keeps its path. b.gif is written ahead of the
  // <base>, yet gets pics/ because the base was there by the time of the second fix.
  EXPECT_EQ(page.ImageSources(), (Strings{"/p/a.gif", "/p/pics/b.gif", "/p/pics/c.gif"}));
}

TEST(HeadlessPageStream, CountsWritesAndCloses) {
  HeadlessPage page;
  page.WriteHtml("a", true);
  page.WriteHtml("", false);
  page.CloseStream();
  EXPECT_EQ(page.write_count(), 2u);
  EXPECT_EQ(page.close_count(), 1u);
  // The empty write is counted but adds nothing, and the <br> comes from the true passed with "a".
  // Closing the stream keeps the content on show; it is the next write that starts a new page, as
  // a case further down checks.
  EXPECT_EQ(page.Html(), "a<br>");
}

TEST(HeadlessPageStream, StartsWithoutADocumentUntilTheBlankPageLoads) {
  HeadlessPage page(false);
  EXPECT_FALSE(page.HasDocument());
  EXPECT_THROW(page.WriteHtml("a", false), PageError);
  page.FixImageSources("/opt/");  // no document: nothing to fix

  std::vector<std::string> urls;
  bool cancel = true;
  page.SetBeforeNavigate([&](const std::string& url, bool& c) {
    urls.push_back(url);
    // Copies a variable of the test, held by reference, so the same handler can first refuse and
    // then allow.
    c = cancel;
  });
  page.ShowBlankPage();
  EXPECT_FALSE(page.HasDocument()) << "a cancelled navigation loads nothing";
  cancel = false;
  page.ShowBlankPage();
  EXPECT_TRUE(page.HasDocument());
  // The refused attempt reached the handler too, so loading the blank page goes through the same
  // question as a followed link.
  EXPECT_EQ(urls, (Strings{"about:blank", "about:blank"}));
  EXPECT_EQ(page.Html(), "");
  page.WriteHtml("a", false);
  EXPECT_EQ(page.Text(), "a");
}

// As in a browser, a followed link that the handler lets through replaces
// the page: with a blank document, the only one this page has to show.
TEST(HeadlessPageStream, ANavigationLetThroughLoadsABlankPage) {
  HeadlessPage page;
  bool cancel = true;
  page.SetBeforeNavigate([&](const std::string&, bool& c) { c = cancel; });
  page.WriteHtml("<a href=\"about:blank\">blank</a> text", false);
  ASSERT_TRUE(page.ClickLink(0));
  EXPECT_EQ(page.Text(), "blank text") << "a cancelled navigation keeps the page";
  cancel = false;
  ASSERT_TRUE(page.ClickLink(0));
  EXPECT_EQ(page.Html(), "");
  EXPECT_TRUE(page.LiveLinks().empty());
  EXPECT_TRUE(page.HasDocument());
  page.WriteHtml("a", false);
  // The page now has content and a closed stream; a navigation that is let through must still
  // clear it at once, without waiting for a write.
  page.CloseStream();
  EXPECT_FALSE(page.Navigate("about:blank"));
  EXPECT_EQ(page.Html(), "");
}

// Operations of a scenario; Observe reads the page in between, which must
// not change what the page ends up holding.
struct Op {
  enum Kind { kWrite, kClose, kDisable, kFix } kind;
  // The markup for kWrite, as the raw bytes the page will get, or the folder for kFix; empty for
  // the other two kinds.
  std::string arg;
};
Op W(std::string s) { return {Op::kWrite, std::move(s)}; }
Op Fix(std::string folder) { return {Op::kFix, std::move(folder)}; }
// Disabling and closing take no argument, so one shared constant for each serves all the lists of
// operations.
const Op kDisable{Op::kDisable, ""};
const Op kClose{Op::kClose, ""};

// What two runs are compared by. It is taken once, after the last operation, so differences that
// heal before the end do not count.
struct Outcome {
  Strings targets;
  Strings images;
  std::string html;
};

// Plays the operations on a page the caller owns, which lets a test run one list after another on
// the same page. Writes are passed on without conversion and without a line break, so lists played
// through here should be ASCII or already in Windows-1251.
Outcome PlayOn(HeadlessPage& page, const std::vector<Op>& ops, bool observe_each_step) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::kWrite:
        page.WriteHtml(op.arg, false);
        break;
      case Op::kClose:
        page.CloseStream();
        break;
      case Op::kDisable:
        page.DisableLinks();
        break;
      case Op::kFix:
        page.FixImageSources(op.arg);
        break;
    }
    // Read for its effect alone: it makes the page work out its content so far, possibly in the
    // middle of a tag, before the next operation comes.
    if (observe_each_step) page.Html();
  }
  return {Targets(page), page.ImageSources(), page.Html()};
}

// The same on a page of its own, for runs that must not inherit anything.
Outcome Play(const std::vector<Op>& ops, bool observe_each_step) {
  HeadlessPage page;
  return PlayOn(page, ops, observe_each_step);
}

TEST(HeadlessPageLazyParse, ObservingBetweenOperationsChangesNothing) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Strings targets;
    Strings images;
    const char* html;  // null: not compared (elements left open across observations)
  };
  // What counts is whether an element was complete when the operation came. In the first case "<a
  // hr" is no tag yet at DisableLinks, so the link finished by the next write stays live while x
  // goes inert. The case with the "about:blank/" folder gives a fixed source that looks like an
  // unfixed one: the page must remember which images it has fixed, since going by the prefix would
  // move this one to /p/.
  const Case cases[] = {
      {"a tag unfinished at DisableLinks is created after it",
       {W("<a href=\"x\">x</a><a hr"), kDisable, W("ef=\"y\">y</a>")},
       {"about:blanky"},
       {},
       "<a href=\"\">x</a><a href=\"y\">y</a>"},
      {"an image unfinished at FixImageSources is not fixed",
       {W("<img src=\"a.gif\"><img sr"), Fix("/p/"), W("c=\"b.gif\">")},
       {},
       {"/p/a.gif", "about:blankb.gif"},
       "<img src=\"/p/a.gif\"><img src=\"b.gif\">"},
      {"fixes apply in order to the images before them",
       {W("<img src=\"a.gif\">"), Fix("/1/"), W("<img src=\"b.gif\">"), Fix("/2/")},
       {},
       {"/1/a.gif", "/2/b.gif"},
       "<img src=\"/1/a.gif\"><img src=\"/2/b.gif\">"},
      {"a fixed image stays fixed, whatever its folder holds",
       {W("<img src=\"a.gif\">"), Fix("about:blank/"), Fix("/p/")},
       {},
       {"about:blank/a.gif"},
       "<img src=\"about:blank/a.gif\">"},
      {"a base written before the fix counts for the images before it",
       {W("<img src=\"a.gif\"><base hr"), W("ef=\"d/\">"), Fix("/p/")},
       {},
       {"/p/d/a.gif"},
       "<img src=\"/p/d/a.gif\"><base href=\"d/\">"},
      {"a lone '<' at the end of a write may begin a tag",
       {W("x <"), W("a href=\"y\">y</a>")},
       {"about:blanky"},
       {},
       "x <a href=\"y\">y</a>"},
      {"an unclosed comment hides later writes until it closes",
       {W("<!-- "), W("<a href=\"x\">x</a>"), kDisable, W(" -->"), W("<a href=\"y\">y</a>")},
       {"about:blanky"},
       {},
       "<!-- <a href=\"x\">x</a> --><a href=\"y\">y</a>"},
      {"a script's text is no markup",
       {W("<script>var s = '"), W("<a href=\"x\">';"), W("</script>")},
       {},
       {},
       "<script>var s = '<a href=\"x\">';</script>"},
      {"a table left open across a move",
       {W("<table><tr><td>"), W("<a href=\"x\">x</a>"), kDisable, W("</td></tr></table>"),
        W("<a href=\"y\">y</a>")},
       {"about:blanky"},
       {},
       nullptr},
      {"a closed stream starts again at the next write",
       {W("<a href=\"x\">x</a><img src=\"i.gif\">"), kClose, W("<a href=\"y\">y</a>"), Fix("/p/")},
       {"about:blanky"},
       {},
       "<a href=\"y\">y</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One set of expected values serves both ways of playing, which is how the test says that
    // reading in between has no effect.
    for (bool observe : {false, true}) {
      SCOPED_TRACE(observe ? "observed after every step" : "observed at the end");
      Outcome got = Play(c.ops, observe);
      EXPECT_EQ(got.targets, c.targets);
      EXPECT_EQ(got.images, c.images);
      if (c.html) {
        EXPECT_EQ(got.html, c.html);
      }
    }
  }
}

// A page started afresh (a replay, or a write after the stream closed) holds
// nothing of the one before, however much that held: the same operations
// make the same page as on a page never written.
TEST(HeadlessPageLazyParse, APageStartedAfreshHoldsNothingOfTheLastOne) {
  const std::string long_text(600, 'x');
  // Leaves as much behind as it can: a base, a fixed image, long text, an open table cell and an
  // unfinished tag. Each would show in what follows. A surviving "<a hr" would swallow "plain",
  // and a surviving base would turn /q/b.gif into /q/d/b.gif.
  const std::vector<Op> before = {
      W("<base href=\"d/\"><p>" + long_text + "<b><i>deep</i></b></p>"),
      W("<a href=\"" + long_text + "\">far</a><img src=\"a.gif\" alt=\"a\">"),
      Fix("/p/"),
      kDisable,
      W("<table><tr><td><a href=\"open\">open</a>"),
      W("<a hr")};
  // Twelve images against the single one of the earlier page, so that anything kept per image from
  // before would make the first of them differ from the rest.
  std::string images;
  for (int i = 0; i < 12; ++i) images += "<img src=\"b.gif\">";
  const std::vector<std::vector<Op>> after = {
      {W("plain")},
      {W(images)},
      {W("<img src=\"b.gif\">"), Fix("/q/"), W("<a href=\"y\">y</a>")},
      {W("<b>bold"), kDisable, W("<a href=\"z\">z</a></b>tail")},
      {W("<p>" + long_text + "</p>"), W("<a href=\"w\">w</a>")},
      {W("<!-- "), W("<a href=\"x\">x</a> -->"), W("<a href=\"v\">v</a>")},
  };
  for (bool replay : {true, false}) {
    SCOPED_TRACE(replay ? "after BeginReplay" : "after CloseStream");
    for (const std::vector<Op>& ops : after) {
      SCOPED_TRACE(ops.front().arg);
      HeadlessPage page;
      // Played with reads, so that the old page has really been parsed and has state to lose;
      // unread writes might just be thrown away.
      PlayOn(page, before, true);
      if (replay) {
        page.BeginReplay();
      } else {
        page.CloseStream();
      }
      Outcome got = PlayOn(page, ops, false), fresh = Play(ops, false);
      EXPECT_EQ(got.targets, fresh.targets);
      EXPECT_EQ(got.images, fresh.images);
      EXPECT_EQ(got.html, fresh.html);
      // Outcome has no text, so a third page is played from scratch to supply it.
      EXPECT_EQ(page.Text(), [&] {
        HeadlessPage p;
        PlayOn(p, ops, false);
        return p.Text();
      }());
    }
  }
}

// The parser's state goes on from one move to the next as in a browser: what
// one move leaves open holds the next move's output, formatting elements are
// reconstructed around it, and a copy the parser makes of a link from before
// the last DisableLinks is inert (its target is an old link's).
TEST(HeadlessPageLazyParse, TheTreeGoesOnAcrossMoves) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Strings targets;
    const char* html;
  };
  // In the third case </p> closes the paragraph while the link is still open, so the parser puts a
  // second copy of it around "t". The copy is of a disabled link, hence its empty href and no
  // targets. The fourth case is the same without DisableLinks, and there both copies are live,
  // giving "about:blankx" twice. The <noscript> cases show its content taken as raw text, so a
  // link in it is not an element.
  const Case cases[] = {
      {"a paragraph left open holds the next output",
       {W("<p>open<b>bold"), kDisable, W("<div>next</div>more")},
       {},
       "<p>open<b>bold</b></p><div><b>next</b></div><b>more</b>"},
      {"a formatting element left open",
       {W("<b>b<a href=\"x\">l</a>"), kDisable, W("t<a href=\"y\">y</a>")},
       {"about:blanky"},
       "<b>b<a href=\"\">l</a>t<a href=\"y\">y</a></b>"},
      {"a link reconstructed after DisableLinks is an inert copy",
       {W("<p><a href=\"x\">go</p>"), kDisable, W("t")},
       {},
       "<p><a href=\"\">go</a></p><a href=\"\">t</a>"},
      {"a link reconstructed in the same move is live",
       {W("<p><a href=\"x\">go</p>"), W("t")},
       {"about:blankx", "about:blankx"},
       "<p><a href=\"x\">go</a></p><a href=\"x\">t</a>"},
      {"a formatting element closed under another",
       {W("<i><b>x"), kDisable, W("</i>y")},
       {},
       "<i><b>x</b></i><b>y</b>"},
      {"a list goes on",
       {W("<ul><li>one"), W("<li>two</ul>")},
       {},
       "<ul><li>one</li><li>two</li></ul>"},
      {"a table cell goes on",
       {W("<table><tr><td>a"), W("<td>b</table>c")},
       {},
       "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>c"},
      {"text put before a table left open",
       {W("<table>"), W("t<tr><td>c</td></tr></table>")},
       {},
       "t<table><tbody><tr><td>c</td></tr></tbody></table>"},
      {"a line feed right after <pre> is dropped",
       {W("<pre>"), W("\nx</pre>")},
       {},
       "<pre>x</pre>"},
      {"a line feed later in <pre> is kept", {W("<pre>a"), W("\nb</pre>")}, {}, "<pre>a\nb</pre>"},
      {"SVG goes on", {W("<svg><text>a"), W("b</text></svg>c")}, {}, "<svg><text>ab</text></svg>c"},
      {"a select goes on",
       {W("<select><option>a"), W("<option>b</select>c")},
       {},
       "<select><option>a</option><option>b</option></select>c"},
      {"a <noscript> is raw text",
       {W("<noscript><p>n<a href=\"n\">n</a></noscript><p>a"), W("</noscript>b")},
       {},
       "<noscript><p>n<a href=\"n\">n</a></noscript><p>ab</p>"},
      {"a <noscript> left open swallows what follows",
       {W("x<noscript><a href=\"n\">"), W("n</a>")},
       {},
       "x<noscript><a href=\"n\">n</a></noscript>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool observe : {false, true}) {
      SCOPED_TRACE(observe ? "observed after every step" : "observed at the end");
      Outcome got = Play(c.ops, observe);
      EXPECT_EQ(got.targets, c.targets);
      EXPECT_EQ(got.html, c.html);
    }
  }
}

// The page's shortcuts (text runs as placeholders, the simplest markup
// read without the parser) make the same page as the parser alone, for
// markup they take and markup just past what they take.
TEST(HeadlessPageLazyParse, TheShortcutsMakeThePageTheParserMakes) {
  // No expected results are written down; the two pages check each other. Rows stay close to plain
  // <p>, <br/> and <a href="...">, changing small things such as capitals, single quotes, a second
  // attribute, an extra blank, a reference or a line feed in the href, or a tag split between
  // writes. The texts are in UTF-8.
  const std::vector<std::vector<Op>> cases = {
      {W("<p>Комната 1. Ход 2.</p><br/>"), W("Вы здесь уже 1 раз.<br/>"),
       W("<a href=\"комната1\">Пройти в комнату 1</a><br/>"), kDisable, W("<p>x</p>"),
       W("<a href=\"\">empty</a><br><a href=\"b\">1<br>2</a>")},
      {W("<a href=\"x\">x</a>"), kDisable, W("<a href=\"y\">y</a> <p><a href=\"z\">z</a>t</p>")},
      {W("<P>x</P><BR><A HREF=\"u\">u</A>")},
      {W("<p>a<p>b</p>"), W("c")},
      {W("<p>open"), W("<a href=\"x\">x</a>")},
      {W("<a href='x'>q</a><a href=\"x\" title=\"t\">t</a><a  href=\"x\">s</a>")},
      {W("<a href=\"a&amp;b\">e</a>a &amp; b &lt;")},
      {W("<br ><br/ ></br><br />"), W("x")},
      {W("<a href=\"x\">1<a href=\"y\">2</a></a>"), W("<a href=\"x\"><p>p</p></a>")},
      {W("x\r\ny\tz\fw\x0Bv\xC2\x85u\x7Ft"), W("\xC2\xA0nb")},
      // References past U+10FFFF, which the parser's arithmetic wraps.
      {W("<b>a text run</b>&#x10000E000;&#x10000E000;")},
      {W("<b>a text run</b>&#xFFFFFFFF\x01" "b")},
      {W("<a href=\"x\nq\">nl</a><a href=\"x\">"), W("</a>")},
      {W("<b>b</b><img src=\"a.gif\"><a href=\"x\">x</a>"), Fix("/p/")},
      {W("<a href=\"x\">go"), kDisable, W("</a>t<br>")},
      {W("<table><tr><td>c"), W("</table><p>t</p>")},
  };
  for (const std::vector<Op>& ops : cases) {
    std::string name;
    for (const Op& op : ops) name += op.kind == Op::kWrite ? op.arg + " | " : "(op) | ";
    SCOPED_TRACE(name);
    for (bool observe : {false, true}) {
      // Only the second page has its shortcuts switched off; both get the same operations, with
      // reads at the same points.
      HeadlessPage fast, plain;
      plain.SetTextRunShortcut(false);
      for (HeadlessPage* page : {&fast, &plain}) {
        for (const Op& op : ops) {
          // PlayOn is not used here because these texts need converting first. The loop has no
          // branch for kClose, so a row that closes the stream would need one added.
          if (op.kind == Op::kWrite) page->WriteHtml(Utf8ToCp1251(op.arg), false);
          if (op.kind == Op::kDisable) page->DisableLinks();
          if (op.kind == Op::kFix) page->FixImageSources(op.arg);
          if (observe) page->Text();
        }
      }
      EXPECT_EQ(fast.Html(), plain.Html());
      EXPECT_EQ(fast.Text(), plain.Text());
      EXPECT_EQ(fast.ImageSources(), plain.ImageSources());
      // Links are compared with their captions as well as their targets, since the shortcuts also
      // handle the text inside a link.
      Strings a, b;
      for (const HeadlessPage::Link& l : fast.LiveLinks()) a.push_back(l.target + "|" + l.caption);
      for (const HeadlessPage::Link& l : plain.LiveLinks()) b.push_back(l.target + "|" + l.caption);
      EXPECT_EQ(a, b);
    }
  }
}

// Raw text, RCDATA, a comment or CDATA still open where the output ends
// holds only what the quest wrote, however often the page is read.
TEST(HeadlessPageLazyParse, MarkupLeftOpenAtTheEndHoldsOnlyWhatWasWritten) {
  struct Case {
    const char* written;
    const char* html;
    const char* text;
  } cases[] = {
      {"<a href=\"hall\">Go <xmp>here", "<a href=\"hall\">Go <xmp>here</xmp></a>", "Go\nhere"},
      {"<b>Hi</b><iframe>", "<b>Hi</b><iframe></iframe>", "Hi"},
      {"<svg><text><![CDATA[abc", "<svg><text><![CDATA[abc]]></text></svg>", "abc"},
      {"x<!-- open", "x<!-- open-->", "x"},
      {"<textarea>t", "<textarea>t</textarea>", ""},
      {"<script>var a", "<script>var a</script>", ""},
      {"<plaintext>p", "<plaintext>p</plaintext>", "p"},
      {"<xmp>a<meta>", "<xmp>a<meta></xmp>", "a<meta>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    page.WriteHtml(c.written, false);
    // The second read catches an end that the first one put into the page for good: "x<!-- open"
    // must give "x<!-- open-->" again, without a second "-->".
    for (int read = 0; read < 2; ++read) {
      EXPECT_EQ(page.Html(), c.html);
      EXPECT_EQ(page.Text(), c.text);
    }
  }
  HeadlessPage page;
  page.WriteHtml("<a href=\"hall\">Go <xmp>here", false);
  std::vector<HeadlessPage::Link> links = page.LiveLinks();
  ASSERT_EQ(links.size(), 1u);
  // The caption follows the same rules as Text: <xmp> starts a new line, and the blank after "Go"
  // is dropped in front of it.
  EXPECT_EQ(links[0].caption, "Go\nhere");
}

// Moves that never close their elements: every move's links are inert after
// the next, however the open elements nest.
TEST(HeadlessPageLazyParse, MarkupThatNeverClosesItsTags) {
  for (bool observe : {false, true}) {
    SCOPED_TRACE(observe ? "observed after every move" : "observed at the end");
    HeadlessPage page;
    for (int move = 0; move < 500; ++move) {
      // Comes before the writes, as in a real move: the links of earlier moves go inert first, so
      // each move ends with one live link, its own, although its <a> opens inside elements left
      // open by all the moves before.
      page.DisableLinks();
      // The true at the end adds a <br>, which puts "go" on the line below "move 0" in the text
      // looked for at the end.
      page.WriteHtml("<div><b><font color=red><p>move " + std::to_string(move), true);
      page.WriteHtml("<a href=\"m" + std::to_string(move) + "\">go", false);
      page.FixImageSources("/p/");
      if (observe) {
        // Fatal, so that a failure stops at the first move that goes wrong and does not repeat for
        // the hundreds after it.
        ASSERT_EQ(Targets(page), Strings{"about:blankm" + std::to_string(move)});
      }
    }
    EXPECT_EQ(Targets(page), Strings{"about:blankm499"});
    std::string text = page.Text();
    EXPECT_NE(text.find("move 0\ngo"), std::string::npos);
    EXPECT_NE(text.find("move 499\ngo"), std::string::npos);
  }
}

TEST(HeadlessPageLazyParse, AHundredThousandLinksOnOnePage) {
  constexpr int kLinks = 100000;
  for (bool observe : {false, true}) {
    SCOPED_TRACE(observe ? "observed after every write" : "observed at the end");
    HeadlessPage page;
    for (int i = 0; i < kLinks; ++i) {
      page.WriteHtml("<a href=\"l" + std::to_string(i) + "\">link</a>", true);
      // Looks up the newest link after every thousandth write, a hundred times in all. Nothing
      // here measures time, but a page that starts over from the beginning at each read would make
      // this test very slow.
      if (observe && i % 1000 == 999) {
        ASSERT_TRUE(page.FindLiveLink("l" + std::to_string(i)));
      }
    }
    std::vector<HeadlessPage::Link> links = page.LiveLinks();
    ASSERT_EQ(links.size(), size_t{kLinks});
    EXPECT_EQ(links.back().written, "l99999");
    // This lookup is by joined target and in the middle of the list, whereas the ones in the loop
    // use the written href of the last link.
    ASSERT_TRUE(page.FindLiveLink("about:blankl54321"));
    page.DisableLinks();
    EXPECT_TRUE(page.LiveLinks().empty());
    page.WriteHtml("<a href=\"next\">next</a>", false);
    // After a hundred thousand links have gone inert in one call, a new one must be the only live
    // link.
    EXPECT_EQ(Targets(page), Strings{"about:blanknext"});
  }
}

}  // namespace
}  // namespace pua

// Stands outside the namespaces, hence the full name of the probe. The lambda builds a new probe
// on each call, and with it a page that nothing has written to.
INSTANTIATE_PAGE_CONFORMANCE(Headless, [] { return std::make_unique<pua::HeadlessProbe>(); })
