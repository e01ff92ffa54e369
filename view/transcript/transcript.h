// The transcript of a session: every page the reader was shown, in order,
// as one HTML document that opens in a browser, or as plain text.
//
// Pages come as the engine keeps them (Quest::Transcript: HTML in
// Windows-1251); the results are UTF-8. The HTML keeps each page's markup as
// written but for the sources of its pictures: a relative source becomes the
// file: URL of the picture the player showed, the first of `folders` that
// holds it (the first folder when none does), so that the document shows
// its pictures wherever it is opened. Other relative addresses resolve under
// the first folder (a <base>). The pages were written by the quest, so the
// document runs none of their scripts and loads nothing from the network
// (a Content-Security-Policy), and their <meta> and <link> elements are
// renamed to elements that do nothing (<pua-meta>, <pua-link>): neither
// refreshes, nor hints the network. The text holds no control characters
// (U+FFFD in their place, as pua-play writes to a terminal).
// Failures: none of its own.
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
