/*
 * Checks how a picture's source, with or without a document base, becomes either a path inside the
 * quest's folder or an address of its own that is left as written. The table runs from plain
 * sources to those that a base changes.
 */
#include "text/picture_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pua {
namespace {

// Dot segments are resolved without ever climbing above the root, so "../../up.gif" is "up.gif".
// Escapes are decoded once: "a%2520b.gif" becomes "a%20b.gif", not "a b.gif". They stay as written
// where decoding would give a "../" step, a zero byte or ill-formed UTF-8.
TEST(PictureSource, ResolvesInsideTheFolderAsABrowserResolvesAUrl) {
  struct Case {
    const char* source;
    // An empty optional means that the document has no base. With one, the part after its last
    // slash is dropped: "x.gif" gives "pics/x.gif" on "pics/" but "x.gif" on "pics". An empty
    // source gives the base itself.
    std::optional<std::string> base;
    bool in_folder;
    const char* path;
  };
  const Case cases[] = {
      {"x.gif", {}, true, "x.gif"},
      {"pics/./a/../x.gif", {}, true, "pics/x.gif"},
      {"../../up.gif", {}, true, "up.gif"},
      {"pics/%2e%2E/%2E/x.gif", {}, true, "x.gif"},
      {" \t pad.gif \n", {}, true, "pad.gif"},
      {"a\tb\r\nc.gif", {}, true, "abc.gif"},
      {"a%20b.gif", {}, true, "a b.gif"},
      {"a b.gif", {}, true, "a b.gif"},
      {"%D0%BF%D0%B8%D0%BA.gif", {}, true, "пик.gif"},
      {"a%2520b.gif", {}, true, "a%20b.gif"},
      {"x.gif?v=1#top", {}, true, "x.gif"},
      {"pics\\x.gif", {}, true, "pics/x.gif"},
      {"/x.gif", {}, true, "x.gif"},
      {"//host/pic.png", {}, true, "host/pic.png"},
      {"\\\\host\\pic.png", {}, true, "host/pic.png"},
      {"a//b///c.gif", {}, true, "a/b/c.gif"},
      {"", {}, true, ""},
      {"pics/", {}, true, "pics"},
      // Decoding makes no segment of its own.
      {"..%2Fsecret.gif", {}, true, "..%2Fsecret.gif"},
      {"a%2Fb.gif", {}, true, "a/b.gif"},
      {"a%00.gif", {}, true, "a%00.gif"},
      {"%E7%E0%EB.gif", {}, true, "%E7%E0%EB.gif"},
      {"100%.gif", {}, true, "100%.gif"},
      // Addresses of their own, as written.
      {"http://example.org/x.gif", {}, false, "http://example.org/x.gif"},
      {" file:///srv/y.gif", {}, false, " file:///srv/y.gif"},
      {"data:image/png;base64,AA", {}, false, "data:image/png;base64,AA"},
      {"C:\\pics\\x.gif", {}, false, "C:\\pics\\x.gif"},
      {"1a:b.gif", {}, true, "1a:b.gif"},
      // The base spelt out is the folder's root, whatever <base> says.
      {"about:blankx.gif", {}, true, "x.gif"},
      {"about:blankpics/../../x.gif", "a/", true, "x.gif"},
      {" about:blank%D0%BF.gif", {}, true, "п.gif"},
      {"about:blank", {}, true, ""},
      {"About:blankx.gif", {}, false, "About:blankx.gif"},
      // The document's base.
      {"x.gif", "pics/", true, "pics/x.gif"},
      {"x.gif", "pics/index.html", true, "pics/x.gif"},
      {"x.gif", "pics", true, "x.gif"},
      {"../x.gif", "a/b/", true, "a/x.gif"},
      {"/x.gif", "a/b/", true, "x.gif"},
      {"", "a/b.gif", true, "a/b.gif"},
      {"?v=1", "a/b.gif", true, "a/b.gif"},
      {"x.gif", "//host/", true, "host/x.gif"},
      {"x.gif", " ../pics/ ", true, "pics/x.gif"},
      {"x.gif", "http://example.org/", false, "x.gif"},
      {"http://example.org/x.gif", "pics/", false, "http://example.org/x.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("source \"") + c.source + "\", base " +
                 (c.base ? "\"" + *c.base + "\"" : "none"));
    // No base is passed as a null pointer; otherwise the pointer is to the string in the table,
    // which outlives the call.
    const PictureSource got = ResolvePictureSource(c.source, c.base ? &*c.base : nullptr);
    EXPECT_EQ(got.in_folder, c.in_folder);
    // When in_folder is false the path must be the source untouched, even its leading blank, and
    // even if it was the base that pointed outside.
    EXPECT_EQ(got.path, c.path);
  }
}

}  // namespace
}  // namespace pua
