// The transcript of a session on the desktop: every page the reader was
// shown, in order, as one HTML document that opens in a browser, or as
// plain text.
//
// Pages come as the engine keeps them (Quest::Transcript: HTML in
// Windows-1251); the results are UTF-8. The HTML document is made by the
// rule both players share (transcript_document.h), with the pages'
// pictures found by gumbo; its other relative addresses resolve under the
// first folder (a <base>). The text holds no control characters (U+FFFD in
// their place, as pua-play writes to a terminal).
// Failures: none of their own.
//
// Threads: any; nothing is kept between calls.
#ifndef PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_
#define PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_

#include <string>
#include <vector>

namespace pua {

// `folders`: absolute, in the file system's bytes (UTF-8), in the order the
// player looks in them for pictures; at least one.
std::string TranscriptHtml(const std::vector<std::string>& pages,
                           const std::vector<std::string>& folders);
// What a reader saw of each page (as HeadlessPage::Text), pages apart.
std::string TranscriptText(const std::vector<std::string>& pages);

}  // namespace pua

#endif  // PUA_VIEW_TRANSCRIPT_TRANSCRIPT_H_
