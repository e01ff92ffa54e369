// What the engine asks of the system, where the desktop (POSIX, Linux) and
// the browser (WebAssembly) differ: opening a file beneath the quest's
// folder, the system's entropy, and the memory range of a Lua state's heap.
// The build links one implementation: posix.cpp, or web.cpp under
// emscripten. Everything else the engine does with files (reading a quest,
// a save) is plain POSIX, which both have.
//
// Invariant: the answers depend on the system alone, never on state kept
// here (there is none). Failures are answers (-1 with a reason, null,
// false); nothing throws. Any thread may call.
//
// This header is C as well as C++ above the namespace: the web build's Lua
// is compiled with web_lua.h, which takes kWebHeapAlignment's value from
// PUA_WEB_HEAP_ALIGNMENT.
#ifndef PUA_ENGINE_PLATFORM_PLATFORM_H_
#define PUA_ENGINE_PLATFORM_PLATFORM_H_

// The web's heap grows in spans, each on a boundary of this many bytes and
// a multiple of it: an address's offset in its span is its low bits.
#define PUA_WEB_HEAP_ALIGNMENT 0x1000000u /* 16 MiB */

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>
#include <string>

namespace pua::platform {

// --- The quest's folder -------------------------------------------------------

// A handle on the folder at `path` that names it whatever the current
// directory does later, or -1 when it cannot be opened.
int OpenFolder(const std::string& path);
void CloseFolder(int folder);
// Makes the folder of a handle the current directory; false when it cannot.
bool EnterFolder(int folder);

// Opens `name` (as quest code gave it: Windows-1251) for reading, without
// waiting for a writer, resolved beneath `folder`: an absolute name, a ".."
// that climbs out, or a symbolic link that leads out is refused before
// anything is read, with *reason "outside the quest's folder". Returns a
// descriptor, or -1 with *reason set (a static text). On the desktop the
// name's bytes are the file's; in the browser, whose file system keys names
// as text, the name is read as Windows-1251.
int OpenBeneath(int folder, const char* name, const char** reason);
// As OpenBeneath, for a name in UTF-8, as a page's markup holds it (the
// path of a picture): its bytes on the desktop, its text in the browser.
// Where it returns -1, errno tells why too (ENOENT for no such file).
int OpenBeneathUtf8(int folder, const char* name, const char** reason);

// --- Entropy ------------------------------------------------------------------

// Fills `out` with `size` bytes from the system's entropy; false when it has
// none to give at once.
bool Entropy(void* out, size_t size);

// --- The Lua state's memory range -----------------------------------------------

struct HeapRange {
  char* base = nullptr;  // null: none
  size_t size = 0;
  // Whether the low bits Lua hashes of an address (see the state heap) are
  // its offset in the range.
  bool aligned = false;
};

// The address bits Lua 5.1 hashes a table, function or coroutine by, as a
// mask: the heap lays ranges out so that these bits of an address are its
// offset in its range (in the browser, in its span).
#ifdef __EMSCRIPTEN__
inline constexpr uintptr_t kHashedAddressBits = PUA_WEB_HEAP_ALIGNMENT - 1;
#else
inline constexpr uintptr_t kHashedAddressBits = 0xFFFFFFFFu;
#endif

// How a heap's range is taken. On the desktop it is one range, reserved at
// once for all the heap may hold: address space is plenty there, and its
// pages cost nothing until committed (kHeapSpan 0). In the browser the
// module's memory is one block that grows only at its end, where the
// module's own allocator grows too, so no range can be kept free above
// what a heap uses: the heap takes spans as it grows, each a multiple of
// kHeapSpan on a boundary of it, up to kHeapSpansMost in all.
#ifdef __EMSCRIPTEN__
inline constexpr size_t kHeapSpan = PUA_WEB_HEAP_ALIGNMENT;
inline constexpr size_t kHeapSpansMost = size_t{256} << 20;
#else
inline constexpr size_t kHeapSpan = 0;
inline constexpr size_t kHeapSpansMost = 0;
#endif

// Reserves a range for a heap: on the desktop one that may hold `limit`
// bytes (0: as much as the system lets one range have), aligned where the
// address space has room, unusable until committed, and smaller than
// `limit` where the system has less; in the browser a span of `limit`
// bytes (a multiple of kHeapSpan), usable at once.
HeapRange ReserveHeapRange(size_t limit);
// Makes [from, from + size) of a reserved range usable; false when the
// system will not give the memory.
bool CommitHeapPages(char* from, size_t size);
// Gives the pages of [from, from + size) back to the system; they stay
// usable, and read as zeros or as they were.
void ReleaseHeapPages(char* from, size_t size);
void FreeHeapRange(const HeapRange& range);

}  // namespace pua::platform

#endif  // __cplusplus

#endif  // PUA_ENGINE_PLATFORM_PLATFORM_H_
