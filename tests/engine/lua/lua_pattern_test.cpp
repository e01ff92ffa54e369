// The pattern functions against stock Lua 5.1's: the same calls run in a
// plain state, whose string library is Lua's own, and in one with ours, and
// their answers (results or error messages) must be the same.
#include "engine/lua/lua_pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/source/quest_text.h"
#include "engine/lua/script_host.h"

namespace pua {
namespace {

// Lua code shared by both states: `run(op, k, m)` calls one string function
// on the globals S (subject) and P (pattern), with the k-th init or
// replacement and the m-th count, and answers its results as text.
constexpr char kHarness[] = R"lua(
local NONE = {}
local function ser(...)
  local t = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    t[i] = type(v) == 'string' and string.format('%q', v) or tostring(v)
  end
  return '(' .. table.concat(t, ',') .. ')'
end
local function opt(v) if v == NONE then return nil end return v end
INITS = {NONE, 1, 0, -1, -3, 2, 4, 50, -50, 2.5, '2'}
MAXES = {NONE, 0, 1, 2, -1, 1.5, '1'}
REPLS = {
  'x', '', '%0', '<%1>', '%2%1', '%%', '%', 'a%', '%a', '%9', '%1%0%1', 7, 0.5,
  {a = 'A', b = false, ab = 12, x = {}, [1] = 'one', ['('] = 'paren', [' '] = '_'},
  function(...) return ser(...) end,
  function() return nil end,
  function(a) if a == 'a' then return false end return #tostring(a) end,
  function() return {} end,
  function(a, b) return b end,
  true,
}
function run(op, k, m)
  if op == 'find' then return ser(string.find(S, P, opt(INITS[k])))
  elseif op == 'plain' then return ser(string.find(S, P, opt(INITS[k]), true))
  elseif op == 'match' then return ser(string.match(S, P, opt(INITS[k])))
  elseif op == 'gmatch' then
    local out, it = {}, string.gmatch(S, P)
    for _ = 1, 64 do
      local r = ser(it())
      if r == '()' then break end
      out[#out + 1] = r
    end
    return table.concat(out)
  else return ser(string.gsub(S, P, REPLS[k], opt(MAXES[m])))
  end
end
)lua";

constexpr const char* kOps[] = {"find", "plain", "match", "gmatch", "gsub"};
constexpr int kInits = 11, kMaxes = 7, kRepls = 20;

// A test stop: its state's allocator data counts the questions, and it
// answers true from the `stop_at`-th on.
struct StopCounter {
  int64_t asked = 0;
  int64_t stop_at = -1;  // never
};

void* Allocate(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

bool CountingMustStop(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  auto* counter = static_cast<StopCounter*>(ud);
  ++counter->asked;
  return counter->stop_at >= 0 && counter->asked >= counter->stop_at;
}

void RaiseTestStop(lua_State* L) { luaL_error(L, "stopped by the test"); }

constexpr PatternStop kTestStop = {&CountingMustStop, &RaiseTestStop};

// A state with the standard libraries and the harness; with our pattern
// functions unless `stock`.
LuaStatePtr NewState(bool stock, StopCounter* counter) {
  LuaStatePtr L(lua_newstate(&Allocate, counter));
  luaL_openlibs(L.get());
  if (!stock) {
    lua_getglobal(L.get(), "string");
    OpenPatternFunctions(L.get(), -1, &kTestStop);
    lua_pop(L.get(), 1);
  }
  EXPECT_EQ(luaL_dostring(L.get(), kHarness), 0) << lua_tostring(L.get(), -1);
  return L;
}

// What `code` returns (a string), or its error message.
std::string RunCode(lua_State* L, const std::string& code) {
  std::string out;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=case") != 0 || lua_pcall(L, 0, 1, 0) != 0)
    out = "error: ";
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  out.append(s != nullptr ? s : "(not a string)", s != nullptr ? len : 14);
  lua_settop(L, 0);
  return out;
}

std::string Escaped(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%d", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class PatternDiffTest : public ::testing::Test {
 protected:
  PatternDiffTest() : stock_(NewState(true, &stock_counter_)), ours_(NewState(false, &counter_)) {}

  // run(op, k, m) over subject and pattern, in one state.
  static std::string Run(lua_State* L, const char* op, std::string_view subject,
                         std::string_view pattern, int k, int m) {
    lua_pushlstring(L, subject.data(), subject.size());
    lua_setglobal(L, "S");
    lua_pushlstring(L, pattern.data(), pattern.size());
    lua_setglobal(L, "P");
    lua_getglobal(L, "run");
    lua_pushstring(L, op);
    lua_pushinteger(L, k);
    lua_pushinteger(L, m);
    std::string out = lua_pcall(L, 3, 1, 0) == 0 ? "" : "error: ";
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out.append(s, len);
    lua_settop(L, 0);
    return out;
  }

  // Compares both states on one call; false (with the case printed) when
  // they differ.
  bool Same(const char* op, std::string_view subject, std::string_view pattern, int k, int m) {
    std::string stock = Run(stock_.get(), op, subject, pattern, k, m);
    std::string ours = Run(ours_.get(), op, subject, pattern, k, m);
    EXPECT_EQ(ours, stock) << op << " subject " << Escaped(subject) << " pattern "
                           << Escaped(pattern) << " k " << k << " m " << m;
    return ours == stock;
  }

  StopCounter stock_counter_, counter_;
  LuaStatePtr stock_, ours_;
};

// A deterministic generator of patterns, each with a subject that often
// matches it (a 64-bit LCG, so that every platform draws the same corpus).
class Gen {
 public:
  explicit Gen(uint64_t seed) : x_(seed) {}
  uint32_t Next(uint32_t n) {
    x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(x_ >> 33) % n;
  }
  bool OneIn(uint32_t n) { return Next(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&list)[N]) {
    return list[Next(N)];
  }
  char PickChar(std::string_view chars) { return chars[Next(static_cast<uint32_t>(chars.size()))]; }

  // Up to `max_len` characters of the corpus's alphabet.
  std::string Noise(uint32_t max_len) {
    static constexpr std::string_view kChars("aaabbbab(()) x[]-.%\0\n1A_", 25);
    std::string s;
    for (uint32_t n = Next(max_len + 1); n > 0; --n) s += PickChar(kChars);
    return s;
  }

  // A pattern of up to six items, and a subject: noise, or text made to
  // match the pattern's items, or that text within noise.
  void Case(std::string& pattern, std::string& subject) {
    std::string sample;
    captures_ = 0;
    if (OneIn(5)) pattern += '^';
    Items(pattern, sample, 1 + Next(6), 0);
    if (OneIn(5)) pattern += '$';
    switch (Next(4)) {
      case 0:
        subject = Noise(12);
        break;
      case 1:
        subject = sample;
        break;
      default:
        subject = Noise(4) + sample + Noise(4);
        break;
    }
  }

 private:
  struct Single {
    std::string_view text;   // the item
    std::string_view chars;  // characters it matches (a few)
  };

  void Items(std::string& p, std::string& sample, uint32_t n, int depth) {
    using namespace std::string_view_literals;
    static constexpr Single kSingles[] = {
        {"a", "a"},        {"a", "a"},     {"b", "b"},         {"x", "x"},       {" ", " "},
        {".", "ab.(\0"sv}, {".", "a"},     {"%a", "aA"},       {"%d", "1"},      {"%s", " \n"},
        {"%w", "a1"},      {"%p", ".(-"},  {"%l", "a"},        {"%u", "A"},      {"%x", "a1"},
        {"%c", "\n\0"sv},  {"%z", "\0"sv}, {"%A", "1 ("},      {"%S", "ab"},     {"%W", " ."},
        {"%P", "a"},       {"%Z", "a"},    {"%g", "g"},        {"%.", "."},      {"%%", "%"},
        {"%(", "("},       {"%)", ")"},    {"%[", "["},        {"%-", "-"},      {"%]", "]"},
        {"[ab]", "ab"},    {"[^a]", "b "}, {"[a-c]", "abc"},   {"[%d_]", "1_"},  {"[]a]", "]a"},
        {"[^]a]", "b"},    {"[a-]", "a-"}, {"[%a-z]", "a-z"},  {"[%]]", "]"},    {"[-a]", "-a"},
        {"[a%-z]", "a-z"}, {"[^%s]", "a"}, {"[A-Z1-3]", "A1"}, {"[%w%p]", "a."}, {"[(]", "("},
        {"-", "-"},        {"1", "1"},     {"[%z]", "\0"sv},
    };
    static constexpr std::string_view kBalances[] = {"%b()", "%b()", "%bab", "%b[]", "%b))"};
    static constexpr std::string_view kOthers[] = {"%f[%w]",  "%f[^a]", "%f[%z]", "%f[a]", "%f[%W]",
                                                   "%f[^%z]", "$",      "^",      "()",    "\0"sv};
    static constexpr std::string_view kMalformed[] = {"%",  "[a", "%b", "%ba", "%fa", ")", "(",
                                                      "%0", "[^", "[%", "%9",  "[]",  "%f"};
    for (; n > 0; --n) {
      uint32_t r = Next(100);
      if (r < 60) {
        const Single& s = Pick(kSingles);
        p += s.text;
        uint32_t low = 1, high = 1;
        if (OneIn(3)) {
          const char q = "*+-?"[Next(4)];
          p += q;
          low = q == '+' ? 1 : 0;
          high = q == '?' ? 1 : 3;
        }
        for (uint32_t k = low + Next(high - low + 1); k > 0; --k) sample += PickChar(s.chars);
      } else if (r < 75 && depth < 3) {
        p += '(';
        Items(p, sample, 1 + Next(3), depth + 1);
        p += ')';
        ++captures_;
      } else if (r < 82) {
        std::string_view b = Pick(kBalances);
        p += b;
        sample += b[2];
        sample += Noise(3);
        sample += b[3];
      } else if (r < 90) {
        p += Pick(kOthers);
      } else if (r < 96) {
        // a back reference, mostly to a capture there is
        if (captures_ > 0 || OneIn(5)) {
          p += '%';
          p += static_cast<char>('1' + Next(captures_ > 0 && !OneIn(5) ? captures_ : 3));
        }
      } else {
        p += Pick(kMalformed);
      }
    }
  }

  uint64_t x_;
  uint32_t captures_ = 0;
};

// The generated corpus: every function, with captures, anchors, %b, %f,
// position captures, back references, sets, zero bytes, malformed patterns,
// init arguments and every replacement form.
TEST_F(PatternDiffTest, GeneratedCorpusMatchesStock) {
  Gen gen(20240601);
  int differences = 0;
  const int kCases = 20000;
  for (int i = 0; i < kCases && differences < 20; ++i) {
    const char* op = gen.Pick(kOps);
    std::string pattern, subject;
    gen.Case(pattern, subject);
    if (op[0] == 'p' && gen.OneIn(2)) {  // plain: often a piece of the subject
      size_t at = gen.Next(static_cast<uint32_t>(subject.size() + 1));
      pattern = subject.substr(at, gen.Next(4));
    }
    const bool gsub = op[1] == 's';
    int k = 1 + static_cast<int>(gen.Next(gsub ? kRepls : kInits));
    int m = 1 + static_cast<int>(gen.Next(kMaxes));
    if (!Same(op, subject, pattern, k, m)) ++differences;
  }
  EXPECT_EQ(differences, 0);
}

// Subjects with nesting for %b and words for %f, with their usual patterns.
TEST_F(PatternDiffTest, BalancesAndFrontiersMatchStock) {
  const char* const subjects[] = {"f(a(b)c) g(d) (", "((()))", ")(",    "THE (quick) fox",
                                  "[a[b]]c",         "",       "  x  ", "a.b-c_d"};
  const char* const patterns[] = {
      "%b()",   "%b)(",    "%b((", "(%b())",   "%w+%b()",  "%f[%w]%w+", "%f[%W]", "%f[%a]%a*%f[%A]",
      "%f[%z]", "%f[^%z]", "%b[]", "()%b()()", "%f[%s](.)"};
  for (const char* op : kOps)
    for (const char* s : subjects)
      for (const char* p : patterns)
        for (int k = 1; k <= 3; ++k) Same(op, s, p, k, 1);
}

// Hand-picked cases, each with what stock Lua 5.1 answers; both states must
// answer it.
TEST_F(PatternDiffTest, HandPickedCases) {
  struct Case {
    const char* code;
    const char* stock;
  } cases[] = {
      // anchors: '^' only at the start, and never in gmatch; '$' only at the end
      {"return ser(string.find('a^b', 'a^b'))", "(1,3)"},
      {"return ser(string.find('xab', '^ab'))", "(nil)"},
      {"local t = {} for w in string.gmatch('^a^b', '^.') do t[#t+1] = w end "
       "return table.concat(t, ',')",
       "^a,^b"},
      {"return ser(string.find('a$b', 'a$b'))", "(1,3)"},
      {"return ser(string.gsub('aaa', '^a', 'b'))", "(\"baa\",1)"},
      // captures: positions, nesting, back references
      {"return ser(string.find('hello', '()ll()'))", "(3,4,3,5)"},
      {"return ser(string.match('key = value', '(%w+)%s*=%s*(%w+)'))", "(\"key\",\"value\")"},
      {"return ser(string.match('abcabc', '((a)(b)c)%1'))", "(\"abc\",\"a\",\"b\")"},
      {"return ser(string.match('aa', '()%1'))", "(nil)"},
      {"return select('#', string.match('x', ('()'):rep(32)))", "32"},
      // sets
      {"return ser(string.match(']a-', '[]]'), string.match('a-', '[a-]+'))", "(\"]\",\"a-\")"},
      {"return ser(string.match('x]', '[^]]'), string.match('5', '[%d]'))", "(\"x\",\"5\")"},
      {"return ser(string.match('\\200\\255', '%A+'), string.match('\\233', '%a'))",
       "(\"\310\377\",nil)"},
      // '-' is lazy
      {"return ser(string.match('<a><b>', '<(.-)>'), string.match('<a><b>', '<(.*)>'))",
       "(\"a\",\"a><b\")"},
      // find: init, plain, no specials
      {"return ser(string.find('abc', '', 10)) .. ser(string.find('abc', 'c', -1))", "(4,3)(3,3)"},
      {"return ser(string.find('a.b', '.', 1, true)) .. ser(string.find('abc', 'b', -10))",
       "(2,2)(2,2)"},
      {"return ser(string.find('a+b', 'a+b'), string.find('a+b', 'a+b', 1, true))", "(nil,1,3)"},
      {"return ser(string.find('a)', 'a)'))", "(1,2)"},  // ')' is no special character
      {"return ser(string.find('a\\0b*', 'a\\0b*')) .. ser(string.match('a\\0c', 'a\\0b'))",
       "(1,4)(\"a\")"},
      {"return ser(string.find('x\\0y', '%z'))", "(2,2)"},
      {"return ser(string.find(('ab'):rep(50) .. 'c', ('ab'):rep(20) .. 'c', 1, true)) .. "
       "ser(string.find(('a\\0'):rep(30), ('a\\0'):rep(20), 2)) .. "
       "ser(string.find(('ab'):rep(50), ('ab'):rep(20) .. 'c'))",
       "(61,101)(3,42)(nil)"},
      // gmatch and gsub with empty matches
      {"local t = {} for w in string.gmatch('abc', 'a*') do t[#t+1] = '[' .. w .. ']' end "
       "return table.concat(t)",
       "[a][][][]"},
      {"return ser(string.gsub('abc', '%w*', '-'))", "(\"--\",2)"},
      {"return ser(string.gsub('abc', '', '-'))", "(\"-a-b-c-\",4)"},
      {"return ser(string.gsub('hello world', 'o', '0', 1))", "(\"hell0 world\",1)"},
      {"return ser(string.gsub('abc', '.', {a = 1, b = true and false}))", "(\"1bc\",3)"},
      {"return ser(string.gsub('abc', '(b)', '%%%1%0%'))", "(\"a%bb\\000c\",1)"},
      {"return ser(string.gsub('abc', 'b', '%x'))", "(\"axc\",1)"},
      {"return ser(string.gsub('abc', '%w', string.upper, 2.9))", "(\"ABc\",2)"},
      {"return ser(string.gsub('a b', '()', '%1'))", "(\"1a2 3b4\",4)"},
      // errors, as stock words them
      {"return ser(pcall(string.find, 'a', '%'))", "(false,\"malformed pattern (ends with '%')\")"},
      {"return ser(pcall(string.find, 'a', '[a'))", "(false,\"malformed pattern (missing ']')\")"},
      {"return ser(pcall(string.find, 'a', '%b'))", "(false,\"unbalanced pattern\")"},
      {"return ser(pcall(string.find, 'a', '%fa'))",
       "(false,\"missing '[' after '%f' in pattern\")"},
      {"return ser(pcall(string.find, 'a', '%1'))", "(false,\"invalid capture index\")"},
      {"return ser(pcall(string.match, 'a', '(a'))", "(false,\"unfinished capture\")"},
      {"return ser(pcall(string.match, 'a', 'a)'))", "(false,\"invalid pattern capture\")"},
      {"return ser(pcall(string.find, 'a', ('()'):rep(33)))", "(false,\"too many captures\")"},
      {"return ser(pcall(string.gsub, 'a', 'a', '%2'))", "(false,\"invalid capture index\")"},
      {"return ser(pcall(string.gsub, 'a', 'a', {a = {}}))",
       "(false,\"invalid replacement value (a table)\")"},
      {"return ser(pcall(string.gsub, 'a', 'a', true))",
       "(false,\"bad argument #3 to '?' (string/function/table expected)\")"},
      {"return ser(pcall(string.find))",
       "(false,\"bad argument #1 to '?' (string expected, got no value)\")"},
      {"return select(2, pcall(function() return ('x'):gsub() end))",
       "case:1: bad argument #1 to 'gsub' (string expected, got no value)"},
      {"return ser(pcall(string.gsub, 'a', 'a', 'x', {}))",
       "(false,\"bad argument #4 to '?' (number expected, got table)\")"},
      // errors are raised when the matcher reaches them, not before
      {"return ser(string.find('b', 'a%'), string.match('b', 'a[x'))", "(nil,nil)"},
      // gfind is gmatch
      {"return ser(string.gfind == string.gmatch)", "(true)"},
  };
  // All on line 1 of the chunk "case", so that positions in messages agree.
  const std::string ser =
      "local function ser(...) local t = {} for i = 1, select('#', ...) do "
      "local v = select(i, ...) t[i] = type(v) == 'string' and string.format('%q', v) "
      "or tostring(v) end return '(' .. table.concat(t, ',') .. ')' end ";
  for (const Case& c : cases) {
    const std::string code = ser + c.code;
    EXPECT_EQ(RunCode(stock_.get(), code), c.stock) << "stock: " << c.code;
    EXPECT_EQ(RunCode(ours_.get(), code), c.stock) << "ours: " << c.code;
  }
}

// A state with our functions alone, for what stock Lua cannot do.
class PatternTest : public ::testing::Test {
 protected:
  PatternTest() : L_(NewState(false, &counter_)) {}
  std::string Run(const std::string& code) { return RunCode(L_.get(), code); }

  StopCounter counter_;
  LuaStatePtr L_;
};

// Backtracking that would take ages stops at the stop's word, in every
// function, and the state goes on.
TEST_F(PatternTest, EndlessBacktrackingStops) {
  const char* const calls[] = {
      "string.find(('a'):rep(40), ('a*'):rep(12) .. 'b')",
      "string.match(('a'):rep(40), ('a-'):rep(12) .. 'b')",
      "string.gsub(('a'):rep(40), ('a?'):rep(40) .. ('a'):rep(40) .. 'b', '')",
      "string.gmatch(('a'):rep(40), '(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)%1%2%3%4b')()",
      "string.find(('(a)'):rep(40), ('.-%b()'):rep(12) .. 'b')",
      "string.gmatch(('a'):rep(40), ('a*'):rep(12) .. 'b')()",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    counter_ = StopCounter{0, 3};
    EXPECT_EQ(Run(std::string("return select(2, pcall(function() return ") + call + " end))"),
              "case:1: stopped by the test");
    EXPECT_EQ(counter_.asked, 3);
    EXPECT_EQ(Run("return string.find('abc', 'b')"), "2");
  }
}

// Long matches ask about every so many steps, at the same points each time,
// so that a stop recorded in one run strikes at the same point in a replay.
TEST_F(PatternTest, StopsAreAskedAtTheSamePoints) {
  const std::string code =
      "local s = ('a'):rep(100) return tostring(select(2, string.gsub(s, 'a-a-a-b', '')))";
  EXPECT_EQ(Run(code), "0");
  const int64_t first = counter_.asked;
  EXPECT_GT(first, 10);
  counter_ = StopCounter{};
  EXPECT_EQ(Run(code), "0");
  EXPECT_EQ(counter_.asked, first);
  EXPECT_EQ(Run("return tostring(select('#', string.find('abc', 'b')))"), "2");
  EXPECT_EQ(counter_.asked, first);  // a short call does not ask
}

// Patterns far too long for recursion on the C stack are matched.
TEST_F(PatternTest, LongPatternsNeedNoRecursion) {
  struct Case {
    const char* code;
    const char* answer;
  } cases[] = {
      {"return ('a'):rep(100000):find(('a?'):rep(100000) .. '$') .. ''", "1"},
      {"return select(2, ('a'):rep(100000):find(('a?'):rep(100000) .. '$')) .. ''", "100000"},
      {"return #('ab'):rep(50000):match('^' .. ('%a-'):rep(100000) .. '$')", "100000"},
      {"return #select(1, ('x'):rep(1000):gsub('(' .. ('x*'):rep(20000) .. ')', '%1%1'))", "2000"},
      {"return select(2, ('a'):rep(100000):match('(' .. ('a?'):rep(100000) .. ')()')) .. ''",
       "100001"},
      {"return tostring(('x'):rep(100):find(('a?'):rep(100000) .. 'b'))", "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.answer) << c.code;
}

}  // namespace
}  // namespace pua

namespace pua {
namespace {

// In the quest's state the matcher stops where the host's hook would: when
// the reader answers the slow-script question, and, in a replay, at the tick
// where the stop struck before, with the match as far along as it was.
TEST(PatternInHostTest, StopsStrikeAtTheirTick) {
  QuestText text;
  text.SetText(
      ":a\n"
      "n = 0\n"
      "string.gsub(('aaaaaaaaaaaaaaaaaaab'):rep(1000000), 'a-a-a-a-b', function() n = n + 1 "
      "end)\n");
  text.BuildLabelTable();
  uint64_t run = 0, tick = 0;
  std::string played;
  {
    ScriptHost host(text);
    host.InitScriptHost();
    // The match takes about 200 ms on a fast machine: the stop strikes well
    // inside it.
    host.stop_question.after = std::chrono::milliseconds(5);
    host.stop_question.ask = [] { return StopQuestion::Answer::kStop; };
    host.on_stop = [&](uint64_t r, uint64_t t) { run = r, tick = t; };
    std::vector<std::string> errors;
    host.on_script_error = [&](const ScriptError& e) { errors.push_back(e.message); };
    host.RunLocation(text.FindLocation("a"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("script stopped"), std::string::npos) << errors[0];
    played = host.GetGlobalText("n");
    EXPECT_LT(std::stoi(played), 1000000);
  }
  ScriptHost host(text);
  host.InitScriptHost();
  host.StopAtTick(run, tick);
  host.RunLocation(text.FindLocation("a"));
  EXPECT_EQ(host.GetGlobalText("n"), played);
}

}  // namespace
}  // namespace pua
