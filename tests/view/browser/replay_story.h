// The moves the replay tests play and replay, for the replay planner's own
// tests and the browser page's: a story of rooms, words that run on across
// moves, formatting left open across moves, pictures. Plain data.
#ifndef PUA_TESTS_VIEW_BROWSER_REPLAY_STORY_H_
#define PUA_TESTS_VIEW_BROWSER_REPLAY_STORY_H_

#include <string>
#include <vector>

namespace pua::testing {

// Each move: its writes, in order (ASCII), "c" for a close.
using Moves = std::vector<std::vector<std::string>>;

// A room: its heading, a line, and two links, a line each.
inline std::vector<std::string> Room(int i) {
  const std::string n = std::to_string(i);
  return {"<p>Room " + n + ".</p>", "Been here " + n + " times.<br/>",
          "<a href=\"r" + n + "a\">On</a><br/>", "<a href=\"r" + n + "b\">Back</a><br/>"};
}

inline Moves Rooms(int from, int to) {
  Moves moves;
  for (int i = from; i < to; ++i) moves.push_back(Room(i));
  return moves;
}

inline Moves Plus(Moves a, const Moves& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lines of three moves each, each move a word.
inline Moves Words(int n) {
  Moves words;
  for (int i = 0; i < n; ++i) words.push_back({"w" + std::to_string(i) + (i % 3 == 2 ? "<br>" : " ")});
  return words;
}

// Text that runs on from move to move, on one line.
inline const Moves kLineRuns = {{"one "}, {"two <a href=\"t\">T</a> "}, {"three "}, {"four"}};
// A bold left open across a move, then closed.
inline const Moves kOpenAcross = {{"<p>start</p><b>bold "},
                                  {"still</b> <a href=\"a\">A</a><br>"},
                                  {"<i>it</i> <a href=\"b\">B</a>"},
                                  {"<u>u</u>"}};
inline const Moves kPictures = {{"<p>one <img src=\"pics/a.png\"> <a href=\"a\">A</a></p>"},
                                {"<p>two <img src=\"pics/b.png\"><a href=\"b\">B</a></p>"},
                                {"<p>three <img src=\"pics/c.png\"></p>"}};

}  // namespace pua::testing

#endif  // PUA_TESTS_VIEW_BROWSER_REPLAY_STORY_H_
