// The benchmark story of bench/make-story and saves of walks through it, for
// the session benchmarks: made once per length and kept for the run.
#ifndef PUA_BENCH_SESSION_STORY_H_
#define PUA_BENCH_SESSION_STORY_H_

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "text/cp1251.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "view/headless/headless_page.h"

namespace pua {

// The story and a walk of `moves` moves through it.
struct BenchStory {
  std::string path;                  // the quest
  std::vector<std::string> targets;  // Windows-1251
};

inline const BenchStory& StoryOf(int64_t moves) {
  // The folders go when the run ends.
  static struct Folders {
    std::vector<std::filesystem::path> made;
    ~Folders() {
      std::error_code ec;
      for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
    }
  } folders;
  static std::map<int64_t, BenchStory> stories;
  auto it = stories.find(moves);
  if (it != stories.end()) return it->second;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pua-session-bench-" + std::to_string(::getpid()) + "-" + std::to_string(moves));
  const std::string command = std::string("'") + PUA_SOURCE_DIR + "/bench/make-story' '" +
                              dir.string() + "' " + std::to_string(moves);
  folders.made.push_back(dir);
  if (std::system(command.c_str()) != 0) std::abort();
  BenchStory story;
  story.path = (dir / "story.pua").string();
  std::ifstream in(dir / "moves.txt");
  for (std::string line; std::getline(in, line);) story.targets.push_back(Utf8ToCp1251(line));
  return stories[moves] = std::move(story);
}

// A session on a headless page, wired as pua-play wires one.
struct HeadlessPlayer {
  HeadlessPage page;
  Session session{page, "/opt/player/"};
  HeadlessPlayer() {
    page.SetBeforeNavigate(
        [this](const std::string& url, bool& cancel) { session.Navigate(url, cancel); });
    session.Start();
  }
};

// The save's bytes after a live play of the walk of `moves` moves.
inline const std::string& SaveOf(int64_t moves) {
  static std::map<int64_t, std::string> saves;
  auto it = saves.find(moves);
  if (it != saves.end()) return it->second;
  const BenchStory& story = StoryOf(moves);
  HeadlessPlayer player;
  player.session.Open(story.path);
  for (const std::string& t : story.targets) {
    if (!player.page.Click(t)) std::abort();
  }
  return saves[moves] = JournalText(player.session.Header(), player.session.events());
}

}  // namespace pua

#endif  // PUA_BENCH_SESSION_STORY_H_
