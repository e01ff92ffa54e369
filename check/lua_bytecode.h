// Lua 5.1 bytecode read back from the compiler's own output: a compiled
// function is dumped with lua_dump and the binary chunk parsed into plain
// data, so that tools can see what quest code reads, writes and calls
// without running it and without a parser of their own.
//
// Only chunks of the Lua this program is linked with are read: the header
// must name Lua 5.1 with this machine's sizes and byte order. Instructions
// are decoded as Lua 5.1 lays them out (6-bit opcode, then A, C and B).
//
// Failures: LuaBytecodeError for a chunk that does not parse.
//
// Threads: any; the readers are plain functions of the bytes given.
#ifndef PUA_CHECK_LUA_BYTECODE_H_
#define PUA_CHECK_LUA_BYTECODE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lua/lua.h"

namespace pua {

class LuaBytecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The opcodes of Lua 5.1, in their numbering.
enum class LuaOp : uint8_t {
  kMove,
  kLoadK,
  kLoadBool,
  kLoadNil,
  kGetUpval,
  kGetGlobal,
  kGetTable,
  kSetGlobal,
  kSetUpval,
  kSetTable,
  kNewTable,
  kSelf,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kPow,
  kUnm,
  kNot,
  kLen,
  kConcat,
  kJmp,
  kEq,
  kLt,
  kLe,
  kTest,
  kTestSet,
  kCall,
  kTailCall,
  kReturn,
  kForLoop,
  kForPrep,
  kTForLoop,
  kSetList,
  kClose,
  kClosure,
  kVararg,
  kCount  // not an opcode: how many there are
};

struct LuaInstruction {
  LuaOp op;
  int a, b, c;
  int bx;   // B and C read as one unsigned field
  int sbx;  // the same, signed (jump offsets)
};

// Splits a raw instruction into its fields.
LuaInstruction DecodeInstruction(uint32_t raw);
// Whether a B or C field names a constant (its index is RkIndex) rather
// than a register.
inline bool IsConstantRk(int rk) { return (rk & 0x100) != 0; }
inline int RkIndex(int rk) { return rk & 0xFF; }

struct LuaConstant {
  enum class Type : uint8_t { kNil, kBoolean, kNumber, kString } type = Type::kNil;
  bool boolean = false;
  double number = 0;
  std::string string;
};

struct LuaFunction {
  int line_defined = 0;  // 0 for a main chunk
  int upvalue_count = 0;
  int parameter_count = 0;
  int max_stack = 0;
  std::vector<uint32_t> code;
  std::vector<int> lines;  // the source line of each instruction (may be empty)
  std::vector<LuaConstant> constants;
  std::vector<LuaFunction> functions;  // nested functions, as CLOSURE numbers them
};

// Parses a binary chunk as lua_dump writes it.
LuaFunction ParseLuaChunk(std::string_view chunk);
// Dumps the Lua function on top of L's stack and parses it. [-0, +0];
// raises no Lua error (lua_dump only calls the writer).
LuaFunction DumpLuaFunction(lua_State* L);

}  // namespace pua

#endif  // PUA_CHECK_LUA_BYTECODE_H_
