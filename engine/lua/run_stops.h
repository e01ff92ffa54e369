// When running quest code must stop: the clock of the stop question, a stop
// asked for from another thread, and the stops a replay plans. A stop is
// placed by its run (the outermost runs counted from the first) and its tick
// (the polls within that run), so that a replay strikes at the same point in
// the same run as the play it repeats.
//
// The script host is a RunStops: its outermost runs are what the stops
// count, and its count hook and library calls are what poll. It brackets
// each outermost run with BeginRun and EndRun; outside a run nothing asks
// and no work is charged. No Lua here: the one who polls raises the stop.
//
// Failures: none; an exception from the question or from on_stop is taken
// for the answer to wait, and dropped.
//
// Threads: the thread that runs the quest, but RequestStop, which any
// thread may call.
#ifndef PUA_ENGINE_LUA_RUN_STOPS_H_
#define PUA_ENGINE_LUA_RUN_STOPS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "engine/stop_question.h"

namespace pua {

class RunStops {
 public:
  // Asked when one outermost run has gone on for `stop_question.after`, and
  // again after each further `after` while it answers kWait; never while it
  // is being asked. It may run the event loop, and must start no quest code
  // there: the asking block is still on the stack.
  StopQuestion stop_question;
  // Thread-safe: makes the running chunk raise "script stopped".
  void RequestStop() { stop_requested_.store(true); }
  // The one place where running quest code is asked whether it must stop:
  // the count hook asks it, and so do library calls that may run long, every
  // so often. Counts its calls within the outermost run (stop_ticks), asks
  // the stop question when it is due, and answers true when the running code
  // must stop; the caller then raises the stop with no C++ object alive.
  bool PollStop();
  // Library code that did work out of proportion to its instructions (a
  // string of `bytes` built, copied or read in one call) counts it toward
  // the stop: a stop tick, a PollStop, for each kWorkPerTick bytes, so that
  // a block of few instructions and heavy calls is stopped as one of many
  // instructions is, at the same point in every run. True when the running
  // code must stop, as PollStop answers.
  bool ChargeWork(size_t bytes);
  // Bytes of work to a stop tick: about as long to copy as kHookEvery
  // instructions take to run.
  static constexpr size_t kWorkPerTick = size_t{64} << 10;
  uint64_t stop_ticks() const { return stop_ticks_; }
  // Outermost runs so far; a stop is placed by its run and its tick.
  uint64_t runs() const { return runs_; }
  // Called when a stop strikes a run, with the run and the tick.
  std::function<void(uint64_t run, uint64_t tick)> on_stop;
  // Replay: PollStop answers true at `tick` of run `run` (stops are placed
  // in the order they strike); cleared by ClearStops.
  void StopAtTick(uint64_t run, uint64_t tick) { planned_stops_.push_back({run, tick}); }
  void ClearStops() { planned_stops_.clear(); }
  // Whether the running chunk is being stopped.
  bool Stopping() const { return stop_requested_.load(std::memory_order_relaxed); }

 protected:
  // An outermost run starts: the clock of the question starts, an earlier
  // stop is forgotten and the ticks count from 0.
  void BeginRun();
  void EndRun() { in_run_ = false; }

 private:
  bool Struck();  // notes the stop of this run; true

  bool in_run_ = false;
  std::chrono::steady_clock::time_point next_question_;  // when the stop question is due
  std::atomic<bool> stop_requested_{false};
  uint64_t stop_ticks_ = 0;
  size_t work_ = 0;  // bytes charged in this run and not yet ticked
  uint64_t runs_ = 0;
  bool stop_struck_ = false;  // in this run
  std::deque<std::pair<uint64_t, uint64_t>> planned_stops_;
  bool asking_ = false;
};

}  // namespace pua

#endif  // PUA_ENGINE_LUA_RUN_STOPS_H_
