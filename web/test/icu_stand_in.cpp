// A stand-in for the few ICU functions the headless page calls (its
// text-transform: case mapping and word starts), for the web build's tests
// only: the headless page runs there under node for the engine's tests, and
// ICU with its data is no library the web build makes. Conversions between
// UTF-8 and UTF-16 are exact; case goes a code unit at a time by the C
// library's towupper and towlower (no ß to SS, no final sigma); a word starts
// where a letter or digit follows anything else. The web player itself
// links none of this. The names are ICU's own, versioned by its headers.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cwctype>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {

struct Breaker {
  const UChar* text = nullptr;
  int32_t length = 0;
  int32_t at = 0;
};

bool Wordish(UChar c) { return std::iswalnum(static_cast<wint_t>(c)) != 0; }

// Writes `out` into `dest` as ICU does: the length always, the text when it
// fits, a terminating zero when there is room.
int32_t Written(const std::u16string& out, UChar* dest, int32_t capacity, UErrorCode* error) {
  const auto length = static_cast<int32_t>(out.size());
  if (length > capacity) {
    *error = U_BUFFER_OVERFLOW_ERROR;
  } else {
    out.copy(reinterpret_cast<char16_t*>(dest), out.size());
    if (length < capacity) dest[length] = 0;
  }
  return length;
}

int32_t Cased(UChar* dest, int32_t capacity, const UChar* src, int32_t length, bool upper,
              UErrorCode* error) {
  if (U_FAILURE(*error)) return 0;
  std::u16string out;
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<wint_t>(src[i]);
    out += static_cast<char16_t>(upper ? std::towupper(c) : std::towlower(c));
  }
  return Written(out, dest, capacity, error);
}

}  // namespace

U_CAPI UChar* U_EXPORT2 u_strFromUTF8WithSub(UChar* dest, int32_t capacity, int32_t* length,
                                             const char* src, int32_t src_length, UChar32 sub,
                                             int32_t* subs, UErrorCode* error) {
  if (U_FAILURE(*error)) return nullptr;
  std::u16string out;
  int32_t substituted = 0;
  const std::string_view text(src, static_cast<size_t>(src_length));
  for (size_t i = 0; i < text.size();) {
    // Each part that is no character is one substitute, as ICU counts.
    const pua::Utf8Char read = pua::ReadUtf8(text.substr(i));
    char32_t c = read.code;
    if (read.kind != pua::Utf8Char::Kind::kCharacter) {
      c = static_cast<char32_t>(sub);
      ++substituted;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += read.length;
  }
  if (subs != nullptr) *subs = substituted;
  const int32_t written = Written(out, dest, capacity, error);
  if (length != nullptr) *length = written;
  return dest;
}

U_CAPI char* U_EXPORT2 u_strToUTF8WithSub(char* dest, int32_t capacity, int32_t* length,
                                          const UChar* src, int32_t src_length, UChar32 sub,
                                          int32_t* subs, UErrorCode* error) {
  if (U_FAILURE(*error)) return nullptr;
  std::string out;
  int32_t substituted = 0;
  for (int32_t i = 0; i < src_length; ++i) {
    char32_t c = src[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < src_length && src[i + 1] >= 0xDC00 &&
        src[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = static_cast<char32_t>(sub);
      ++substituted;
    }
    pua::AppendUtf8(c, out);
  }
  if (subs != nullptr) *subs = substituted;
  const auto written = static_cast<int32_t>(out.size());
  if (written > capacity) {
    *error = U_BUFFER_OVERFLOW_ERROR;
  } else {
    out.copy(dest, out.size());
    if (written < capacity) dest[written] = 0;
  }
  if (length != nullptr) *length = written;
  return dest;
}

U_CAPI int32_t U_EXPORT2 u_strToUpper(UChar* dest, int32_t capacity, const UChar* src,
                                      int32_t length, const char*, UErrorCode* error) {
  return Cased(dest, capacity, src, length, true, error);
}

U_CAPI int32_t U_EXPORT2 u_strToLower(UChar* dest, int32_t capacity, const UChar* src,
                                      int32_t length, const char*, UErrorCode* error) {
  return Cased(dest, capacity, src, length, false, error);
}

U_CAPI UChar32 U_EXPORT2 u_totitle(UChar32 c) {
  return static_cast<UChar32>(std::towupper(static_cast<wint_t>(c)));
}

U_CAPI UBreakIterator* U_EXPORT2 ubrk_open(UBreakIteratorType, const char*, const UChar*, int32_t,
                                          UErrorCode* error) {
  if (U_FAILURE(*error)) return nullptr;
  return reinterpret_cast<UBreakIterator*>(new Breaker);
}

U_CAPI void U_EXPORT2 ubrk_close(UBreakIterator* bi) { delete reinterpret_cast<Breaker*>(bi); }

U_CAPI void U_EXPORT2 ubrk_setText(UBreakIterator* bi, const UChar* text, int32_t length,
                                   UErrorCode* error) {
  if (U_FAILURE(*error)) return;
  auto* b = reinterpret_cast<Breaker*>(bi);
  b->text = text;
  b->length = length;
  b->at = 0;
}

U_CAPI int32_t U_EXPORT2 ubrk_next(UBreakIterator* bi) {
  auto* b = reinterpret_cast<Breaker*>(bi);
  for (int32_t i = b->at + 1; i < b->length; ++i) {
    if (Wordish(b->text[i]) != Wordish(b->text[i - 1])) return b->at = i;
  }
  if (b->at < b->length) return b->at = b->length;
  return UBRK_DONE;
}

U_CAPI int32_t U_EXPORT2 ubrk_following(UBreakIterator* bi, int32_t offset) {
  auto* b = reinterpret_cast<Breaker*>(bi);
  b->at = offset < 0 ? 0 : offset;
  if (offset < 0) {
    b->at = 0;
    return 0;
  }
  return ubrk_next(bi);
}
