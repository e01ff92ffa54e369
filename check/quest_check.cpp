#include "check/quest_check.h"

#include <gumbo.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "text/cp1251.h"
#include "text/picture_source.h"
#include "text/url.h"
#include "text/utf8.h"
#include "engine/lua/lua.h"
#include "check/lua_bytecode.h"
#include "engine/lua/quest_stdlib.h"
#include "engine/quest/script_functions.h"

namespace pua {

namespace {

constexpr CheckInfo kCheckTable[] = {
    {"syntax", "a block that Lua cannot compile (it never runs)"},
    {"slow-compile", "a block that Lua takes too long to compile, left unchecked"},
    {"missing-target", "a link or proc whose literal target names no location"},
    {"empty-link", "a link that has no target or no caption, which no reader can follow"},
    {"duplicate-label", "a label used before (only the first is ever reached)"},
    {"label-space", "a label name with white space that links are unlikely to repeat"},
    {"empty-label", "a label with no name after its colon"},
    {"unreachable", "a location that no literal link or proc names"},
    {"unset-global", "a global or get() variable that no block sets (a likely typo)"},
    {"missing-picture", "a picture whose relative source is in neither folder"},
    {"mojibake", "text that looks like UTF-8 in a quest read as Windows-1251"},
    {"invalid-byte", "a byte that is no character of the quest's encoding"},
    {"unmappable", "a character of a UTF-8 quest that Windows-1251 lacks (it becomes '?')"},
    {"zero-byte", "a zero byte, where the quest ends (the rest is ignored)"},
    {"too-many", "the count of findings past the first so many, which are left out"},
};

constexpr size_t kMemoryLimit = size_t{1} << 30;  // as the player's state

// ---------------------------------------------------------------------------
// Text helpers.

std::string Utf8(std::string_view cp1251) { return Cp1251ToUtf8(cp1251); }

// "…", in UTF-8: what ends a cut.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Text for a message, in UTF-8: control characters and the byte Windows-1251
// leaves undefined are shown escaped.
std::string Shown(std::string_view cp1251) {
  std::string out;
  for (char ch : cp1251) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b == 127 || b == 0x98) {
      char buf[8];
      std::snprintf(buf, sizeof buf, b == '\t' ? "\\t" : "\\x%02X", b);
      out += buf;
    } else {
      out += ch;
    }
  }
  return Utf8(out);
}

// A name for a message, in single quotes, cut to kMaxNameShown characters.
std::string Quoted(std::string_view cp1251) {
  if (cp1251.size() <= kMaxNameShown) return "'" + Shown(cp1251) + "'";
  return "'" + Shown(cp1251.substr(0, kMaxNameShown)) + std::string(kEllipsis) + "'";
}

// `utf8` cut to at most `most` bytes (at least 4), at a character's start,
// ending in "…" when cut.
std::string CutUtf8(std::string utf8, size_t most) {
  if (utf8.size() <= most) return utf8;
  utf8.resize(Utf8CutPoint(utf8, most - kEllipsis.size()));
  return utf8 += kEllipsis;
}

std::string Hex(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, value);
  return buf;
}

unsigned char LowerCp1251(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 32);
  if (b >= 0xC0 && b <= 0xDF) return static_cast<unsigned char>(b + 32);
  if (b == 0xA8) return 0xB8;  // Ё
  return b;
}

// The edit distance of `a` and `b` over case-folded bytes (one byte is one
// character here) when it is at most `most`, else most + 1. Only the band of
// the table within `most` of its diagonal is worked out, and the work stops
// as soon as all of a row of it is past `most`: a few steps a character.
size_t DistanceWithin(std::string_view a, std::string_view b, size_t most) {
  const size_t over = most + 1;
  if (a.size() > b.size()) std::swap(a, b);
  const size_t n = a.size(), m = b.size();
  if (m - n > most) return over;
  std::vector<size_t> prev(m + 1, over), cur(m + 1, over);
  for (size_t j = 0; j <= std::min(m, most); ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > most ? i - most : 0, hi = std::min(m, i + most);
    size_t best = over;
    if (lo == 0) {
      cur[0] = best = i;
    } else {
      cur[lo - 1] = over;  // left of the band
    }
    const unsigned char ca = LowerCp1251(static_cast<unsigned char>(a[i - 1]));
    for (size_t j = std::max<size_t>(lo, 1); j <= hi; ++j) {
      const bool same = ca == LowerCp1251(static_cast<unsigned char>(b[j - 1]));
      const size_t d = std::min({prev[j - 1] + (same ? 0 : 1), prev[j] + 1, cur[j - 1] + 1});
      cur[j] = std::min(d, over);
      best = std::min(best, cur[j]);
    }
    if (best > most) return over;
    std::swap(prev, cur);
  }
  return std::min(prev[m], over);
}

// Suggests, for a name that names nothing, the candidate closest to it when
// it is close enough to be a slip. Only candidates near the name's length
// are compared, each in a few steps a character; each name is worked out
// once, and only so many names, and so many steps in all: a quest with
// thousands of unknown names and thousands of candidates would otherwise
// cost their product. The candidates are views: what they view outlives the
// Suggester.
class Suggester {
 public:
  explicit Suggester(std::vector<std::string_view> candidates)
      : candidates_(std::move(candidates)) {
    std::sort(candidates_.begin(), candidates_.end(), ByLength);
    candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  }

  // "; did you mean 'x'?", or "" when nothing is close.
  std::string DidYouMean(std::string_view name) {
    auto it = told_.find(name);
    if (it == told_.end()) {
      if (told_.size() >= kNamesWorkedOut) return "";
      std::optional<std::string_view> near = Nearest(name);
      it = told_.emplace(std::string(name), near ? "; did you mean " + Quoted(*near) + "?" : "")
               .first;
    }
    return it->second;
  }

 private:
  static constexpr size_t kNamesWorkedOut = 1000;
  static constexpr uint64_t kSteps = uint64_t{200} << 20;  // of DistanceWithin, about

  static bool ByLength(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }

