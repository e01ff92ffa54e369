  // --- The web player's transport ------------------------------------------
  // The quest's frame of the web player (web/player.js): this script is the
  // whole of the frame's own script, the in-document logic above with this
  // transport in place of Qt's. Reports go to the player's page by
  // postMessage; the page sends the batches the engine's worker made
  // (web/worker_page.h) the same way.
  //
  // The frame is sandboxed (scripts only: no same origin, forms, pop-ups,
  // modals or navigation of the player) and its content security policy
  // allows no request: pictures come as data: addresses the page sends,
  // resolved by the picture rule in the engine. The quest's scripts share
  // this frame's globals, so the page trusts nothing it gets from here
  // beyond a report of a followed link, which a script of the quest's may
  // make on the desktop too.
  //
  // Messages in: {pua: 'run', ops, n} (a batch; a FixImages operation is
  // this transport's: the frame's new pictures are asked for, as after a
  // quiet write or a piece that holds pictures), {pua: 'pictures', list},
  // {pua: 'style', css}. Out: {pua: 'ready'}, {pua: 'ran', n, result,
  // click, parts} (at the next frame painted after the batch; for the
  // player's figures, `click`: the milliseconds from the click on the link
  // the batch answers, and `parts`: of them, [until the batch came, the
  // batch's own work]), {pua: 'report', kind, text, seq}, {pua: 'pictures',
  // list: [{id, src, base}]}, {pua: 'key', key} (the player's own keys:
  // Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z).
  const transport = (() => {
    const toPlayer = (m) => parent.postMessage(m, '*');

    const asked = [];  // pictures sent to the page, by id
    const seen = new WeakSet();
    function askPictures() {
      const list = [];
      const baseElement = document.querySelector('base[href]');
      for (const image of document.images) {
        if (seen.has(image)) continue;
        seen.add(image);
        const src = image.getAttribute('src');
        if (src === null) continue;
        asked.push(image);
        list.push({id: asked.length - 1, src,
          base: baseElement ? baseElement.getAttribute('href') : null});
      }
      if (list.length) toPlayer({pua: 'pictures', list});
    }

    let clickedAt = 0;
    function onClickTimed(event) {
      if (event.target instanceof Element && event.target.closest('a[href]')) {
        clickedAt = performance.now();
      }
    }
    function onPlayerKey(event) {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key !== 'z' && key !== 'y') return;
      event.preventDefault();
      toPlayer({pua: 'key', key: event.shiftKey && key === 'z' ? 'y' : key});
    }

    function onMessage(event) {
      if (event.source !== parent) return;
      const m = event.data;
      if (!m || typeof m !== 'object') return;
      if (m.pua === 'run') {
        const came = performance.now();
        const pictures = m.ops.some((op) => op[0] === Op.FixImages ||
            (op[0] === Op.QuietWrite && op[2]) || op[0] === Op.Piece);
        const result = run(m.ops.filter((op) => op[0] !== Op.FixImages));
        if (pictures) askPictures();
        hear();
        const answered = clickedAt && m.ops.some((op) => op[0] === Op.Answer);
        const from = clickedAt;
        const parts = answered ? [came - from, performance.now() - came] : null;
        if (answered) clickedAt = 0;
        requestAnimationFrame(() => toPlayer({pua: 'ran', n: m.n, result,
          click: answered ? performance.now() - from : null, parts}));
      } else if (m.pua === 'pictures') {
        for (const {id, url} of m.list) {
          const image = asked[id];
          if (image && url) image.src = url;
        }
      } else if (m.pua === 'style') {
        setUserStyle(m.css);
      }
    }

    // document.open() drops the window's listeners: they are put back after
    // every batch, after the in-document logic's own.
    function hear() {
      window.removeEventListener('message', onMessage);
      window.addEventListener('message', onMessage);
      window.removeEventListener('keydown', onPlayerKey, true);
      window.addEventListener('keydown', onPlayerKey, true);
      window.removeEventListener('click', onClickTimed, true);
      window.addEventListener('click', onClickTimed, true);
    }
    hear();
    setTimeout(() => toPlayer({pua: 'ready'}), 0);
    return {
      // kind: kWritten or kAddress; seq: the report's number.
      report(kind, text, seq) {
        toPlayer({pua: 'report', kind, text: String(text), seq});
      },
    };
  })();

  Object.defineProperty(window, 'pua', {
    value: Object.freeze({run, busy, filling: () => fill !== null, filled: () => filledPieces, liveLinks, setUserStyle}),
  });
