// The transcript's document, as both players make it: every page the reader
// was shown, in order, in one HTML document that opens in a browser. The
// desktop finds its pages' pictures with gumbo (transcript.h), the web
// player with the browser's own parser; the rest of the rule is here, once.
//
// Pages come as the engine keeps them (Quest::Transcript: HTML in
// Windows-1251); the document is UTF-8. It keeps each page's markup as
// written but for the elements below. A picture the player showed from one
// of `folders` (a source resolved as text/picture_source.h says, with no
// base, found in the first folder that holds it, beneath that folder, a
// regular file that holds a picture) is kept in the document itself, once
// however often it shows, shown through a style rule by its source (at most
// 16 MB of a picture and 64 MB of all; beyond, a picture is left out and
// shows nothing). The pages were written by the quest, so the document runs
// none of their scripts and loads nothing (its Content-Security-Policy):
// not from the network, not from the reader's files, only its own pictures.
// Their <meta>, <link>, frame, object and embed elements are renamed to
// elements that do nothing (<pua-meta>, <pua-iframe>): none refreshes, nor
// reaches a host it names.
//
// Failures: none of its own; a picture that cannot be read is left out.
//
// Threads: any; nothing is kept between calls.
#ifndef PUA_VIEW_TRANSCRIPT_TRANSCRIPT_DOCUMENT_H_
#define PUA_VIEW_TRANSCRIPT_TRANSCRIPT_DOCUMENT_H_

#include <string>
#include <string_view>
#include <vector>

namespace pua {

// `sources[i]`: the sources of the pictures of pages[i], as an HTML parser
// reads them (the src values of its <img> elements, UTF-8); a page past
// the end of `sources` has none. `folders`: the file system's paths, in the
// order the player looks in them. `base`: the document's <base href>, for
// the pages' other relative addresses ("" for none).
std::string TranscriptDocument(const std::vector<std::string>& pages,
                               const std::vector<std::vector<std::string>>& sources,
                               const std::vector<std::string>& folders, std::string_view base);

}  // namespace pua

#endif  // PUA_VIEW_TRANSCRIPT_TRANSCRIPT_DOCUMENT_H_