  std::optional<std::string_view> Nearest(std::string_view name) {
    // A name that differs by blanks around it alone is the one meant.
    const std::string_view trimmed = Trim(name);
    if (trimmed != name) {
      auto at = std::lower_bound(candidates_.begin(), candidates_.end(), trimmed, ByLength);
      if (at != candidates_.end() && *at == trimmed) return *at;
    }
    const size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
    const std::string shortest(name.size() > allowed ? name.size() - allowed : 0, '\0');
    std::optional<std::string_view> best;
    size_t best_distance = 0;
    for (auto c = std::lower_bound(candidates_.begin(), candidates_.end(), shortest, ByLength);
         c != candidates_.end() && c->size() <= name.size() + allowed; ++c) {
      if (*c == name) continue;
      const uint64_t cost = (std::min(c->size(), name.size()) + 1) * (2 * allowed + 1);
      if (cost > kSteps - steps_) return best;  // the work for suggestions is spent
      steps_ += cost;
      const size_t d = DistanceWithin(name, *c, allowed);
      // The first in the order of the bytes among the closest.
      if (d <= allowed && d < std::max(name.size(), c->size()) &&
          (!best || d < best_distance || (d == best_distance && *c < *best))) {
        best = *c;
        best_distance = d;
      }
    }
    return best;
  }

  std::vector<std::string_view> candidates_;  // by length, then bytes
  std::map<std::string, std::string, std::less<>> told_;
  uint64_t steps_ = 0;
};

size_t CountCaseless(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < needle.size() && match; ++k)
      match = LowerCp1251(static_cast<unsigned char>(hay[i + k])) ==
              static_cast<unsigned char>(needle[k]);
    n += match;
  }
  return n;
}

bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Find { kQuoted, kBare, kIdentifier };

// The column, from 1, of `needle` in `line`: kQuoted between quotes (the
// column of the opening quote), kBare anywhere, kIdentifier as a whole
// identifier; 0 when it is not there.
int ColumnOf(std::string_view line, std::string_view needle, Find how) {
  if (needle.empty()) return 0;
  if (how == Find::kQuoted) {
    for (char q : {'"', '\''}) {
      std::string quoted = q + std::string(needle) + q;
      if (size_t at = line.find(quoted); at != std::string_view::npos)
        return static_cast<int>(at + 1);
    }
    return 0;
  }
  for (size_t at = line.find(needle); at != std::string_view::npos;
       at = line.find(needle, at + 1)) {
    if (how == Find::kIdentifier &&
        ((at > 0 && IsIdentifierByte(line[at - 1])) ||
         (at + needle.size() < line.size() && IsIdentifierByte(line[at + needle.size()]))))
      continue;
    return static_cast<int>(at + 1);
  }
  return 0;
}

struct Look {
  std::string_view needle;
  Find how;
};

// The column of the first of `looks` found in `line`, else of the line's
// first non-blank.
int Locate(std::string_view line, std::initializer_list<Look> looks) {
  for (const Look& look : looks)
    if (int column = ColumnOf(line, look.needle, look.how)) return column;
  size_t first = 0;
  while (first < line.size() && static_cast<unsigned char>(line[first]) <= 32) ++first;
  return static_cast<int>(first + 1);
}

// ---------------------------------------------------------------------------
// What the blocks do, gathered from their bytecode.

struct Site {
  int32_t line;  // index in QuestLines
};

struct Target : Site {
  std::string name;
  std::string via;  // the function, "href", or "common_loc"
};

struct Read : Site {
  std::string key;      // the global's key
  std::string shown;    // the name as the quest wrote it
  bool by_get = false;  // get("name") rather than an identifier
};

struct Picture : Site {
  std::string src;
};

struct Facts {
  std::vector<Target> targets;
  bool computed_targets = false;
  std::vector<Read> reads;
  std::set<std::string> written;       // keys of globals set
  std::vector<std::string> set_names;  // names given to set(), as written
  std::set<std::string> identifiers;   // globals assigned as identifiers
  bool computed_sets = false;
  std::vector<std::pair<Site, std::string>> empty_links;  // and the function
  std::vector<Picture> pictures;
  std::vector<std::string> loaded;  // names loadfile and dofile get as constants
};

enum class Role { kNone, kLink, kProc, kSet, kGet, kLoader, kReach };

Role RoleOf(std::string_view global) {
  static const std::map<std::string_view, Role> roles = {
      {"btn", Role::kLink},          {"b", Role::kLink},
      {"btnl", Role::kLink},         {"bl", Role::kLink},
      {"proc", Role::kProc},         {"prc", Role::kProc},
      {"set", Role::kSet},           {"s", Role::kSet},
      {"get", Role::kGet},           {"g", Role::kGet},
      {"loadstring", Role::kLoader}, {"load", Role::kLoader},
      {"loadfile", Role::kLoader},   {"dofile", Role::kLoader},
      {"_G", Role::kReach},          {"rawset", Role::kReach},
      {"setfenv", Role::kReach},     {"getfenv", Role::kReach},
  };
  auto it = roles.find(global);
  return it == roles.end() ? Role::kNone : it->second;
}

// What a register is known to hold at one point of straight-line code.
struct Reg {
  enum Kind : uint8_t { kUnknown, kLiteral, kGlobal } kind = kUnknown;
  std::string text;  // the literal's text, or the global's name
};

std::string ConstantText(const LuaConstant& k) {
  if (k.type == LuaConstant::Type::kString) return k.string;
  char buf[64];
  std::snprintf(buf, sizeof buf, LUA_NUMBER_FMT, k.number);
  return buf;
}

bool IsTextConstant(const LuaConstant& k) {
  return k.type == LuaConstant::Type::kString || k.type == LuaConstant::Type::kNumber;
}

class BlockReader {
 public:
  // Reads of the names in `predefined` are not kept: they are never a
  // finding, and a block of a million lines makes millions of them.
  BlockReader(Facts& facts, const std::set<std::string>& predefined,
              const std::vector<int32_t>& file_lines)
      : facts_(facts), predefined_(predefined), file_lines_(file_lines) {}

  void Read(const LuaFunction& f) {
    ReadCode(f);
    ReadMarkup(f);
    for (const LuaFunction& inner : f.functions) Read(inner);
  }

 private:
  int32_t FileLine(const LuaFunction& f, size_t pc) const {
    int line = pc < f.lines.size() ? f.lines[pc] : 0;
    if (file_lines_.empty()) return -1;
    if (line <= 0) return file_lines_.front();
    return file_lines_[std::min(static_cast<size_t>(line), file_lines_.size()) - 1];
  }

  // The literal text of registers [from, from + n), joined, when all are
  // literals.
  std::optional<std::string> Joined(const std::vector<Reg>& regs, int from, int n) const {
    std::string out;
    for (int i = from; i < from + n; ++i) {
      if (i >= static_cast<int>(regs.size()) || regs[i].kind != Reg::kLiteral) return std::nullopt;
      out += regs[i].text;
    }
    return out;
  }

