#include "engine/lua/state_heap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define PUA_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUA_HEAP_ASAN 1
#endif
#endif

#ifdef PUA_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#define PUA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PUA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PUA_POISON(p, n) ((void)(p), (void)(n))
#define PUA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pua {

namespace {

constexpr size_t kCommitStep = size_t{2} << 20;     // the range is made usable in these
constexpr size_t kReturnPages = size_t{256} << 10;  // freed blocks this large give pages back
constexpr size_t kPage = 4096;

}  // namespace

StateHeap::StateHeap(size_t limit)
    : limit_(limit), held_limit_(limit > SIZE_MAX / 2 ? SIZE_MAX : limit * 2) {
  if constexpr (platform::kHeapSpan != 0) {
    most_ = platform::kHeapSpansMost;  // the first span is taken with the first block
    return;
  }
  const platform::HeapRange range = platform::ReserveHeapRange(limit);
  if (range.base == nullptr) throw StateHeapError("Cannot reserve the memory of the Lua state");
  spans_[0] = {range.base, range.size, 0, 0, 0};
  span_count_ = 1;
  spans_size_ = most_ = range.size;
}

StateHeap::~StateHeap() {
  for (size_t i = 0; i < span_count_; ++i) {
    PUA_UNPOISON(spans_[i].base, spans_[i].committed);
    platform::FreeHeapRange({spans_[i].base, spans_[i].size});
  }
}

uint64_t StateHeap::Offset(const void* p) const {
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (size_t i = 0; i < span_count_; ++i) {
    const auto base = reinterpret_cast<uintptr_t>(spans_[i].base);
    if (at >= base && at - base < spans_[i].size) return spans_[i].at + (at - base);
  }
  // Not the heap's (a light userdata): from the first span, as it was.
  return span_count_ > 0 ? at - reinterpret_cast<uintptr_t>(spans_[0].base) : at;
}

size_t StateHeap::ClassOf(size_t size) {
  if (size <= 1024) return (size - 1) >> 4;                                // 16 bytes apart
  const unsigned p = static_cast<unsigned>(std::bit_width(size - 1)) - 1;  // 2^p < size <= 2^(p+1)
  const size_t sub = ((size - 1) >> (p - 3)) - 8;  // eighths of the doubling
  return 64 + (p - 10) * 8 + sub;
}

size_t StateHeap::ClassSize(size_t cls) {
  if (cls < 64) return (cls + 1) << 4;
  const size_t p = (cls - 64) / 8 + 10, sub = (cls - 64) % 8;
  return (9 + sub) << (p - 3);
}

bool StateHeap::Commit(Span& span, size_t end) {
  if (end <= span.committed) return true;
  const size_t to = std::min(span.size, (end + kCommitStep - 1) / kCommitStep * kCommitStep);
  if (!platform::CommitHeapPages(span.base + span.committed, to - span.committed)) return false;
  PUA_POISON(span.base + span.committed, to - span.committed);
  span.committed = to;
  return true;
}

void* StateHeap::Cut(size_t bytes) {
  Span* span = nullptr;
  for (size_t i = 0; i < span_count_ && span == nullptr; ++i)
    if (bytes <= spans_[i].size - spans_[i].top) span = &spans_[i];
  if (span == nullptr) {
    // In the browser: a span after the others, of whole kHeapSpans.
    constexpr size_t kSpan = platform::kHeapSpan != 0 ? platform::kHeapSpan : 1;
    if (platform::kHeapSpan == 0 || span_count_ == kMaxSpans || bytes > most_ - spans_size_)
      return nullptr;
    const size_t size = std::min(most_ - spans_size_, (bytes + kSpan - 1) / kSpan * kSpan);
    const platform::HeapRange range = platform::ReserveHeapRange(size);
    if (range.base == nullptr) return nullptr;
    span = &spans_[span_count_++];
    *span = {range.base, range.size, spans_size_, 0, 0};
    spans_size_ += range.size;
  }
  if (!Commit(*span, span->top + bytes)) return nullptr;
  void* p = span->base + span->top;
  span->top += bytes;
  cut_ += bytes;
  return p;
}

void* StateHeap::Allocate(size_t size) {
  const size_t cls = ClassOf(size);
  if (cls >= kClasses) return nullptr;
  void* p = free_[cls];
  const size_t bytes = ClassSize(cls);
  // A block cut afresh, or one whose pages went back, makes the heap hold more.
  if ((p == nullptr || bytes >= kReturnPages) && held_limit_ != 0 && bytes > held_limit_ - held())
    return nullptr;
  if (p != nullptr) {
    PUA_UNPOISON(p, sizeof(void*));
    std::memcpy(&free_[cls], p, sizeof(void*));
    if (bytes >= kReturnPages) returned_ -= bytes;
  } else if ((p = Cut(bytes)) == nullptr) {
    return nullptr;
  }
  PUA_UNPOISON(p, size);
  return p;
}

void StateHeap::Free(void* p, size_t size) {
  const size_t cls = ClassOf(size);
  const size_t bytes = ClassSize(cls);
  if (bytes >= kReturnPages) {
    // The pages inside the block, but for the one that links it.
    const uintptr_t from =
        (reinterpret_cast<uintptr_t>(p) + sizeof(void*) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (to > from) platform::ReleaseHeapPages(reinterpret_cast<char*>(from), to - from);
    returned_ += bytes;
  }
  PUA_UNPOISON(p, sizeof(void*));  // a block of fewer bytes was not all handed out
  std::memcpy(p, &free_[cls], sizeof(void*));
  free_[cls] = p;
  PUA_POISON(p, bytes);
}

void* StateHeap::Reallocate(void* ptr, size_t osize, size_t nsize) {
  if (ptr == nullptr) osize = 0;
  if (nsize == 0) {
    if (ptr != nullptr) Free(ptr, osize);
    in_use_ -= osize;
    return nullptr;
  }
  if (nsize > osize && limit_ != 0 &&
      (in_use_ + (nsize - osize) > limit_ || in_use_ + (nsize - osize) < in_use_))
    return nullptr;
  if (ptr != nullptr && ClassOf(osize) == ClassOf(nsize)) {
    if (nsize > osize) {
      PUA_UNPOISON(static_cast<char*>(ptr) + osize, nsize - osize);
    } else {
      PUA_POISON(static_cast<char*>(ptr) + nsize, osize - nsize);
    }
    in_use_ += nsize - osize;  // wraps as it should when shrinking
    return ptr;
  }
  void* q = Allocate(nsize);
  if (q == nullptr) {
    if (nsize > osize) return nullptr;
    // A shrink that found no smaller block keeps its own: it is freed later
    // as a block of the smaller size, which it holds.
    PUA_POISON(static_cast<char*>(ptr) + nsize, osize - nsize);
    in_use_ -= osize - nsize;
    return ptr;
  }
  if (ptr != nullptr) {
    std::memcpy(q, ptr, std::min(osize, nsize));
    Free(ptr, osize);
  }
  in_use_ += nsize - osize;
  return q;
}

}  // namespace pua
