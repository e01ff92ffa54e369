// Quest code against stock Lua 5.1: each case runs as a block in the script
// host and as a chunk of the same name in a plain Lua 5.1 state (the library
// the engine links, so the answers are stock Lua's own), and the two answers
// must be the same. A case leaves its answer in the global `r`; an error that
// ends the chunk is the answer instead.
#include <gtest/gtest.h>

#include <string>

#include "engine/source/quest_text.h"
#include "engine/lua/script_host.h"

namespace pua {
namespace {

// Runs `code` as chunk `name` in L, then `r = tostring(r)`; the answer.
std::string Answer(lua_State* L, const std::string& code) {
  // The conversion of `r` is a chunk of its own, so the case's line numbers and its count of
  // locals are what they would be without it. It turns an unset `r` into "nil" and true into
  // "true". The name "=t" makes Lua write positions as "t:3:", with the same short name as the
  // location the host runs. The hook of a state outlives a chunk, so a case that sets one on the
  // main thread has to remove it, or this second chunk runs under it too.
  for (const std::string& chunk : {code, std::string("r = tostring(r)")}) {
    // The call is made only if the load succeeded. Asking for no results leaves the stack as it
    // was after a chunk that ends well, while a failed load or call leaves one value, the error,
    // on top.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      // An error may be any Lua value, and lua_tostring gives null for a table or nil, from which
      // no std::string can be made. A number passes lua_isstring, so error(42) reads "42". The
      // host words a table or nil error in its own way, as "(error object is a table value)", so a
      // case should not end in one: the two answers would differ.
      std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
      // The message is copied before this pop, since Lua may collect the string once it is off the
      // stack.
      lua_pop(L, 1);
      return "error: " + message;
    }
  }
  lua_getglobal(L, "r");
  // The second chunk has left a string in `r`, which is why no null is checked for here. As above,
  // the text is copied before the pop.
  std::string r = lua_tostring(L, -1);
  lua_pop(L, 1);
  return r;
}

// An error's answer without the position prefix of the case's chunk, which
// the host's reports leave out when they name the line themselves.
std::string Unplaced(std::string answer) {
  // All of this prefix has to match: the word Answer and HostAnswer put before an error, then the
  // chunk's name. In "error: t:12: boom" it takes the first 9 characters, so the line number
  // begins at index 9.
  const std::string error = "error: t:";
  // An ordinary answer is left alone even if it holds a position, such as "t:3: up" from a pcall
  // inside the case. Its line number is part of what is compared.
  if (answer.rfind(error, 0) != 0) return answer;
  // In "error: t:12: boom" this finds index 11, and the first character from 9 on that is no digit
  // is at 11 as well, so the prefix is a line number and nothing else. In "error: t:x: y" the two
  // are 10 and 9, and the answer stays whole.
  size_t end = answer.find(": ", error.size());
  // The test for npos comes first because an answer ending in digits, "error: t:12", gives npos
  // for both searches. They would count as equal, and `end + 2` would wrap round to 1.
  if (end == std::string::npos || answer.find_first_not_of("0123456789", error.size()) != end)
    return answer;
  // Skips the colon and the space: from index 13 on, "error: t:12: boom" becomes "error: boom".
  // One position is taken off; a second one, which a message raised again carries, stays.
  return "error: " + answer.substr(end + 2);
}

// The reference answer, worked out anew in each run of the test, so no expected text is written
// down anywhere. The new state keeps one case's globals and hooks from reaching the next.
std::string StockAnswer(const std::string& code) {
  LuaStatePtr state(luaL_newstate());
  // This opens every standard library, while the host's tests show io, os, package, require and
  // newproxy to be nil there. A case can use only what both sides have.
  luaL_openlibs(state.get());
  return Answer(state.get(), code);
}

// The same code as a one-location quest. The steps follow an order: the text is set, then its
// label table is built, and only then can the location be found and run. A host for each case
// again keeps globals and hooks apart.
std::string HostAnswer(const std::string& code) {
  // Declared before the host, which is built over it while it is still empty and runs what is put
  // into it later. It is therefore also destroyed after the host.
  QuestText text;
  ScriptHost host(text);
  host.InitScriptHost();
  std::string error;
  // The message alone is kept; the report's location, line and callers are dropped. This is why
  // the stock answer has to lose its position before the two can be compared.
  host.on_script_error = [&](const ScriptError& e) { error = e.message; };
  // The code has to mean the same as a block and as a plain chunk. A blank line would be left out
  // of the block and shift the lines after it, a line beginning with ':' would open another
  // location, and a first line beginning with '#' would be skipped by the host but is a syntax
  // error to luaL_loadbuffer.
  text.SetText(":t\n" + code + "\n");
  text.BuildLabelTable();
  host.RunLocation(text.FindLocation("t"));
  // As in Answer, an error that ends the chunk wins over anything the case had put in `r` before
  // it.
  if (!error.empty()) return "error: " + error;
  // GetGlobalText gives an empty text for a boolean, a table or an unset global, so without this
  // step a case answering true would read "".
  host.RunStatement("r = tostring(r)");
  return host.GetGlobalText("r");
}

// One comparison. The name is shown when it fails and plays no part in the run, where the chunk is
// "t" for all cases. The code has to set the global `r`, since two unset ones would both read
// "nil" and agree. It must not put the text of a table or function into `r`: that holds an
// address, which differs from state to state.
struct Case {
  const char* name;
  const char* code;
};

void ExpectStock(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    // Both sides go through Unplaced, because a host message may still begin with a position, for
    // instance when the error was raised again from another line.
    std::string stock = Unplaced(StockAnswer(c.code));
    // A mismatch is recorded and the loop goes on, so one run shows every case that differs.
    EXPECT_EQ(Unplaced(HostAnswer(c.code)), stock) << c.name << ":\n" << c.code;
  }
}

