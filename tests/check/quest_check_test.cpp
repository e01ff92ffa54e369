// The checks, each on small quests that show it. Quests are written here in
// UTF-8 and checked as Windows-1251 unless a case says otherwise; every
// finding is compared in full, as pua-check prints it (less the file name).
#include "check/quest_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bounded_child.h"
#include "text/cp1251.h"

namespace pua {
namespace {

namespace fs = std::filesystem;

std::string Render(const Finding& f) {
  std::string out;
  if (f.line > 0) out = std::to_string(f.line) + ":" + std::to_string(f.column) + ": ";
  return out + SeverityName(f.severity) + ": " + f.message + " [" + f.check + "]";
}

// One quest and the exact list of findings it must give, in order; an empty list says the checker
// must stay silent. The test of hostile quests declares a Case of its own that hides this one.
struct Case {
  const char* name;
  std::string quest;  // UTF-8
  std::vector<std::string> findings;
  bool raw = false;  // check the bytes as they are, not converted to Windows-1251
  // Matters mostly together with `raw`: the mojibake case forces Windows-1251 on bytes that are
  // really UTF-8, where kAuto would leave the choice to the checker.
  QuestEncoding encoding = QuestEncoding::kAuto;
};

// Gives each test a quest folder and a player folder on disk, because the picture check looks for
// files in both. Run() checks a table of quests against these folders.
class QuestCheckTest : public ::testing::Test {
 protected:
  QuestCheckTest() {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders; the destructor removes the whole tree.
    dir_ = fs::temp_directory_path() /
           ("pua-check-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "quest" / "pics");
    fs::create_directories(dir_ / "player" / "art");
    // Three bytes of text stand in for each picture: the picture check is expected to accept them,
    // so the tests depend on names and places alone. Each temporary stream closes at the end of
    // its statement, so the files are complete before a test body begins.
    std::ofstream(dir_ / "quest" / "pics" / "lamp.png") << "png";
    // The name on disk is UTF-8, while the quests that mention it reach the checker as
    // Windows-1251 or with percent escapes, so finding it shows that the checker converts both
    // forms.
    std::ofstream(dir_ / "quest" / "pics" / "лес.png") << "png";
    std::ofstream(dir_ / "player" / "art" / "sky.png") << "png";
  }
  ~QuestCheckTest() override { fs::remove_all(dir_); }

  // Checks each case with fresh options and compares the rendered findings as a whole, so an
  // extra, a lost or a reordered finding fails. EXPECT rather than ASSERT lets the remaining cases
  // run after a mismatch, and the trace names the case and prints its quest.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + "\n" + c.quest);
      CheckOptions options;
      options.encoding = c.encoding;
      options.player_folder = (dir_ / "player").string();
      std::vector<std::string> got;
      for (const Finding& f : CheckQuestBytes(c.raw ? c.quest : Utf8ToCp1251(c.quest),
                                              (dir_ / "quest").string(), options))
        got.push_back(Render(f));
      EXPECT_EQ(got, c.findings);
    }
  }

