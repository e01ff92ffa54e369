// The two pages agree: the same quests, played with the same moves on the
// headless page and on the browser page, show the same text, the same live
// links and the same picture files after every move. The browser's side is
// what a reader of it gets: the body's innerText, the links a reader can
// see and click, and the file each picture was served from.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/cp1251.h"
#include "engine/quest/quest.h"
#include "tests/view/browser/gui_support.h"
#include "view/headless/headless_page.h"

namespace pua::testing {
namespace {

using Strings = std::vector<std::string>;

// A quest (UTF-8; its first line a label) and the targets of its moves.
struct Case {
  // Appears in the failure trace, and PUA_TWO_PAGES_CASE is matched against it, so a distinct
  // phrase lets one case be run alone.
  const char* name;
  // The test turns it into Windows-1251 when it writes the quest file, so only characters which
  // that code page holds can be used here directly; others, like the arrow, are written as
  // entities.
  const char* quest;
  // Targets in UTF-8, as the quest writes them. The pages are compared once after opening and once
  // after each move, so an empty list still compares the opening page.
  Strings moves;
};

// Pictures of the player's folder, each of its own width, so that the file
// a picture shows tells which it is.
struct Picture {
  // Relative to the player's folder, in UTF-8; the test makes the folders in between.
  const char* path;
  // In pixels, and above 0, since 0 stands for a picture that has no file.
  int width;
};
// The widths run from 2 to 9, one to a file. Were two the same, a page that showed the wrong one
// of the two files would still compare equal.
constexpr Picture kPictures[] = {
    {"a.png", 2},      {"a b.png", 3},      {"up.png", 4},  {"pics/x.png", 5},
    {"pics/y.png", 6}, {"host/pic.png", 7}, {"пик.png", 8}, {"pics/sub/z.png", 9},
};

// The cases run in this order on one pair of pages, each as a quest file of its own. Where a byte
// escape comes before a letter that is also a hex digit, the literal is split, as in "\x98" "b":
// unsplit, the escape would take in the b as well.
const Case kCases[] = {
    // What the browser hides.
    {"noscript content is raw text",
     ":start\np([[a<noscript><a href=\"n\">ns</a><p>x</noscript>b]]) bl('m', 'go')\n"
     ":m\np([[<noscript>]]) p([[<a href=\"q\">q</a>]]) p([[</noscript>c]]) bl('m', 'again')\n",
     {"m", "m"}},
    {"raw text of noembed, noframes and iframe",
     ":start\np([[a<noembed>ne<a href=\"n\">n</a></noembed>b<noframes>nf</noframes>c"
     "<iframe>if</iframe>d]]) bl('start', 'again')\n",
     {"start"}},
    {"hidden content and elements never rendered",
     ":start\np([[a<span hidden>h</span>b<p hidden>p</p><div style=\"display:none\">"
     "<a href=\"x\">x</a></div><span style=\"visibility:hidden\">v<b style=\"visibility:"
     "visible\">w</b></span><a href=\"h\" hidden>h</a><title>t</title><style>p{}</style>"
     "<template><a href=\"t\">t</a></template><script>var s = 1;</script>c]])\n"
     "bl('start', 'again')\n",
     {"start"}},
    {"closed details and dialog",
     ":start\np([[<details><summary>sum<a href=\"s\">s</a></summary>in<a href=\"d\">d</a>"
     "</details><details open><summary>o</summary>shown</details><dialog>dl</dialog>"
     "<dialog open>do</dialog>]]) bl('start', 'again')\n",
     {"start"}},
    {"text after inline SVG and MathML",
     ":start\np([[<svg width=\"10\" height=\"10\"><text>svg</text><title>t</title><desc>d</desc>"
     "<rect/>raw<a href=\"sv\"><text>s</text></a></svg>после <math><mi>x</mi><mo>+</mo>"
     "<mn>1</mn></math> and <math display=\"block\"><mi>y</mi></math>end]])\n"
     "bl('start', 'again')\n",
     {"start"}},
    {"SVG foreignObject and MathML annotations",
     ":start\np([[<svg><foreignObject><p>fo<a href=\"fo\">fo</a></p></foreignObject></svg>"
     "<math><semantics><mi>x</mi><annotation>ann</annotation></semantics></math>z"
     "<math><semantics><mi>y</mi><annotation>a</annotation><annotation-xml>t</annotation-xml>"
     "</semantics></math><math><semantics><mi>p</mi><mi>q</mi><annotation>r</annotation>"
     "</semantics></math><math><semantics><mi>s</mi></semantics><semantics>u<mi>v</mi>"
     "</semantics></math>]])\n"
     "bl('start', 'again')\n",
     {"start"}},
    // The parser's state goes on across moves.
    {"a paragraph left open across a move",
     ":start\np([[<p>open<b>bold]]) b('m', 'go')\n:m\np([[<div>next</div>more]]) b('m', 'on')\n",
     {"m", "m"}},
    {"a formatting element left open around a link",
     ":start\np([[<b>b<a href=\"x\">l</a>]]) b('m', 'go')\n:m\np('t') b('m', 'on')\n",
     {"m", "m"}},
    {"a copy the parser makes of an old link is inert",
     ":start\np([[<p><a href=\"x\">go</p>]])\n:x\np('t') b('x', 'x again')\n",
     {"x", "x"}},
    {"a link left open across a move",
     ":start\np([[<p><a href=\"x\">go]])\n:x\np([[</p>t<a href=\"x\">more</a>]])\n",
     {"x", "x"}},
    {"misnested formatting",
     ":start\np([[<b><i>bi</b>i</i> <b>1<p>2</b>3</p><i>open]]) bl('m', 'go')\n"
     ":m\np([[</i>x<u>u<a href=\"m\">l</u>k</a>]])\n",
     {"m", "m"}},
    {"a link tag finished by the next move, like a link made inert",
     ":start\nbl('x', 'старая') p([[<a href=\"y\">первая</a> <a href=\"y]])\n"
     ":x\np([[\">вторая</a>]])\n:y\np('y')\n",
     {"x", "y"}},
    {"a link tag's name split across writes",
     ":start\nbl('x', 'старая') p([[<a href=\"y\">первая</a> <a]])\n"
     ":x\np([[ href=\"y\">вторая</a>]]) bl('z', 'дальше')\n"
     ":z\np('<') p([[a href=\"y\">третья</a>]]) bl('w', 'ещё')\n"
     ":w\np('<') p([[<a href=\"y\">четвёртая</a>]])\n:y\np('y')\n",
     {"x", "z", "w", "y"}},
    {"a link in a link",
     ":start\np([[<a href=\"x\">1<a href=\"y\">2</a>3</a>]])\n:x\np('x')\n:y\np('y')\n",
     {"y"}},
    // Markup quests commonly write.
    {"tables",
     ":start\np([[<table><tr><th>h1<th>h2<tr><td>a<td><a href=\"m\">b</a></table>after]])\n"
     ":m\np([[<table><caption>cap</caption><tr><td>c]]) p([[<td>d</tr></table>]])\n"
     "p([[<table>t<tr><td>e</td></tr></table>]]) bl('m', 'go')\n",
     {"m", "m"}},
    {"a table left open across a move",
     ":start\np([[<table><tr><td>cell]]) bl('m', 'go')\n:m\np([[<td>next</table>out]]) bl('m', "
     "'on')\n",
     {"m", "m"}},
    {"a table in an open paragraph, in quirks mode",
     ":start\np([[<style>p table{display:none}</style><p>a<table><tr><td>in</td></tr></table>"
     "after</p>]]) bl('m', 'go')\n"
     ":m\np([[<p>b]]) p([[<table><tr><td>cell</td></tr></table>tail</p>]]) bl('m', 'on')\n",
     {"m", "m"}},
    {"a table closes an open paragraph after <!DOCTYPE html>",
     ":start\np([[<!DOCTYPE html><style>p table{display:none}</style><p>a<table><tr><td>in"
     "</td></tr></table>after</p>]]) bl('m', 'go')\n"
     ":m\np([[<p>b]]) p([[<table><tr><td>cell</td></tr></table>tail</p>]]) bl('m', 'on')\n",
     {"m", "m"}},
    {"lists",
     ":start\np([[<ul><li>one<li>two<ul><li>in</ul></ul><ol><li>a<li>b</ol><dl><dt>t<dd>d</dl>]])\n"
     "p([[<ul><li>]]) bl('m', 'go')\n:m\np([[x</ul>y]]) bl('m', 'on')\n",
     {"m", "m"}},
    {"forms",
     ":start\np([[<form>Name: <input value=\"v\"> <input type=\"checkbox\"> <select><option>o1"
     "<option selected>o2</select> <button>press</button><textarea>ta</textarea>"
     "<label>lab <input type=\"radio\"></label><fieldset><legend>leg</legend>fs</fieldset>"
     "</form>after]]) bl('start', 'again')\n",
     {"start"}},
    {"nested formatting and blocks",
     ":start\np([[<div><b>bold <i>both</i></b> <span>span <em>em</em></span><h2>head</h2>"
     "<blockquote>quote</blockquote><center>c</center><pre>  pre\n   kept  </pre>"
     "<hr>x<br>y<br><br><br>z</div>]]) bl('start', 'again')\n",
     {"start"}},
    {"entities, and ones split across writes",
     ":start\np('AT&am') p('p;T &lt;a&gt; &copy; &#1046; &#x416; &nbsp;x&nbsp;&nbsp;y &notin; "
     "&not') "
     "p('in; &rarr') p('; &unknown; &amp')\nbl('m', 'go')\n:m\np('Конец&raquo;')\n",
     {"m"}},
    {"a character reference at the end of a move",
     ":start\nbl('m', 'go')\np('Вперёд&raquo;')\n:m\np('Конец&#187;')\n",
     {"m"}},
    {"a character reference split across writes at the end of a move",
     ":start\nbl('m', 'go') p('Вперёд&ra') p('quo;')\n"
     ":m\np('Конец&#18') p('7') p(';') bl('n', 'on') p('x') p('&gt;')\n:n\np('a&') p('gt;')\n",
     {"m", "n"}},
    {"comments",
     ":start\np([[a<!-- c --><!-- <a href=\"n\">n</a> -->b<!-->c<!--->d]]) p('<!-- open')\n"
     "bl('m', 'hidden')\n:m\np(' still --> shown') bl('m', 'go')\n",
     {}},
    {"a comment across a move",
     ":start\nbl('m', 'go') p('<!-- open')\n:m\np(' closed -->') bl('m', 'on')\n",
     {}},
    {"raw-text elements",
     ":start\np([[<xmp><b>x</b></xmp><textarea><b>t</b></textarea><title>t</title>"
     "<style>.x{}</style>a<listing>l</listing>]]) bl('m', 'go')\n"
     ":m\np([[<xmp>]]) p([[open]]) p([[</xmp>c]]) bl('m', 'on')\n",
     {"m", "m"}},
    {"area links",
     ":start\np([[<map name=\"m\"><area href=\"ar\" alt=\"al\" shape=\"rect\" coords=\"0,0,5,5\">"
     "<area shape=\"rect\" coords=\"5,5,9,9\"></map><img usemap=\"#m\" src=\"a.png\">]])\n"
     "bl('ar', 'go')\n:ar\np('area')\n",
     {"ar"}},
    {"pictures",
     ":start\np([[<img src=\"a.png\"><img src=\"../up.png\"><img src=\" a b.png \">"
     "<img src=\"a%20b.png\"><img src=\"//host/pic.png\"><img src=\"pics/./sub/../x.png?v=1\">"
     "<img src=\"пик.png\"><img src=\"%D0%BF%D0%B8%D0%BA.png\"><img src=\"pics\\y.png\">"
     "<img src=\"http://example.org/a.png\"><img src=\"none.png\"><img>]]) bl('m', 'go')\n"
     ":m\np([[<base href=\"pics/\"><img src=\"x.png\"><img src=\"sub/z.png\"><img "
     "src=\"../up.png\">]])\n"
     "bl('m', 'on')\n",
     {"m", "m"}},
    {"a base that names a host",
     ":start\np([[<base href=\"//host/\"><img src=\"pic.png\"><img src=\"/a.png\">]])\n"
     "bl('start', 'again')\n",
     {"start"}},
    {"more elements",
     ":start\np([[<a href=\"e\"></a><a href=\"i\"><img src=\"a.png\" alt=\"alt\"></a>"
     "<a href=\"br\">one<br>two</a> <font color=\"red\">f</font><s>s</s><ruby>r<rt>t</rt></ruby>"
     "w<wbr>b <object>fallback</object><video>vf</video><audio>af</audio><canvas>cf</canvas>"
     "<meter>m</meter><progress>p</progress><option>lone</option><abbr title=\"t\">ab</abbr>"
     "<q>q</q><sub>1</sub><sup>2</sup><small>sm</small><address>ad</address>]])\n"
     "bl('m', 'go') p([[<select><option>a]])\n:m\np([[<option>b</select>after]]) bl('m', 'on')\n",
     {"m", "m"}},
    // Style sheets, and the properties a reader's text depends on.
    {"a style sheet hides by class, id and attribute, and shows again",
     ":start\np([[<style>.hint{display:none} .hint.shown{display:inline} #off, [data-x=off]"
     "{display:none} p.note{visibility:hidden} p.note b{visibility:visible}</style>a<span "
     "class=\"hint\">h</span><span class=\"HINT\">quirks</span><span class=\"hint shown\">s</span>"
     "<i id=\"off\">i</i><u data-x=\"off\">u</u><p class=\"note\">n<b>v</b></p><a class=\"hint\" "
     "href=\"x\">hidden link</a>]]) bl('m', 'go')\n"
     ":m\np([[<span class=\"hint\">still hidden</span><a class=\"hint shown\" href=\"m\">shown</a>]])\n",
     {"m", "m"}},
    {"selectors: descendant, child, siblings, lists, specificity and importance",
     ":start\np([[<style>div span{display:none} div > b{text-transform:uppercase} h2 + p"
     "{display:none} h2 ~ i{display:none} li:first-child, li:nth-child(3){display:none} #k"
     "{display:inline} span.keep{display:inline} .imp{display:none!important} .imp{display:inline}"
     " :is(.a, :nonesuch) {display:none} .b, .c:nonesuch {display:none}</style><div>a<span>s"
     "</span><span id=\"k\">k</span><span class=\"keep\">keep</span><em><b>deep</b></em><b>child"
     "</b></div><h2>h</h2><p>after</p><p>later</p><i>sib</i><ul><li>1<li>2<li>3<li>4</ul><span "
     "class=\"imp\" style=\"display:inline\">imp</span><span class=\"a\">a</span><span class=\"b\">"
     "b</span>]]) bl('start', 'again')\n",
     {"start"}},
    {"text-transform and white-space, by rule and inline",
     ":start\np([[<style>.up{text-transform:uppercase} .cap{text-transform:capitalize} .pre"
     "{white-space:pre} pre.flat{white-space:normal}</style><span class=\"up\">привет, straße "
     "<button>btn</button></span> <span class=\"cap\">один два-три o'neil</span> <span style="
     "\"text-transform:lowercase\">ЁЛКА</span><div class=\"pre\">a   b\n  c</div><div style="
     "\"white-space:pre-line\">d   e\n   f</div><pre class=\"flat\">g    h\ni</pre>"
     "<span style=\"white-space:pre\">j   k</span>]]) bl('m', 'go')\n"
     ":m\np([[<b class=\"up\">ещё</b><p><a class=\"cap\" href=\"m\">link caption</a></p>]])\n",
     {"m", "m"}},
    {"a style sheet holds for the moves after it, until a fresh page",
     ":start\np([[<style>.gone{display:none} .loud{text-transform:uppercase}</style>]])"
     " bl('m', 'go')\n"
     ":m\np([[<span class=\"gone\">x</span><span class=\"loud\">loud</span><a class=\"gone\" "
     "href=\"m\">no</a>]]) bl('m', 'on') bl('f', 'fresh')\n"
     ":f\ncls() p([[<span class=\"gone\">shown again</span>]]) bl('m', 'back')\n",
     {"m", "m", "f", "m"}},
    {"style sheets that do not apply, and rules a browser drops",
     ":start\np([[<style media=\"print\">.a{display:none}</style><style type=\"text/x-none\">.b"
     "{display:none}</style><style>@media print{.c{display:none}} @media screen{.d{display:none}}"
     " .e{display:bogus} .f{display:none;} .g::before{display:none} .h{display:none</style>1<span "
     "class=\"a\">a</span><span class=\"b\">b</span><span class=\"c\">c</span><span class=\"d\">"
     "d</span><span class=\"e\">e</span><span class=\"f\">f</span><span class=\"g\">g</span>"
     "<span class=\"h\">h</span>2]]) bl('start', 'again')\n",
     {"start"}},
    // The last kinds.
    {"objects that show a document of their own hide their content",
     ":start\np([[1<object data=\"data:text/html,inner\">fb1</object>2<object type=\"text/html\">"
     "fb2</object>3<object data=\"none.html\">fb3</object>4<object>fb4</object>5<object data="
     "\"\">fb5</object>6<object type=\"application/x-none\">fb6</object>7<object data=\"data:"
     "image/png,bad\">fb7</object>8<object data=\"data:,text\"><a href=\"o\">in</a></object>9]])"
     " bl('start', 'again')\n",
     {"start"}},
    {"the byte Windows-1251 leaves undefined, in text and in a target",
     ":start\np('a\xC2\x98" "b') bl('x\xC2\x98" "y', 'go \xC2\x98')\n"
     ":x\xC2\x98" "y\npln('reached') bl('start', 'back')\n",
     {"x\xC2\x98" "y", "start"}},
    {"no-break spaces in text and captions",
     ":start\np('a&nbsp;b &nbsp; c&nbsp;&nbsp;d e\xC2\xA0" "f') bl('n', 'go&nbsp;on')\n"
     ":n\np('<pre>x&nbsp; y</pre>z')\n",
     {"n"}},
    {"Cyrillic text, links and a fresh page",
     ":start\npln('Начало') bl('зал', 'В зал') bl('нет', 'Никуда')\n"
     ":зал\ncls() pln('Зал') bl('start', 'Назад')\n",
     {"зал", "start", "нет"}},
};

// Lines with their blanks trimmed, blank lines dropped, tabs as spaces: the
// pages break lines alike but for the blank lines between blocks, and the
// browser keeps tabs between cells. (No-break spaces stay: both pages keep
// them.)
std::string Normalised(const std::string& text) {
  // A copy, since the tabs are replaced in place. For example "a\tb \r\n\n  c" becomes "a b\nc":
  // the tab turns into a space, the first line loses its trailing blank and \r, the empty line is
  // dropped, and the last loses its indent.
  std::string s = text;
  // Done before the lines are trimmed, so that tabs at either end of a line go with the blanks.
  std::replace(s.begin(), s.end(), '\t', ' ');
  std::string out;
  size_t start = 0;
  // A start equal to the size is still a turn: it is the empty line after a closing newline, or
  // the whole of an empty text, and is dropped below like other blank lines.
  while (start <= s.size()) {
    // With no newline left, find gives npos, and min brings it down to the size, so the last line
    // needs no newline of its own.
    const size_t end = std::min(s.find('\n', start), s.size());
    // A view into s, which does not change from here on; trimming moves only the ends of the view.
    std::string_view line = std::string_view(s).substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) {
      // The newline goes before every kept line but the first, so the result has none at its end
      // and two texts cannot differ by that alone.
      if (!out.empty()) out += '\n';
      out += line;
    }
    // Steps over the newline. After the last line, end is the size, so start passes it and the
    // loop stops.
    start = end + 1;
  }
  return out;
}

// What a reader gets of a page.
struct View {
  // Already through Normalised, so blank lines and indents do not count in the comparison.
  std::string text;
  Strings links;              // "target|caption", the target as written (UTF-8)
  std::vector<int> pictures;  // the width of each picture's file, 0 for none

