/*
 * Binds gettext to the catalogues in share/locale beside the running executable's own folder and
 * looks each text up there.
 */
#include "tools/locale/locale_texts.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

namespace pua {

void UseLocaleTexts(const char* domain) {
  std::setlocale(LC_MESSAGES, "");
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path folder = exe.parent_path().parent_path() / "share" / "locale";
    bindtextdomain(domain, folder.c_str());
  }
  // LC_CTYPE is not set here; in the "C" locale its charset would turn Cyrillic into question
  // marks.
  bind_textdomain_codeset(domain, "UTF-8");
  textdomain(domain);
}

const char* Tr(const char* english) { return gettext(english); }

}  // namespace pua