  void Call(const LuaFunction& f, size_t pc, const std::vector<Reg>& regs, int a, int b) {
    if (regs[a].kind != Reg::kGlobal) return;
    const std::string& fn = regs[a].text;
    Role role = RoleOf(fn);
    const int n = b - 1;  // arguments; -1 when they run to the stack top
    const int32_t line = FileLine(f, pc);
    switch (role) {
      case Role::kLink:
        ++role_calls_;
        if (n >= 0 && n < 2) {
          facts_.empty_links.push_back({Site{line}, fn});
        } else if (auto target = n >= 2 ? Joined(regs, a + 1, 1) : std::nullopt) {
          if (target->empty())
            facts_.empty_links.push_back({Site{line}, fn});
          else
            facts_.targets.push_back({{line}, *target, fn});
        } else {
          facts_.computed_targets = true;
        }
        break;
      case Role::kProc:
        ++role_calls_;
        if (auto name = n >= 0 ? Joined(regs, a + 1, n) : std::nullopt)
          facts_.targets.push_back({{line}, *name, fn});
        else
          facts_.computed_targets = true;
        break;
      case Role::kSet:
        if (n == 0) break;
        if (auto name = n > 0 ? Joined(regs, a + 1, n - 1) : std::nullopt) {
          facts_.written.insert(EncodeVarName(*name));
          facts_.set_names.push_back(*name);
        } else {
          facts_.computed_sets = true;
        }
        break;
      case Role::kGet:
        if (auto name = n >= 0 ? Joined(regs, a + 1, n) : std::nullopt) {
          std::string key = EncodeVarName(*name);
          if (!predefined_.count(key))
            facts_.reads.push_back({{line}, std::move(key), *name, true});
        }
        break;
      case Role::kLoader:
        if ((fn == "loadfile" || fn == "dofile") && n >= 1) {
          if (auto name = Joined(regs, a + 1, 1)) facts_.loaded.push_back(*name);
        }
        break;
      default:
        break;
    }
  }

  // Where control goes from the instruction at `pc`: the jump target (or
  // -1), and whether it falls through to the next instruction.
  static void Successors(const LuaInstruction& i, size_t pc, long& target, bool& falls) {
    const long next = static_cast<long>(pc) + 1;
    target = -1;
    falls = true;
    switch (i.op) {
      case LuaOp::kJmp:
      case LuaOp::kForPrep:
        target = next + i.sbx;
        falls = false;
        break;
      case LuaOp::kForLoop:
        target = next + i.sbx;
        break;
      case LuaOp::kEq:
      case LuaOp::kLt:
      case LuaOp::kLe:
      case LuaOp::kTest:
      case LuaOp::kTestSet:
      case LuaOp::kTForLoop:
        target = next + 1;  // past the jump that follows
        break;
      case LuaOp::kLoadBool:
        if (i.c != 0) {
          target = next + 1;
          falls = false;
        }
        break;
      case LuaOp::kReturn:
        falls = false;
        break;
      default:
        break;
    }
  }

  // Follows what registers hold through the code: each instruction starts
  // from what every way into it agrees on. A loop's head, reached again from
  // below, is taken to know nothing.
  void ReadCode(const LuaFunction& f) {
    const size_t size = f.code.size();
    std::vector<bool> data(size + 1, false);       // not instructions (CLOSURE, SETLIST)
    std::vector<bool> loop_head(size + 1, false);  // reached by a jump back
    for (size_t pc = 0; pc < size; ++pc) {
      if (data[pc]) continue;
      LuaInstruction i = DecodeInstruction(f.code[pc]);
      long target;
      bool falls;
      Successors(i, pc, target, falls);
      if (target >= 0 && target <= static_cast<long>(pc))
        loop_head[static_cast<size_t>(target)] = true;
      if (i.op == LuaOp::kSetList && i.c == 0 && pc + 1 < size) data[pc + 1] = true;
      if (i.op == LuaOp::kClosure && static_cast<size_t>(i.bx) < f.functions.size()) {
        for (int k = 1; k <= f.functions[i.bx].upvalue_count && pc + k < size; ++k)
          data[pc + k] = true;
      }
    }

    using State = std::vector<Reg>;
    const size_t registers = static_cast<size_t>(std::max(f.max_stack, 1)) + 1;
    // What the jumps into each instruction agree on, for those jumped to.
    std::vector<std::optional<State>> joined(size + 1);
    auto join = [&](std::optional<State>& into, const State& from) {
      if (!into) {
        into = from;
        return;
      }
      for (size_t r = 0; r < registers; ++r) {
        Reg& mine = (*into)[r];
        if (mine.kind != from[r].kind || mine.text != from[r].text) mine = {};
      }
    };
    State regs(registers);
    bool reached = true;  // the instruction before falls through to this one
    auto forget_from = [&](int from) {
      for (size_t r = static_cast<size_t>(std::max(from, 0)); r < regs.size(); ++r) regs[r] = {};
    };
    Reg spare;  // stands for a register out of range (none in Lua's own code)
    auto at = [&](int r) -> Reg& {
      if (r < 0 || static_cast<size_t>(r) >= regs.size()) return spare = {};
      return regs[r];
    };
    auto constant = [&](int k) -> const LuaConstant* {
      return k >= 0 && static_cast<size_t>(k) < f.constants.size() ? &f.constants[k] : nullptr;
    };
    role_calls_ = 0;
    size_t role_reads = 0;
    for (size_t pc = 0; pc < size; ++pc) {
      if (data[pc]) continue;
      if (loop_head[pc]) {
        forget_from(0);
      } else if (joined[pc]) {
        if (reached) join(joined[pc], regs);
        regs = std::move(*joined[pc]);
      } else if (!reached) {
        forget_from(0);  // reached by no way seen here
      }
      joined[pc].reset();
      LuaInstruction i = DecodeInstruction(f.code[pc]);
      switch (i.op) {
        case LuaOp::kMove:
          at(i.a) = at(i.b);
          break;
        case LuaOp::kLoadK: {
          const LuaConstant* k = constant(i.bx);
          at(i.a) = k && IsTextConstant(*k) ? Reg{Reg::kLiteral, ConstantText(*k)} : Reg{};
          break;
        }
        case LuaOp::kLoadNil:
          for (int r = i.a; r <= i.b; ++r) at(r) = {};
          break;
        case LuaOp::kGetGlobal: {
          const LuaConstant* k = constant(i.bx);
          if (!k || k->type != LuaConstant::Type::kString) {
            at(i.a) = {};
            break;
          }
          Role role = RoleOf(k->string);
          if (role == Role::kLink || role == Role::kProc) ++role_reads;
          if (role == Role::kLoader) facts_.computed_targets = facts_.computed_sets = true;
          if (role == Role::kReach) facts_.computed_sets = true;
          if (!predefined_.count(k->string))
            facts_.reads.push_back({{FileLine(f, pc)}, k->string, k->string, false});
          at(i.a) = {Reg::kGlobal, k->string};
          break;
        }
        case LuaOp::kSetGlobal: {
          const LuaConstant* k = constant(i.bx);
          if (!k || k->type != LuaConstant::Type::kString) break;
          facts_.written.insert(k->string);
          facts_.identifiers.insert(k->string);
          if (k->string == "common_loc") {
            if (at(i.a).kind == Reg::kLiteral)
              facts_.targets.push_back({{FileLine(f, pc)}, at(i.a).text, "common_loc"});
            else
              facts_.computed_targets = true;
          }
          break;
        }
        case LuaOp::kConcat: {
          std::optional<std::string> text = Joined(regs, i.b, i.c - i.b + 1);
          at(i.a) = text ? Reg{Reg::kLiteral, *text} : Reg{};
          break;
        }
        case LuaOp::kCall:
        case LuaOp::kTailCall:
          if (i.a >= 0 && static_cast<size_t>(i.a) < regs.size()) Call(f, pc, regs, i.a, i.b);
          forget_from(i.a);
          break;
        case LuaOp::kSelf:
          at(i.a) = {};
          at(i.a + 1) = {};
          break;
        case LuaOp::kForLoop:
        case LuaOp::kForPrep:
          for (int r = i.a; r <= i.a + 3; ++r) at(r) = {};
          break;
        case LuaOp::kTForLoop:
        case LuaOp::kVararg:
          forget_from(i.a);
          break;
        case LuaOp::kSetUpval:
        case LuaOp::kSetTable:
        case LuaOp::kJmp:
        case LuaOp::kEq:
        case LuaOp::kLt:
        case LuaOp::kLe:
        case LuaOp::kTest:
        case LuaOp::kReturn:
        case LuaOp::kSetList:
        case LuaOp::kClose:
          break;
        default:  // every other instruction writes R(A) with a value not known here
          at(i.a) = {};
          break;
      }
      long target;
      bool falls;
      Successors(i, pc, target, falls);
      if (target > static_cast<long>(pc) && static_cast<size_t>(target) < size)
        join(joined[static_cast<size_t>(target)], regs);
      reached = falls;
    }
    // A link or proc function taken as a value (local f = btn) is called
    // with targets that are not seen here.
    if (role_reads > role_calls_) facts_.computed_targets = true;
  }

