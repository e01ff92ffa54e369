// A generated story for benchmarks: `locations` locations, each with a few
// lines of text, a visit counter kept through get/set, and `links` links to
// other locations, plus a common block. Deterministic for given arguments.
#ifndef PUA_BENCH_STORY_H_
#define PUA_BENCH_STORY_H_

#include <cstdint>
#include <string>

namespace pua {

inline std::string GenerateStory(int locations, int links, bool clear_each_move) {
  std::string q = ":loc0\nvisits = 0\ngold = 0\n";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < locations; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) q += ":loc" + n + "\n";
    if (clear_each_move) q += "cls()\n";
    q += "println('<h3>Room " + n + "</h3>')\n";
    q += "println('The corridor bends here, and the floor is worn by many feet. "
         "A draught comes from somewhere above, cold and smelling of rain.')\n";
    q += "println('Somebody has scratched marks into the wall: tallies, a name, "
         "and an arrow that points back the way you came.')\n";
    q += "set('seen" + n + "', (tonumber(get('seen" + n + "')) or 0) + 1)\n";
    q += "local seen = tonumber(get('seen" + n + "'))\n";
    q += "if seen > 1 then println('You have been here ' .. seen .. ' times.') "
         "else println('You have never been here before.') end\n";
    q += "local carried = {}\n";
    q += "for k, it in ipairs({'lamp', 'key', 'map', 'rope'}) do "
         "if (visits + k) % 3 == 0 then carried[#carried + 1] = it end end\n";
    q += "if #carried > 0 then println('On the floor: ' .. table.concat(carried, ', ') .. '.') "
         "end\n";
    q += "gold = gold + rnd(1, 4)\n";
    q += "println(string.format('Gold: %d, moves: %d', gold, visits))\n";
    for (int k = 0; k < links; ++k) {
      int to = static_cast<int>(next() % static_cast<uint32_t>(locations));
      q += "btnl('loc" + std::to_string(to) + "', 'Go to room " + std::to_string(to) + "')\n";
    }
    q += "endl\n";
  }
  q += ":common\nvisits = visits + 1\n";
  return q;
}

}  // namespace pua

#endif  // PUA_BENCH_STORY_H_
