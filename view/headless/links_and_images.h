// The headless page's links and pictures: which elements are live links,
// the address a link reports, and an image's source as the page reads it
// back or as FixImageSources rewrites it (text/picture_source.h says how a
// source resolves, the desktop page's way).
//
// Invariant: a relative address joins the base "about:blank" as written
// ("hall" reads back as "about:blankhall"); one with a scheme reads back as
// written, as does a source FixImageSources assigned.
//
// Failures: none. Threads: any; the functions keep nothing.
#ifndef PUA_VIEW_HEADLESS_LINKS_AND_IMAGES_H_
#define PUA_VIEW_HEADLESS_LINKS_AND_IMAGES_H_

#include <string>
#include <string_view>

#include "view/headless/html_tree.h"

namespace pua::html {

// A relative address joined to the base, as the page reads it back.
std::string Resolve(std::string_view url);

// The href of an <a> or <area> that is a live link (a non-empty one); null
// for any other element.
const Attr* LiveHref(const Node& n);

// An image's source as the page reads it back: a relative one joined to the
// base (`base_href`: the document's <base href>, or null), one assigned by
// FixImageSources as it is, and an address of its own as written.
std::string ImageSrc(const Node& img, const std::string* base_href);

// One image's share of FixImageSources: a relative source points into
// `folder` for good. Returns whether the image is done with: fixed, or with
// a source no later fix can change.
bool FixImage(Node& img, std::string_view folder, const std::string* base_href);

}  // namespace pua::html

#endif  // PUA_VIEW_HEADLESS_LINKS_AND_IMAGES_H_
