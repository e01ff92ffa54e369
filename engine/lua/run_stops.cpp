/*
 * Polls become stops here: PollStop counts a tick, then tries the planned stops, the request flag
 * and the timed question in turn. ChargeWork turns bytes into further polls. Once set, the flag
 * holds until BeginRun, so later polls keep answering true.
 */
#include "engine/lua/run_stops.h"

#include <algorithm>
#include <cstdint>

namespace pua {

void RunStops::BeginRun() {
  in_run_ = true;
  next_question_ = std::chrono::steady_clock::now() + stop_question.after;
  stop_requested_.store(false);
  stop_ticks_ = 0;
  work_ = 0;
  stop_struck_ = false;
  ++runs_;
}

bool RunStops::PollStop() {
  ++stop_ticks_;
  if (!planned_stops_.empty() && planned_stops_.front().first == runs_ &&
      planned_stops_.front().second == stop_ticks_) {
    planned_stops_.pop_front();
    stop_requested_.store(true);
  }
  if (stop_requested_.load(std::memory_order_relaxed)) return Struck();
  if (!in_run_ || !stop_question.ask || asking_) return false;
  auto now = std::chrono::steady_clock::now();
  if (now < next_question_) return false;
  asking_ = true;
  StopQuestion::Answer answer = StopQuestion::Answer::kWait;
  try {
    answer = stop_question.ask();
  } catch (...) {
    answer = StopQuestion::Answer::kWait;
  }
  asking_ = false;
  // Timed from the answer, so a slow question does not make the next one due at once.
  next_question_ = std::chrono::steady_clock::now() + stop_question.after;
  if (answer != StopQuestion::Answer::kStop) return false;
  stop_requested_.store(true);
  return Struck();
}

bool RunStops::ChargeWork(size_t bytes) {
  if (!in_run_) return false;
  // The sum saturates, not wraps. From zero, 150 KiB polls twice and leaves 22 KiB for later.
  work_ += std::min(bytes, SIZE_MAX - work_);
  while (work_ >= kWorkPerTick) {
    work_ -= kWorkPerTick;
    if (PollStop()) return true;
  }
  return false;
}

bool RunStops::Struck() {
  // Each later poll of a stopped run returns here; on_stop is called only the first time.
  if (!stop_struck_) {
    stop_struck_ = true;
    if (on_stop) {
      try {
        on_stop(runs_, stop_ticks_);
      } catch (...) {
      }
    }
  }
  return true;
}

}  // namespace pua
