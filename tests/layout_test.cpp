// The house the sources are laid out as: each folder is a floor that uses
// only the floors below it, and no module (a header with its source file)
// reaches one that reaches it back, directly or round a ring. Read from the
// tree itself, so that an include that runs the wrong way fails here, named
// with the file and the line that wrote it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pua {
namespace {

namespace fs = std::filesystem;

// The floors, lowest first; a path is on the floor of the longest prefix
// that names it. The tests, benchmarks and fuzzers stand above them all and
// are not read.
struct Floor {
  std::string_view prefix;
  int level;
};
constexpr Floor kFloors[] = {
    {"text/", 0},
    // The engine's ground: the page it drives, the question it asks of code
    // that runs long, the quest's source text and what the platform gives
    // it.
    {"engine/page.h", 1},
    {"engine/stop_question.h", 1},
    {"engine/source/", 1},
    {"engine/platform/", 1},
    {"engine/lua/", 2},
    {"engine/quest/", 3},
    {"engine/session/", 4},
    {"check/", 5},
    {"view/", 6},
    // The programs, side by side.
    {"app/", 7},
    {"web/", 7},
    {"tools/", 7},
};
constexpr std::string_view kReadFolders[] = {"text", "engine", "check", "view",
                                             "app",  "web",    "tools"};

const Floor* FloorOf(std::string_view path) {
  const Floor* best = nullptr;
  for (const Floor& f : kFloors) {
    if (path.starts_with(f.prefix) && (!best || f.prefix.size() > best->prefix.size())) best = &f;
  }
  return best;
}

struct Include {
  std::string from;  // the file, from the root
  int line;          // 1-based
  std::string to;    // the file included, from the root
};

// A module: the path without its extension (a.h and a.cpp are one).
std::string ModuleOf(std::string_view path) {
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  return std::string(dot != std::string_view::npos &&
                             (slash == std::string_view::npos || dot > slash)
                         ? path.substr(0, dot)
                         : path);
}

// Every #include "x" of the sources that names a file of the tree (what
// the build makes, and the system's headers, are no floor's).
std::vector<Include> ReadIncludes(const fs::path& root, std::vector<std::string>& files) {
  std::vector<Include> out;
  for (std::string_view folder : kReadFolders) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".cc")) continue;
      const std::string from = fs::relative(e.path(), root).generic_string();
      files.push_back(from);
      std::ifstream in(e.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::string_view s = text;
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        if (!s.starts_with("#include \"")) continue;
        s.remove_prefix(10);
        const std::string to(s.substr(0, s.find('"')));
        if (fs::exists(root / to)) out.push_back({from, line, to});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Include& a, const Include& b) {
    return a.from < b.from || (a.from == b.from && a.line < b.line);
  });
  return out;
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { includes_ = ReadIncludes(PUA_SOURCE_DIR, files_); }
  std::vector<std::string> files_;
  std::vector<Include> includes_;
};

TEST_F(LayoutTest, EverySourceIsOnAFloor) {
  ASSERT_GT(files_.size(), 50u) << "the sources were not found under " << PUA_SOURCE_DIR;
  for (const std::string& f : files_)
    EXPECT_NE(FloorOf(f), nullptr) << f << " is on no floor: give its folder one in kFloors";
}

TEST_F(LayoutTest, NoIncludeRunsUpAFloor) {
  for (const Include& i : includes_) {
    const Floor* from = FloorOf(i.from);
    const Floor* to = FloorOf(i.to);
    if (!from || !to) continue;  // said above
    EXPECT_LE(to->level, from->level)
        << i.from << ":" << i.line << " includes " << i.to << ", a floor above it (" << to->prefix
        << " over " << from->prefix << ")";
  }
}

// Modules that reach each other, both ways or round a ring, are one room in
// two: each ring is told once, with the includes that close it.
TEST_F(LayoutTest, NoTwoModulesReachEachOther) {
  std::map<std::string, std::map<std::string, const Include*>> edges;  // module -> module
  for (const Include& i : includes_) {
    const std::string a = ModuleOf(i.from), b = ModuleOf(i.to);
    if (a != b) edges[a].emplace(b, &i);
  }
  // Tarjan's strongly connected components, each of more than one module.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  int next = 0;
  std::vector<std::vector<std::string>> rings;
  auto visit = [&](auto&& self, const std::string& v) -> void {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const auto& [w, via] : edges[v]) {
      if (!index.count(w)) {
        self(self, w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::vector<std::string> ring;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      on_stack.erase(w);
      ring.push_back(w);
    } while (w != v);
    if (ring.size() > 1) rings.push_back(ring);
  };
  std::vector<std::string> modules;
  for (const auto& [m, to] : edges) modules.push_back(m);
  for (const std::string& m : modules)
    if (!index.count(m)) visit(visit, m);
  for (std::vector<std::string>& ring : rings) {
    std::sort(ring.begin(), ring.end());
    const std::set<std::string> members(ring.begin(), ring.end());
    std::string told;
    for (const std::string& m : ring) {
      for (const auto& [to, via] : edges[m]) {
        if (members.count(to))
          told += "\n  " + via->from + ":" + std::to_string(via->line) + " includes " + via->to;
      }
    }
    ADD_FAILURE() << "modules that reach each other: " << ring.front()
                  << (ring.size() == 2 ? " <-> " + ring.back()
                                       : " and " + std::to_string(ring.size() - 1) + " more")
                  << told;
  }
}

}  // namespace
}  // namespace pua
