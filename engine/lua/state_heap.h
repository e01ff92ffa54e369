// The memory of one Lua state: a heap of its own, in address ranges
// reserved for it, whose every address follows from the sequence of
// allocations alone.
//
// Lua 5.1 hashes a table, function or coroutine used as a table key by the
// low 32 bits of its address, and tostring shows the address. With the
// system's allocator both differ from run to run, so `pairs` over such keys
// visits them in another order and a replay goes otherwise. Here, on the
// desktop, the heap is one range (engine/platform/platform.h) that starts at
// a multiple of 4 GiB, so the low 32 bits of an address are its offset in
// the range. In the browser the heap grows in spans of 16 MiB and more, as
// it is used, each at a multiple of 16 MiB, and the web build's Lua hashes
// the 24 address bits below that: an address's offset in its span. An
// offset in the heap counts the spans before its own whole. The offsets
// depend only on the sizes asked and freed, in order: two states that make
// the same calls get the same offsets, in any process of the same build. (A
// build of 32-bit pointers asks other sizes than one of 64-bit pointers.)
// Offset() is what tostring shows.
//
// Layout: sizes are rounded up to classes (16 bytes apart up to 1 KiB, then
// eight classes per doubling); a freed block goes to its class's list and is
// the next one handed out of that class; otherwise blocks are cut from the
// end of what is in use of the first span with room for them, and where
// none has, from a new span, large enough for the block. Nothing depends on
// the system's allocator, on addresses outside the ranges, or on time.
// Freed blocks of 256 KiB and more give their pages back to the system
// (their addresses stay).
//
// Limits: at most `limit` bytes in use at once (the sizes Lua asks for; 0:
// no bound but the range), within a range of 64 GiB (spans of 256 MiB in
// all in the browser), and at most twice `limit` held (in use, or freed in
// a size too small to give its pages back):
// blocks freed in one size serve only that size, so without the second
// bound blocks freed in sizes never asked for again would hold the whole
// range. Where the address space has no room for that (a ulimit,
// valgrind), the range is smaller, down to 1 GiB, and at worst not aligned:
// then the order of `pairs` over such keys may differ from a process with
// an aligned range. A request past either, or for memory the system will
// not give, is refused (null): Lua raises "not enough memory", and the heap
// stays as it was. Under AddressSanitizer free and unused memory is
// poisoned.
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

#include "engine/platform/platform.h"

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
  // The bytes of the range (of all spans, in the browser), which no request
  // goes past.
  size_t range() const { return most_; }
  // Bytes of the range whose pages the heap holds: blocks in use and free
  // blocks but for those that gave their pages back.
  size_t held() const { return cut_ - returned_; }
  // The offset of `p` in the heap: the same in every run that made the
  // same allocations.
  uint64_t Offset(const void* p) const;

 private:
  static constexpr int kClasses = 64 + 8 * 40;
  static size_t ClassOf(size_t size);
  static size_t ClassSize(size_t cls);
  void* Allocate(size_t size);
  void Free(void* p, size_t size);
  // A block of `bytes` cut afresh, from a span with room or a new one.
  void* Cut(size_t bytes);

  // The heap's ranges: one on the desktop, the spans taken so far in the
  // browser, oldest first.
  struct Span {
    char* base;    // aligned to 4 GiB, or to kHeapSpan in the browser
    size_t size;
    size_t at;         // the span's offset in the heap: the sizes before it
    size_t top;        // blocks are cut from here
    size_t committed;  // usable up to here
  };
  bool Commit(Span& span, size_t end);  // makes [0, end) of the span usable
  static constexpr size_t kMaxSpans =
      platform::kHeapSpan != 0 ? platform::kHeapSpansMost / platform::kHeapSpan : 1;
  std::array<Span, kMaxSpans> spans_{};
  size_t span_count_ = 0;
  size_t spans_size_ = 0;  // of all spans
  size_t most_ = 0;        // the bytes all spans may add up to
  size_t cut_ = 0;         // bytes cut from the spans
  size_t limit_;
  size_t held_limit_;  // 0: none
  size_t in_use_ = 0;
  size_t returned_ = 0;                 // of free blocks whose pages went back
  std::array<void*, kClasses> free_{};  // per class, newest first
};

}  // namespace pua

#endif  // PUA_ENGINE_LUA_STATE_HEAP_H_
