// The command-line tools' texts in the reader's language: written in
// English, and translated by gettext catalogues (Russian) installed beside
// the tools (share/locale, found from the executable's folder, so that a
// build runs with its own). Only what a person reads goes through Tr: the
// machine-read outputs (--format json, --dump json, the GCC-style lines of
// findings and errors) stay as they are in every language.
//
// Failures: none; without a catalogue, or in the "C" locale, texts stay
// English. UseLocaleTexts before any thread starts; Tr from any thread.
#ifndef PUA_TOOLS_LOCALE_LOCALE_TEXTS_H_
#define PUA_TOOLS_LOCALE_LOCALE_TEXTS_H_

namespace pua {

// Reads the locale's language for messages and binds `domain`'s catalogue.
// Numbers and the character type are left as they are.
void UseLocaleTexts(const char* domain);

// `english` in the locale's language.
const char* Tr(const char* english);

}  // namespace pua

// Marks a text for the catalogues where it is defined, to be given to Tr
// where it is used (xgettext --keyword=Tr --keyword=PUA_TEXT).
#define PUA_TEXT(english) english

namespace pua {

}  // namespace pua

#endif  // PUA_TOOLS_LOCALE_LOCALE_TEXTS_H_
