// The browser page's wire, on the C++ side: the letters of the operations
// the document takes and the words both sides spell, made from the one
// table in page_ops.def (the in-page script's constants are made from it by
// the build). Constants only: nothing here fails, any thread may read them.
#ifndef PUA_VIEW_BROWSER_PAGE_OPS_H_
#define PUA_VIEW_BROWSER_PAGE_OPS_H_

#include <string_view>

namespace pua {

enum class PageOp : char {
#define PUA_PAGE_OP(name, letter) k##name = letter,
#define PUA_PAGE_WORD(name, text)
#include "view/browser/page_ops.def"
#undef PUA_PAGE_OP
#undef PUA_PAGE_WORD
};

namespace page_words {
#define PUA_PAGE_OP(name, letter)
#define PUA_PAGE_WORD(name, text) inline constexpr std::string_view k##name = text;
#include "view/browser/page_ops.def"
#undef PUA_PAGE_OP
#undef PUA_PAGE_WORD
}  // namespace page_words

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_PAGE_OPS_H_
