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
  // --- No WebRTC ------------------------------------------------------------
  // The frame's policy refuses every request, but the browser does not apply
  // it to WebRTC: a peer connection's ICE servers are asked over UDP and TCP
  // whatever the policy says. So the frame has no WebRTC: every RTC global
  // (RTCPeerConnection, webkitRTCPeerConnection, RTCDataChannel and the
  // rest) is undefined, for good, before any markup of the quest's. A frame
  // the quest nests is another realm, with globals of its own, and an origin
  // of its own (a sandboxed document's is unique), so none of ours can reach
  // into it: every nested frame is therefore sandboxed without scripts (it
  // shows its document, and runs nothing), before its first document
  // arrives (a nested frame loads in a later task; this runs in the
  // microtasks of the one that made or changed the frame), and shadow roots,
  // where frames may be too, are all made by calls of ours. The functions
  // used are taken before the quest's scripts can replace them.
  (() => {
    const apply = Reflect.apply;
    const define = Object.defineProperty;
    for (const name of Object.getOwnPropertyNames(window)) {
      if (/^(webkit)?RTC/.test(name)) {
        define(window, name, {value: undefined, writable: false, configurable: false});
      }
    }
    const getAttribute = Element.prototype.getAttribute;
    const setAttribute = Element.prototype.setAttribute;
    const hasAttribute = Element.prototype.hasAttribute;
    const inDocument = Document.prototype.querySelectorAll;
    const inRoot = DocumentFragment.prototype.querySelectorAll;
    const attachShadow = Element.prototype.attachShadow;
    const observe = MutationObserver.prototype.observe;
    const roots = [];  // the shadow roots made by script, open or closed
    const kFrames = 'iframe, frame';
    // A frame (re)loads what it names, now without scripts.
    function seal(frames) {
      for (let i = 0; i < frames.length; ++i) {
        const f = frames[i];
        if (f.localName === 'iframe') {
          if (apply(getAttribute, f, ['sandbox']) === '') continue;
          apply(setAttribute, f, ['sandbox', '']);
          if (apply(hasAttribute, f, ['srcdoc'])) {
            apply(setAttribute, f, ['srcdoc', apply(getAttribute, f, ['srcdoc'])]);
            continue;
          }
        }
        // Every address but about:blank is refused by the policy, but a
        // javascript: one, which would run in the frame.
        const src = apply(getAttribute, f, ['src']);
        if (src !== null && src !== 'about:blank') apply(setAttribute, f, ['src', 'about:blank']);
      }
    }
    function sweep() {
      seal(apply(inDocument, document, [kFrames]));
      for (let i = 0; i < roots.length; ++i) seal(apply(inRoot, roots[i], [kFrames]));
    }
    const options = {childList: true, subtree: true, attributes: true,
      attributeFilter: ['sandbox', 'srcdoc', 'src']};
    // The observer stays through document.open(): it watches the document.
    const observer = new MutationObserver(sweep);
    apply(observe, observer, [document, options]);
    define(Element.prototype, 'attachShadow', {
      value: function(init) {
        const root = apply(attachShadow, this, [init]);
        roots[roots.length] = root;
        apply(observe, observer, [root, options]);
        return root;
      },
      writable: false, configurable: false,
    });

    // A shadow root the parser makes (<template shadowrootmode>) is made by
    // no call of ours, and one that is closed no script can see into: the
    // markup written is kept from naming that attribute, by a soft hyphen
    // before its last letter (which the attribute's name then holds, and a
    // text shows as nothing). The documents' writes are a stream, which a
    // script may cut anywhere: what each document was last written is kept
    // for the name's start.
    const kName = 'shadowrootmode';
    const toLower = String.prototype.toLowerCase;
    const indexOf = String.prototype.indexOf;
    const slice = String.prototype.slice;
    const toText = String;
    const tails = new WeakMap();
    function defuse(text, tail) {
      const joined = apply(toLower, tail + text, []);
      let out = '';
      let from = 0;  // in text
      for (let at = 0; (at = apply(indexOf, joined, [kName, at])) >= 0; ++at) {
        const last = at + kName.length - 1 - tail.length;  // its last letter, in text
        out += apply(slice, text, [from, last]) + '\u00ad';
        from = last;
      }
      return out + apply(slice, text, [from]);
    }
    const streamed = (write) => function(...parts) {
      let text = '';
      for (let i = 0; i < parts.length; ++i) text += toText(parts[i]);
      text = defuse(text, tails.get(this) || '');
      const all = (tails.get(this) || '') + text;
      tails.set(this, apply(slice, all, [-(kName.length - 1)]));
      return apply(write, this, [text]);
    };
    const whole = (parse) => function(html, ...rest) {
      return apply(parse, this, [defuse(toText(html), ''), ...rest]);
    };
    const wrap = (target, name, how) => {
      if (typeof target[name] === 'function') {
        define(target, name, {value: how(target[name]), writable: false, configurable: false});
      }
    };
    wrap(Document.prototype, 'write', streamed);
    wrap(Document.prototype, 'writeln', (writeln) => streamed(function(text) {
      return apply(writeln, this, [text]);
    }));
    wrap(Element.prototype, 'setHTMLUnsafe', whole);
    wrap(ShadowRoot.prototype, 'setHTMLUnsafe', whole);
    wrap(Document, 'parseHTMLUnsafe', whole);
  })();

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