// The host stops runaway scripts even after a quest calls debug.sethook, so quest hooks have to
// work beside that stop and still look as they do in stock Lua. In "call and return events", for
// example, the first event is the return from the very sethook call that set the hook. Then come
// the call and return of tostring and the call of the second sethook, whose own return is no
// longer seen: "return call return call".
TEST(StockLua, DebugHooks) {
  const Case cases[] = {
      {"the hook is known inside its first call",
       "local seen\n"
       "local function f(e)\n"
       "  if not seen then local h, m, c = debug.gethook()\n"
       "    seen = e .. ' ' .. tostring(h == f) .. ' ' .. m .. ' ' .. c end\n"
       "end\n"
       "debug.sethook(f, 'crl')\n"
       "debug.sethook()\n"
       "r = seen"},
      {"call and return events",
       "local ev = {}\n"
       "debug.sethook(function(e) ev[#ev + 1] = e end, 'cr')\n"
       "local x = tostring(1)\n"
       "debug.sethook()\n"
       "r = table.concat(ev, ' ')"},
      {"names and kinds of the functions a call hook sees",
       "local ev = {}\n"
       "local function g() return 1 end\n"
       "debug.sethook(function(e)\n"
       "  local i = debug.getinfo(2, 'nS')\n"
       "  ev[#ev + 1] = e .. ':' .. tostring(i.name) .. ':' .. i.what\n"
       "end, 'cr')\n"
       "g() table.sort({2, 1}) pcall(g)\n"
       "debug.sethook()\n"
       "r = table.concat(ev, ' ')"},
      {"lines, with the line of the code the hook stopped",
       "local ev = {}\n"
       "debug.sethook(function(e, line)\n"
       "  ev[#ev + 1] = e .. line .. '/' .. debug.getinfo(2, 'l').currentline\n"
       "end, 'l')\n"
       "local a = 1\n"
       "for i = 1, 2 do\n"
       "  a = a + i\n"
       "end\n"
       "debug.sethook()\n"
       "r = table.concat(ev, ' ')"},
      {"a traceback and the locals of the hooked function, from its hook",
       "local tb, n, v\n"
       "local function hook()\n"
       "  tb = tb or debug.traceback('at', 1)\n"
       "  n, v = debug.getlocal(2, 1)\n"
       "end\n"
       "local function work(x)\n"
       "  debug.sethook(hook, 'l')\n"
       "  x = x + 1\n"
       "  debug.sethook()\n"
       "end\n"
       "work(41)\n"
       "r = tb .. '|' .. n .. '=' .. v"},
      // The first only: stock Lua counts the hook's own instructions towards
      // the next event.
      {"a count event",
       "local i, at = 0, {}\n"
       "debug.sethook(function(e, line)\n"
       "  at[#at + 1] = e .. tostring(line) .. i\n"
       "  debug.sethook()\n"
       "end, '', 50)\n"
       "while i < 1000 do i = i + 1 end\n"
       "r = table.concat(at, ' ')"},
      {"a hook that removes itself, and one that errs",
       "local n = 0\n"
       "debug.sethook(function() n = n + 1 debug.sethook() end, 'l')\n"
       "local a = 1\n"
       "local b = 2\n"
       "local ok, e = pcall(function()\n"
       "  debug.sethook(function() debug.sethook() error('boom') end, 'l')\n"
       "  local c = 3\n"
       "end)\n"
       "r = n .. ' ' .. tostring(ok) .. ' ' .. e"},
      {"what gethook reports",
       "local function f() end\n"
       "local co = coroutine.create(function() end)\n"
       "local out = {}\n"
       "local function add(...) for i = 1, select('#', ...) do\n"
       "  local v = select(i, ...) out[#out + 1] = v == f and 'f' or tostring(v) end end\n"
       "add(debug.gethook())\n"
       "debug.sethook(co, f, 'rc', 3)\n"
       "add(debug.gethook(co))\n"
       "add(debug.gethook())\n"
       "debug.sethook(f, '', 0)\n"
       "add(debug.gethook())\n"
       "debug.sethook(f, 'l', 0)\n"
       "add(debug.gethook())\n"
       "debug.sethook()\n"
       "add(debug.gethook())\n"
       "r = table.concat(out, ' ')"},
      {"hooks of coroutines",
       "local ev = {}\n"
       "local co = coroutine.create(function(a)\n"
       "  local b = a + 1\n"
       "  coroutine.yield(b)\n"
       "  return b\n"
       "end)\n"
       "debug.sethook(co, function(e, l) ev[#ev + 1] = e .. (l or '') end, 'crl')\n"
       "coroutine.resume(co, 1)\n"
       "ev[#ev + 1] = '|'\n"
       "coroutine.resume(co)\n"
       "r = table.concat(ev, ' ')"},
      {"a hook set on a coroutine that is gone never runs in another",
       "local calls = 0\n"
       "local function hook() calls = calls + 1 end\n"
       "for i = 1, 100 do\n"
       "  local co = coroutine.create(function() local a = 1\n"
       "    local b = 2 end)\n"
       "  debug.sethook(co, hook, 'l', 1)\n"
       "  coroutine.resume(co)\n"
       "end\n"
       "calls = 0\n"
       "for i = 1, 100 do\n"
       "  collectgarbage()\n"
       "  coroutine.resume(coroutine.create(function() for j = 1, 1e4 do end end))\n"
       "end\n"
       "r = calls"},
      {"coroutine.running inside a hook",
       "local seen\n"
       "local co = coroutine.create(function() local a = 1\n"
       "  local b = 2 end)\n"
       "debug.sethook(co, function() seen = coroutine.running() == co end, 'l')\n"
       "coroutine.resume(co)\n"
       "local main\n"
       "debug.sethook(function() main = coroutine.running() debug.sethook() end, 'l')\n"
       "local c = 1\n"
       "r = tostring(seen) .. ' ' .. tostring(main)"},
      {"the handler of a hook's error sees the hook's frames",
       "local tb\n"
       "local ok, e = xpcall(function()\n"
       "  debug.sethook(function() debug.sethook() error('x') end, 'l')\n"
       "  local a = 1\n"
       "end, function(m) tb = debug.traceback(m) return 'handled' end)\n"
       "r = tostring(ok) .. ' ' .. e .. '|' .. tb"},
      {"a hook's error through pcall and an erring handler",
       "local function hooked() debug.sethook(function() debug.sethook() error('x') end, 'l')\n"
       "  local a = 1 end\n"
       "local a, b = pcall(hooked)\n"
       "local c, d = xpcall(hooked, function() error('again') end)\n"
       "r = tostring(a) .. b .. tostring(c) .. d"},
      {"levels, environments and the running coroutine, from a hook",
       "local out = {}\n"
       "local co\n"
       "co = coroutine.create(function()\n"
       "  debug.sethook(function()\n"
       "    debug.sethook()\n"
       "    out[1] = select(2, pcall(error, 'up', 3))\n"
       "    out[2] = tostring(getfenv(2) == _G)\n"
       "    out[3] = coroutine.status(co)\n"
       "    out[4] = tostring(coroutine.running() == co)\n"
       "    out[5] = debug.getinfo(2, 'S').what\n"
       "    out[6] = tostring(debug.getinfo(3, 'f').func == coroutine.resume)\n"
       "  end, 'l')\n"
       "  local a = 1\n"
       "end)\n"
       "coroutine.resume(co)\n"
       "r = table.concat(out, ' ')"},
      {"a hook that sets a hook on another coroutine and resumes it",
       "local ev = {}\n"
       "local inner = coroutine.create(function() local a = 1\n"
       "  local b = 2 end)\n"
       "debug.sethook(function(e, l)\n"
       "  ev[#ev + 1] = 'outer' .. l\n"
       "  if #ev == 1 then\n"
       "    debug.sethook(inner, function(e, l) ev[#ev + 1] = 'inner' .. l end, 'l')\n"
       "    coroutine.resume(inner)\n"
       "  end\n"
       "end, 'l')\n"
       "local x = 1\n"
       "debug.sethook()\n"
       "r = table.concat(ev, ' ')"},
      {"a hook cannot yield",
       "local co = coroutine.create(function()\n"
       "  debug.sethook(function() coroutine.yield() end, 'l')\n"
       "  local a = 1\n"
       "end)\n"
       "local ok, e = coroutine.resume(co)\n"
       "r = tostring(ok) .. ' ' .. e"},
  };
  // std::size needs the array itself, so the count is taken here, before the array decays to a
  // pointer in the call.
  ExpectStock(cases, std::size(cases));
}

