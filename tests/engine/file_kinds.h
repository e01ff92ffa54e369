// What the tests' file system can do. The web build's tests run under
// node, whose emulation of the machine's files opens a FIFO as an empty
// regular file (the browser's own file system has no FIFOs at all), so the
// cases of FIFOs are the desktop's only; and so on below.
#ifndef PUA_TESTS_ENGINE_FILE_KINDS_H_
#define PUA_TESTS_ENGINE_FILE_KINDS_H_

namespace pua {

#ifdef __EMSCRIPTEN__
inline constexpr bool kFifosAreReal = false;
#else
inline constexpr bool kFifosAreReal = true;
#endif

// Whether a process's file size limit (RLIMIT_FSIZE) bounds its writes:
// node's emulation has no such limit.
#ifdef __EMSCRIPTEN__
inline constexpr bool kFileSizesAreBounded = false;
#else
inline constexpr bool kFileSizesAreBounded = true;
#endif

// Whether the file a name of quest code's opens is named by the name's text
// (the browser's file system) rather than its bytes (the desktop's).
#ifdef __EMSCRIPTEN__
inline constexpr bool kNamesAreText = true;
#else
inline constexpr bool kNamesAreText = false;
#endif

}  // namespace pua

#endif  // PUA_TESTS_ENGINE_FILE_KINDS_H_