  // Links and pictures in the markup held by string constants.
  void ReadMarkup(const LuaFunction& f) {
    std::vector<int32_t> first_use(f.constants.size(), -1);
    for (size_t pc = 0; pc < f.code.size(); ++pc) {
      LuaInstruction i = DecodeInstruction(f.code[pc]);
      auto use = [&](int k) {
        if (k >= 0 && static_cast<size_t>(k) < first_use.size() && first_use[k] < 0)
          first_use[k] = FileLine(f, pc);
      };
      if (i.op == LuaOp::kLoadK) use(i.bx);
      for (int rk : {i.b, i.c})
        if (i.op != LuaOp::kLoadK && IsConstantRk(rk)) use(RkIndex(rk));
    }
    for (size_t k = 0; k < f.constants.size(); ++k) {
      const LuaConstant& c = f.constants[k];
      if (c.type != LuaConstant::Type::kString || c.string.find('<') == std::string::npos) continue;
      size_t hrefs = CountCaseless(c.string, "href");
      if (hrefs == 0 && CountCaseless(c.string, "src") == 0) continue;
      int32_t line = first_use[k] >= 0 ? first_use[k] : FileLine(f, 0);
      size_t found = ReadFragment(c.string, line);
      if (found < hrefs) facts_.computed_targets = true;  // a link put together in code
    }
  }

  // Reads one piece of markup; returns how many links it holds.
  size_t ReadFragment(const std::string& cp1251, int32_t line) {
    std::string utf8 = Utf8(cp1251);
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size());
    size_t links = 0;
    std::vector<const GumboNode*> stack{out->root};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
      const GumboElement& el = node->v.element;
      if (el.tag == GUMBO_TAG_A || el.tag == GUMBO_TAG_AREA) {
        if (const GumboAttribute* href = gumbo_get_attribute(&el.attributes, "href")) {
          ++links;
          std::string target = NavigationTarget(Utf8ToCp1251(href->value));
          // An empty target navigates to the blank page (no move); one with
          // a scheme leaves the quest.
          if (!target.empty() && !HasScheme(target))
            facts_.targets.push_back({{line}, target, "href"});
        }
      } else if (el.tag == GUMBO_TAG_IMG) {
        if (const GumboAttribute* src = gumbo_get_attribute(&el.attributes, "src"))
          facts_.pictures.push_back({{line}, Utf8ToCp1251(src->value)});
      }
      for (unsigned i = el.children.length; i > 0; --i)
        stack.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return links;
  }

  Facts& facts_;
  const std::set<std::string>& predefined_;
  const std::vector<int32_t>& file_lines_;
  size_t role_calls_ = 0;
};

// ---------------------------------------------------------------------------
// The compiler.

struct Limited {
  size_t used = 0;
};

void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* l = static_cast<Limited*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    l->used -= osize;
    return nullptr;
  }
  if (nsize > osize && l->used + (nsize - osize) > kMemoryLimit) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (p != nullptr) l->used += nsize - osize;
  return p;
}

int OpenLibraries(lua_State* L) {
  OpenQuestLibraries(L);
  return 0;
}

// The globals quest code finds set before any block runs. [-0, +0]
std::set<std::string> PredefinedGlobals(lua_State* L) {
  std::set<std::string> names;
  if (lua_cpcall(L, &OpenLibraries, nullptr) != 0) {
    lua_pop(L, 1);
  } else {
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
      lua_pop(L, 1);
      if (lua_type(L, -1) == LUA_TSTRING) {
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        names.emplace(s, len);
      }
    }
  }
  for (const ScriptFunction& f : kScriptFunctions) {
    names.insert(f.long_name);
    names.insert(f.short_name);
  }
  for (const char* name : {"current_loc", "previous_loc", "common_loc"}) names.insert(name);
  return names;
}

