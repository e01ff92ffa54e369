  // --- Navigation -----------------------------------------------------------
  // Every attempt to leave the document becomes a report to the player
  // instead: a followed link reports its target as written, any other
  // navigation (a script assigning location, a form, a fragment) reports
  // the address it would go to. No navigation of the main frame ever starts
  // from here, because a navigation that starts aborts the document's open
  // output stream for good, even when it is vetoed later.
  //
  // Invariant: reports are numbered; while one is not yet answered (an
  // Op.Answer carrying its number), further clicks on links are dropped, so
  // one choice is taken once however fast the reader clicks.
  let sent = 0;
  let answered = 0;

  // Reports go to the player through the transport (qt_transport.js).
  function report(kind, text) {
    transport.report(kind, text, ++sent);
  }

  const kWritten = 0;  // a link's target as written in its href
  const kAddress = 1;  // a resolved address

  const kHtml = 'http://www.w3.org/1999/xhtml';

  // The link a click is on, or null. Links of SVG (and any markup other than
  // HTML) are returned too, to be dropped: they are no links of the page's,
  // and DisableLinks could not make them inert.
  function linkOf(event) {
    for (const n of event.composedPath()) {
      if (n.nodeType !== 1 || (n.localName !== 'a' && n.localName !== 'area')) continue;
      if (n.hasAttribute('href')) return n;
      if (n.namespaceURI !== kHtml && n.hasAttributeNS('http://www.w3.org/1999/xlink', 'href')) {
        return n;
      }
    }
    return null;
  }

  // Capture phase on the window: runs before any listener of the quest.
  function onClick(event) {
    if (event.type === 'auxclick' && event.button !== 1) return;
    const link = linkOf(event);
    if (!link) return;
    event.preventDefault();
    if (link.namespaceURI !== kHtml) return;
    const href = link.getAttribute('href');
    if (href === '' || sent !== answered) return;
    report(kWritten, href);
  }

  function onSubmit(event) {
    const form = event.target;
    event.preventDefault();
    if (sent !== answered) return;
    const url = new URL(form.action, document.baseURI);
    if ((form.method || 'get').toLowerCase() === 'get') {
      url.search = new URLSearchParams(new FormData(form)).toString();
    }
    report(kAddress, url.href);
  }

  // document.open() removes every listener of the window and the document,
  // so they are put back after each batch.
  function listen() {
    for (const type of ['click', 'auxclick']) {
      window.removeEventListener(type, onClick, true);
      window.addEventListener(type, onClick, true);
    }
    window.removeEventListener('keydown', onKey, true);
    window.addEventListener('keydown', onKey, true);
    window.removeEventListener('submit', onSubmit, true);
    window.addEventListener('submit', onSubmit, true);
  }
  listen();

  // Everything else that would navigate: location, history, refresh, forms
  // submitted by script. The navigation object keeps its listeners across
  // document.open().
  if (window.navigation) {
    navigation.addEventListener('navigate', (event) => {
      if (!event.cancelable) return;  // the browser side reports and vetoes these
      event.preventDefault();
      report(kAddress, event.destination.url);
    });
  }