  // Root of the test's folders, with "quest" and "player" below it. Tests may put more files here,
  // since the destructor removes everything under it.
  fs::path dir_;
};

TEST_F(QuestCheckTest, SyntaxErrorsAtTheirFileLines) {
  Run({
      {"a block that does not compile, after blank lines the chunk leaves out",
       ":start\n\n\nx = = 1\n",
       {"4:5: error: unexpected symbol near '=' [syntax]"}},
      {"'at line' counts file lines too",
       ":start\nprintln('a'\n\n   btnl('b', 'B')\n",
       {"4:4: error: ')' expected (to close '(' at line 2) near 'btnl' [syntax]"}},
      {"the end of the block",
       ":start\nbtnl('hall', 'x')\nendl\n:hall\nif x then\n  p(1)\n\nendl\ncomment\n",
       {"6:7: error: 'end' expected (to close 'if' at line 5) near '<eof>' [syntax]"}},
      {"the opening block when the first line is no label, and a later block",
       "first line is never run\nx = = 1\nendl\n:hall\ny = = 2\n",
       {"2:5: error: unexpected symbol near '=' [syntax]",
        "4:1: note: location 'hall' is never reached: no link or proc names it; a block that "
        "does not compile may reach it [unreachable]",
        "5:5: error: unexpected symbol near '=' [syntax]"}},
      {"a first line beginning with '#' is skipped as the player skips it",
       ":start\n#!shebang = =\np('ok')\n",
       {}},
      {"code after endl is a comment, not compiled", ":start\nendl\nthis is not Lua (\n", {}},
      {"a control character in Lua's message is shown escaped",
       ":start\np(1)\x98\n",
       {"2:5: warning: byte 0x98 is no character in Windows-1251 [invalid-byte]",
        "2:5: error: unexpected symbol near '\\x98' [syntax]"},
       true},
  });
}

// A target is the location name the call would look up. proc joins its arguments, so proc('ha',
// 'l') asks for 'hal', and 'room' .. 2 asks for 'room2'. A target written as one string is
// reported at that string; a joined one at the start of the call, as 5:1 and 2:1 show.
TEST_F(QuestCheckTest, TargetsThatNameNoLocation) {
  // Names are compared exactly: 'Hall' and 'hall ' both miss the label 'hall' and only get it as a
  // suggestion. A missed target does not count as reaching the suggested location, so in the
  // second case 'hall' is also reported as unreachable. The ignore note works only on its own line
  // and only for the checks it lists, so the second 'nowhere' is still reported.
  Run({
      {"each link and call function, with a suggestion when one is close",
       ":start\nbtn('hal', 'a') b('hall', 'b')\nbtnl('Hall', 'c')\nbl('зала', 'd')\n"
       "proc('ha', 'l') prc('hall')\nbtnl('kitchen', 'far from any') btnl('зал', 'e')\nendl\n"
       ":hall\n:зал\n",
       {"2:5: error: btn: no location 'hal'; did you mean 'hall'? [missing-target]",
        "3:6: error: btnl: no location 'Hall'; did you mean 'hall'? [missing-target]",
        "4:4: error: bl: no location 'зала'; did you mean 'зал'? [missing-target]",
        "5:1: error: proc: no location 'hal'; did you mean 'hall'? [missing-target]",
        "6:6: error: btnl: no location 'kitchen' [missing-target]"}},
      {"a target with a trailing blank",
       ":start\nbtnl('hall ', 'x')\n:hall\n",
       {"2:6: error: btnl: no location 'hall '; did you mean 'hall'? [missing-target]",
        "3:1: warning: location 'hall' is never reached: no link or proc names it "
        "[unreachable]"}},
      {"numbers and concatenations are literal too",
       ":start\nbtnl('room' .. 2, 'x')\nproc('room', 1)\n:room1\n",
       {"2:1: error: btnl: no location 'room2'; did you mean 'room1'? [missing-target]"}},
      {"hrefs in literal markup; other schemes and the blank page are no moves",
       ":start\np('<a href=\"hall\">in</a> <A HREF=\\'nope\\'>x</A>')\n"
       "p('<a href=\"http://example.org/\">web</a><a href=\"\">blank</a>')\n"
       "p('<a href=\"about:blankhall\">also in</a> <a href=\"a&amp;b\">amp</a>')\n:hall\n:a&b\n",
       {"2:36: error: href: no location 'nope' [missing-target]"}},
      {"common_loc may name no location: that turns the common block off",
       ":start\ncommon_loc = 'none'\n",
       {}},
      {"a note in the line silences a check there",
       ":start\nbtnl('nowhere', 'x') -- pua-check: ignore unset-global, missing-target\n"
       "btnl('nowhere', 'y') -- pua-check: ignore unset-global\n",
       {"3:6: error: btnl: no location 'nowhere' [missing-target]"}},
  });
}

// A link without a caption does not count as a way to its target: btn('hall') names an existing
// location, yet 'hall' is still reported as never reached.
TEST_F(QuestCheckTest, LinksThatLeadNowhere) {
  Run({
      {"a link with one argument or an empty target",
       ":start\nbtn('hall')\n  btnl()\nb('', 'Caption')\n:hall\n",
       {"2:1: warning: btn: a link with an empty target or no caption leads nowhere [empty-link]",
        "3:3: warning: btnl: a link with an empty target or no caption leads nowhere "
        "[empty-link]",
        "4:1: warning: b: a link with an empty target or no caption leads nowhere [empty-link]",
        "5:1: warning: location 'hall' is never reached: no link or proc names it "
        "[unreachable]"}},
  });
}

TEST_F(QuestCheckTest, Labels) {
  Run({
      {"a duplicate, odd white space, an empty label",
       ":start\nbtnl('hall', 'a') btnl(' hall', 'b') btnl('old  mill', 'c')\n"
       "btnl('nb\xC2\xA0', 'd') btnl('t\tab', 'e') proc('')\nendl\n"
       ":hall\n  :hall  \n: hall\n:old  mill\n:nb\xC2\xA0\n:t\tab\n:\n:hall   \n",
       {"6:3: warning: duplicate label 'hall': only the first, on line 5, is ever reached "
        "[duplicate-label]",
        "7:1: warning: label ' hall' begins with white space, which every link to it must "
        "repeat [label-space]",
        "8:1: warning: label 'old  mill' holds a run of blanks [label-space]",
        "9:1: warning: label 'nb\xC2\xA0' holds a no-break space, which looks like a blank but "
        "is not one [label-space]",
        "10:1: warning: label 't\\tab' holds a tab or control character [label-space]",
        "11:1: warning: empty label: the line ':' names a location with no name [empty-label]",
        "12:1: warning: duplicate label 'hall': only the first, on line 5, is ever reached "
        "[duplicate-label]"}},
  });
}

// The severity tells how sure the checker is. When the targets it sees are all literal, an
// unreached location is a warning; once one may be computed, it becomes a note. Even 'room1',
// which 'room' .. i would produce, stays a note, as the loop is not evaluated.
TEST_F(QuestCheckTest, LocationsNothingReaches) {
  // A link function stored in a local is followed to its call, so go('there') reaches 'there'.
  // Passed as an argument, it is called with a target the checker cannot see, so 'lost' gets a
  // note.
  Run({
      {"the opening block and common are reached; a link, a proc and an href reach others",
       ":start\nbtnl('a', 'A') proc('b') p('<a href=\"c\">C</a>')\nendl\n:common\n:a\n:b\n:c\n"
       ":lost\n",
       {"8:1: warning: location 'lost' is never reached: no link or proc names it "
        "[unreachable]"}},
      {"a common block named by common_loc",
       ":start\ncommon_loc = 'every move'\n:every move\n",
       {}},
      {"computed targets may reach it: a note",
       ":start\nfor i = 1, 3 do btnl('room' .. i, 'Room') end\n:room1\n:lost\n",
       {"3:1: note: location 'room1' is never reached: no link or proc names it; targets "
        "computed while the quest runs may reach it [unreachable]",
        "4:1: note: location 'lost' is never reached: no link or proc names it; targets "
        "computed while the quest runs may reach it [unreachable]"}},
      {"a link function called through a local is still seen",
       ":start\nlocal go = proc\ngo('there')\n:there\n",
       {}},
      {"a link function passed as a value",
       ":start\nlocal function twice(f, x) f(x) f(x) end\ntwice(proc, 'lost')\n:lost\n",
       {"4:1: note: location 'lost' is never reached: no link or proc names it; targets "
        "computed while the quest runs may reach it [unreachable]"}},
      {"a link put together in markup",
       ":start\nlocal t = 'lost'\np('<a href=\"' .. t .. '\">go</a>')\n:lost\n",
       {"4:1: note: location 'lost' is never reached: no link or proc names it; targets "
        "computed while the quest runs may reach it [unreachable]"}},
      {"a target chosen by a branch is not taken for literal",
       ":start\nbtnl(x and 'a' or 'b', 'go')\nx = 1\n:a\n:b\n",
       {"4:1: note: location 'a' is never reached: no link or proc names it; targets computed "
        "while the quest runs may reach it [unreachable]",
        "5:1: note: location 'b' is never reached: no link or proc names it; targets computed "
        "while the quest runs may reach it [unreachable]"}},
  });
}

// Sets are gathered from the whole quest before reads are judged, so the order of the blocks does
// not matter: `early` is set in a later block than the one that reads it, and `later` only inside
// a function.
TEST_F(QuestCheckTest, GlobalsNoBlockSets) {
  // Plain globals and set/get share one set of names. set joins all arguments but the last into
  // the name, so set('item', 3, 'key') sets 'item3'. A Cyrillic name is stored as '_' and the
  // decimal values of its Windows-1251 bytes: 'деньги' is 228 229 237 252 227 232, the identifier
  // read in that case. A set with a computed name may set anything, so unset reads then become
  // notes.
  Run({
      {"identifiers and get names, with suggestions",
       ":start\nscore = 0\nset('ключ', 'нет')\np(scroe, get('ключь'), get('ключ'))\n"
       "pritnln(x)\nendl\n:hall\nif visited == nil then visited = true end\n",
       {"4:3: warning: global 'scroe' is read but no block sets it; did you mean 'score'? "
        "[unset-global]",
        "4:14: warning: variable 'ключь' is read with get but no block sets it; did you mean "
        "'ключ'? [unset-global]",
        "5:1: warning: global 'pritnln' is read but no block sets it; did you mean 'println'? "
        "[unset-global]",
        "5:9: warning: global 'x' is read but no block sets it [unset-global]",
        "7:1: warning: location 'hall' is never reached: no link or proc names it "
        "[unreachable]"}},
      {"the counter idiom: a set whose value has a branch in it",
       ":start\nset('визиты', (get('визиты') or 0) + 1)\n"
       "while get('визиты') + 0 < 3 do set('n', x and 1 or 2) end\nx = get('n')\n",
       {}},
      {"the library, the script functions and the location globals are set",
       ":start\nlocal n = string.len(current_loc .. previous_loc .. common_loc)\n"
       "print(math.floor(n), tostring(rnd), type(coroutine), debug, loadstring ~= nil)\n",
       {}},
      {"set and get meet through encoded names, also from plain code",
       ":start\nset('деньги', 5)\nset('item', 3, 'key')\nx = _228229237252227232 + "
       "get('item3') + get('деньги')\n",
       {}},
      {"a global set in another block, or by a function",
       ":start\nfunction init() later = 1 end\np(later, early)\nendl\n:common\nearly = 2\n",
       {}},
      {"names set while the quest runs make it a note",
       ":start\nfor i = 1, 2 do set('k' .. i, i) end\np(get('k1'), k2)\n",
       {"3:7: note: variable 'k1' is read with get but no block sets it (the quest also sets "
        "globals by computed names) [unset-global]",
        "3:14: note: global 'k2' is read but no block sets it (the quest also sets globals by "
        "computed names) [unset-global]"}},
  });
}

// A source is brought to the form the pages look for before the folders are searched, and that
// form is what the message shows: '/abs/x.png' is reported as 'abs/x.png', and '
// ./pics/gone.png?v=1' as 'pics/gone.png'. A source with another scheme, such as http, is not
// looked for.
TEST_F(QuestCheckTest, Pictures) {
  // "./art/../pics/%6Camp.png" loses its dot segments and, with %6C read as 'l', becomes
  // 'pics/lamp.png'. "../../pics/lamp.png" cannot climb above the folder, so it names the same
  // file.
  Run({
      {"relative sources are looked for in both folders",
       ":start\np('<img src=\"pics/lamp.png\"><img src=\"art/sky.png\">')\n"
       "p(\"<img src='pics/gone.png'>\") p('<IMG SRC=\"pics/%D0%BB%D0%B5%D1%81.png\">')\n"
       "p('<img src=\"pics/лес.png?v=2\"><img src=\"/abs/x.png\"><img "
       "src=\"http://e.org/x.png\">')\n"
       "p('<img src=\"about:blankart/sky.png\"><img src=\"about:blankart/none.png\">')\n",
       {"3:13: warning: picture 'pics/gone.png' is in neither the quest's folder nor the player's "
        "[missing-picture]",
        "4:41: warning: picture 'abs/x.png' is in neither the quest's folder nor the player's "
        "[missing-picture]",
        "5:47: warning: picture 'art/none.png' is in neither the quest's folder nor the "
        "player's [missing-picture]"}},
      {"a source is read as the pages read it: blanks around, '\\', dot segments, escapes",
       ":start\np('<img src=\" pics/lamp.png\"><img src=\"pics\\\\lamp.png\">')\n"
       "p('<img src=\"./art/../pics/%6Camp.png\"><img src=\"//art/sky.png#top\">')\n"
       "p('<img src=\"/pics/lamp.png\"><img src=\"../../pics/lamp.png\">')\n",
       {}},
      {"the file the pages look for is named",
       ":start\np('<img src=\"/abs/x.png\"><img src=\" ./pics/gone.png?v=1\">')\n",
       {"2:13: warning: picture 'abs/x.png' is in neither the quest's folder nor the player's "
        "[missing-picture]",
        "2:35: warning: picture 'pics/gone.png' is in neither the quest's folder nor the "
        "player's [missing-picture]"}},
  });
}

// Columns count characters of the file, not bytes. In p('дом 中') the last character is the eighth,
// so it is 2:8, although each Cyrillic letter takes two bytes. The error after the emoji is
// likewise at 3:12, and replacing the lost character with '?' must not shift it.
TEST_F(QuestCheckTest, Encodings) {
  // The bytes C5 B8 are also a valid UTF-8 sequence, but on their own must not raise a mojibake
  // finding. In the zero-byte case the explicit length keeps the string from ending at the zero;
  // its 15 bytes end in "p(", and no syntax error is expected because nothing after the zero is
  // compiled.
  Run({
      {"UTF-8 read as Windows-1251, one finding a line",
       ":start\np('Привет, мир')\np('and — this')\np('\xC5\xB8')\n",
       {"2:4: warning: text looks like UTF-8 read as Windows-1251 (it reads 'Привет' as UTF-8); "
        "save the quest in one encoding, or check it with --encoding utf-8 [mojibake]",
        "3:8: warning: text looks like UTF-8 read as Windows-1251 (it reads '—' as UTF-8); save "
        "the quest in one encoding, or check it with --encoding utf-8 [mojibake]"},
       true,
       QuestEncoding::kCp1251},
      {"a byte Windows-1251 does not define",
       ":start\np('a\x98')\n",
       {"2:5: warning: byte 0x98 is no character in Windows-1251 [invalid-byte]"},
       true},
      {"a UTF-8 quest: lost characters at their columns in characters",
       ":start\np('дом 中')\np('😀') x = = 1\n",
       {"2:8: warning: character U+4E2D '中' is not in Windows-1251; the quest gets '?' "
        "[unmappable]",
        "3:4: warning: character U+1F600 '😀' is not in Windows-1251; the quest gets '?' "
        "[unmappable]",
        "3:12: error: unexpected symbol near '=' [syntax]"},
       true},
      {"malformed UTF-8 in a quest with the byte-order mark",
       "\xEF\xBB\xBF:start\np('\xFF')\n",
       {"2:4: warning: malformed UTF-8 (byte 0xFF); the quest gets '?' [invalid-byte]"},
       true},
      {"a zero byte",
       std::string(":start\np(1)\n\0p(2)\n", 15),
       {"3:1: warning: a zero byte ends the quest here; the rest of the file is ignored "
        "[zero-byte]"},
       true},
  });
}

// Hostile quests, made here: what the checker reports stays within its
// bounds, and finding it costs about a pass over the quest. Each case runs
// under a bound of time and memory.
TEST_F(QuestCheckTest, HostileQuestsStayWithinTheBounds) {
  // The mark makes the checker read the quest as UTF-8. Without it, 0xFF could pass as an ordinary
  // Windows-1251 letter and the cases below would have nothing to report.
  const std::string bom = "\xEF\xBB\xBF";
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The rendered findings for `n` bytes 0xFF in a row on `line`, the first at column `from`. Each
  // malformed byte takes one column of its own.
  auto malformed = [](int line, int from, int n) {
    std::vector<std::string> out;
    for (int c = from; c < from + n; ++c)
      out.push_back(std::to_string(line) + ":" + std::to_string(c) +
                    ": warning: malformed UTF-8 (byte 0xFF); the quest gets '?' [invalid-byte]");
    return out;
  };
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Hides the file's other Case: the quest is passed on as it is, and a case can silence checks or
  // lower the time allowed for compiling. Cases that don't set these times get the checker's
  // defaults.
  struct Case {
    const char* name;
    std::string quest;  // the file's bytes
    std::vector<std::string> findings;
    std::set<std::string, std::less<>> silenced = {};
    double compile_seconds = CheckOptions().compile_seconds;
    double compile_seconds_per_mib = CheckOptions().compile_seconds_per_mib;
  };
  std::vector<std::string> many_lines;
  for (int line = 2; line <= 10001; ++line) many_lines.push_back(malformed(line, 4, 1)[0]);
  const std::string mib(size_t{1} << 20, 'a');
  // A long name is cut to kMaxNameShown bytes and an ellipsis. The megabyte link and label differ
  // only in their last letter, so both look the same in the message although they do not match.
  const std::string mib_shown = "'" + std::string(kMaxNameShown, 'a') + "…'";
  std::string hrefs, href_line = "p('";
  for (int i = 0; i < 20000; ++i) href_line += "<a href=\"t" + std::to_string(i) + "\">x</a>";
  href_line += "')";
  std::vector<std::string> missing;
  // Ten findings of one check are kept for a line. find() counts from 0 and columns from 1, so
  // adding 1 gives the column of the quote that opens the href.
  for (int i = 0; i < 10; ++i)
    missing.push_back("2:" + std::to_string(href_line.find("\"t" + std::to_string(i) + "\"") + 1) +
                      ": error: href: no location 't" + std::to_string(i) + "' [missing-target]");
  std::vector<std::string> unset;
  std::string reads;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "zz_" + std::to_string(i);
    // At this point `reads` holds just the text before this call, so the name's column is its size
    // plus 2 for "p(" plus 1 for counting from 1: 3 for zz_0, then 8 + 3 = 11 for zz_1. Appending
    // to `reads` before this would put the columns off.
    if (i < 10)
      unset.push_back("2:" + std::to_string(reads.size() + 3) + ": warning: global '" + name +
                      "' is read but no block sets it [unset-global]");
    reads += "p(" + name + ") ";
  }
  // Lua quotes the unfinished token, which itself begins with a quote, hence the two quotes. The
  // expected text is cut to kMaxMessageBytes - 3 because the ellipsis added after it takes three
  // bytes in UTF-8.
  const std::string unfinished = "unfinished string near ''" + mib;
  // A line's summary stands where its last kept finding does: ten findings from column 4 end at
  // 13, so the count is at 2:13, and 2 << 20 bytes less ten gives 2097142. The two chain cases set
  // a flat limit of 0.5 s with nothing added for size, so they give up quickly; the second has a
  // syntax error at its end that must go unreported, as the block is left unchecked.
  const Case cases[] = {
      {"a line of 20,000 malformed UTF-8 bytes",
       bom + ":start\n-- " + std::string(20000, '\xFF') + "\n",
       with(malformed(2, 4, 10),
            {"2:13: warning: 19990 more invalid-byte findings on this line are left out "
             "[invalid-byte]"})},
      {"a line of two megabytes of them", bom + ":start\n-- " + std::string(2 << 20, '\xFF') + "\n",
       with(malformed(2, 4, 10),
            {"2:13: warning: 2097142 more invalid-byte findings on this line are left out "
             "[invalid-byte]"})},
      {"a note on that line silences them all, and the count",
       bom + ":start\n-- pua-check: ignore invalid-byte " + std::string(2 << 20, '\xFF') + "\n",
       {}},
      {"30,000 lines with one each, then a syntax error: the first 10,000 are kept, and the "
       "count of the rest is as grave as the gravest",
       bom + ":start\n" + times("-- \xFF\n", 30000) + "x = = 1\n",
       with({"error: 20001 more findings past the first 10000 are left out [too-many]"},
            many_lines)},
      {"a check silenced takes none of the bound",
       bom + ":start\n" + times("-- \xFF\n", 30000) + "x = = 1\n",
       {"30002:5: error: unexpected symbol near '=' [syntax]"},
       {"invalid-byte"}},
      {"20,000 links to no location on one line", ":start\n" + href_line + "\n",
       with(missing, {missing.back().substr(0, missing.back().find(" error")) +
                      " error: 19990 more missing-target findings on this line are left out "
                      "[missing-target]"})},
      {"a thousand globals no block sets, on one line", ":start\n" + reads + "\n",
       with(unset, {unset.back().substr(0, unset.back().find(" warning")) +
                    " warning: 990 more unset-global findings on this line are left out "
                    "[unset-global]"})},
      {"a name of a megabyte, one letter off a label's",
       ":start\nbtnl('" + mib.substr(1) + "b', 'x')\n:" + mib + "\n",
       {"2:6: error: btnl: no location " + mib_shown + "; did you mean " + mib_shown +
            "? [missing-target]",
        "3:1: warning: location " + mib_shown +
            " is never reached: no link or proc names it "
            "[unreachable]"}},
      {"an unfinished string of a megabyte: the message is cut",
       ":start\nx = '" + mib + "\n",
       {"2:5: error: " + unfinished.substr(0, kMaxMessageBytes - 3) + "… [syntax]"}},
      {"a chain of 80,000 'or' is not waited for",
       ":start\nx = " + times("a or ", 80000) + "a\n",
       {"1:1: warning: Lua takes more than 0.50 s to compile this block (a chain of thousands "
        "of 'or', 'and' or 'elseif' does), so it is left unchecked; a player waits as long "
        "before it first runs [slow-compile]"},
       {},
       0.5,
       0},
      {"nor one of 80,000 'elseif', with a syntax error after",
       ":start\nif a then x = 1\n" + times("elseif a then x = 1\n", 80000) + "end )\n",
       {"1:1: warning: Lua takes more than 0.50 s to compile this block (a chain of thousands "
        "of 'or', 'and' or 'elseif' does), so it is left unchecked; a player waits as long "
        "before it first runs [slow-compile]"},
       {},
       0.5,
       0},
      {"a megabyte of plain code compiles in its time",
       ":start\n" + times("x = x and 1 or 2\n", 60000),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOptions options;
    options.silenced = c.silenced;
    options.compile_seconds = c.compile_seconds;
    options.compile_seconds_per_mib = c.compile_seconds_per_mib;
    // The child can hand back only a string, so both sides are joined one finding to a line.
    std::string want;
    for (const std::string& f : c.findings) want += f + "\n";
    // The child may map 512 MiB more than this process and run for 20 seconds. Past either, the
    // result is an "exception: ..." or "killed by signal ..." text that differs from `want`, so
    // the case fails and the next one still runs. The child leaves by _exit, so the fixture's
    // destructor does not run there and the folders stay for later cases.
    EXPECT_EQ(testing::InBoundedChild(size_t{512} << 20, 20,
                                      [&] {
                                        std::string got;
                                        for (const Finding& f : CheckQuestBytes(
                                                 c.quest, (dir_ / "quest").string(), options))
                                          got += Render(f) + "\n";
                                        return got;
                                      }),
              want);
  }
}

// What a summary stands for is counted as a number too, for a front end to
// say in its own words; the bounds can be set.
TEST(QuestCheck, SummariesCountWhatTheyLeaveOut) {
  CheckOptions options;
  options.max_per_line = 2;
  options.max_findings = 3;
  const std::string quest = "\xEF\xBB\xBF:start\n-- \xFF\xFF\xFF\xFF\n-- \xFF\xFF\n-- \xFF\n";
  std::vector<std::pair<int, uint64_t>> got;  // line, left out
  for (const Finding& f : CheckQuestBytes(quest, "/nonexistent", options))
    got.emplace_back(f.line, f.left_out);
  // Line 2: two kept and a summary of the other two; lines 3 and 4 come
  // after the first max_findings, and their three are counted in all.
  EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{0, 3}, {2, 0}, {2, 0}, {2, 2}}));
}

