// The transcript of a session: every page the reader was shown, in order,
// as one HTML document that opens in a browser, or as plain text.
//
// Pages come as the engine keeps them (Quest::Transcript: HTML in
// Windows-1251); the results are UTF-8. Relative sources and links resolve
// under `folder` (a file: base), so pictures show as the player showed them.
// Failures: none of its own.
#ifndef PUA_VIEW_TRANSCRIPT_H_
#define PUA_VIEW_TRANSCRIPT_H_

#include <string>
#include <vector>

namespace pua {

std::string TranscriptHtml(const std::vector<std::string>& pages, const std::string& folder);
// What a reader saw of each page (as HeadlessPage::Text), pages apart.
std::string TranscriptText(const std::vector<std::string>& pages);

}  // namespace pua

#endif  // PUA_VIEW_TRANSCRIPT_H_
