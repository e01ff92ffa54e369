#include "check/lua_bytecode.h"

#include <bit>
#include <cstring>

namespace pua {

namespace {

// The header lua_dump writes: signature, version 5.1, official format, byte
// order, then the sizes of int, size_t, Instruction and lua_Number, and
// whether lua_Number is integral.
std::string ExpectedHeader() {
  std::string h = LUA_SIGNATURE;
  h += static_cast<char>(0x51);
  h += static_cast<char>(0);
  h += static_cast<char>(std::endian::native == std::endian::little ? 1 : 0);
  h += static_cast<char>(sizeof(int));
  h += static_cast<char>(sizeof(size_t));
  h += static_cast<char>(sizeof(uint32_t));
  h += static_cast<char>(sizeof(lua_Number));
  h += static_cast<char>(static_cast<lua_Number>(0.5) == 0 ? 1 : 0);
  return h;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  template <class T>
  T Read() {
    Need(sizeof(T));
    T value;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  int Count() {
    int n = Read<int>();
    if (n < 0) throw LuaBytecodeError("negative count in a Lua chunk");
    return n;
  }
  // A count of items of at least `item_size` bytes each, checked against
  // what is left, so that a bad count cannot make a huge allocation.
  size_t CountOf(size_t item_size) {
    size_t n = static_cast<size_t>(Count());
    if (n > (data_.size() - pos_) / item_size) throw LuaBytecodeError("truncated Lua chunk");
    return n;
  }
  std::string String() {
    size_t size = Read<size_t>();
    if (size == 0) return {};
    Need(size);
    std::string s(data_.substr(pos_, size - 1));  // the dump counts the closing zero
    pos_ += size;
    return s;
  }
  void Expect(std::string_view bytes) {
    Need(bytes.size());
    if (data_.substr(pos_, bytes.size()) != bytes)
      throw LuaBytecodeError("not a Lua 5.1 chunk of this build");
    pos_ += bytes.size();
  }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  void Need(size_t n) const {
    if (n > data_.size() - pos_) throw LuaBytecodeError("truncated Lua chunk");
  }
  std::string_view data_;
  size_t pos_ = 0;
};

void ReadFunction(Reader& r, LuaFunction& f, int depth) {
  // The parser nests functions at most LUAI_MAXCCALLS deep; a deeper chunk
  // is not one it wrote.
  if (depth > 250) throw LuaBytecodeError("Lua chunk nests too deeply");
  r.String();  // source
  f.line_defined = r.Read<int>();
  r.Read<int>();  // last line defined
  f.upvalue_count = r.Read<uint8_t>();
  f.parameter_count = r.Read<uint8_t>();
  r.Read<uint8_t>();  // is_vararg
  f.max_stack = r.Read<uint8_t>();

  f.code.resize(r.CountOf(sizeof(uint32_t)));
  for (uint32_t& i : f.code) i = r.Read<uint32_t>();

  f.constants.resize(r.CountOf(1));
  for (LuaConstant& k : f.constants) {
    switch (r.Read<uint8_t>()) {
      case LUA_TNIL:
        k.type = LuaConstant::Type::kNil;
        break;
      case LUA_TBOOLEAN:
        k.type = LuaConstant::Type::kBoolean;
        k.boolean = r.Read<uint8_t>() != 0;
        break;
      case LUA_TNUMBER:
        k.type = LuaConstant::Type::kNumber;
        k.number = r.Read<lua_Number>();
        break;
      case LUA_TSTRING:
        k.type = LuaConstant::Type::kString;
        k.string = r.String();
        break;
      default:
        throw LuaBytecodeError("bad constant in a Lua chunk");
    }
  }
  f.functions.resize(r.CountOf(1));
  for (LuaFunction& inner : f.functions) ReadFunction(r, inner, depth + 1);

  f.lines.resize(r.CountOf(sizeof(int)));
  for (int& line : f.lines) line = r.Read<int>();
  for (size_t n = r.CountOf(1); n > 0; --n) {  // locals: name, start and end pc
    r.String();
    r.Read<int>();
    r.Read<int>();
  }
  for (size_t n = r.CountOf(1); n > 0; --n) r.String();  // upvalue names
}

int Writer(lua_State*, const void* p, size_t size, void* ud) {
  try {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
  } catch (...) {
    return 1;
  }
  return 0;
}

}  // namespace

LuaInstruction DecodeInstruction(uint32_t raw) {
  LuaInstruction i;
  unsigned op = raw & 0x3F;
  i.op = op < static_cast<unsigned>(LuaOp::kCount) ? static_cast<LuaOp>(op) : LuaOp::kCount;
  i.a = static_cast<int>((raw >> 6) & 0xFF);
  i.c = static_cast<int>((raw >> 14) & 0x1FF);
  i.b = static_cast<int>((raw >> 23) & 0x1FF);
  i.bx = static_cast<int>(raw >> 14);
  i.sbx = i.bx - 131071;  // MAXARG_sBx
  return i;
}

LuaFunction ParseLuaChunk(std::string_view chunk) {
  static const std::string header = ExpectedHeader();
  Reader r(chunk);
  r.Expect(header);
  LuaFunction f;
  ReadFunction(r, f, 0);
  if (!r.AtEnd()) throw LuaBytecodeError("trailing bytes after a Lua chunk");
  return f;
}

LuaFunction DumpLuaFunction(lua_State* L) {
  std::string chunk;
  if (lua_dump(L, &Writer, &chunk) != 0) throw LuaBytecodeError("cannot dump a Lua function");
  return ParseLuaChunk(chunk);
}

}  // namespace pua