// "NAME:LINE: " as Lua puts it before a message about the chunk NAME.
size_t PositionPrefix(std::string_view message, std::string_view id, int& line) {
  if (!message.starts_with(id) || message.size() <= id.size() || message[id.size()] != ':')
    return 0;
  size_t i = id.size() + 1;
  int n = 0;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && n < 100000000)
    n = n * 10 + (message[i++] - '0');
  if (i == id.size() + 1 || i >= message.size() || message[i] != ':') return 0;
  line = n;
  ++i;
  if (i < message.size() && message[i] == ' ') ++i;
  return i;
}

// The processor time this thread has taken, in seconds: a compile's
// deadline counts the compile's own work, whatever else the machine does.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Compiles `size` bytes of `source` as the player compiles a block, unless
// that takes past `deadline` (in ThreadSeconds): Lua takes time quadratic
// in the length of some constructs (a chain of `or`, of `elseif`), hours for
// a block of a few megabytes. [-0, +1]: the function or the message.
// Returns the status; `late` tells that the deadline passed, and then the
// source was cut short there and what is pushed means nothing.
struct Reading {
  const char* s;
  size_t left;
  double deadline;
  unsigned pieces;
  bool late;
};

const char* ReadPiece(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<Reading*>(ud);
  if (r->left == 0 || r->late) return nullptr;
  if (++r->pieces % 8 == 0 && ThreadSeconds() > r->deadline) {  // every 2 KiB
    r->late = true;
    return nullptr;
  }
  *size = std::min<size_t>(r->left, 256);
  const char* piece = r->s;
  r->s += *size;
  r->left -= *size;
  return piece;
}

int Compile(lua_State* L, const std::string& source, size_t size, const std::string& chunkname,
            double deadline, bool& late) {
  Reading r{source.data(), std::min(size, source.size()), deadline, 0, false};
  const int status = lua_load(L, &ReadPiece, &r, chunkname.c_str());
  late = r.late;
  return status;
}

// What the checker keeps of its findings: of one check on one line the first
// `max_per_line` it is given, and of those the first `max_findings` in file
// order (by line, column, then as given); the rest are counted, into the
// summaries Take makes. Memory stays within the findings kept and a count
// for each line and check that may still show one.
class Kept {
 public:
  explicit Kept(const CheckOptions& options)
      : per_line_(std::max<size_t>(options.max_per_line, 1)),
        most_(std::max<size_t>(options.max_findings, 1)),
        total_summary_(!options.silenced.count("too-many")) {}

  // Whether a finding of `check` on `line` (from 1; 0 for the file) is made:
  // when it is not, it is counted with its severity. Asked before the
  // finding is worked out, so that what is left out costs little.
  bool Room(int line, std::string_view check, Severity severity) {
    if (kept_.size() >= most_ && line > kept_.rbegin()->line) {
      LeaveOut(severity, 1);  // past every finding kept
      return false;
    }
    Count& c = counts_[{line, std::string(check)}];
    if (c.kept < per_line_) {
      ++c.kept;
      return true;
    }
    ++c.left;
    c.worst = std::max(c.worst, severity);
    return false;
  }

  // Keeps a finding that Room let in.
  void Add(Finding f) {
    if (auto c = counts_.find({f.line, f.check}); c != counts_.end())
      c->second.column = std::max(c->second.column, f.column);
    Insert(std::move(f));
  }

  // The findings in file order, the summary of each line's after what it
  // adds to, and first the summary of those left out of all.
  std::vector<Finding> Take() {
    std::vector<Finding> summaries;
    for (auto& [key, c] : counts_) {
      if (c.left == 0) continue;
      const std::string n = std::to_string(c.left);
      summaries.push_back(
          {key.first, c.column, c.worst, key.second,
           n + " more " + key.second +
               (c.left == 1 ? " finding on this line is" : " findings on this line are") +
               " left out",
           c.left});
    }
    counts_.clear();  // what they held is in the summaries
    for (Finding& f : summaries) Insert(std::move(f));
    std::vector<Finding> out;
    if (left_ > 0 && total_summary_) {
      out.push_back({0, 0, worst_, "too-many",
                     std::to_string(left_) + (left_ == 1 ? " more finding" : " more findings") +
                         " past the first " + std::to_string(most_) +
                         (left_ == 1 ? " is" : " are") + " left out",
                     left_});
    }
    for (const Entry& e : kept_) out.push_back(std::move(e.finding));
    return out;
  }

 private:
  struct Count {
    size_t kept = 0;
    uint64_t left = 0;
    Severity worst = Severity::kNote;  // of those left out
    int column = 0;                    // the last of those kept
  };
  struct Entry {
    int line;
    int column;
    uint64_t order;
    mutable Finding finding;  // moved out by Take only
    bool operator<(const Entry& o) const {
      return std::tie(line, column, order) < std::tie(o.line, o.column, o.order);
    }
  };

  void LeaveOut(Severity severity, uint64_t n) {
    left_ += n;
    worst_ = std::max(worst_, severity);
  }

  void Insert(Finding f) {
    // The same finding twice (one target twice on a line, say) is kept once.
    for (auto it = kept_.lower_bound(Entry{f.line, f.column, 0, {}});
         it != kept_.end() && it->line == f.line && it->column == f.column; ++it) {
      if (it->finding == f) return;
    }
    const int line = f.line, column = f.column;
    kept_.insert(Entry{line, column, order_++, std::move(f)});
    if (kept_.size() <= most_) return;
    auto last = std::prev(kept_.end());
    LeaveOut(last->finding.severity, last->finding.left_out > 0 ? last->finding.left_out : 1);
    kept_.erase(last);
    // A line past the last finding kept shows nothing more: what its count
    // holds is left out of all.
    auto from = counts_.lower_bound({kept_.rbegin()->line + 1, std::string()});
    for (auto it = from; it != counts_.end(); ++it)
      if (it->second.left > 0) LeaveOut(it->second.worst, it->second.left);
    counts_.erase(from, counts_.end());
  }

  const size_t per_line_, most_;
  const bool total_summary_;
  std::map<std::pair<int, std::string>, Count> counts_;
  std::set<Entry> kept_;
  uint64_t order_ = 0;
  uint64_t left_ = 0;  // of all, past most_
  Severity worst_ = Severity::kNote;
};

// ---------------------------------------------------------------------------

class Checker {
 public:
  // Takes the text of `decoded` over.
  Checker(QuestBytes decoded, std::string quest_folder, const CheckOptions& options)
      : options_(options),
        quest_folder_(std::move(quest_folder)),
        decoded_(std::move(decoded)),
        kept_(options) {
    text_.SetText(std::move(decoded_.text));
    text_.BuildLabelTable();
  }

