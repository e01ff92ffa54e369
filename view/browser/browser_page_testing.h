// For tests and benchmarks of the browser page: waiting until the page and
// its document have nothing on their way, and running a script in the
// player's script world. They run the event loop; they are no part of the
// page's face, and the players never call them.
//
// The player's script world offers, beside the page's own operations,
// pua.liveLinks() (the live links a reader can see and click, in document
// order), pua.busy() (a report not yet answered), pua.filling() (what a
// replay put aside is not all in yet) and pua.filled() (the pieces of it
// filled in so far).
//
// Failures: a wait that times out returns false, a script that times out
// or fails an invalid value. GUI thread only.
#ifndef PUA_VIEW_BROWSER_BROWSER_PAGE_TESTING_H_
#define PUA_VIEW_BROWSER_BROWSER_PAGE_TESTING_H_

#include <QString>
#include <QVariant>

#include "view/browser/browser_page.h"

namespace pua {

// Runs the event loop until the page and the document have nothing on its
// way (the document is asked too, for reports it has sent but the handler
// has not seen). False on timeout. Unless `filled` is false, that includes
// the older output of a replay still being filled in (see
// BrowserPage::shown_first_bytes).
bool WaitUntilSettled(BrowserPage& page, int timeout_ms = 10000, bool filled = true);

// Runs `script` in the player's script world and waits for its value
// (invalid on timeout).
QVariant Evaluate(BrowserPage& page, const QString& script, int timeout_ms = 10000);

}  // namespace pua

#endif  // PUA_VIEW_BROWSER_BROWSER_PAGE_TESTING_H_
