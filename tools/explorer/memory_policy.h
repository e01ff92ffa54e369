// How the terminal player's process keeps the memory it frees: for the next
// page. A load or a move back replaces a long page with another as long;
// with the C library's defaults, the memory of the old one went back to the
// system as it was freed (blocks of more than 32 MiB at once, and the top of
// the heap past 128 KiB), and the new one took it back page by page, a
// fault for every 4 KiB: about a fifth of a load of 100,000 moves. Here
// freed memory stays with the process up to 1 GiB of it, and large blocks
// come from the heap too, so that they can be used again.
//
// Invariant: called once, before anything is allocated that matters; the
// process's memory in use stays what it was, only what it holds at its
// peak is not given back. Fails silently: the defaults then stay. Not for
// the explorer: there each job's thread has heaps of its own in the C
// library, and each would keep what it freed.
#ifndef PUA_TOOLS_EXPLORER_MEMORY_POLICY_H_
#define PUA_TOOLS_EXPLORER_MEMORY_POLICY_H_

#include <malloc.h>

namespace pua {

inline void KeepFreedMemoryForReuse() {
  constexpr int kKept = 1 << 30;
  mallopt(M_TRIM_THRESHOLD, kKept);
  mallopt(M_MMAP_THRESHOLD, kKept);
}

}  // namespace pua

#endif  // PUA_TOOLS_EXPLORER_MEMORY_POLICY_H_