  QuestFiles Files() {
    CompileBlocks();
    QuestFiles files;
    for (const Picture& p : facts_.pictures) files.pictures.push_back(p.src);
    files.loaded = facts_.loaded;
    return files;
  }

  std::vector<Finding> Run() {
    for (void (Checker::*check)() :
         {&Checker::CheckBytes, &Checker::CheckLabels, &Checker::CompileBlocks,
          &Checker::CheckTargets, &Checker::CheckReach, &Checker::CheckGlobals,
          &Checker::CheckPictures}) {
      if (Cancelled()) return {};
      (this->*check)();
    }
    if (Cancelled()) return {};
    return kept_.Take();
  }

 private:
  bool Cancelled() const {
    return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
  }

  const Lines& lines() const { return text_.QuestLines(); }
  std::string_view LineText(int32_t line) const {
    return line >= 0 && static_cast<size_t>(line) < lines().size() ? std::string_view(lines()[line])
                                                                   : std::string_view();
  }

  // Whether a finding of `check` on `line` (0-based) is made: not silenced,
  // not ignored on its line, and within the checker's bounds. Asked before
  // the finding is worked out; Keep then takes it.
  bool Room(int32_t line, const char* check, Severity severity) {
    if (options_.silenced.count(check) || Ignored(line, check)) return false;
    return kept_.Room(line + 1, check, severity);
  }
  void Keep(int32_t line, int column, Severity severity, const char* check, std::string message) {
    kept_.Add({line + 1, column, severity, check, CutUtf8(std::move(message), kMaxMessageBytes)});
  }
  void Add(int32_t line, int column, Severity severity, const char* check, std::string message) {
    if (Room(line, check, severity)) Keep(line, column, severity, check, std::move(message));
  }
  // Line and column, from 1, of byte `offset` of the text.
  std::pair<int, int> At(size_t offset) const {
    auto [line, column] = lines().Locate(offset);
    return {static_cast<int>(line) + 1, static_cast<int>(column) + 1};
  }
  // A finding at byte `offset` of the text; `message` makes its message.
  template <class Message>
  void AddAt(size_t offset, Severity severity, const char* check, Message message) {
    auto [line, column] = At(offset);
    if (Room(line - 1, check, severity)) Keep(line - 1, column, severity, check, message());
  }

  void CheckBytes() {
    const std::string& t = lines().text();
    for (const LostCharacter& lost : decoded_.lost) {
      if (lost.code == LostCharacter::kMalformed) {
        AddAt(lost.at, Severity::kWarning, "invalid-byte", [&] {
          return "malformed UTF-8 (byte 0x" + Hex(lost.byte, 2) + "); the quest gets '?'";
        });
      } else {
        AddAt(lost.at, Severity::kWarning, "unmappable", [&] {
          std::string shown;
          if (lost.code >= 0xA0) shown = " '" + CodeToUtf8(lost.code) + "'";  // no C1 control
          return "character U+" + Hex(lost.code, 4) + shown +
                 " is not in Windows-1251; the quest gets '?'";
        });
      }
    }
    if (!decoded_.from_utf8) {
      for (size_t i = 0; i < t.size(); ++i) {
        if (static_cast<unsigned char>(t[i]) == 0x98)
          AddAt(i, Severity::kWarning, "invalid-byte",
                [] { return "byte 0x98 is no character in Windows-1251"; });
      }
      FindMojibake();
    }
    if (decoded_.ended_at_zero)
      AddAt(t.size(), Severity::kWarning, "zero-byte",
            [] { return "a zero byte ends the quest here; the rest of the file is ignored"; });
  }

  static std::string CodeToUtf8(char32_t c) {
    std::string out;
    AppendUtf8(c, out);
    return out;
  }

  // UTF-8 read as Windows-1251: runs of two or more well-formed multi-byte
  // sequences, or any sequence of three or four bytes. Windows-1251 text
  // makes such runs only by rare chance (a capital letter before a byte of
  // 0x80-0xBF is one two-byte sequence at most). One finding a line.
  void FindMojibake() {
    const std::string& t = lines().text();
    int last_line = 0;
    for (size_t i = 0; i < t.size();) {
      size_t start = i, chars = 0;
      bool long_sequence = false;
      while (i < t.size()) {
        size_t len = SequenceLength(t, i);
        if (len == 0) break;
        long_sequence |= len >= 3;
        ++chars;
        i += len;
      }
      if (chars >= 2 || long_sequence) {
        auto [line, column] = At(start);
        if (line != last_line) {
          last_line = line;
          std::string sample(t, start, std::min<size_t>(i - start, 60));
          while (!sample.empty() && !IsUtf8(sample)) sample.pop_back();
          Add(line - 1, column, Severity::kWarning, "mojibake",
              "text looks like UTF-8 read as Windows-1251 (it reads '" + sample +
                  "' as UTF-8); save the quest in one encoding, or check it with --encoding "
                  "utf-8");
        }
      }
      if (i == start) ++i;
    }
  }

