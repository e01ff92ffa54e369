// The quest's frame: the transport of the in-page script that the desktop's
// browser page runs in its document (view/browser/browser_page.js, which
// follows this script in the frame). There it talks over Qt's web channel;
// here over postMessage with the player's page, which stands in for the
// channel: `qt.webChannelTransport` and `QWebChannel` below are all the
// in-page script sees of it.
//
// The frame is sandboxed (scripts only: no same origin, forms, pop-ups,
// modals or navigation of the player) and its content security policy
// allows no request at all: pictures come as data: addresses the page sends,
// resolved by the picture rule in the engine. The quest's scripts share this
// frame's globals, so the page trusts nothing it gets from here beyond a
// report of a followed link, which a script of the quest's may make on the
// desktop too.
//
// Messages in: {pua: 'run', ops, n} (a batch; 'f' operations are this
// script's: the frame's pictures are asked for), {pua: 'pictures', list},
// {pua: 'style', css}. Out: {pua: 'ready'}, {pua: 'ran', n, result, click}
// (at the next frame painted after the batch; `click`: the milliseconds
// from the click on the link the batch answers),
// {pua: 'report', kind, text, seq}, {pua: 'pictures', list: [{id, src,
// base}]}, {pua: 'key', key} (the player's own keys: Ctrl+Z, Ctrl+Y,
// Ctrl+Shift+Z), {pua: 'links', n} (the answer to a count of live links).
(function () {
  'use strict';
  const toPlayer = (m) => parent.postMessage(m, '*');

  window.qt = {webChannelTransport: {}};
  window.QWebChannel = function (transport, ready) {
    ready({
      objects: {
        bridge: {
          report(kind, text, seq) {
            toPlayer({pua: 'report', kind, text: String(text), seq});
          },
        },
      },
    });
  };

  const asked = [];  // pictures sent to the page, by id
  const seen = new WeakSet();

  function askPictures() {
    const list = [];
    const base = document.querySelector('base[href]');
    for (const image of document.images) {
      if (seen.has(image)) continue;
      seen.add(image);
      const src = image.getAttribute('src');
      if (src === null) continue;
      asked.push(image);
      list.push({id: asked.length - 1, src, base: base ? base.getAttribute('href') : null});
    }
    if (list.length) toPlayer({pua: 'pictures', list});
  }

  // For the player's figures: from a click on a link (the event, which
  // comes before the in-page script reports the link) to the next frame
  // painted after the batch that answers it.
  let clickedAt = 0;
  function onPress(event) {
    if (event.target instanceof Element && event.target.closest('a[href]')) {
      clickedAt = performance.now();
    }
  }

  function onKey(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key !== 'z' && key !== 'y') return;
    event.preventDefault();
    toPlayer({pua: 'key', key: event.shiftKey && key === 'z' ? 'y' : key});
  }
  function listen() {
    window.removeEventListener('keydown', onKey, true);
    window.addEventListener('keydown', onKey, true);
    window.removeEventListener('click', onPress, true);
    window.addEventListener('click', onPress, true);
  }

  window.addEventListener('message', function onMessage(event) {
    if (event.source !== parent) return;
    const m = event.data;
    if (!m || typeof m !== 'object') return;
    if (m.pua === 'run') {
      const fix = m.ops.some((op) => op[0] === 'f');
      const result = window.pua.run(m.ops.filter((op) => op[0] !== 'f'));
      if (fix) askPictures();
      listen();
      // document.open() drops the window's listeners: this one too.
      window.removeEventListener('message', onMessage);
      window.addEventListener('message', onMessage);
      const answered = clickedAt && m.ops.some((op) => op[0] === 'a');
      const from = clickedAt;
      if (answered) clickedAt = 0;
      requestAnimationFrame(() => toPlayer({pua: 'ran', n: m.n, result,
        click: answered ? performance.now() - from : null}));
    } else if (m.pua === 'pictures') {
      for (const {id, url} of m.list) {
        const image = asked[id];
        if (image && url) image.src = url;
      }
    } else if (m.pua === 'style') {
      window.pua.setUserStyle(m.css);
    } else if (m.pua === 'links') {
      toPlayer({pua: 'links', n: window.pua.liveLinks().length});
    }
  });
  listen();
  setTimeout(() => toPlayer({pua: 'ready'}), 0);
})();
