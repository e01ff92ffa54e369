#include "check/block_facts.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "check/finding_text.h"
#include "engine/quest/script_functions.h"
#include "text/cp1251.h"
#include "text/url.h"

namespace pua::checker {

namespace {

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

}  // namespace

void ReadBlockFacts(const LuaFunction& f, const std::set<std::string>& predefined,
                    const std::vector<int32_t>& file_lines, Facts& facts) {
  BlockReader(facts, predefined, file_lines).Read(f);
}

}  // namespace pua::checker
