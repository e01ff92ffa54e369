// Which characters of a quest's text may be shown as they are where text
// drives its display: a terminal, a plain text file opened in one.
//
// The C0 controls but tab and newline, DEL and the C1 controls would drive
// a terminal (ESC and BEL set its title or clear its screen); the
// bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) would make text read otherwise than it is; a
// byte that is not well-formed UTF-8 is a control to a terminal that reads
// Latin-1 (a lone 0x9B is CSI). Each such character, and each ill-formed
// part of the bytes (as the Unicode standard's best practice delimits it),
// is shown as one U+FFFD.
//
// Failures: none; every input has an answer.
//
// Threads: any.
#ifndef PUA_TEXT_SAFE_TEXT_H_
#define PUA_TEXT_SAFE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pua {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

// The first character of `text` (not empty), as a display takes it.
struct TextStep {
  enum class Kind {
    kKeep,        // a character shown as it is
    kReplace,     // a character shown as U+FFFD (`code` holds it)
    kIllFormed,   // bytes that are no character, shown as one U+FFFD
    kIncomplete,  // the start of a character that `text` cuts short
  };
  Kind kind;
  size_t length;      // bytes of `text` the step takes (all of them for kIncomplete)
  char32_t code = 0;  // kKeep, kReplace: the character
};
TextStep NextTextStep(std::string_view text);

// `text` with every step but kKeep as U+FFFD (a character cut short at the
// end included).
std::string SafeText(std::string_view text);

}  // namespace pua

#endif  // PUA_TEXT_SAFE_TEXT_H_
