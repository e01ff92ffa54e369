// The Lua state's own heap: lua_Alloc's contract, the limit, and addresses
// that follow from the sequence of allocations alone.
#include "engine/lua/state_heap.h"

#include "engine/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pua {
namespace {

// The bits of an address that Lua hashes are those of its offset.
bool HashedAsItsOffset(const StateHeap& heap, const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & platform::kHashedAddressBits) ==
         (heap.Offset(p) & platform::kHashedAddressBits);
}

// A fixed sequence of requests as Lua makes them, on `heap`: new blocks,
// growth, shrinking and frees of sizes from 1 byte to 600 KiB (more than a
// span of the browser's in all, so that a heap in spans takes several).
// Returns the offset of every block handed out, in order.
std::vector<uint64_t> Requests(StateHeap& heap) {
  std::vector<uint64_t> offsets;
  std::vector<std::pair<void*, size_t>> live;
  uint32_t x = 7;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1664525u + 1013904223u;
    const size_t size = (x >> 8) % 5 == 0 ? 1 + (x >> 4) % (600 << 10) : 1 + (x >> 12) % 300;
    if (!live.empty() && (x >> 28) < 6) {  // free or resize one
      auto& [p, n] = live[(x >> 3) % live.size()];
      if ((x >> 28) < 3) {
        heap.Reallocate(p, n, 0);
        p = live.back().first, n = live.back().second;
        live.pop_back();
      } else {
        p = heap.Reallocate(p, n, size);
        n = size;
        offsets.push_back(heap.Offset(p));
        EXPECT_TRUE(HashedAsItsOffset(heap, p)) << "request " << i;
      }
      continue;
    }
    void* p = heap.Reallocate(nullptr, 0, size);
    offsets.push_back(heap.Offset(p));
    EXPECT_TRUE(HashedAsItsOffset(heap, p)) << "request " << i;
    live.emplace_back(p, size);
  }
  return offsets;
}

TEST(StateHeapTest, TheSameRequestsGetTheSameAddressesInEveryHeap) {
  StateHeap a(0), b(0);
  const std::vector<uint64_t> first = Requests(a);
  EXPECT_EQ(Requests(b), first);
  EXPECT_GT(a.held(), size_t{16} << 20) << "more than a span of the browser's";
}

// Blocks cut afresh lie one after the other in the heap's offsets. In the
// browser, where the heap takes its range in spans of 16 MiB and more, a
// block the spans have no room for begins a span of its own at the offset
// their sizes make, and a smaller one later fills the room left before it;
// Lua hashes every block by its offset.
TEST(StateHeapTest, BlocksGetTheOffsetsOfTheRangesTheHeapTakes) {
  constexpr size_t M = size_t{1} << 20;
  struct Case {
    size_t size;
    uint64_t desktop, browser;  // the block's offset
  } cases[] = {{5 * M, 0, 0},          {5 * M, 5 * M, 5 * M},   {5 * M, 10 * M, 10 * M},
               {5 * M, 15 * M, 16 * M}, {40 * M, 20 * M, 32 * M}, {64, 60 * M, 15 * M},
               {9 * M, 60 * M + 64, 21 * M}};
  StateHeap heap(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    void* p = heap.Reallocate(nullptr, 0, c.size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, c.size);
    EXPECT_EQ(heap.Offset(p), platform::kHeapSpan == 0 ? c.desktop : c.browser);
    EXPECT_TRUE(HashedAsItsOffset(heap, p));
  }
}

// In the browser the module's memory is all there is: a heap takes of it
// only what it grows to, so that the states a session has at once (a
// replay's beside the one it replaces) fit however many there are. (On the
// desktop a heap reserves address space, which costs no memory.)
TEST(StateHeapTest, HeapsAtOnceTakeTheBrowsersMemoryAsTheyGrow) {
#ifdef __EMSCRIPTEN__
  const size_t before = __builtin_wasm_memory_size(0) * 65536;
  std::vector<std::unique_ptr<StateHeap>> heaps;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("heap " + std::to_string(i));
    heaps.push_back(std::make_unique<StateHeap>(size_t{1} << 30));
    void* p = heaps.back()->Reallocate(nullptr, 0, 100 << 10);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 100 << 10);
  }
  const size_t grown = __builtin_wasm_memory_size(0) * 65536 - before;
  EXPECT_LE(grown, 12 * 2 * platform::kHeapSpan) << grown;
