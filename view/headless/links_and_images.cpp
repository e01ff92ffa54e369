/*
 * Tells which anchors are live and what source a picture has, from the node's attributes and its
 * `src_assigned` flag. ImageSrc computes its answer and leaves the node alone; FixImage writes the
 * folder's path into `src` and sets the flag, after which ImageSrc hands the value back untouched.
 */
#include "view/headless/links_and_images.h"

#include "text/picture_source.h"
#include "text/url.h"

namespace pua::html {

std::string Resolve(std::string_view url) {
  if (HasScheme(url)) return std::string(url);
  std::string out(kPageBase);
  out += url;
  return out;
}

const Attr* LiveHref(const Node& n) {
  if (!n.Is(GUMBO_TAG_A) && !n.Is(GUMBO_TAG_AREA)) return nullptr;
  const Attr* href = n.Find("href");
  return href && !href->value.empty() ? href : nullptr;
}

std::string ImageSrc(const Node& img, const std::string* base_href) {
  const Attr* src = img.Find("src");
  if (!src) return {};
  if (img.src_assigned) return src->value;
  PictureSource resolved = ResolvePictureSource(src->value, base_href);
  if (!resolved.in_folder) return src->value;
  return std::string(kPageBase) + resolved.path;
}

bool FixImage(Node& img, std::string_view folder, const std::string* base_href) {
  Attr* src = img.Find("src");
  // An assigned source already carries its folder; resolving it again could put a second one in
  // front.
  if (!src || img.src_assigned) return true;
  PictureSource resolved = ResolvePictureSource(src->value, base_href);
  if (!resolved.in_folder) return true;
  src->value = std::string(folder) + resolved.path;
  img.src_assigned = true;
  return true;
}

}  // namespace pua::html
