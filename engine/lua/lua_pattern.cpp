#include "engine/lua/lua_pattern.h"

#include <cassert>
#include <cstring>

namespace pua {

namespace {

constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";

using uchar = unsigned char;

// Character classes of the C locale, as bits of kCtype.
enum : uint16_t {
  kAlpha = 1 << 0,
  kCntrl = 1 << 1,
  kDigit = 1 << 2,
  kLower = 1 << 3,
  kPunct = 1 << 4,
  kSpace = 1 << 5,
  kUpper = 1 << 6,
  kXdigit = 1 << 7,
  kZero = 1 << 8,
};

constexpr uint16_t CtypeOf(int c) {
  uint16_t bits = 0;
  const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
  const bool digit = c >= '0' && c <= '9';
  if (lower || upper) bits |= kAlpha;
  if (lower) bits |= kLower;
  if (upper) bits |= kUpper;
  if (digit) bits |= kDigit;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kXdigit;
  if (c < 32 || c == 127) bits |= kCntrl;
  if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kSpace;
  if (c > 32 && c < 127 && !lower && !upper && !digit) bits |= kPunct;
  if (c == 0) bits |= kZero;
  return bits;
}

// The classes a letter after '%' names: lower case for the class, upper
// case for its complement; 0 for a character that stands for itself.
constexpr uint16_t ClassMaskOf(int cl) {
  switch (cl | 0x20) {
    case 'a':
      return kAlpha;
    case 'c':
      return kCntrl;
    case 'd':
      return kDigit;
    case 'l':
      return kLower;
    case 'p':
      return kPunct;
    case 's':
      return kSpace;
    case 'u':
      return kUpper;
    case 'w':
      return kAlpha | kDigit;
    case 'x':
      return kXdigit;
    case 'z':
      return kZero;
    default:
      return 0;
  }
}

struct Tables {
  uint16_t ctype[256];
  uint16_t class_mask[256];
  constexpr Tables() : ctype(), class_mask() {
    for (int c = 0; c < 256; ++c) {
      ctype[c] = CtypeOf(c);
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      class_mask[c] = letter ? ClassMaskOf(c) : 0;
    }
  }
};
constexpr Tables kTables;

inline bool MatchClass(uchar c, uchar cl) {
  const uint16_t mask = kTables.class_mask[cl];
  if (mask == 0) return cl == c;
  const bool in = (kTables.ctype[c] & mask) != 0;
  return (cl >= 'a') ? in : !in;  // letters only here: 'a'.. is lower case
}

// Whether `c` is in the set that opens at p ('[') and closes at ec (']').
bool MatchBracket(uchar c, const char* p, const char* ec) {
  bool in = true;
  if (p[1] == '^') {
    in = false;
    ++p;
  }
  while (++p < ec) {
    if (*p == kEscape) {
      ++p;
      if (MatchClass(c, uchar(*p))) return in;
    } else if (p[1] == '-' && p + 2 < ec) {
      p += 2;
      if (uchar(p[-2]) <= c && c <= uchar(*p)) return in;
    } else if (uchar(*p) == c) {
      return in;
    }
  }
  return !in;
}

// Whether `c` matches the single-character class [p, ep).
inline bool SingleMatch(uchar c, const char* p, const char* ep) {
  switch (*p) {
    case '.':
      return true;
    case kEscape:
      return MatchClass(c, uchar(p[1]));
    case '[':
      return MatchBracket(c, p, ep - 1);
    default:
      return uchar(*p) == c;
  }
}

// The end of the single-character class at p, or null with *error set.
inline const char* ClassEnd(const char* p, PatternStatus* error) {
  char c = *p++;
  if (c == kEscape) {
    if (*p == '\0') {
      *error = PatternStatus::kEndsWithEscape;
      return nullptr;
    }
    return p + 1;
  }
  if (c == '[') {
    if (*p == '^') ++p;
    do {  // to the ']' that closes the set; "[]" and "[^]" hold a ']'
      if (*p == '\0') {
        *error = PatternStatus::kMissingBracket;
        return nullptr;
      }
      if (*p++ == kEscape && *p != '\0') ++p;
    } while (*p != ']');
    return p + 1;
  }
  return p;
}

enum ChoiceKind : uint8_t {
  kSkip,  // '?' took its item: a = where to go on without it, b = the rest
  kMax,   // '*' or '+': a = the end it tries, b = the least end, c = the rest
  kMin,   // '-': a = the end it tries, b = the item, c = the item's end
};

}  // namespace

const char* PatternMessage(PatternStatus status) {
  switch (status) {
    case PatternStatus::kEndsWithEscape:
      return "malformed pattern (ends with '%')";
    case PatternStatus::kMissingBracket:
      return "malformed pattern (missing ']')";
    case PatternStatus::kUnbalanced:
      return "unbalanced pattern";
    case PatternStatus::kMissingFrontierBracket:
      return "missing '[' after '%f' in pattern";
    case PatternStatus::kTooManyCaptures:
      return "too many captures";
    case PatternStatus::kInvalidCaptureIndex:
      return "invalid capture index";
    case PatternStatus::kInvalidPatternCapture:
      return "invalid pattern capture";
    case PatternStatus::kTooComplex:
      return "pattern too complex";
    case PatternStatus::kMatch:
    case PatternStatus::kNoMatch:
    case PatternStatus::kStopped:
      break;
  }
  return "";
}

size_t PatternChoicesNeeded(const char* pattern) {
  // One choice per quantified item on the way: at most one per quantifier.
  size_t n = 0;
  for (const char* p = pattern; *p != '\0'; ++p)
    n += (*p == '?') | (*p == '*') | (*p == '+') | (*p == '-');
  return n;
}

PatternStatus MatchPattern(PatternMatcher& m, const char* s, const char* p, const char** end) {
  const char* const src_end = m.src_end;
  PatternChoice* const base = m.choices;
  PatternChoice* const limit = base + m.choice_capacity;
  PatternChoice* top = base;  // one past the innermost choice
  // Captures closed on the way, innermost last, to reopen when going back.
  // Each capture closes once on one way, so kPatternMaxCaptures is enough.
  uint8_t trail[kPatternMaxCaptures];
  int trail_n = 0;
  int64_t budget = m.budget;
  PatternStatus error = PatternStatus::kNoMatch;
  m.level = 0;

  for (;;) {
    if (--budget < 0) {
      budget = kPatternPollSteps;
      if (m.must_stop != nullptr && m.must_stop(m.stop_ctx)) {
        error = PatternStatus::kStopped;
        goto out;
      }
    }
    switch (*p) {
      case '\0':
        *end = s;
        m.budget = budget;
        return PatternStatus::kMatch;
      case '(': {
        if (m.level >= kPatternMaxCaptures) {
          error = PatternStatus::kTooManyCaptures;
          goto out;
        }
        PatternCapture& c = m.capture[m.level++];
        c.init = s;
        if (p[1] == ')') {
          c.len = kCapturePosition;
          p += 2;
        } else {
          c.len = kCaptureUnfinished;
          ++p;
        }
        continue;
      }
      case ')': {
        int l = m.level - 1;
        while (l >= 0 && m.capture[l].len != kCaptureUnfinished) --l;
        if (l < 0) {
          error = PatternStatus::kInvalidPatternCapture;
          goto out;
        }
        m.capture[l].len = s - m.capture[l].init;
        trail[trail_n++] = static_cast<uint8_t>(l);
        ++p;
        continue;
      }
      case '$':
        if (p[1] == '\0') {
          if (s != src_end) goto fail;
          *end = s;
          m.budget = budget;
          return PatternStatus::kMatch;
        }
        break;
      case kEscape:
        if (p[1] == 'b') {
          const char b = p[2];
          if (b == '\0' || p[3] == '\0') {
            error = PatternStatus::kUnbalanced;
            goto out;
          }
          if (s >= src_end || *s != b) goto fail;
          const char e = p[3];
          const char* start = s;
          int open = 1;
          for (;;) {
            if (++s >= src_end) goto fail;  // ends out of balance
            if (*s == e) {
              if (--open == 0) break;
            } else if (*s == b) {
              ++open;
            }
          }
          budget -= s - start;
          ++s;
          p += 4;
          continue;
        }
        if (p[1] == 'f') {
          p += 2;
          if (*p != '[') {
            error = PatternStatus::kMissingFrontierBracket;
            goto out;
          }
          const char* ep = ClassEnd(p, &error);
          if (ep == nullptr) goto out;
          const uchar previous = s == m.src_init ? 0 : uchar(s[-1]);
          const uchar current = s < src_end ? uchar(*s) : 0;
          if (MatchBracket(previous, p, ep - 1) || !MatchBracket(current, p, ep - 1)) goto fail;
          p = ep;
          continue;
        }
        if (p[1] >= '0' && p[1] <= '9') {
          const int l = p[1] - '1';
          if (l < 0 || l >= m.level || m.capture[l].len == kCaptureUnfinished) {
            error = PatternStatus::kInvalidCaptureIndex;
            goto out;
          }
          // A position capture's length, read as unsigned, is never there.
          const size_t len = static_cast<size_t>(m.capture[l].len);
          if (static_cast<size_t>(src_end - s) < len || std::memcmp(m.capture[l].init, s, len) != 0)
            goto fail;
          budget -= static_cast<int64_t>(len);
          s += len;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    {
      // A single-character class, and what follows it.
      const char* ep = ClassEnd(p, &error);
      if (ep == nullptr) goto out;
      const bool matched = s < src_end && SingleMatch(uchar(*s), p, ep);
      switch (*ep) {
        case '?':
          if (matched) {
            if (top == limit) goto too_complex;
            *top++ = PatternChoice{s,
                                   ep + 1,
                                   nullptr,
                                   kSkip,
                                   static_cast<uint8_t>(m.level),
                                   static_cast<uint8_t>(trail_n)};
            ++s;
          }
          p = ep + 1;
          continue;
        case '+':
          if (!matched) goto fail;
          [[fallthrough]];
        case '*': {
          const char* least = matched && *ep == '+' ? s + 1 : s;
          const char* q = least;
          while (q < src_end && SingleMatch(uchar(*q), p, ep)) ++q;
          budget -= q - least;
          if (q > least) {
            if (top == limit) goto too_complex;
            *top++ = PatternChoice{q,
                                   least,
                                   ep + 1,
                                   kMax,
                                   static_cast<uint8_t>(m.level),
                                   static_cast<uint8_t>(trail_n)};
          }
          s = q;
          p = ep + 1;
          continue;
        }
        case '-':
          if (top == limit) goto too_complex;
          *top++ = PatternChoice{
              s, p, ep, kMin, static_cast<uint8_t>(m.level), static_cast<uint8_t>(trail_n)};
          p = ep + 1;
          continue;
        default:
          if (!matched) goto fail;
          ++s;
          p = ep;
          continue;
      }
    }

  fail:
    // Back to the innermost choice, with the captures as they were there.
    for (;;) {
      if (top == base) {
        m.budget = budget;
        return PatternStatus::kNoMatch;
      }
      PatternChoice& c = top[-1];
      m.level = c.level;
      while (trail_n > c.trail) m.capture[trail[--trail_n]].len = kCaptureUnfinished;
      if (c.kind == kSkip) {
        s = c.a;
        p = c.b;
        --top;
        break;
      }
      if (c.kind == kMax) {
        s = --c.a;
        p = c.c;
        if (c.a == c.b) --top;
        break;
      }
      if (c.a < src_end && SingleMatch(uchar(*c.a), c.b, c.c)) {
        s = ++c.a;
        p = c.c + 1;
        break;
      }
      --top;
    }
  }

too_complex:
  error = PatternStatus::kTooComplex;
out:
  m.budget = budget;
  return error;
}

// The Lua functions. -------------------------------------------------------

namespace {

// The registry key of the state's PatternStop.
constexpr char kStopKey = 0;
constexpr size_t kInlineChoices = 32;

// [-0, +0]
const PatternStop* StopOf(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kStopKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const auto* stop = static_cast<const PatternStop*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return stop;
}

bool MustStop(void* ctx) {
  auto* L = static_cast<lua_State*>(ctx);
  const PatternStop* stop = StopOf(L);
  return stop != nullptr && stop->must_stop != nullptr && stop->must_stop(L);
}

// A matcher on the C stack, with room for short patterns' choices.
struct LuaMatch {
  PatternMatcher m;
  PatternChoice inline_choices[kInlineChoices];
};

// Readies `lm` for matching `p` in [s, s + ls). A long pattern gets its
// choice stack as a userdata. [-0, +(0|1)]; raises on a memory error.
void Prepare(lua_State* L, LuaMatch& lm, const char* s, size_t ls, const char* p, size_t lp) {
  lm.m.src_init = s;
  lm.m.src_end = s + ls;
  lm.m.choices = lm.inline_choices;
  lm.m.choice_capacity = kInlineChoices;
  lm.m.must_stop = &MustStop;
  lm.m.stop_ctx = L;
  lm.m.budget = kPatternPollSteps;
  lm.m.level = 0;
  if (lp <= kInlineChoices) return;
  size_t need = PatternChoicesNeeded(p);
  if (need <= kInlineChoices) return;
  if (need > (~size_t{0}) / sizeof(PatternChoice)) luaL_error(L, "not enough memory");
  lm.m.choices = static_cast<PatternChoice*>(lua_newuserdata(L, need * sizeof(PatternChoice)));
  lm.m.choice_capacity = need;
}

// Raises the error of a status other than kMatch and kNoMatch.
void RaiseStatus(lua_State* L, PatternStatus status) {
  if (status == PatternStatus::kStopped) {
    const PatternStop* stop = StopOf(L);
    if (stop != nullptr && stop->raise_stopped != nullptr) stop->raise_stopped(L);
    luaL_error(L, "script stopped");
  }
  luaL_error(L, "%s", PatternMessage(status));
}

// Pushes capture i, or the whole match [s, e) when there are none. [-0, +1]
void PushCapture(lua_State* L, const PatternMatcher& m, int i, const char* s, const char* e) {
  if (i >= m.level) {
    if (i != 0) luaL_error(L, "invalid capture index");
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
    return;
  }
  const PatternCapture& c = m.capture[i];
  if (c.len == kCaptureUnfinished) luaL_error(L, "unfinished capture");
  if (c.len == kCapturePosition)
    lua_pushinteger(L, c.init - m.src_init + 1);
  else
    lua_pushlstring(L, c.init, static_cast<size_t>(c.len));
}

// Pushes every capture; with none, the whole match unless s is null.
// [-0, +n]: returns n.
int PushCaptures(lua_State* L, const PatternMatcher& m, const char* s, const char* e) {
  const int n = (m.level == 0 && s != nullptr) ? 1 : m.level;
  luaL_checkstack(L, n, "too many captures");
  for (int i = 0; i < n; ++i) PushCapture(L, m, i, s, e);
  return n;
}

// An init argument made a position: negative counts from the end.
ptrdiff_t RelativePosition(ptrdiff_t pos, size_t len) {
  if (pos < 0) pos += static_cast<ptrdiff_t>(len) + 1;
  return pos >= 0 ? pos : 0;
}

// The first place of [p, p + lp) in [s, s + ls), or null. Short needles
// (most) go by their first byte; long ones by memmem, whose time is linear
// in the haystack, where a compare at each first byte could be quadratic.
const char* PlainFind(const char* s, size_t ls, const char* p, size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  if (lp > 32) return static_cast<const char*>(memmem(s, ls, p, lp));
  const char* const last = s + (ls - lp);
  for (;;) {
    s = static_cast<const char*>(std::memchr(s, p[0], static_cast<size_t>(last - s) + 1));
    if (s == nullptr || std::memcmp(s + 1, p + 1, lp - 1) == 0) return s;
    if (s++ == last) return nullptr;
  }
}

// Matches from init on, as find (find true) or match; the arguments are
// checked. Out of line, so that a plain search needs no matcher on the
// stack. [-0, +n]
__attribute__((noinline)) int MatchFrom(lua_State* L, const char* s, size_t ls, const char* p,
                                        size_t lp, ptrdiff_t init, bool find) {
  LuaMatch lm;
  Prepare(L, lm, s, ls, p, lp);
  const bool anchor = *p == '^';
  if (anchor) ++p;
  const char* s1 = s + init;
  do {
    const char* e;
    PatternStatus status = MatchPattern(lm.m, s1, p, &e);
    if (status == PatternStatus::kMatch) {
      if (!find) return PushCaptures(L, lm.m, s1, e);
      lua_pushinteger(L, s1 - s + 1);
      lua_pushinteger(L, e - s);
      return PushCaptures(L, lm.m, nullptr, nullptr) + 2;
    }
    if (status != PatternStatus::kNoMatch) RaiseStatus(L, status);
  } while (s1++ < lm.m.src_end && !anchor);
  lua_pushnil(L);
  return 1;
}

// [-0, +n]: the results of find (find true) or match.
int FindAux(lua_State* L, bool find) {
  size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init < 0)
    init = 0;
  else if (static_cast<size_t>(init) > ls)
    init = static_cast<ptrdiff_t>(ls);
  if (!find || (!lua_toboolean(L, 4) && std::strpbrk(p, kSpecials) != nullptr))
    return MatchFrom(L, s, ls, p, lp, init, find);
  // A plain search, of the whole pattern, zero bytes included.
  const char* at = PlainFind(s + init, ls - init, p, lp);
  if (at == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  const ptrdiff_t start = at - s;
  lua_pushinteger(L, start + 1);
  lua_pushinteger(L, start + static_cast<ptrdiff_t>(lp));
  return 2;
}

int Find(lua_State* L) { return FindAux(L, true); }
int Match(lua_State* L) { return FindAux(L, false); }

// The iterator of gmatch: upvalues are the subject, the pattern and where
// the next search starts (0-based); quest code cannot change them (the
// debug library touches no C function's upvalues). [-0, +n]
int GmatchNext(lua_State* L) {
  size_t ls, lp;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));  // in [0, ls + 1]
  LuaMatch lm;
  Prepare(L, lm, s, ls, p, lp);
  for (const char* src = s + from; src <= lm.m.src_end; ++src) {
    const char* e;
    PatternStatus status = MatchPattern(lm.m, src, p, &e);
    if (status == PatternStatus::kMatch) {
      lua_Integer next = e - s;
      if (e == src) ++next;  // an empty match: go on one further
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(L, lm.m, src, e);
    }
    if (status != PatternStatus::kNoMatch) RaiseStatus(L, status);
  }
  return 0;
}

int Gmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, &GmatchNext, 3);
  return 1;
}

