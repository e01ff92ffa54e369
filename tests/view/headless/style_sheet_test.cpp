// The headless page's style sheets, case by case as the desktop page's
// browser shows them: every expected text here is the browser's (its
// innerText, lines trimmed), checked against it when the case was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/view/headless/headless_support.h"
#include "text/cp1251.h"
#include "view/headless/headless_page.h"

namespace pua {
namespace {

using Strings = std::vector<std::string>;

// One piece of markup and the text the page must show for it. Both members point at string
// literals, so a case owns nothing and can be copied freely.
struct Case {
  // Markup is kept in UTF-8 here and converted before it is written. Letters that CP1251 lacks,
  // such as &#x1C6; or &szlig;, therefore have to be spelled as character references.
  const char* written;  // UTF-8
  // Compared with Text() as it stands, with no conversion: markup goes in as CP1251, but the shown
  // text comes out as UTF-8. A line break in it stands for a block boundary or a preserved
  // newline.
  const char* text;
};

// Runs each case on its own page in a single write and reads the text while the stream is still
// open. The check does not abort, so one failing case leaves the later ones to run.
void ExpectTexts(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All cases fail on the same source line below, so the markup is put in the trace to tell
    // which one it was.
    SCOPED_TRACE(c.written);
    // A page per case keeps the rules and text of one case out of the next: the same class names,
    // .a above all, are reused with opposite meanings.
    HeadlessPage page;
    // The false asks for no line break after the markup; a break would become part of the output
    // under test.
    page.WriteHtml(Utf8ToCp1251(c.written), false);
    EXPECT_EQ(page.Text(), c.text);
  }
}

// CSS is read as the browser reads it: what it drops as invalid is dropped,
// down to the declaration, the rule or the sheet.
TEST(HeadlessStyleSheets, AreReadAsTheBrowserReadsThem) {
  // The cases pin down how far an error reaches. A stray brace joins the next selector: in
  // ".a{display:none} } .b{...} .c{...}" the rule for .b is lost while .a and .c hold, giving a2z.
  // A bad declaration runs to its semicolon, so ".x{color:red} display:none" is dropped as one
  // piece, yet a declaration after ".x{} ;" counts. A newline ends an open string, and the end of
  // the sheet closes an open block. "\.a" is an element name, not a class, so class=".a" stays
  // visible, while ".\61 " is simply .a.
  ExpectTexts({
      {"<style>.a{display:none</style>a<span class=a>1</span>z", "az"},
      {"<style>.a{color:red;display:none;}.b{display:bogus}.c{display:none;display:bogus}</"
       "style>a<span class=a>1</span><span class=b>2</span><span class=c>3</span>z",
       "a2z"},
      {"<style>span{display:none}</style><style>span{display:inline}</style>a<span>1</span>z",
       "a1z"},
      {"<style>@import url(x.css); .a{display:none}</style>a<span class=a>1</span>z", "az"},
      {"<style>\\.a{display:none} .\\61 {display:none}</style>a<span class=\".a\">1</span><span "
       "class=a>2</span>z",
       "a1z"},
      {"<style>/* c */.a/* c */{/* c */display/* c */:/* c */none/* c */}</style>a<span "
       "class=a>1</span>z",
       "az"},
      {"<style><!-- .a{display:none} --></style>a<span class=a>1</span>z", "az"},
      {"<style>SPAN{display:none}</style>a<span>1</span>z", "az"},
      {"<style>.a{DISPLAY:NONE}</style>a<span class=a>1</span>z", "az"},
      {"<style>.a{display:none}</style><svg><style>.b{display:none}</style></svg>a<span "
       "class=b>1</span>z",
       "az"},
      {"<style>.a{content:\"}\"; display:none} .b{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "az"},
      {"<style>.a{content:\"x\n; display:none} .b{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "az"},
      {"<style>.a{display:none !IMPORTANT} .a{display:inline}</style>a<span class=a>1</span>z",
       "az"},
      {"<style>.a{display:none ! important} .a{display:inline}</style>a<span class=a>1</span>z",
       "az"},
      {"<style>.a{display:none !important !important}</style>a<span class=a>1</span>z", "a1z"},
      {"<style>.a{display:none;;;}.b{;display:none}</style>a<span class=a>1</span><span "
       "class=b>2</span>z",
       "az"},
      {"<style>.a{display:(none)} .b{display:none none} .c{display:\"none\"} "
       ".d{display:-none}</style>a<span class=a>1</span><span class=b>2</span><span "
       "class=c>3</span><span class=d>4</span>z",
       "a1234z"},
      {"<style>@media screen{@media print{.a{display:none}} .b{display:none}} "
       ".c{display:none}</style>a<span class=a>1</span><span class=b>2</span><span "
       "class=c>3</span>z",
       "a1z"},
      {"<style>@media print{ .a{display:none} } } .b{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "a12z"},
      {"<style>@unknown foo { .a{display:none} } .b{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "a1z"},
      {"<style>@unknown foo; .b{display:none}</style>a<span class=b>2</span>z", "az"},
      {"<style>.a{display:none} } .b{display:none} .c{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span><span class=c>3</span>z",
       "a2z"},
      {"<style>.a{display:none}} .b{display:none}</style>a<span class=a>1</span><span "
       "class=b>2</span>z",
       "a2z"},
      {"<style>.a{.x{color:red} display:none} .b{display:none}</style>a<span class=a>1</span><span "
       "class=b>2</span>z",
       "a1z"},
      {"<style>.a{display:none;.x{} ; display:inline}</style>a<span class=a>1</span>z", "a1z"},
      {"<style>.a { display : none }</style>a<span class=a>1</span>z", "az"},
      {"<style>#\\31 a{display:none} .\\31 b{display:none}</style>a<span id=1a>1</span><span "
       "class=1b>2</span>z",
       "az"},
      {"<style>#1a{display:none}</style>a<span id=1a>1</span>z", "a1z"},
      {"<style media=print>.a{display:none}</style><style media=\"screen and "
       "(color)\">.b{display:none}</style>a<span class=a>1</span><span class=b>2</span>z",
       "a1z"},
      {"<style type=\"text/plain\">.a{display:none}</style><style "
       "type=\"TEXT/CSS\">.b{display:none}</style>a<span class=a>1</span><span class=b>2</span>z",
       "a1z"},
      {"<style>@media print{.a{display:none}} @media screen{.b{display:none}} @media (min-width: "
       "1px){.c{display:none}} @media not print{.d{display:none}}</style>a<span "
       "class=a>1</span><span class=b>2</span><span class=c>3</span><span class=d>4</span>z",
       "a1z"},
      {"<style>@supports (display:grid){.a{display:none}} @supports not "
       "(display:grid){.b{display:none}}</style>a<span class=a>1</span><span class=b>2</span>z",
       "a2z"},
      {"<style>.a{display:block flow}</style>a<span class=a>r</span>b", "arb"},
  });
}

// Hiding an element or putting it in capitals makes a match visible in the text. An unknown
// pseudo-class drops the whole selector list, so ".a, .b:foo" hides nothing and gives a12z. A
// known one that does not apply drops nothing: ".a, .b:hover" still hides .a. Inside :is() the
// unknown entry alone is discarded, so ".a, :is(.b, :foo)" hides both. Selectors through html,
// head and body work though the markup never writes those tags, because the parser creates the
// elements.
TEST(HeadlessStyleSheets, MatchSelectorsAsTheBrowserDoes) {
  // Positions count from 1: 2n+1 over five items hides 1, 3 and 5, and -n+2 gives 2, then 1,
  // leaving the third span. Specificity is compared by level, so #b beats div.a.a.a however many
  // classes are added; :where(#b) weighs nothing and loses to div, while div:not(#x) takes the
  // weight of its argument and beats #b. An empty value matches a bare attribute with =, but
  // nothing with ^=. The doctype in the last case makes class names case-sensitive, so .A misses
  // class=a; without one the browser ignores their case.
  ExpectTexts({
      {"<style>.x .y{display:none}</style>a<div class=x><span class=y>h</span></div><span "
       "class=y>v</span>",
       "a\nv"},
      {"<style>.x > .y{display:none}</style>a<div class=x><b><span class=y>deep</span></b><span "
       "class=y>child</span></div>",
       "a\ndeep"},
      {"<style>p, .q {display:none}</style>a<p>p</p><span class=q>q</span>z", "az"},
      {"<style>[data-h]{display:none} [title=\"t x\"]{display:none} [lang|=en]{display:none} "
       "[class~=k]{display:none}</style>a<span data-h>1</span><span title=\"t x\">2</span><span "
       "lang=\"en-US\">3</span><span class=\"j k\">4</span><span lang=english>5</span>z",
       "a5z"},
      {"<style>[href^=\"go\"]{display:none} [href$=\"end\"]{display:none} "
       "[href*=\"mid\"]{display:none}</style><a href=\"gofar\">1</a><a href=\"the end\">2</a><a "
       "href=\"amidst\">3</a><a href=\"x\">4</a>",
       "4"},
      {"<style>[type=TEXT]{display:none} [title=T i]{display:none} "
       "[title=T]{display:none}</style>a<span type=text>1</span><span title=t>2</span><span "
       "title=T>3</span>",
       "a"},
      {"<style>li:first-child{display:none} "
       "li:last-child{text-transform:uppercase}</style><ul><li>one<li>two<li>three</ul>",
       "two\nTHREE"},
      {"<style>li:nth-child(2n+1){display:none}</style><ul><li>1<li>2<li>3<li>4<li>5</ul>", "2\n4"},
      {"<style>li:nth-last-child(2){display:none} "
       "p:nth-of-type(2){display:none}</style><ul><li>1<li>2<li>3</ul><div><span>s</span><p>p1</"
       "p><p>p2</p><p>p3</p></div>",
       "1\n3\ns\np1\np3"},
      {"<style>h1 + p{display:none} h2 ~ "
       "p{text-transform:uppercase}</style><h1>h</h1><p>a</p><p>b</p><h2>h2</h2><span>s</"
       "span><p>c</p><p>d</p>",
       "h\nb\nh2\ns\nC\nD"},
      {"<style>:not(.keep){}</style><style>span:not(.keep){display:none}</style>a<span>x</"
       "span><span class=keep>k</span>",
       "ak"},
      {"<style>:is(.a,.b) span{display:none}</style><div class=a><span>1</span></div><div "
       "class=b><span>2</span></div><div><span>3</span></div>",
       "3"},
      {"<style>.a, .b:foo{display:none}</style>a<span class=a>1</span><span class=b>2</span>z",
       "a12z"},
      {"<style>.a, .b:hover{display:none}</style>a<span class=a>1</span><span class=b>2</span>z",
       "a2z"},
      {"<style>.a, :is(.b, :foo){display:none}</style>a<span class=a>1</span><span "
       "class=b>2</span>z",
       "az"},
      {"<style>.a::before{display:none} .b:first-letter{display:none}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "a12z"},
      {"<style>div span{display:none}</style><span>top</span><div><p><span>in</span></p></div>",
       "top"},
      {"<style>body span{display:none}</style>a<span>s</span>", "a"},
      {"<style>html > body > span{display:none}</style>a<span>s</span><div><span>t</span></div>",
       "a\nt"},
      {"<style>:root span{display:none}</style>a<span>s</span>", "a"},
      {"<style>a:link{display:none}</style><a href=x>link</a><a>nolink</a>z", "nolinkz"},
      {"<style>.e:empty{display:none} .e{text-transform:uppercase}</style><span "
       "class=e></span><span class=e>x</span>z",
       "Xz"},
      {"<style>input:checked + label{display:none}</style><input type=checkbox "
       "checked><label>l1</label><input type=checkbox><label>l2</label>",
       "l2"},
      {"<style>div.a#b[c]{display:none} div.a{display:block}</style><div class=a id=b c>1</div>z",
       "z"},
      {"<style>#b{display:inline} div.a.a.a{display:none}</style><div class=a id=b>1</div>z", "1z"},
      {"<style>:where(#b){display:none} div{display:block}</style><div id=b>1</div>z", "1\nz"},
      {"<style>:not(#b){} div:not(#x){display:none} #b{display:block}</style><div id=b>1</div>z",
       "z"},
      {"<style>p:lang(ru){display:none}</style><div lang=\"ru-RU\"><p>1</p></div><p>2</p>", "2"},
      {"<style>.a{visibility:hidden} .a > *{visibility:visible}</style>a<span "
       "class=a>1<b>2</b></span>z",
       "a2z"},
      {"<style>.a.b{display:none} .c .d{display:none} .e>.f{display:none} "
       ".g+.h{display:none}</style>a<span class=\"a b\">1</span><span class=c><i "
       "class=d>2</i></span><span class=e><i class=f>3</i></span><span class=g>g</span><span "
       "class=h>4</span>z",
       "agz"},
      {"<style>.a:not(.b):not(.c){display:none}</style>a<span class=a>1</span><span class=\"a "
       "b\">2</span><span class=\"a c\">3</span>z",
       "a23z"},
      {"<style>:not(span){text-transform:uppercase}</style>a<span>b</span><i>c</i>", "ABC"},
      {"<style>body>*{display:none}</style>a<span>1</span>z<p>p</p>", "az"},
      {"<style>head+body span{display:none}</style>a<span>1</span>z", "az"},
      {"<style>span:nth-child(-n+2){display:none}</style><span>1</span><span>2</span><span>3</"
       "span>",
       "3"},
      {"<style>span:nth-child( 2n + 1 "
       "){display:none}</style><span>1</span><span>2</span><span>3</span>",
       "2"},
      {"<style>span:nth-child(n-1){display:none} "
       "i:nth-child(+3){display:none}</style><i>a</i><span>1</span><i>b</i><span>2</span>",
       "a"},
      {"<style>span:nth-of-type(even){display:none} "
       "span:nth-last-of-type(1){text-transform:uppercase}</style><span>1</span><i>x</i><span>2</"
       "span><span>3</span>",
       "1x3"},
      {"<style>span:only-of-type{display:none} "
       "b:only-child{display:none}</style><div><span>1</span><i>i</i></div><div><b>2</b></"
       "div><div><b>3</b>t</div>",
       "i\nt"},
      {"<style>p:first-of-type{display:none}</style>a<p>1</p><p>2</p>", "a\n2"},
      {"<style>[data-x=\"\"]{display:none} [data-y^=\"\"]{display:none}</style>a<span "
       "data-x>1</span><span data-y=\"q\">2</span>z",
       "a2z"},
      {"<!DOCTYPE html><style>.A{display:none}</style>x<span class=a>h</span>y", "xhy"},
  });
}

// Importance, the style attribute, specificity and order; inheritance, the
// CSS-wide keywords and the browser's own defaults.
TEST(HeadlessStyleSheets, CascadeAsTheBrowserDoes) {
  // Several results come from innerText rather than the cascade. A p keeps its line breaks even
  // when display:inline wins, whereas an inline div loses them. With "*{display:none}" the body
  // itself is not rendered, and innerText then falls back to the plain text content, hence a1z and
  // not an empty string. Options are listed even when a rule hides them, but hiding their select
  // removes them. For the cascade proper, an important sheet rule beats a plain style attribute
  // (ab), and an important style attribute beats the important sheet rule (asb).
  ExpectTexts({
      {"<style>.hint{display:none} .hint{display:inline}</style>a<span class=\"hint\">h</span>b",
       "ahb"},
      {"<style>#i{display:none!important} span{display:inline}</style>a<span id=i "
       "style=\"display:inline\">i</span>b",
       "ab"},
      {"<style>span{display:none!important}</style>a<span style=\"display:inline "
       "!important\">s</span>b",
       "asb"},
      {"<style>span{display:none}</style>a<span style=\"display:inline\">s</span>b", "asb"},
      {"<style>.v{visibility:hidden} .v b{visibility:visible}</style>a<span "
       "class=v>h<b>v</b></span>z",
       "avz"},
      {"<style>.a{display:none} .b{display: none !important} .b{display:inline}</style>a<span "
       "class=a>1</span><span class=b>2</span>z",
       "az"},
      {"<style>span{display:contents}</style><style>div{display:inline}</style>a<div>b</"
       "div>c<span>d</span>",
       "abcd"},
      {"<style>.x{display:inherit}</style><div>a<span class=x>b</span>c</div><span "
       "style=\"display:block\"><span class=x>d</span></span>e",
       "a\nb\nc\nd\ne"},
      {"<style>div{display:initial}</style>a<div>b</div>c", "abc"},
      {"<style>pre{white-space:unset}</style><pre>a   b</pre>", "a b"},
      {"<style>p{display:revert}</style><style>p{display:inline}</style>a<p>p</p>b", "a\np\nb"},
      {"<style>.a{visibility:collapse}</style>a<span class=a>1</span>z", "az"},
      {"<style>.pl{white-space:pre-line}</style><div class=pl>  a   b\n   c   d  \ne</div>",
       "a b\nc d\ne"},
      {"<style>script{display:block}</style>a<script>var x = 1;</script>b", "a\nvar x = 1;\nb"},
      {"<style>.a{display:table-column}</style>a<div class=a>col</div>b", "a\nb"},
      {"<style>.a{all:unset}</style><div class=a>1</div>z", "1z"},
      {"<style>p{display:inline}</style>a<p>p</p>b", "a\np\nb"},
      {"<style>div{display:revert} div{display:none}</style>a<div>p</div>b", "ab"},
      {"<style>.a{display:inline-block}</style>a<div class=a>x</div>b", "axb"},
      {"<style>.a{display:list-item}</style>a<span class=a>x</span>b", "a\nx\nb"},
      {"<style>*{display:none}</style>a<span>1</span>z", "a1z"},
      {"<style>.a{white-space:pre} .a .b{white-space:inherit} .a "
       ".c{white-space:initial}</style><div class=a>x  y<span class=b>  b  b</span><span class=c>  "
       "c  c</span></div>",
       "x  y  b  b c c"},
      {"<style>div{white-space:nowrap}</style><div>a   b</div>", "a b"},
      {"<style>div{white-space:break-spaces}</style><div>a   b</div>", "a   b"},
      {"<style>div{white-space:pre-wrap}</style><div>a   b\nc</div>", "a   b\nc"},
      {"<style>td{display:none}</style><table><tr><td>1<td>2</table>z", "z"},
      {"<pre>a  <table><tr><td>x   y</td></tr></table></pre>", "a\nx y"},
      {"<style>input{display:block} img{display:block}</style>a<input>b", "a\nb"},
      {"<style>[hidden]{display:block}</style>a<span hidden>h</span>b", "a\nh\nb"},
      {"<style>span{display:none}</style>a<span hidden style=\"display:inline\">s</span>b", "asb"},
      {"<style>dialog{display:block}</style>a<dialog>d</dialog>b", "a\nd\nb"},
      {"<style>details{display:none}</style>a<details><summary>s</summary>c</details>b", "ab"},
      {"<style>summary{display:none}</style>a<details open><summary>s</summary>c</details>b",
       "a\nc\nb"},
      {"<style>noscript{display:block}</style>a<noscript>n</noscript>b", "ab"},
      {"<style>template{display:block}</style>a<template>t</template>b", "a\nb"},
      {"<style>title{display:block}</style>a<title>t</title>b", "a\nt\nb"},
      {"<style>style{display:block}</style>a<style>.x{}</style>b", "a\n.x{}\nb"},
      {"<style>.a{visibility:hidden}</style>a<a class=a href=x>link<b "
       "style=\"visibility:visible\">v</b></a>z",
       "avz"},
      {"<style>option{display:none}</style><select><option>a<option>b</select>z", "a\nb\nz"},
      {"<style>select{display:none}</style><select><option>a</select>z", "z"},
      {"<style>select option{text-transform:uppercase}</style><select><option>a<option>b</select>z",
       "a\nb\nz"},
      {"<style>optgroup{display:none}</style><select><optgroup "
       "label=g><option>a</optgroup></select>z\n",
       "a\nz"},
  });
}

// A transform may change the length of the text and depend on neighbouring characters, so it
// cannot be done letter by letter. Sharp s becomes SS, the fi ligature becomes FI, and a capital
// sigma turns into the final form at a word's end but the ordinary one at its start.
TEST(HeadlessStyleSheets, TransformTextAsTheBrowserDoes) {
  // Capitalizing looks past element borders: "hello" and "world" in adjoining spans give
  // Helloworld, and the "cd" after a plain "ab" stays small. A hyphen or a no-break space starts a
  // new word, while an apostrophe, full stop or underscore between letters does not, so don't
  // becomes Don't and a.b becomes A.b. A word that starts with a digit, such as 1st, is left
  // alone. Button text keeps its case under an uppercase body because the browser's own default
  // for buttons stops the inheritance.
  ExpectTexts({
      {"<style>.up{text-transform:uppercase} .cap{text-transform:capitalize} "
       ".low{text-transform:lowercase}</style><span class=up>привет world</span> <span "
       "class=cap>один два-три</span> <span class=low>ЗАГЛАВНЫЕ</span>",
       "ПРИВЕТ WORLD Один Два-Три заглавные"},
      {"<style>body{text-transform:uppercase}</style>abc <button>btn</button> <b>bold</b>",
       "ABC btn BOLD"},
      {"<style>*{text-transform:uppercase}</style>abc<i>def</i>", "ABCDEF"},
      {"<style>.cap{text-transform:capitalize}</style><span class=cap>hello</span><span "
       "class=cap>world</span> <span class=cap>a</span> <b class=cap>b c</b>",
       "Helloworld A B C"},
      {"<style>.cap{text-transform:capitalize}</style>ab<span class=cap>cd</span> <span "
       "class=cap>ef</span>\n",
       "abcd Ef"},
      {"<style>.a{text-transform:uppercase} .a b{text-transform:none}</style><span "
       "class=a>up<b>low</b></span>",
       "UPlow"},
      {"<style>a{text-transform:uppercase;white-space:pre}</style><a href=x>l  k</a>\n", "L  K"},
      {"<span style=\"text-transform:uppercase\">stra&szlig;e &#x1C6; &#xFB01; i</span> <span "
       "style=\"text-transform:capitalize\">hello-world don't 1st o'neil &eacute;lan a_b a.b a1b "
       "x&nbsp;y</span>|<span style=\"text-transform:lowercase\">&#x3A3;A&#x3A3; &#x130;</span>",
       "STRASSE \u01C4 FI I Hello-World Don't 1st O'neil \u00C9lan A_b A.b A1b X\u00A0Y|"
       "\u03C3a\u03C2 i\u0307"},
  });
}

// The browser's parser adds text to the text node before it, so a text cut
// across writes is one text to text-transform; the blanks a text begins
// with right after the head's elements are the head's, however the writes
// cut them. Each case is written in its pieces, observed after each, and
// in one write.
TEST(HeadlessStyleSheets, ShowTheSameTextHoweverTheWritesCutIt) {
  // Markup given as the successive writes that deliver it, with the one text that must result
  // whether the pieces arrive separately or joined.
  struct Cut {
    Strings pieces;  // UTF-8
    const char* text;
  };
  // The cuts fall where an early reading differs from the final one. After "a." the next write's h
  // looks like a new word, but in the joined text a.h is one word and gives A.h. A sigma that ends
  // the first write looks final, and must turn into the ordinary form once the alpha follows it.
  // In the white-space:pre cases blanks would normally be kept, yet those before the first real
  // content still belong to the head, even when a second write brings more of them.
  const Cut cases[] = {
      {{"<style>.c{text-transform:capitalize}</style>x <span class=c>a.", "h t\u2018",
        "\u0452b</span>"},
       "x A.h T\u2018\u0452b"},
      {{"<span style=\"text-transform:lowercase\">&#x391;&#x3A3;", "&#x391;</span>"},
       "\u03B1\u03C3\u03B1"},
      // Texts apart stay apart: the word ends with the text.
      {{"<style>.c{text-transform:capitalize}</style><span class=c>a.", "<!---->h</span>"}, "A.H"},
      {{"<style>.c{text-transform:capitalize}</style><span class=c>a.</span>",
        "<span class=c>h</span>"},
       "A.H"},
      {{"<style>body{white-space:pre}</style>\n", "  a  b"}, "a  b"},
      {{"<style>body{white-space:pre}</style><!--c-->  ", "x"}, "x"},
      {{"<style>body{white-space:pre}</style></head>", " x"}, "x"},
      {{"<style>html{display:none}</style>\t", "is(aa"}, "is(aa"},
  };
  for (const Cut& c : cases) {
    std::string whole;
    // The separator shows in the trace where the writes were cut.
    for (const std::string& p : c.pieces) whole += p + " | ";
    // The trace takes its own copy of the message, so the string can be reused below.
    SCOPED_TRACE(whole);
    // The first page gets the pieces one by one, the second the same markup at once.
    HeadlessPage cut, one;
    // Emptied so that the separators of the trace do not end up in the markup of the single write.
    whole.clear();
    for (const std::string& p : c.pieces) {
      // Converting piece by piece is sound because no piece ends in the middle of a UTF-8
      // character.
      cut.WriteHtml(Utf8ToCp1251(p), false);
      // The result is dropped on purpose. Asking for it makes the page work out its text between
      // writes, so anything it keeps from the shorter text would show up in the final comparison.
      cut.Text();
      whole += p;
    }
    one.WriteHtml(Utf8ToCp1251(whole), false);
    // Both pages are held against the expected text and not against each other, so a mistake they
    // share still fails.
    EXPECT_EQ(cut.Text(), c.text);
    EXPECT_EQ(one.Text(), c.text);
  }
}

// A link hidden by a rule is no live link; one that shows something is.
TEST(HeadlessStyleSheets, DecideWhichLinksAreLive) {
  // Markup and the targets of the links that stay live, in document order. A target is reported
  // with the page's base in front: href "b" comes back as about:blankb.
  struct LinkCase {
    const char* written;
    Strings targets;
  };
  // Being live depends on the link having something rendered, not just on its own style. The
  // second hidden link counts because its inner i is made visible again. With display:contents the
  // link has no box of its own and is not live, although its text has no rule hiding it. In the
  // div case, "div > a.keep" outweighs "div a" by its class, so b survives there, and c lies
  // outside the div altogether.
  const LinkCase cases[] = {
      {"<style>.x{display:none}</style><a class=\"x\" href=\"a\">a</a><a href=\"b\">b</a>",
       {"about:blankb"}},
      {"<style>.v{visibility:hidden}</style><a class=\"v\" href=\"a\">a</a><a class=\"v\" "
       "href=\"b\">b<i style=\"visibility:visible\">i</i></a>",
       {"about:blankb"}},
      {"<style>a{display:contents}</style><a href=\"a\">a</a>", {}},
      {"<style>div a{display:none} div > a.keep{display:inline}</style><div><a href=\"a\">a</a>"
       "<a class=\"keep\" href=\"b\">b</a></div><a href=\"c\">c</a>",
       {"about:blankb", "about:blankc"}},
      {"<style>*{display:none}</style><a href=\"a\">a</a>", {}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.written);
    HeadlessPage page;
    // No conversion is needed here: the markup is plain ASCII, which has the same bytes in CP1251.
    page.WriteHtml(c.written, false);
    // The whole list is compared, so an extra link or a wrong order fails as well as a missing
    // one.
    EXPECT_EQ(Targets(page), c.targets);
    // The count is asked for through its own method and has to agree with the list.
    EXPECT_EQ(page.LiveLinkCount(), c.targets.size());
  }
}

// A sheet read once is read again only when its text changed: rules added,
// changed or taken back by a later write all count.
TEST(HeadlessStyleSheets, FollowTheSheetsAsTheyChange) {
  // One page is kept through all the steps, with the text read after each write, so that every
  // change meets a page whose styles were already worked out.
  HeadlessPage page;
  page.WriteHtml(
      "<style>.a{display:none}</style>x<span class=\"a\">a</span><span class=\"b\">b"
      "</span>",
      false);
  EXPECT_EQ(page.Text(), "xb");
  // The style element is left open, so its rule, though complete, must not hide b yet.
  page.WriteHtml("<style>.b{display:none}", false);
  EXPECT_EQ(page.Text(), "xb") << "a sheet holds once it is closed";
  // This closes the sheet begun by the previous write. Its text is now ".b{display:none}
  // .a{display:inline}": b disappears, and a returns because a later rule of equal specificity
  // wins over the first sheet.
  page.WriteHtml(" .a{display:inline}</style>", false);
  EXPECT_EQ(page.Text(), "xa");
  // Closing the stream does not clear the page by itself as far as the test goes; it is the next
  // write that must begin a fresh one. Were the old content kept, the text below would be xaa.
  page.CloseStream();
  page.WriteHtml("<span class=\"a\">a</span>", false);
  EXPECT_EQ(page.Text(), "a") << "a fresh page has no sheets";
}

}  // namespace
}  // namespace pua
