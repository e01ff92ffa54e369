// The transcript of a session: every page the reader was shown, in order,
// as one HTML document that opens in a browser, or as plain text.
//
// Pages come as the engine keeps them (Quest::Transcript: HTML in
// Windows-1251); the results are UTF-8. The HTML keeps each page's markup as
// written but for the sources of its pictures: a picture the player showed
// from one of `folders` (a source resolved as text/picture_source.h says,
// found in the first folder that holds it, beneath that folder) is kept in
// the document itself, once however often it shows, so that the document
// shows it wherever it is opened (at most 16 MB of a picture and 64 MB of
// all; beyond, a picture is left out). Other relative addresses resolve
// under the first folder (a <base>). The pages were written by the quest, so
// the document runs none of their scripts and loads nothing (a
// Content-Security-Policy): not from the network, not from the reader's
// files, only its own pictures. Their <meta>, <link>, frame, object and
// embed elements are renamed to elements that do nothing (<pua-meta>,
// <pua-iframe>): none refreshes, nor reaches a host it names. The text
// holds no control characters (U+FFFD in their place, as pua-play writes to
// a terminal).
// Failures: none of its own.
//
// Threads: any; nothing is kept between calls.
#ifndef PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_
#define PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_

#include <string>
#include <vector>

namespace pua {

// `folders`: absolute, in the file system's bytes (UTF-8), in the order the
// player looks in them; at least one.
std::string TranscriptHtml(const std::vector<std::string>& pages,
                           const std::vector<std::string>& folders);
// What a reader saw of each page (as HeadlessPage::Text), pages apart.
std::string TranscriptText(const std::vector<std::string>& pages);

}  // namespace pua

#endif  // PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_