#else
  GTEST_SKIP() << "the desktop reserves address space, not memory";
#endif
}

TEST(StateHeapTest, KeepsLuasAllocatorContract) {
  StateHeap heap(0);
  struct Case {
    size_t from, to;  // a block of `from` bytes resized to `to`
  } cases[] = {{1, 16},        {16, 17},     {100, 1000},        {1000, 100}, {5000, 5001},
               {5000, 300000}, {300000, 20}, {3 << 20, 1 << 20}, {24, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    auto* p = static_cast<unsigned char*>(heap.Reallocate(nullptr, 0, c.from));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (size_t i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i * 7);
    auto* q = static_cast<unsigned char*>(heap.Reallocate(p, c.from, c.to));
    ASSERT_NE(q, nullptr);
    for (size_t i = 0; i < std::min(c.from, c.to); ++i)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << "byte " << i;
    std::memset(q, 0xab, c.to);  // the whole new size is the caller's
    EXPECT_EQ(heap.in_use(), c.to);
    EXPECT_EQ(heap.Reallocate(q, c.to, 0), nullptr);
    EXPECT_EQ(heap.in_use(), 0u);
  }
  // A freed block is the next one of its size.
  void* p = heap.Reallocate(nullptr, 0, 64);
  heap.Reallocate(p, 64, 0);
  EXPECT_EQ(heap.Reallocate(nullptr, 0, 60), p);
}

// Blocks freed in one size serve only that size. Filled to the limit and
// freed, one size after the other, they would hold the whole range (64 GiB
// for a 1 GiB limit); the heap holds at most twice its limit, and what it
// freed in large blocks serves any size.
TEST(StateHeapTest, HoldsAtMostTwiceItsLimitWhateverTheSizesAsked) {
  constexpr size_t kLimit = size_t{4} << 20;
  struct Case {
    const char* what;
    size_t first, step;  // the sizes of the rounds
  } cases[] = {{"small blocks of every size", 16, 16},
               {"large blocks first, then small ones", 300 << 10, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateHeap heap(kLimit);
    std::vector<void*> blocks;
    for (size_t round = 0, size = c.first; round < 64; ++round, size = c.step * round) {
      for (void* p; (p = heap.Reallocate(nullptr, 0, size)) != nullptr;) {
        std::memset(p, 1, size);
        blocks.push_back(p);
      }
      ASSERT_LE(heap.held(), 2 * kLimit) << "round " << round;
      if (round < 2) {
        EXPECT_GT(blocks.size() * size, kLimit - size - 1024) << "round " << round;
      }
      for (void* p : blocks) heap.Reallocate(p, size, 0);
      blocks.clear();
    }
    EXPECT_NE(heap.Reallocate(nullptr, 0, c.step), nullptr) << "a size freed before";
  }
}

TEST(StateHeapTest, RefusesPastTheLimitAndLeavesTheBlockAsItWas) {
  StateHeap heap(1 << 20);
  auto* p = static_cast<char*>(heap.Reallocate(nullptr, 0, 1000));
  std::memset(p, 'x', 1000);
  EXPECT_EQ(heap.Reallocate(nullptr, 0, 1 << 20), nullptr) << "a new block past the limit";
  EXPECT_EQ(heap.Reallocate(p, 1000, (1 << 20) + 1), nullptr) << "growth past the limit";
  EXPECT_EQ(heap.in_use(), 1000u);
  EXPECT_EQ(std::string(p, 1000), std::string(1000, 'x'));
  p = static_cast<char*>(heap.Reallocate(p, 1000, 10));
  ASSERT_NE(p, nullptr) << "a shrink is never refused";
  EXPECT_EQ(std::string(p, 10), std::string(10, 'x'));
  void* big = heap.Reallocate(nullptr, 0, (1 << 20) - 10);
  EXPECT_NE(big, nullptr) << "up to the limit exactly";
  EXPECT_EQ(heap.in_use(), size_t{1} << 20);
  // Nothing the range cannot hold.
  StateHeap unbounded(0);
  EXPECT_EQ(unbounded.Reallocate(nullptr, 0, unbounded.range() + 1), nullptr);
}

}  // namespace
}  // namespace pua