TEST(StockLua, FramesOfTheStandardLibrary) {
  const Case cases[] = {
      {"xpcall's own level",
       "r = select(2, xpcall(function() return debug.getinfo(2, 'n').name end, print))"},
      {"a traceback through xpcall",
       "r = select(2, xpcall(function() error('x') end, debug.traceback))"},
      {"the handler's levels",
       "local out = {}\n"
       "xpcall(function() error('x') end, function(m)\n"
       "  for l = 1, 5 do local i = debug.getinfo(l, 'nS')\n"
       "    out[#out + 1] = i and (tostring(i.name) .. ':' .. i.what) or 'none' end\n"
       "  return m end)\n"
       "r = table.concat(out, ' ')"},
      {"xpcall's results",
       "local function two() return 1, 2 end\n"
       "local a = {xpcall(two, print)}\n"
       "local b = {xpcall(error, function(m) return 'handled ' .. tostring(m) end)}\n"
       "local c = {pcall(xpcall, two)}\n"
       "r = table.concat({tostring(a[1]), a[2], a[3], tostring(b[1]), b[2], tostring(c[1]), c[2]}, "
       "' ')"},
      {"functions of C frames",
       "local found = {}\n"
       "local t = {3, 1, 2}\n"
       "table.sort(t, function(a, b)\n"
       "  found.sort = debug.getinfo(2, 'f').func == table.sort\n"
       "  return a < b end)\n"
       "pcall(function() found.pcall = debug.getinfo(2, 'f').func == pcall end)\n"
       "found.getinfo = debug.getinfo(0, 'f').func == debug.getinfo\n"
       "r = tostring(found.sort) .. tostring(found.pcall) .. tostring(found.getinfo)"},
      {"slots of C frames",
       "local out = {}\n"
       "local t = {3, 1, 2}\n"
       "table.sort(t, function(a, b)\n"
       "  if #out == 0 then for i = 1, 3 do local n, v = debug.getlocal(2, i)\n"
       "    out[#out + 1] = tostring(n) .. '=' .. (v == t and 't' or type(v)) end end\n"
       "  return a < b end)\n"
       "out[#out + 1] = tostring(debug.getlocal(0, 1))\n"
       "out[#out + 1] = select('#', debug.getlocal(0, 3))\n"
       "r = table.concat(out, ' ')"},
      {"locals and temporaries of Lua frames",
       "local function f(a, b) local c = a + b\n"
       "  local out = {}\n"
       "  for i = 1, 6 do out[#out + 1] = tostring((debug.getlocal(1, i))) end\n"
       "  return table.concat(out, ' ') end\n"
       "r = f(1, 2)"},
      {"setlocal on a Lua frame",
       "local function f() local x = 1\n"
       "  local function g() return debug.setlocal(2, 1, 5) end\n"
       "  return g() == 'x' and x end\n"
       "r = f()"},
      {"levels out of range",
       "r = tostring(debug.getinfo(50)) .. ' ' .. tostring(pcall(debug.getlocal, 50, 1))"
       " .. ' ' .. select(2, pcall(debug.getlocal, 50, 1))"},
      {"getinfo of a function",
       "local function f() end\n"
       "local i = debug.getinfo(f)\n"
       "local c = debug.getinfo(print, 'S')\n"
       "r = i.what .. i.linedefined .. i.short_src .. tostring(i.func == f) .. c.what .. "
       "c.short_src"},
      {"getinfo's errors",
       "r = select(2, pcall(debug.getinfo, 1, 'q')) .. ' ' .. select(2, pcall(debug.getinfo, {}))"},
      {"a traceback of a deep stack",
       "local function f(n) if n == 0 then return debug.traceback('deep') end return (f(n - 1)) "
       "end\n"
       "r = f(40)"},
      {"tracebacks with odd arguments",
       "r = type(debug.traceback({})) .. ' ' .. debug.traceback('m', 50) .. ' ' .. "
       "debug.traceback()"},
      {"a traceback of a coroutine",
       "local co = coroutine.create(function() local function inner() coroutine.yield() end "
       "inner() end)\n"
       "coroutine.resume(co)\n"
       "r = debug.traceback(co) .. '|' .. debug.traceback(co, 'm', 1)"},
      {"a tail call level",
       "local function g() local i = debug.getinfo(2, 'Sf')\n"
       "  return i.what .. tostring(i.func) .. tostring(debug.getlocal(2, 1)) end\n"
       "local function f() return g() end\n"
       "r = f()"},
      {"error positions by level",
       "local function f() error('up', 2) end\n"
       "local ok, e = pcall(function()\n"
       "  f()\n"
       "end)\n"
       "r = e"},
      {"environments by level",
       "local function f() return getfenv(2) == _G end\n"
       "r = tostring(f()) .. tostring(pcall(getfenv, 50))"},
  };
  ExpectStock(cases, std::size(cases));
}

