/*
 * Folds each page operation, kind then text, into one order-dependent running hash.
 */
#include "engine/quest/journal_event.h"

namespace pua {

void OpDigest::Add(char kind, std::string_view text) {
  uint64_t h = h_;
  h = (h ^ static_cast<unsigned char>(kind)) * 0x100000001b3ull;
  // Unsigned, so bytes past 127 never sign-extend.
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  h_ = (h ^ 0xff) * 0x100000001b3ull;  // ends the operation
}

}  // namespace pua