  // Compares member by member, so the order and number of links and pictures count as well as
  // their values.
  bool operator==(const View&) const = default;
};

// GoogleTest prints both views with this when they differ. The brackets around each link make a
// blank or empty caption visible.
std::ostream& operator<<(std::ostream& os, const View& v) {
  os << "text:\n" << v.text << "\nlinks:";
  for (const std::string& l : v.links) os << " [" << l << "]";
  os << "\npictures:";
  for (int w : v.pictures) os << ' ' << w;
  return os;
}

// One quest at a time, played on both pages side by side. Open starts it, Move follows the same
// link on both, and Headless and Browser read back what each shows in a form that can be compared
// with ==. The callbacks set in the constructor hold `this`, so the object has to stay where it
// was built.
class TwoPages {
 public:
  TwoPages(const QString& app_folder, const QString& quest_folder)
      : app_folder_(app_folder),
        quest_folder_(quest_folder),
        headless_quest_(headless_, Folder()),
        browser_(app_folder),
        browser_quest_(browser_, Folder()) {
    browser_.widget()->resize(800, 600);
    browser_.widget()->show();
    browser_.ShowBlankPage();
    // The blank page has to be in place before the quests are set up and begin to write to it.
    WaitUntilSettled(browser_);
    // Both quests get the same setup in the same order, so a difference found later comes from the
    // pages and not from how they were prepared.
    for (Quest* quest : {&headless_quest_, &browser_quest_}) {
      quest->InitScriptHost();
      quest->RegisterScriptFunctions();
      // Errors of both quests go into one list, without a note of which page they came from; the
      // test expects it to be empty at the end.
      quest->host().on_script_error = [this](const ScriptError& e) {
        errors_.push_back(e.message);
      };
    }
    // Each page hands its navigation to its own quest, which answers through `cancel`. The two
    // quests therefore advance separately, and Move has to click on both pages to keep them in
    // step.
    headless_.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      headless_quest_.HandleNavigation(url, cancel);
    });
    browser_.SetBeforeNavigate([this](const std::string& url, bool& cancel) {
      browser_quest_.HandleNavigation(url, cancel);
    });
    // Only the browser page is told of the quest's folder here; for the headless page, FileWidth
    // looks into that folder itself.
    browser_.SetQuestFolder(quest_folder);
  }

  // The pages outlast a quest, so what the last one was writing is closed on both before either
  // opens the next. The path is in the file system's encoding, as QFile::encodeName gives it.
  void Open(const std::string& path) {
    headless_.CloseStream();
    browser_.CloseStream();
    headless_quest_.OpenQuest(path);
    browser_quest_.OpenQuest(path);
  }

  // Follows the first live link written with `target` on both pages.
  ::testing::AssertionResult Move(const std::string& target) {
    // The headless page is asked in Windows-1251 and the browser in UTF-8: "зал" is three bytes
    // for the one and six for the other.
    const std::string cp1251 = Utf8ToCp1251(target);
    // The result is kept rather than returned at once, so that the browser is clicked too and the
    // message can name each page that lacks the link.
    const bool headless = headless_.Click(cp1251);
    // The browser works on its own time: it must be done with earlier writes before the link is
    // looked for, and done with the click before anything is read back.
    WaitUntilSettled(browser_);
    const bool browser = ClickLinkInDocument(browser_, target);
    WaitUntilSettled(browser_);
    if (headless && browser) return ::testing::AssertionSuccess();
    // Names only the pages where the click failed: with the link missing on the headless page
    // alone, it reads: no live link "m" on the headless page.
    return ::testing::AssertionFailure()
           << "no live link \"" << target << "\" on the" << (headless ? "" : " headless")
           << (browser ? "" : " browser") << " page";
  }

  View Headless() {
    View v{Normalised(headless_.Text()), {}, {}};
    // The target goes back into UTF-8 to match what the browser reports, while the caption is only
    // normalised. A link to m with the caption go becomes "m|go" on both sides.
    for (const HeadlessPage::Link& l : headless_.LiveLinks())
      v.links.push_back(Cp1251ToUtf8(l.written) + "|" + Normalised(l.caption));
    // A source with no file adds a 0 instead of being left out, so the pictures after it keep
    // their places in the comparison.
    for (const std::string& src : headless_.ImageSources()) v.pictures.push_back(FileWidth(src));
    return v;
  }

  View Browser() {
    BrowserPage& page = browser_;
    WaitUntilSettled(page);
    // A document may have no body at the moment; that reads as empty text rather than as a script
    // error.
    View v{Normalised(Evaluate(page, "document.body ? document.body.innerText : ''")
                          .toString()
                          .toStdString()),
           {},
           {}};
    // getAttribute gives the target as the markup has it, where the href property would give it
    // resolved to a full address and never match the headless page's.
    for (const QVariant& link :
         Evaluate(page, "pua.liveLinks().map(a => [a.getAttribute('href'), a.innerText])")
             .toList()) {
      // value() gives an empty QVariant for a missing entry, so an answer of the wrong shape turns
      // up as an empty target or caption and not as a crash.
      const QVariantList pair = link.toList();
      v.links.push_back(pair.value(0).toString().toStdString() + "|" +
                        Normalised(pair.value(1).toString().toStdString()));
    }
    (void)QTest::qWaitFor([&] {
      // A picture that failed to load counts as complete too, so missing files do not hold up the
      // wait. Without it, a picture still loading would report a width of 0. If the time runs out,
      // the widths are read as they are and the comparison tells.
      return Evaluate(page, "Array.from(document.images).every(i => i.complete)").toBool();
    });
    // naturalWidth is the width of the file itself, whatever size the page lays it out at, and 0
    // for a picture that did not load, the same 0 FileWidth gives.
    for (const QVariant& w :
         Evaluate(page, "Array.from(document.images, i => i.naturalWidth)").toList()) {
      v.pictures.push_back(w.toInt());
    }
    return v;
  }

  // Gathered since the object was built, over every quest opened so far.
  const Strings& errors() const { return errors_; }

  // Both documents' markup, to tell why they differ.
  std::string Markup() {
    return "browser markup:\n" +
           Evaluate(browser_, "document.body ? document.body.innerHTML : ''")
               .toString()
               .toStdString() +
           "\nheadless markup:\n" + headless_.Html();
  }

 private:
  // The closing slash is part of the value: FileWidth cuts exactly this prefix off a source, and
  // with the slash a neighbouring folder whose name merely begins the same does not match.
  std::string Folder() const { return QFile::encodeName(app_folder_ + '/').toStdString(); }

  // The width of the picture a source read back from the headless page
  // names: a file of the player's folder, else of the quest's.
  int FileWidth(const std::string& src) const {
    const std::string app = Folder();
    // A source outside the player's folder, such as a web address, counts as not shown. One inside
    // is cut to its relative part: with the folder "/t/app/", "/t/app/pics/x.png" gives
    // "pics/x.png", whose file is 5 wide.
    if (!src.starts_with(app)) return 0;
    const QString rel = QString::fromStdString(src.substr(app.size()));
    // The player's folder comes first, so its file wins where both folders hold the same name.
    for (const QString& folder : {app_folder_, quest_folder_}) {
      const QImage image(folder + '/' + rel);
      // QImage is null when the file is missing or cannot be read as a picture; either way the
      // next folder is tried.
      if (!image.isNull()) return image.width();
    }
    return 0;
  }

  // The order of these members matters, as they are built in it: Folder() reads app_folder_ while
  // the quests are being built, and each quest is given the page declared before it. They are
  // destroyed in reverse, so each quest goes before its page.
  QString app_folder_, quest_folder_;
  HeadlessPage headless_;
  Quest headless_quest_;
  BrowserPage browser_;
  Quest browser_quest_;
  Strings errors_;
};

