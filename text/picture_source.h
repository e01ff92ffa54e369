// Where a picture's source points: the one rule both pages use to turn an
// image's `src`, as the quest wrote it, into a file of the player's folder
// or an address of its own.
//
// The page's base ("about:blank") stands for the root of the folder, and a
// source is resolved against it as a browser resolves a URL: blanks and
// control characters at the ends are stripped, tabs and line breaks inside
// dropped, '\' is '/', the query and fragment are no part of the file, and
// dot segments ("..", "%2e%2e" too) are resolved inside the folder, never
// above it. The document's <base href>, when it has one, is resolved the
// same way first, and the source against it. What the resolution leaves
// relative is "folder + path"; a protocol-relative source (`//host/a.png`)
// is relative too, a path of the folder (`host/a.png`), so no source ever
// names a host. A source that begins with "about:blank" spells the base
// out: the rest is a path of the folder, as for a relative source. Any
// other source or base with a scheme is an address of its own, which the
// page leaves as it stands.
//
// The path is percent-decoded for the file lookup, except where decoding
// would give a malformed UTF-8 sequence, a NUL, or a "." or ".." segment
// (`..%2f`): then it stays encoded, and names a file of that odd name.
//
// Failures: none; every source resolves to something. UTF-8 in and out.
//
// Threads: any.
#ifndef PUA_TEXT_PICTURE_SOURCE_H_
#define PUA_TEXT_PICTURE_SOURCE_H_

#include <string>
#include <string_view>

namespace pua {

struct PictureSource {
  // A path of the player's folder, '/'-separated, with no empty, "." or
  // ".." segments and no leading '/'; or an address, as written.
  bool in_folder = true;
  std::string path;
};

// `base_href`: the href of the document's first <base> element that has
// one; null for none.
PictureSource ResolvePictureSource(std::string_view source, const std::string* base_href);

// The percent-decoded form of `s`, or `s` itself when the decoded bytes
// would not be well-formed UTF-8 or would hold a NUL.
std::string PercentDecoded(std::string_view s);

}  // namespace pua

#endif  // PUA_TEXT_PICTURE_SOURCE_H_