// Results alone would not tell one sort from another, so some cases make the steps visible. 300
// items share ten keys, thirty to a key, and since Lua's sort is not stable, the order of their
// ids follows from its comparisons and swaps. The order that is no order also depends on `n`, the
// number of calls so far, so one comparison more or less can change all that follows. Among
// unpack's bounds, {1.5, 2.9} is cut to 1 and 2 and gives two values, and {3, 2} gives none.
TEST(StockLua, TableAndStringFunctions) {
  const Case cases[] = {
      {"table.insert",
       "local t = {1, 2, 3}\n"
       "table.insert(t, 'x') table.insert(t, 1, 'y') table.insert(t, 3, 'z')\n"
       "table.insert(t, 10, 'w') table.insert(t, #t + 1, 'v')\n"
       "local out = {}\n"
       "for i = 1, 12 do out[i] = tostring(t[i]) end\n"
       "r = table.concat(out, ' ') .. ' #' .. #t"},
      {"table.insert's errors",
       "local out = {}\n"
       "for _, args in ipairs({{{}}, {{}, 1, 2, 3}, {5, 1}, {{}, 'a', 1}}) do\n"
       "  out[#out + 1] = select(2, pcall(table.insert, unpack(args, 1, table.maxn(args))))\n"
       "end\n"
       "r = table.concat(out, ' | ')"},
      {"table.remove",
       "local t = {'a', 'b', 'c', 'd', 'e'}\n"
       "local out = {}\n"
       "for _, pos in ipairs({1, 0, 9, -1, 3}) do out[#out + 1] = tostring(table.remove(t, pos)) "
       "end\n"
       "out[#out + 1] = tostring(table.remove(t))\n"
       "out[#out + 1] = select('#', table.remove({}))\n"
       "out[#out + 1] = #t .. t[1] .. t[2]\n"
       "r = table.concat(out, ' ')"},
      {"table.sort",
       "local t = {5, 2, 8, 1, 9, 3, 3, 7}\n"
       "table.sort(t)\n"
       "local u = {'pear', 'fig', 'apple', 'kiwi'}\n"
       "table.sort(u, function(a, b) return #a < #b end)\n"
       "r = table.concat(t, ' ') .. ' ' .. table.concat(u, ' ')"},
      {"table.sort's order of equal keys",
       "local t = {}\n"
       "for i = 1, 300 do t[i] = {key = (i * 7919) % 10, id = i} end\n"
       "table.sort(t, function(a, b) return a.key < b.key end)\n"
       "local ids = {}\n"
       "for i = 1, #t do ids[i] = t[i].id end\n"
       "r = table.concat(ids, ' ')"},
      {"table.sort with an order that is no order",
       "local t = {}\n"
       "for i = 1, 200 do t[i] = (i * 7919) % 211 end\n"
       "local n = 0\n"
       "local ok, e = pcall(table.sort, t, function(a, b) n = n + 1 return (a * 31 + b * 17 + n) % "
       "3 == 0 end)\n"
       "r = e .. ' after ' .. n .. ': ' .. table.concat(t, ' ')"},
      {"table.sort's errors",
       "local out = {}\n"
       "out[1] = select(2, pcall(table.sort, {1, 'x', 2}))\n"
       "out[2] = select(2, pcall(table.sort, {3, 2, 1, 5, 4}, function(a, b) return true end))\n"
       "out[3] = select(2, pcall(table.sort, {1, 2}, 5))\n"
       "out[4] = select(2, pcall(table.sort, {3, nil, 1}))\n"
       "r = table.concat(out, ' | ')"},
      {"table.foreach and foreachi",
       "local out = {}\n"
       "table.foreachi({'a', 'b', 'c'}, function(i, v) out[#out + 1] = i .. v end)\n"
       "out[#out + 1] = table.foreachi({'a', 'b'}, function(i, v) if i == 2 then return v .. '!' "
       "end end)\n"
       "local n = 0\n"
       "table.foreach({x = 1, y = 2, 3}, function(k, v) n = n + v end)\n"
       "out[#out + 1] = n\n"
       "out[#out + 1] = table.foreach({x = 1}, function(k, v) return k end)\n"
       "r = table.concat(out, ' ')"},
      // Bounds past 2^53, where doubles no longer step by one, that an int
      // holds the same after Lua 5.1 cuts them to one. (Stock Lua of a
      // 32-bit build, the web's, cuts them through a 32-bit lua_Integer
      // instead: the reference is the desktop's.)
#ifndef __EMSCRIPTEN__
      {"unpack's bounds",
       "local t = {'a', 'b', 'c'}\n"
       "local out = {table.concat({unpack(t)}), table.concat({unpack(t, 2)}), unpack(t, 3, 3)}\n"
       "for _, b in ipairs({{1, 3}, {-1, 1}, {3, 2}, {1.5, 2.9}, {-1.5, 1}, {2^53 - 1, 2^53},\n"
       "    {2^53, 2^53}, {2^53, 2^53 + 2}, {-2^53, -2^53 + 1}, {2^62, 2^62}}) do\n"
       "  out[#out + 1] = select('#', unpack({}, b[1], b[2]))\n"
       "end\n"
       "r = table.concat(out, ' ')"},
#endif
      {"string.rep",
       "local out = {('ab'):rep(3), ('x'):rep(0), ('x'):rep(-2), (''):rep(5), string.rep(123, 2),\n"
       "  #('abc'):rep(3000), ('abc'):rep(3000):sub(-4), ('a\\0b'):rep(2)}\n"
       "out[#out + 1] = select(2, pcall(string.rep, 'x'))\n"
       "r = table.concat(out, ' ')"},
  };
  // The count comes from the array because it depends on the build: the case of unpack's bounds is
  // left out for the web.
  ExpectStock(cases, std::size(cases));
}

}  // namespace
}  // namespace pua