  // The length of a well-formed UTF-8 multi-byte sequence at t[i], or 0.
  static size_t SequenceLength(const std::string& t, size_t i) {
    auto b = static_cast<unsigned char>(t[i]);
    size_t len = b >= 0xC2 && b <= 0xDF   ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > t.size()) return 0;
    return IsUtf8(std::string_view(t).substr(i, len)) ? len : 0;
  }

  void CheckLabels() {
    for (const Label& p : text_.Labels()) {
      std::string_view name = p.name();
      const int column = Locate(LineText(p.line), {{":", Find::kBare}});
      if (const int32_t first = text_.FindLocation(name); first != p.line) {
        Add(p.line, column, Severity::kWarning, "duplicate-label",
            "duplicate label " + Quoted(name) + ": only the first, on line " +
                std::to_string(first + 1) + ", is ever reached");
        continue;
      }
      if (name.empty()) {
        Add(p.line, column, Severity::kWarning, "empty-label",
            "empty label: the line ':' names a location with no name");
        continue;
      }
      std::string odd;
      if (static_cast<unsigned char>(name.front()) <= 32)
        odd = "begins with white space, which every link to it must repeat";
      else if (name.find('\xA0') != std::string_view::npos)
        odd = "holds a no-break space, which looks like a blank but is not one";
      else if (std::any_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 32; }))
        odd = "holds a tab or control character";
      else if (name.find("  ") != std::string_view::npos)
        odd = "holds a run of blanks";
      if (!odd.empty())
        Add(p.line, column, Severity::kWarning, "label-space", "label " + Quoted(name) + " " + odd);
      labels_.emplace_back(name);
    }
  }

  void CompileBlocks() {
    Limited limit;
    LuaStatePtr state(lua_newstate(&LimitedAlloc, &limit));
    if (!state) return;
    lua_State* L = state.get();
    predefined_ = PredefinedGlobals(L);

    if (lines().empty()) return;
    // The opening block, then each label's, in file order.
    const LabelTable labels = text_.Labels();
    const bool opening_labelled = !labels.empty() && labels.front().line == 0;
    for (size_t k = opening_labelled ? 1 : 0; k <= labels.size(); ++k) {
      const int32_t start = k == 0 ? 0 : labels[k - 1].line;
      if (Cancelled()) return;
      std::vector<int32_t> file_lines;
      const std::string source = text_.BlockSource(start, file_lines);
      const std::string chunkname = "=" + text_.LocationName(start);
      if (source.empty()) continue;
      // Every compile of the block, those that find where a syntax error
      // stands included, ends by one deadline.
      const double seconds = options_.compile_seconds + options_.compile_seconds_per_mib *
                                                            static_cast<double>(source.size()) /
                                                            (1 << 20);
      const double deadline = ThreadSeconds() + seconds;
      if (source.front() == LUA_SIGNATURE[0]) {  // refused as the player refuses it
        SyntaxError(L, chunkname, source, file_lines,
                    chunkname.substr(1, LUA_IDSIZE - 1) + ": " + kBinaryRefused, deadline);
        computed_unknown_ = true;
        continue;
      }
      bool late = false;
      const int status = Compile(L, source, source.size(), chunkname, deadline, late);
      if (late) {
        lua_pop(L, 1);
        char spent[32];
        std::snprintf(spent, sizeof spent, "%.2f", seconds);
        Add(start, Locate(LineText(start), {}), Severity::kWarning, "slow-compile",
            std::string("Lua takes more than ") + spent +
                " s to compile this block (a chain of thousands of 'or', 'and' or 'elseif' "
                "does), so it is left unchecked; a player waits as long before it first runs");
        computed_unknown_ = true;
        continue;
      }
      if (status != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        SyntaxError(L, chunkname, source, file_lines, std::move(message), deadline);
        computed_unknown_ = true;  // its links are not known
        continue;
      }
      try {
        LuaFunction f = DumpLuaFunction(L);
        BlockReader(facts_, predefined_, file_lines).Read(f);
      } catch (const LuaBytecodeError&) {
        computed_unknown_ = true;
      }
      lua_pop(L, 1);
    }
  }

  // The message `source` compiles with when cut after `size` bytes; none
  // when that takes past `deadline`.
  static std::optional<std::string> CompileMessage(lua_State* L, const std::string& source,
                                                   size_t size, const std::string& chunkname,
                                                   double deadline) {
    bool late = false;
    std::string message;
    if (Compile(L, source, size, chunkname, deadline, late) != 0 && lua_isstring(L, -1))
      message = lua_tostring(L, -1);
    lua_pop(L, 1);
    if (late) return std::nullopt;
    return message;
  }

  // The column of the token Lua stopped at ("near 'x'"), found by Lua
  // itself: the shortest cut of the source after the start of the line
  // `chunk_line` that fails with the same message ends with the token. 0
  // when that does not hold.
  static int TokenColumn(lua_State* L, const std::string& source, int chunk_line,
                         const std::string& chunkname, const std::string& message,
                         std::string_view token, double deadline) {
    if (chunk_line <= 0 || token.empty() || source.size() > (size_t{4} << 20)) return 0;
    size_t start = 0;
    for (int n = 1; n < chunk_line; ++n) {
      start = source.find('\n', start);
      if (start == std::string::npos) return 0;
      ++start;
    }
    size_t end = source.find_first_of("\r\n", start);
    if (end == std::string::npos) end = source.size();
    if (CompileMessage(L, source, end, chunkname, deadline) != message) return 0;
    size_t lo = start, hi = end;  // the answer is in (lo, hi]
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      std::optional<std::string> got = CompileMessage(L, source, mid, chunkname, deadline);
      if (!got) return 0;
      if (*got == message)
        hi = mid;
      else
        lo = mid;
    }
    if (hi - start < token.size() || source.compare(hi - token.size(), token.size(), token) != 0)
      return 0;
    return static_cast<int>(hi - token.size() - start + 1);
  }

  void SyntaxError(lua_State* L, const std::string& chunkname, const std::string& source,
                   const std::vector<int32_t>& file_lines, std::string message, double deadline) {
    auto file_line = [&](int chunk_line) {
      if (file_lines.empty()) return int32_t{-1};
      if (chunk_line <= 0) return file_lines.front();
      return file_lines[std::min(static_cast<size_t>(chunk_line), file_lines.size()) - 1];
    };
    const std::string original = message;
    const std::string id = chunkname.substr(1, LUA_IDSIZE - 1);
    int chunk_line = 0;
    size_t prefix = PositionPrefix(message, id, chunk_line);
    message.erase(0, prefix);
    // "(to close 'x' at line N)" counts chunk lines too.
    const std::string_view at_line = "at line ";
    for (size_t at = message.find(at_line); at != std::string::npos;
         at = message.find(at_line, at + 1)) {
      size_t digits = at + at_line.size(), end = digits;
      int n = 0;
      while (end < message.size() && message[end] >= '0' && message[end] <= '9' && n < 100000000)
        n = n * 10 + (message[end++] - '0');
      if (end == digits) continue;
      message.replace(digits, end - digits, std::to_string(file_line(n) + 1));
    }
    int32_t line = file_line(chunk_line);
    if (!Room(line, "syntax", Severity::kError)) return;
    std::string_view text = LineText(line);
    std::string_view trimmed = Trim(text);
    int column = 0;
    if (size_t near = message.rfind(" near '"); near != std::string::npos) {
      std::string token = message.substr(near + 7);
      if (!token.empty() && token.back() == '\'') token.pop_back();
      if (token == "<eof>" && chunk_line > static_cast<int>(file_lines.size()))
        column = static_cast<int>(trimmed.data() - text.data() + trimmed.size() + 1);
      else
        column = TokenColumn(L, source, chunk_line, chunkname, original, token, deadline);
      if (column == 0) column = Locate(text, {{token, Find::kBare}});
    }
    if (column == 0) column = Locate(text, {});
    Keep(line, column, Severity::kError, "syntax", Shown(message));
  }

  void CheckTargets() {
    Suggester labels(labels_);
    for (const Target& t : facts_.targets) {
      // common_loc may name no location on purpose: that turns the common
      // block off.
      if (t.via == "common_loc" || text_.FindLocation(t.name) >= 0) continue;
      if (!Room(t.line, "missing-target", Severity::kError)) continue;
      Keep(t.line,
           t.via == "href"
               ? Locate(LineText(t.line), {{t.name, Find::kQuoted}, {t.name, Find::kBare}})
               : Locate(
                     LineText(t.line),
                     {{t.name, Find::kQuoted}, {t.via, Find::kIdentifier}, {t.name, Find::kBare}}),
           Severity::kError, "missing-target",
           t.via + ": no location " + Quoted(t.name) + labels.DidYouMean(t.name));
    }
    for (const auto& [site, fn] : facts_.empty_links) {
      Add(site.line, Locate(LineText(site.line), {{fn, Find::kIdentifier}}), Severity::kWarning,
          "empty-link", fn + ": a link with an empty target or no caption leads nowhere");
    }
  }

  void CheckReach() {
    std::set<std::string, std::less<>> reached{"common"};
    for (const Target& t : facts_.targets) reached.insert(t.name);
    const bool computed = facts_.computed_targets || computed_unknown_;
    for (const Label& p : text_.Labels()) {
      std::string_view name = p.name();
      if (text_.FindLocation(name) != p.line) continue;  // a duplicate: reported as one
      if (p.line == 0 || name.empty() || reached.count(name)) continue;
      std::string message =
          "location " + Quoted(name) + " is never reached: no link or proc names it";
      if (computed) {
        message += facts_.computed_targets ? "; targets computed while the quest runs may reach it"
                                           : "; a block that does not compile may reach it";
      }
      Add(p.line, Locate(LineText(p.line), {{":", Find::kBare}}),
          computed ? Severity::kNote : Severity::kWarning, "unreachable", std::move(message));
    }
  }

  void CheckGlobals() {
    std::set<std::pair<std::string, int32_t>> told;
    const Severity severity = facts_.computed_sets ? Severity::kNote : Severity::kWarning;
    std::vector<std::string_view> names(facts_.identifiers.begin(), facts_.identifiers.end());
    names.insert(names.end(), predefined_.begin(), predefined_.end());
    Suggester identifiers(std::move(names)),
        set_names({facts_.set_names.begin(), facts_.set_names.end()});
    for (const Read& r : facts_.reads) {
      if (predefined_.count(r.key) || facts_.written.count(r.key)) continue;
      if (!told.emplace(r.key, r.line).second || !Room(r.line, "unset-global", severity)) continue;
      std::string message =
          r.by_get ? "variable " + Quoted(r.shown) + " is read with get but no block sets it" +
                         set_names.DidYouMean(r.shown)
                   : "global " + Quoted(r.shown) + " is read but no block sets it" +
                         identifiers.DidYouMean(r.shown);
      if (facts_.computed_sets) message += " (the quest also sets globals by computed names)";
      Keep(r.line,
           r.by_get ? Locate(LineText(r.line), {{r.shown, Find::kQuoted}, {r.shown, Find::kBare}})
                    : Locate(LineText(r.line), {{r.shown, Find::kIdentifier}}),
           severity, "unset-global", std::move(message));
    }
  }

  static bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  void CheckPictures() {
    std::set<std::string> told;
    std::map<std::string, bool, std::less<>> found;  // each path is looked for once
    for (const Picture& p : facts_.pictures) {
      // The file the pages look for (UTF-8), by the rule they follow.
      const PictureSource source = ResolvePictureSource(Utf8(p.src), nullptr);
      if (!source.in_folder || source.path.empty()) continue;
      auto [there, fresh] = found.try_emplace(source.path, false);
      if (fresh) {
        for (const std::string& folder : {quest_folder_, options_.player_folder}) {
          if (folder.empty()) continue;
          std::string base = folder.back() == '/' ? folder : folder + "/";
          there->second = IsFile(base + source.path);
          if (there->second) break;
        }
      }
      if (there->second || !told.insert(source.path + "\n" + std::to_string(p.line)).second ||
          !Room(p.line, "missing-picture", Severity::kWarning))
        continue;
      Keep(p.line, Locate(LineText(p.line), {{p.src, Find::kQuoted}, {p.src, Find::kBare}}),
           Severity::kWarning, "missing-picture",
           "picture " + Quoted(Utf8ToCp1251(source.path)) + " is in neither the quest's folder nor the player's");
    }
  }

  // Whether a "pua-check: ignore" note on `line` names `check`. The notes of
  // the line asked last are kept: findings come mostly line after line.
  bool Ignored(int32_t line, std::string_view check) {
    if (line < 0) return false;
    if (line != noted_line_) {
      noted_line_ = line;
      notes_.clear();
      constexpr std::string_view kNote = "pua-check: ignore";
      const std::string_view text = LineText(line);
      for (size_t at = text.find(kNote); at != std::string_view::npos;
           at = text.find(kNote, at + 1)) {
        size_t i = at + kNote.size();
        for (;;) {
          while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
          size_t start = i;
          while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '-')) ++i;
          if (i == start) break;
          notes_.emplace_back(text.substr(start, i - start));
        }
      }
    }
    return std::find(notes_.begin(), notes_.end(), check) != notes_.end();
  }

  const CheckOptions& options_;
  std::string quest_folder_;
  QuestBytes decoded_;  // all but its text, which text_ holds
  QuestText text_;
  Kept kept_;
  int32_t noted_line_ = -1;
  std::vector<std::string> notes_;        // the ignore notes of noted_line_
  std::vector<std::string_view> labels_;  // first of each name, in file order
  Facts facts_;
  std::set<std::string> predefined_;
  bool computed_unknown_ = false;  // a block could not be read
};

}  // namespace

const std::span<const CheckInfo> kChecks(kCheckTable);

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kNote:
      return "note";
    case Severity::kWarning:
      return "warning";
    case Severity::kError:
      return "error";
  }
  return "error";
}

std::vector<Finding> CheckQuestBytes(std::string_view bytes, const std::string& quest_folder,
                                     const CheckOptions& options) {
  return Checker(DecodeQuestBytes(bytes, options.encoding), quest_folder, options).Run();
}

QuestFiles FindQuestFiles(std::string_view bytes, const CheckOptions& options) {
  return Checker(DecodeQuestBytes(bytes, options.encoding), "", options).Files();
}

std::vector<Finding> CheckQuestFile(const std::string& path, const CheckOptions& options) {
  std::string folder = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos)
    folder = slash == 0 ? "/" : path.substr(0, slash);
  return Checker(ReadQuestFile(path, options.encoding), folder, options).Run();
}

}  // namespace pua
