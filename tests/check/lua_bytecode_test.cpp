#include "check/lua_bytecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pua {
namespace {

// Compiles `source` and reads its dump back.
LuaFunction Compiled(const std::string& source) {
  LuaStatePtr state(luaL_newstate());
  lua_State* L = state.get();
  EXPECT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "=t"), 0) << source;
  LuaFunction f = DumpLuaFunction(L);
  lua_pop(L, 1);
  return f;
}

// The global names an opcode names in `f`, in code order.
std::vector<std::string> Globals(const LuaFunction& f, LuaOp op) {
  std::vector<std::string> out;
  for (uint32_t raw : f.code) {
    LuaInstruction i = DecodeInstruction(raw);
    if (i.op == op) out.push_back(f.constants.at(i.bx).string);
  }
  return out;
}

TEST(LuaBytecode, ReadsGlobalsConstantsLinesAndNestedFunctions) {
  LuaFunction f = Compiled(
      "local a = 1\n"
      "x = y\n"
      "function f() return z + 2.5 end\n"
      "btnl('hall', 'Go')\n");
  EXPECT_EQ(Globals(f, LuaOp::kGetGlobal), (std::vector<std::string>{"y", "btnl"}));
  EXPECT_EQ(Globals(f, LuaOp::kSetGlobal), (std::vector<std::string>{"x", "f"}));
  ASSERT_EQ(f.lines.size(), f.code.size());
  // The call of btnl stands on line 4, with its two constants loaded before it.
  size_t call = 0;
  for (size_t pc = 0; pc < f.code.size(); ++pc)
    if (DecodeInstruction(f.code[pc]).op == LuaOp::kCall) call = pc;
  EXPECT_EQ(f.lines[call], 4);
  ASSERT_EQ(f.functions.size(), 1u);
  EXPECT_EQ(f.functions[0].line_defined, 3);
  EXPECT_EQ(Globals(f.functions[0], LuaOp::kGetGlobal), std::vector<std::string>{"z"});
  bool number = false;
  for (const LuaConstant& k : f.functions[0].constants)
    number |= k.type == LuaConstant::Type::kNumber && k.number == 2.5;
  EXPECT_TRUE(number);
}

TEST(LuaBytecode, DecodesFields) {
  // GETGLOBAL A=3 Bx=70000; JMP sBx=-5; CALL A=1 B=4 C=2 (layout OP A C B).
  LuaInstruction g = DecodeInstruction(5u | 3u << 6 | 70000u << 14);
  EXPECT_EQ(g.op, LuaOp::kGetGlobal);
  EXPECT_EQ(g.a, 3);
  EXPECT_EQ(g.bx, 70000);
  LuaInstruction j = DecodeInstruction(22u | static_cast<uint32_t>(131071 - 5) << 14);
  EXPECT_EQ(j.op, LuaOp::kJmp);
  EXPECT_EQ(j.sbx, -5);
  LuaInstruction c = DecodeInstruction(28u | 1u << 6 | 2u << 14 | 4u << 23);
  EXPECT_EQ(c.op, LuaOp::kCall);
  EXPECT_EQ(c.a, 1);
  EXPECT_EQ(c.b, 4);
  EXPECT_EQ(c.c, 2);
  EXPECT_EQ(DecodeInstruction(63).op, LuaOp::kCount);  // no such opcode
}

TEST(LuaBytecode, RefusesWhatIsNotADumpOfThisLua) {
  LuaStatePtr state(luaL_newstate());
  lua_State* L = state.get();
  const std::string source = "x = 'some text' function g() end";
  ASSERT_EQ(luaL_loadstring(L, source.c_str()), 0);  // named after its own text
  std::string dump;
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
      },
      &dump);
  ASSERT_NO_THROW(ParseLuaChunk(dump));
  struct Case {
    const char* name;
    std::string chunk;
  };
  std::string other_version = dump;
  other_version[4] = 0x52;
  std::string huge_count = dump;
  // The code count follows the header (12 bytes), the source (its size, its
  // bytes and a zero), two ints and four bytes.
  const size_t code_count = 12 + sizeof(size_t) + source.size() + 1 + 2 * sizeof(int) + 4;
  huge_count.replace(code_count, 4, "\xff\xff\xff\x7f", 4);
  const Case cases[] = {
      {"empty", ""},
      {"source text", "x = 1"},
      {"another version", other_version},
      {"truncated", dump.substr(0, dump.size() - 3)},
      {"trailing bytes", dump + "x"},
      {"a count beyond the chunk", huge_count},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ParseLuaChunk(c.chunk), LuaBytecodeError);
  }
}

}  // namespace
}  // namespace pua
