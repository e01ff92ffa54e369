// The engine's own cost of a move, on a page that keeps nothing: the same
// program in the native build and in the web build (WebAssembly, under
// node), so that the two give the engine's cost in the browser against the
// desktop's. On the benchmark story:
//   bench/make-story /tmp/story 10000
//   build/bench/engine_move_bench /tmp/story/story.pua /tmp/story/moves.txt
//   web/run-node build-web/bench/engine_move_bench.js /tmp/story/story.pua /tmp/story/moves.txt
// Prints the median of 7 rounds (each a fresh session playing the walk from
// its start) in microseconds a move, and the fastest and slowest round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/page.h"
#include "engine/session/session.h"
#include "text/cp1251.h"

namespace {

class NullPage : public pua::Page {
 public:
  bool HasDocument() const override { return true; }
  void ShowBlankPage() override {}
  void WriteHtml(std::string_view text, bool) override { bytes_ += text.size(); }
  void CloseStream() override {}
  void DisableLinks() override {}
  void FixImageSources(std::string_view) override {}
  void BeginReplay() override {}
  void EndReplay() override {}
  void CancelReplay() override {}

 private:
  size_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine_move_bench STORY MOVES\n");
    return 2;
  }
  std::vector<std::string> moves;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) moves.push_back(pua::Utf8ToCp1251(line));
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    NullPage page;
    pua::Session session(page, "/");
    page.SetBeforeNavigate(
        [&](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
    session.Start();
    session.Open(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& m : moves) {
      bool cancel = false;
      session.Navigate(m, cancel);
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    rounds.push_back(took.count() / static_cast<double>(moves.size()));
  }
  std::vector<double> sorted = rounds;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%zu moves: %.2f us a move (median of %zu rounds; %.2f-%.2f)\n", moves.size(),
              sorted[sorted.size() / 2], sorted.size(), sorted.front(), sorted.back());
  return 0;
}