TEST(QuestCheck, ExampleQuestChecksClean) {
  // Findings are compared directly here, without Render, so fields it does not print count too.
  // The example must give none at all, notes included.
  CheckOptions options;
  EXPECT_EQ(CheckQuestFile(std::string(PUA_EXAMPLES) + "/lodge.pua", options),
            std::vector<Finding>{});
}

// A check given up from another thread (the player quitting) ends soon, on
// a quest that takes it seconds, with no findings.
TEST(QuestCheck, ACancelledCheckEndsSoonWithNoFindings) {
  // Each block is 17,000 times six bytes with its error at the very end, so Lua has to read all of
  // it before failing. 200 of them make about 20 MB, enough work to be still under way when the
  // cancel comes.
  std::string quest = ":start\np(1)\n";
  for (int i = 0; i < 200; ++i) {  // blocks of 100 KB that do not compile
    quest += ":l" + std::to_string(i) + "\n";
    for (int k = 0; k < 17000; ++k) quest += "x = 1 ";
    quest += " = \n";
  }
  std::atomic<bool> cancel{false};
  CheckOptions options;
  // The options keep a pointer, so `cancel` has to outlive each check that uses them. It is atomic
  // because this thread sets it while the other one reads it.
  options.cancel = &cancel;
  // Starts with one finding in it, so that an empty list at the end can only come from the
  // cancelled check's own result and not from a check that never assigned one.
  std::vector<Finding> findings{Finding{}};
  std::thread check([&] { findings = CheckQuestBytes(quest, ".", options); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Taken before the flag is set, so the time measured covers the whole wait from the request to
  // the end of the thread. `findings` may be read only after join(), since the other thread writes
  // it.
  const auto asked = std::chrono::steady_clock::now();
  cancel = true;
  check.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
  EXPECT_TRUE(findings.empty());
  // The same options serve again once the flag is cleared: a cancelled check must leave nothing
  // behind that stops the next, which finds its one syntax error.
  cancel = false;
  EXPECT_EQ(CheckQuestBytes(":start\np(\n", ".", options).size(), 1u) << "until it is set";
}

// A file that cannot be read is an exception, not a finding, so a caller cannot mistake it for a
// quest with nothing to report.
TEST(QuestCheck, UnreadableFile) {
  EXPECT_THROW(CheckQuestFile("/nonexistent/q.pua", {}), QuestFileError);
}

// What the checker keeps of a quest of nothing but empty lines is a few times
// its size, as the player's.
TEST_F(QuestCheckTest, AQuestOfEmptyLinesTakesAFewTimesItsSize) {
  // Each byte is a line of its own, 16,777,216 in all, so whatever the checker keeps for a line is
  // multiplied by that number.
  constexpr size_t kBytes = size_t{16} << 20;
  const std::string path = (dir_ / "empty.pua").string();
  {
    // The inner scope closes the stream, so the whole file is written out before the child opens
    // it.
    std::ofstream out(path, std::ios::binary);
    const std::string piece(size_t{1} << 20, '\n');
    for (size_t written = 0; written < kBytes; written += piece.size()) out << piece;
  }
  // The child gets 8 * 16 + 32 = 160 MiB: about eight bytes for each line, the file's own byte
  // included if it is held in memory, and 32 MiB for everything else. Keeping even one 16-byte
  // record for each line would need 256 MiB and bring back an exception's text in place of "0".
  EXPECT_EQ(
      testing::InBoundedChild(8 * kBytes + (size_t{32} << 20), 60,
                              [&] { return std::to_string(CheckQuestFile(path, {}).size()); }),
      "0");
}

}  // namespace
}  // namespace pua