// Adds the replacement string (at index 3) for the match [s, e). [-0, +0]
void AddString(lua_State* L, luaL_Buffer* b, const PatternMatcher& m, const char* s,
               const char* e) {
  size_t l;
  const char* r = lua_tolstring(L, 3, &l);
  const char* const r_end = r + l;
  while (r < r_end) {
    const char* esc = static_cast<const char*>(std::memchr(r, kEscape, r_end - r));
    if (esc == nullptr) {
      luaL_addlstring(b, r, r_end - r);
      return;
    }
    luaL_addlstring(b, r, esc - r);
    // The character after '%'; a final '%' takes the string's ending zero.
    const char c = esc + 1 < r_end ? esc[1] : '\0';
    r = esc + 2;
    if (c < '0' || c > '9') {
      luaL_addchar(b, c);
    } else if (c == '0') {
      luaL_addlstring(b, s, e - s);
    } else {
      PushCapture(L, m, c - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

// Adds the replacement for the match [s, e). [-0, +0]
void AddValue(lua_State* L, luaL_Buffer* b, const PatternMatcher& m, const char* s, const char* e) {
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddString(L, b, m, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = PushCaptures(L, m, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      PushCapture(L, m, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: the match stays
    lua_pop(L, 1);
    lua_pushlstring(L, s, e - s);
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

// [-0, +2]: the new string and the number of matches replaced.
int Gsub(lua_State* L) {
  size_t ls, lp;
  const char* src = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int tr = lua_type(L, 3);
  const int max_n = static_cast<int>(luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1));
  luaL_argcheck(L,
                tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                3, "string/function/table expected");
  LuaMatch lm;
  Prepare(L, lm, src, ls, p, lp);  // below the buffer's part of the stack
  const bool anchor = *p == '^';
  if (anchor) ++p;
  int n = 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (n < max_n) {
    const char* e = nullptr;
    PatternStatus status = MatchPattern(lm.m, src, p, &e);
    if (status == PatternStatus::kMatch) {
      ++n;
      AddValue(L, &b, lm.m, src, e);
    } else if (status != PatternStatus::kNoMatch) {
      RaiseStatus(L, status);
    }
    if (e != nullptr && e > src)
      src = e;
    else if (src < lm.m.src_end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, lm.m.src_end - src);
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

void OpenPatternFunctions(lua_State* L, int index, const PatternStop* stop) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  [[maybe_unused]] const int top = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kStopKey));
  if (stop != nullptr)
    lua_pushlightuserdata(L, const_cast<PatternStop*>(stop));
  else
    lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  const struct {
    const char* name;
    lua_CFunction f;
  } functions[] = {{"find", &Find}, {"match", &Match}, {"gmatch", &Gmatch}, {"gsub", &Gsub}};
  for (const auto& [name, f] : functions) {
    lua_pushcfunction(L, f);
    lua_setfield(L, index, name);
  }
  lua_getfield(L, index, "gfind");
  const bool has_gfind = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (has_gfind) {  // one function under both names, as in Lua
    lua_getfield(L, index, "gmatch");
    lua_setfield(L, index, "gfind");
  }
  assert(lua_gettop(L) == top);
}

}  // namespace pua
