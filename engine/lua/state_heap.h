// The memory of one Lua state: a heap of its own, in an address range
// reserved for it, whose every address follows from the sequence of
// allocations alone.
//
// Lua 5.1 hashes a table, function or coroutine used as a table key by the
// low 32 bits of its address, and tostring shows the address. With the
// system's allocator both differ from run to run, so `pairs` over such keys
// visits them in another order and a replay goes otherwise. Here the range
// (engine/platform/platform.h) starts at a multiple of 4 GiB on the desktop,
// so the low 32 bits of an address are its offset in the range; in the
// browser, at a multiple of its own size, 64 MiB, and the web build's Lua
// hashes the address bits below that. The offsets depend only on the sizes
// asked and freed, in order: two states that make the same calls get the
// same offsets, in any process of the same build. (A build of 32-bit
// pointers asks other sizes than one of 64-bit pointers.) Offset() is what
// tostring shows.
//
// Layout: sizes are rounded up to classes (16 bytes apart up to 1 KiB, then
// eight classes per doubling); a freed block goes to its class's list and is
// the next one handed out of that class; otherwise blocks are cut from the
// end of what is in use. Nothing depends on the system's allocator, on
// addresses outside the range, or on time. Freed blocks of 256 KiB and more
// give their pages back to the system (their addresses stay).
//
// Limits: at most `limit` bytes in use at once (the sizes Lua asks for; 0:
// no bound but the range), within a range of 64 GiB (64 MiB in the
// browser), and at most twice
// `limit` held (in use, or freed in a size too small to give its pages
// back): blocks freed in one size serve only that size, so without the
// second bound blocks freed in sizes never asked for again would hold the
// whole range. Where the address
// space has no room for that (a ulimit, valgrind), the range is smaller, down
// to 1 GiB, and at worst not aligned: then the order of `pairs` over such
// keys may differ from a process with an aligned range. A request past
// either, or for memory the system will not give, is refused (null): Lua
// raises "not enough memory", and the heap stays as it was. Under
// AddressSanitizer free and unused memory is poisoned.
//
// Failures: StateHeapError from the constructor when no range can be
// reserved; nothing else throws.
//
// Threads: one heap is used by the thread that runs its state; heaps on
// different threads share nothing.
#ifndef PUA_ENGINE_LUA_STATE_HEAP_H_
#define PUA_ENGINE_LUA_STATE_HEAP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace pua {

class StateHeapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateHeap {
 public:
  explicit StateHeap(size_t limit);
  StateHeap(const StateHeap&) = delete;
  StateHeap& operator=(const StateHeap&) = delete;
  ~StateHeap();

  // lua_Alloc's contract: frees `ptr` (of `osize` bytes) when `nsize` is 0,
  // otherwise returns a block of `nsize` bytes holding the first
  // min(osize, nsize) bytes of `ptr` (null: a new block), or null when
  // refused, with `ptr` untouched. A shrink is never refused.
  void* Reallocate(void* ptr, size_t osize, size_t nsize);

  size_t in_use() const { return in_use_; }
  // The bytes of the range, which no request goes past.
  size_t range() const { return range_; }
  // Bytes of the range whose pages the heap holds: blocks in use and free
  // blocks but for those that gave their pages back.
  size_t held() const { return top_ - returned_; }
  // The offset of `p` in the range: the same in every run that made the
  // same allocations.
  uint64_t Offset(const void* p) const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p) -
                                 reinterpret_cast<uintptr_t>(base_));
  }

 private:
  static constexpr int kClasses = 64 + 8 * 40;
  static size_t ClassOf(size_t size);
  static size_t ClassSize(size_t cls);
  void* Allocate(size_t size);
  void Free(void* p, size_t size);
  bool Commit(size_t end);  // makes [0, end) of the range usable

  char* base_ = nullptr;  // the range, aligned to 4 GiB
  size_t range_ = 0;
  size_t top_ = 0;        // blocks are cut from here
  size_t committed_ = 0;  // usable up to here
  size_t limit_;
  size_t held_limit_;  // 0: none
  size_t in_use_ = 0;
  size_t returned_ = 0;                 // of free blocks whose pages went back
  std::array<void*, kClasses> free_{};  // per class, newest first
};

}  // namespace pua

#endif  // PUA_ENGINE_LUA_STATE_HEAP_H_