TEST(TwoPages, ShowTheSameAfterEveryMove) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // With symbolic links resolved, since the temporary folder may lie behind one and FileWidth
  // compares paths as plain text.
  const QString dir = QDir(root.path()).canonicalPath();
  const QString app = dir + "/app", quests = dir + "/quests";
  ASSERT_TRUE(QDir().mkpath(quests));
  for (const Picture& p : kPictures) {
    const QString path = app + '/' + QString::fromUtf8(p.path);
    // Makes the folders above the file as well, as for "pics/sub/z.png", and succeeds where they
    // are already there. The player's folder itself first comes into being here.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // One pixel high, as only the width is looked at.
    QImage image(p.width, 1, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(path, "PNG"));
  }
  // Built once, after the pictures are on disk, and shared by all the cases, so each one also
  // starts from pages that the one before has used.
  TwoPages pages(app, quests);
  int n = 0;
  // PUA_TWO_PAGES_CASE picks the cases whose names hold it.
  const QByteArray only = qgetenv("PUA_TWO_PAGES_CASE");
  for (const Case& c : kCases) {
    // With the variable unset, the text looked for is empty and is found in every name, so all
    // cases run. Set to "table", it picks each case whose name has that in it, "tables" among
    // them.
    if (std::string_view(c.name).find(only.constData()) == std::string_view::npos) continue;
    SCOPED_TRACE(c.name);
    // Counted only for cases that run, so each gets a fresh file: q1.pua, q2.pua and so on.
    const QString path = quests + QString("/q%1.pua").arg(++n);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(Utf8ToCp1251(c.quest)));
    // Closed before the quest is opened, so that the whole text is on disk when it is read.
    file.close();
    pages.Open(QFile::encodeName(path).toStdString());
    // A difference here does not stop the test, so the moves after it are still compared. Markup()
    // is called only when the views differ, as GoogleTest evaluates the streamed message only on
    // failure.
    EXPECT_EQ(pages.Browser(), pages.Headless()) << "after opening\n" << pages.Markup();
    for (size_t m = 0; m < c.moves.size(); ++m) {
      SCOPED_TRACE("move " + std::to_string(m + 1) + " to " + c.moves[m]);
      // A failed move ends the whole test, later cases included: with one page a move behind the
      // other, further comparisons would say nothing.
      ASSERT_TRUE(pages.Move(c.moves[m]));
      EXPECT_EQ(pages.Browser(), pages.Headless()) << pages.Markup();
    }
  }
  // Checked once for all the cases, since two pages can agree on a text that a script error cut
  // short on both. A failure prints the messages themselves.
  EXPECT_EQ(pages.errors(), Strings{});
}

}  // namespace
}  // namespace pua::testing
