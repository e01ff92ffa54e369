// The stop question: what the player asks when quest code runs on and on,
// and when it asks. Quest code runs in two places, a block of Lua in the
// script host (RunStops::stop_question, in engine/lua/run_stops.h) and the
// quest's scripts in the browser page's document
// (BrowserPage::stop_question); each asks its question once the code has
// run for `after`, and again after each further `after` while the answer is
// to wait. Who runs the player answers: the
// desktop window with a box for the reader, pua-play with --timeout (stop
// at once), the explorer by a budget of the code's own steps, author mode's
// mirror of a replay always with a stop.
//
// Plain data. The question is asked on the thread that runs the code it is
// about, from inside the run: `ask` must not throw (an exception counts as
// the answer to wait), and may run the event loop only where the part that
// asks says so.
#ifndef PUA_ENGINE_STOP_QUESTION_H_
#define PUA_ENGINE_STOP_QUESTION_H_

#include <chrono>
#include <functional>

namespace pua {

struct StopQuestion {
  enum class Answer { kWait, kStop };
  // How long the code runs before the question is asked; 0 asks it at
  // every chance.
  std::chrono::milliseconds after{5000};
  // Asks it; empty never asks, and the code runs on.
  std::function<Answer()> ask;
};

}  // namespace pua

#endif  // PUA_ENGINE_STOP_QUESTION_H_
