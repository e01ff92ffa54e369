// The in-page half of the browser page. It runs in a script world of its own:
// it shares the document with the quest's scripts but none of its variables.
//
// It applies the batches of page operations that the C++ side sends
// (pua.run), and turns every attempt to leave the document into a report to
// the C++ side instead: a followed link reports its target as written, any
// other navigation (a script assigning location, a form, a fragment) reports
// the address it would go to. No navigation of the main frame ever starts
// from here, because a navigation that starts aborts the document's open
// output stream for good, even when it is vetoed later.
//
// Invariant: reports are numbered; while one is not yet answered (pua.run
// with an "a" operation carrying its number), further clicks on links are
// dropped, so one choice is taken once however fast the reader clicks.
(function () {
  'use strict';
  if (window.pua) return;

  let bridge = null;
  const unsent = [];  // reports made before the channel was up
  let sent = 0;
  let answered = 0;
  let streamOpen = false;

  function report(kind, text) {
    const seq = ++sent;
    if (bridge) bridge.report(kind, text, seq);
    else unsent.push([kind, text, seq]);
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      bridge = channel.objects.bridge;
      for (const r of unsent.splice(0)) bridge.report(r[0], r[1], r[2]);
    });
  }
  connect();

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

  // The bottom of what the page shows, in document coordinates.
  function contentBottom() {
    const body = document.body;
    if (!body) return 0;
    for (let n = body.lastChild; n; n = n.previousSibling) {
      let rect;
      if (n.nodeType === 1) {
        rect = n.getBoundingClientRect();
      } else if (n.nodeType === 3 && /\S/.test(n.data)) {
        const range = document.createRange();
        range.selectNodeContents(n);
        rect = range.getBoundingClientRect();
      } else {
        continue;
      }
      return rect.bottom + window.scrollY;
    }
    return 0;
  }

  // What changed in the document since each operation last looked: links
  // and images come only from added nodes and changed attributes, so
  // DisableLinks and FixImageSources touch what was written since, not the
  // whole page (which may hold the output of thousands of moves).
  // A list that grows past kMaxRecords (a script that keeps changing the
  // page) is dropped for null: the next operation then looks at everything.
  const kMaxRecords = 20000;
  let linkRecords = [];
  let imageRecords = [];
  function sort(records) {
    for (const r of records) {
      if (linkRecords && (r.type === 'childList' || r.attributeName === 'href')) {
        linkRecords.push(r);
        if (linkRecords.length > kMaxRecords) linkRecords = null;
      }
      if (imageRecords && (r.type === 'childList' || r.attributeName === 'src')) {
        imageRecords.push(r);
        if (imageRecords.length > kMaxRecords) imageRecords = null;
      }
    }
  }
  // Changes made by the quest's scripts arrive here; ours are taken at once.
  const observer = new MutationObserver(sort);
  const watch = () =>
    observer.observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['href', 'src'],
    });
  watch();

  const collect = () => sort(observer.takeRecords());

  // The elements of class `type` among the nodes the records touched.
  function touched(records, type, selector) {
    const found = new Set();
    for (const r of records) {
      if (r.type === 'attributes') {
        if (r.target instanceof type) found.add(r.target);
        continue;
      }
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n instanceof type) found.add(n);
        if (n.firstElementChild) {
          for (const e of n.querySelectorAll(selector)) if (e instanceof type) found.add(e);
        }
      }
    }
    return found;
  }

  // Links made inert, as the parser saw them: it may copy one of them (a
  // formatting element reconstructed around later text) with the token's
  // attributes, href included. Their signatures, the most recent last, at
  // most kMaxInert of them; none on a fresh page.
  const kMaxInert = 256;
  let inertTokens = new Set();
  // (The description the player gives the link it focused is no part.)
  const signature = (el) => JSON.stringify(Array.from(el.attributes)
      .filter((a) => el !== described || a.name !== 'aria-description')
      .map((a) => [a.name, a.value]));

  function disableLinks() {
    collect();
    const records = linkRecords;
    linkRecords = [];
    let links;
    if (records === null) {
      // A snapshot: the live document.links would be walked afresh after
      // every removal, which is quadratic on a page of many links.
      links = Array.from(document.links);
    } else {
      links = [];
      for (const type of [HTMLAnchorElement, HTMLAreaElement]) {
        for (const link of touched(records, type, 'a[href], area[href]')) {
          if (link.isConnected && link.hasAttribute('href')) links.push(link);
        }
      }
    }
    // The parser holds at most the last few anchors among its formatting
    // elements.
    let kept = 0;
    for (let i = links.length - 1; i >= 0 && kept < kMaxInert; --i) {
      if (!(links[i] instanceof HTMLAnchorElement)) continue;
      const token = signature(links[i]);
      inertTokens.delete(token);
      inertTokens.add(token);
      ++kept;
    }
    for (const old of inertTokens) {
      if (inertTokens.size <= kMaxInert) break;
      inertTokens.delete(old);
    }
    for (let i = links.length - 1; i >= 0; --i) links[i].removeAttribute('href');
    observer.takeRecords();  // our own removals
  }

  // Writes output while links made inert may be copied by the parser: the
  // output goes in pieces, each but the first starting where an <a> start
  // tag may begin, and an anchor with an inert link's attributes that a
  // piece makes is such a copy, inert too, unless it is the first anchor of
  // a piece that starts with a tag (that one is the tag's). A new <a> takes
  // the old one off the parser's list of formatting elements, so copies end
  // with it.
  const kAnchorTag = /<a[\t\n\f\r />]/gi;
  let anchorTagOpen = false;  // the last piece left an <a> start tag unfinished
  function writeOutput(text) {
    if (inertTokens.size === 0) {
      document.write(text);
      return;
    }
    const cuts = [];
    for (const m of text.matchAll(kAnchorTag)) if (m.index > 0) cuts.push(m.index);
    cuts.push(text.length);
    let from = 0;
    for (const to of cuts) {
      const piece = text.slice(from, to);
      if (inertTokens.size === 0) {
        document.write(text.slice(from));
        return;
      }
      const tagFirst = anchorTagOpen || /^<a[\t\n\f\r />]/i.test(piece);
      collect();
      document.write(piece);
      const records = observer.takeRecords();
      sort(records);
      let first = tagFirst;
      for (const anchor of touched(records, HTMLAnchorElement, 'a')) {
        if (first) {
          first = false;
          inertTokens.clear();
          continue;
        }
        if (anchor.hasAttribute('href') && inertTokens.has(signature(anchor))) {
          anchor.removeAttribute('href');
        }
      }
      observer.takeRecords();  // our own removals
      anchorTagOpen = first && tagFirst && piece.indexOf('>') < 0;
      from = to;
    }
  }

  // A write of a replay that holds nothing DisableLinks would find (its
  // links came inert) in markup the parser takes as written, from a clean
  // place to another (so it copies no anchor, and holds nothing back): it
  // goes in unwatched. Its pictures, if any, are looked for in the whole
  // document by the next FixImageSources.
  function writeQuietly(text, images) {
    collect();
    observer.disconnect();
    try {
      document.write(text);
    } finally {
      watch();
    }
    if (images) imageRecords = null;
  }

  // A character reference that ends the output is shown at once. The
  // browser's tokenizer holds one back until more input comes, as it might
  // go on; a reference ended by ';' cannot. When the text before it lands at
  // the end of a text node of the document's own (so the parser reads
  // markup there, outside any raw text, tag or comment), the decoded
  // character is appended to that node, which is what the parser would have
  // done with the reference. Anything else is written as it is.
  const kEndReference = /&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]+|#[xX][0-9A-Fa-f]+);$/;
  // Where the text is raw, or where other text than blanks would go elsewhere.
  const kNotHere = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'iframe', 'noembed',
    'noframes', 'noscript', 'plaintext', 'table', 'tbody', 'thead', 'tfoot', 'tr', 'colgroup',
    'frameset', 'html', 'head']);
  const decoder = document.createElement('textarea');
  function lastTextNode() {
    let node = document.body;
    while (node && node.lastChild) node = node.lastChild;
    return node && node.nodeType === 3 ? node : null;
  }
  function writeShowingTheEnd(text, atEnd) {
    const reference = atEnd ? kEndReference.exec(text) : null;
    const head = reference ? text.slice(0, reference.index) : text;
    const before = reference ? /[^<>&\r\0]*$/.exec(head)[0] : '';
    if (before === '') {
      writeOutput(text);
      return;
    }
    const last = lastTextNode();
    const had = last ? last.data.length : 0;
    writeOutput(head);
    const node = lastTextNode();
    const parent = node && node.parentNode;
    const landed = node && (node !== last || node.data.length >= had + before.length) &&
        node.data.endsWith(before) && parent instanceof HTMLElement &&
        !kNotHere.has(parent.localName);
    decoder.innerHTML = reference[0];
    const character = decoder.value;
    if (landed && character !== reference[0]) {
      node.appendData(character);
    } else {
      writeOutput(reference[0]);
    }
  }

  // Points every image whose source the browser resolved under the player's
  // scheme (every source without a scheme of its own), or that spells out
  // "about:blank", the base it stands for, at `folder`, carrying
  // the source as written and the document's <base href>: the C++ side
  // resolves them when the picture is asked for, by the rules the headless
  // page follows. An image fixed once stays fixed.
  const kFiles = 'pua://file';
  function fixImageSources(folder) {
    collect();
    const records = imageRecords;
    imageRecords = [];
    fixImages(records === null ? document.images : touched(records, HTMLImageElement, 'img'),
        folder);
    // Links keep what they need of these records; images drop our own changes.
    sort(observer.takeRecords());
    imageRecords = [];
  }
  function fixImages(images, folder) {
    const baseElement = document.querySelector('base[href]');
    const base = baseElement ? baseElement.getAttribute('href') : null;
    for (const image of images) {
      if (!image.isConnected) continue;
      const written = image.getAttribute('src');
      const src = image.src;
      if (written === null || src.startsWith(kFiles + '/')) continue;
      if (!src.startsWith('pua:') && !src.startsWith('about:blank')) continue;
      try {
        image.src = folder + '?src=' + encodeURIComponent(written) +
            (base === null ? '' : '&base=' + encodeURIComponent(base));
      } catch (e) {
        // A source no address can carry (a lone surrogate): left as it is.
      }
    }
  }

  // Settled output is grouped into blocks of the player's own. A browser lays
  // out one run of text and inline elements as one paragraph, all of it again
  // whenever it grows; quest output is mostly such a run (lines ended by
  // <br>), so without this every move would cost as much as the whole page.
  // A group ends only where a line ends anyway (after a <br> or a block), so
  // the page looks the same; the last node of each level, where the parser
  // may still be writing, never moves, nor does anything holding a frame or a
  // plugin (moving those would reload them).
  const kGroup = 'pua-group';
  const kGroupMin = 48;  // nodes
  const kGroupStyle = 'display:block!important;margin:0!important;padding:0!important;' +
      'border:0!important;float:none!important;position:static!important';
  const kImmovable = 'iframe, frame, object, embed, video, audio';
  const settledUpTo = new WeakMap();  // container -> its last group or immovable node
  // Groups are nested in turn, kNest adjacent ones of a level into one of the
  // next, so that a container holds a few dozen boxes however long the page
  // is: the browser makes the box of a container anew, with a slot for each
  // child, whenever anything in it changes, and a long page of flat groups
  // would cost every move memory in proportion to the page (garbage that
  // the renderer's heap grows to hold between collections).
  const kNest = 16;
  const unnested = new WeakMap();  // container -> [level][the run of groups not yet nested]

  // Takes the group just made in `container` as the last of its level and
  // nests the run it ends once it has kNest groups, level by level.
  function nest(container, group) {
    let levels = unnested.get(container);
    if (!levels) unnested.set(container, levels = []);
    for (let level = 0; ; ++level) {
      const run = levels[level] || (levels[level] = []);
      // A run is of adjacent groups still in place: whatever stands between
      // (or a script's change) starts another.
      run.push(group);
      const inPlace = (g, i) =>
          g.parentNode === container && (i === 0 || run[i - 1].nextSibling === g);
      if (!run.every(inPlace)) run.splice(0, run.length - 1);
      if (run.length < kNest) return;
      const outer = document.createElement(kGroup);
      outer.setAttribute('style', kGroupStyle);
      container.insertBefore(outer, run[0]);
      outer.append(...run);
      run.length = 0;
      if (settledUpTo.get(container) === group) settledUpTo.set(container, outer);
      group = outer;
    }
  }

  function isBlock(n) {
    if (!n || n.nodeType !== 1) return false;
    const display = getComputedStyle(n).display;
    return display !== 'none' && display !== 'contents' && !display.startsWith('inline');
  }
  const endsLine = (n) => (n.nodeType === 1 && n.localName === 'br') || isBlock(n);
  const kLookBack = 64;  // nodes searched for a line end

  function groupSettled(container) {
    const mark = settledUpTo.get(container);
    let first = mark && mark.parentNode === container ? mark.nextSibling : container.firstChild;
    const last = container.lastChild;
    while (first && first !== last) {
      const range = [];
      let stop = null;  // an immovable node, or null when the range runs to `last`
      for (let n = first; n !== last; n = n.nextSibling) {
        if (n.nodeType === 1 && (n.matches(kImmovable) || n.querySelector(kImmovable))) {
          stop = n;
          break;
        }
        range.push(n);
      }
      let end = range.length;
      if (end > 0 && !endsLine(range[end - 1]) && !isBlock(stop || last)) {
        const limit = Math.max(0, end - kLookBack);
        do --end;
        while (end > limit && !endsLine(range[end - 1]));
        if (!endsLine(range[end - 1] || last)) end = 0;
      }
      if (end >= kGroupMin) {
        const group = document.createElement(kGroup);
        group.setAttribute('style', kGroupStyle);
        container.insertBefore(group, range[0]);
        group.append(...range.slice(0, end));
        settledUpTo.set(container, group);
        nest(container, group);
      }
      if (stop === null) return;
      // Past the immovable node, a group may start only where a line starts.
      let next = stop;
      for (let i = 0; !endsLine(next); ++i) {
        next = next.nextSibling;
        if (!next || next === last || i > kLookBack) return;
      }
      settledUpTo.set(container, next);
      first = next.nextSibling;
    }
  }

  // A replay's writes bring groups of their own (made by the C++ side where
  // the parser is clean): grouping goes on after the last of them (or after
  // the place of a run put aside, which ends with one). Each write looks at
  // the nodes since the last one looked.
  let lookedAt = null;  // the body's last node when a write last looked
  function noteWrittenGroups() {
    const body = document.body;
    if (!body) return;
    const from = lookedAt && lookedAt.parentNode === body ? lookedAt : null;
    lookedAt = body.lastChild;
    for (let n = body.lastChild; n && n !== from; n = n.previousSibling) {
      if (n.nodeType === 1 && (n.localName === kGroup || (fill && n === fill.placeholder))) {
        settledUpTo.set(body, n);
        return;
      }
    }
  }

  function canDescend(el) {
    if (!(el instanceof HTMLElement) || el.localName === kGroup) return false;
    if (el.matches('script, style, textarea, title, select, table, ul, ol, dl, pre, svg, math')) {
      return false;
    }
    const display = getComputedStyle(el).display;
    return display === 'inline' || display === 'block';
  }

  function group() {
    collect();
    observer.disconnect();
    try {
      let container = document.body;
      for (let depth = 0; container && depth < 8; ++depth) {
        if (container.childNodes.length > kGroupMin) groupSettled(container);
        const last = container.lastChild;
        container = last && canDescend(last) ? last : null;
      }
    } finally {
      watch();
    }
  }

  // --- Going back ---------------------------------------------------------
  // A replay that shares the beginning of what the document holds cuts the
  // document back to a checkpoint instead of starting afresh. A checkpoint
  // ("k") is a place in the output where the parser stood clean (the C++
  // side tells, from the markup): in the body, nothing open, so that all
  // output after it went into the body after its last node then. Cutting
  // back ("x") removes every node after that one, and the text that its
  // text node took since; the parser, clean at the document's end too, then
  // goes on as it went on from there. Links before the place are made inert
  // (the replay's DisableLinks there).
  const checkpoints = new Map();  // place -> {node, length}; none on a fresh page
  let refused = false;  // a cut failed: the document takes nothing more

  function remember(at) {
    const body = document.body;
    const node = body && body.lastChild;
    checkpoints.set(at, node ? {node, length: node.nodeType === 3 ? node.data.length : -1} : null);
  }

  function cutBack(at) {
    const body = document.body;
    const mark = checkpoints.get(at);
    const node = mark && mark.node;
    const parent = node && node.parentNode;
    if (!node || !node.isConnected || !body ||
        (parent !== body && !(parent.localName === kGroup && parent.parentNode === body)) ||
        (mark.length >= 0 && node.data.length < mark.length)) {
      refused = true;
      return false;
    }
    collect();
    observer.disconnect();
    try {
      const range = document.createRange();
      range.setStartAfter(node);
      range.setEnd(body, body.childNodes.length);
      range.deleteContents();
      if (mark.length >= 0 && node.data.length > mark.length) {
        node.deleteData(mark.length, node.data.length - mark.length);
      }
      let settled = settledUpTo.get(body);
      if (parent !== body) {
        // The group now ends with the node; what follows its last line end
        // goes back beside the output still to come, so that it goes on the
        // same line.
        let end = node;
        while (end && !endsLine(end)) end = end.previousSibling;
        const moving = [];
        for (let n = end ? end.nextSibling : parent.firstChild; n; n = n.nextSibling) {
          moving.push(n);
        }
        if (moving.length > 0) parent.after(...moving);
        if (!parent.firstChild) parent.remove();
        settled = parent.isConnected ? parent : null;
      }
      if (!settled || settled.parentNode !== body) {
        settled = null;
        let n = body.lastChild;
        for (let i = 0; n && i < 4 * kLookBack; ++i, n = n.previousSibling) {
          if (n.nodeType === 1 && n.localName === kGroup) {
            settled = n;
            break;
          }
        }
        if (settled) settledUpTo.set(body, settled);
        else settledUpTo.delete(body);
      }
      for (const place of checkpoints.keys()) if (place > at) checkpoints.delete(place);
      anchorTagOpen = false;
    } finally {
      observer.takeRecords();  // our own changes
      watch();
    }
    disableLinks();
    return true;
  }

  // --- Shown first -------------------------------------------------------
  // A replay that makes a fresh page may put aside a run of its settled
  // output that lies well before the end ("p", where it belongs: a
  // placeholder of the player's own goes there), so that the reader's part of
  // the page is parsed, laid out and shown first; the run then comes in
  // pieces ("P", html, the folder its pictures are pointed at or null,
  // whether it is the last), a batch each (the C++ side sends the next once
  // the document has answered the last, so that the browser paints and
  // takes input between them: the document runs no timers of ours without
  // the quest's scripts), each inserted before the placeholder, keeping what
  // the reader sees where it is. The run starts and ends with a group, in
  // markup parsed the same in place or on its own; each piece ends with a
  // group. Once the last is in, the placeholder goes and the document is
  // what writing it all in place makes. Anything else that comes (a cut
  // back, a move, a fresh page) comes after what is left of the run, in the
  // same batch, and so sees the whole document.
  const kFill = 'pua-fill';
  const kFillMarkup = '<' + kFill + ' style="display:block!important;height:0!important;' +
      'margin:0!important;padding:0!important;border:0!important"></' + kFill + '>';
  let fill = null;  // {placeholder, folder, the batch that put it aside}
  let filledPieces = 0;  // in this document

  function putAside(batch) {
    writeQuietly(kFillMarkup, false);
    fill = {placeholder: document.body.lastChild, folder: null, batch};
  }

  function fillInPiece(html) {
    const placeholder = fill.placeholder;
    const before = placeholder.getBoundingClientRect().top;
    const previous = placeholder.previousSibling;
    collect();
    observer.disconnect();
    try {
      placeholder.insertAdjacentHTML('beforebegin', html);
    } finally {
      watch();
    }
    if (fill.folder !== null) {
      const images = [];
      for (let n = previous ? previous.nextSibling : document.body.firstChild;
        n && n !== placeholder; n = n.nextSibling) {
        if (n.nodeType !== 1) continue;
        if (n instanceof HTMLImageElement) images.push(n);
        for (const image of n.querySelectorAll('img')) images.push(image);
      }
      fixImages(images, fill.folder);
      observer.takeRecords();  // our own changes
    }
    // What the reader sees stays where it is (the browser may have kept it
    // there already).
    const after = placeholder.getBoundingClientRect().top;
    if (after !== before) window.scrollBy(0, after - before);
    ++filledPieces;
  }

  function endFill() {
    const placeholder = fill.placeholder;
    const body = document.body;
    const last = placeholder.previousSibling;
    if (settledUpTo.get(body) === placeholder) {
      if (last) settledUpTo.set(body, last);
      else settledUpTo.delete(body);
    }
    for (const [place, mark] of checkpoints) {
      if (mark && mark.node === placeholder) {
        checkpoints.set(place, last ? {node: last, length: last.nodeType === 3 ? last.data.length : -1} :
          null);
      }
    }
    fill = null;
    collect();
    observer.disconnect();
    try {
      placeholder.remove();
    } finally {
      watch();
    }
  }

  function takePiece(op) {
    if (!fill) return;  // its place is gone (a rebuilt document holds it all)
    fill.folder = op[2];
    fillInPiece(op[1]);
    if (op[3]) endFill();
  }

  // Applies one batch: [["w", html], ["c"], ["d"], ["f", folder],
  // ["a", seq], ["k", place], ["x", place], ["q", html, pictures], ["p"],
  // ["P", html, folder, last], ["e"]]. Stops at the first failing
  // operation and returns its message; returns true when all went through,
  // and "pua:rebuild" when the document could not be cut back (then for
  // every later batch too).
  let batches = 0;
  function run(ops) {
    if (refused) return 'pua:rebuild';
    const batch = ++batches;
    let appendedFrom = -1;
    let failure = null;
    let news = null;  // where this batch's output starts (see reading below)
    let lastWrite = null;
    for (const op of ops) if (op[0] === 'w' || op[0] === 'q') lastWrite = op;
    try {
      for (const op of ops) {
        // (The C++ side sends what is left of the run put aside before
        // anything else.)
        if (fill && fill.batch !== batch && op[0] !== 'P') endFill();
        switch (op[0]) {
          case 'q':
          case 'w':
            // A fresh page replaces whatever the batch appended before, and
            // starts at its top.
            if (!streamOpen) {
              news = {fresh: true};
              appendedFrom = -1;
            } else {
              if (!news) news = endOfOutput();
              if (appendedFrom < 0 && !news.fresh) appendedFrom = contentBottom();
            }
            if (!streamOpen) {
              // A write to a closed document opens a fresh one, which drops
              // every listener; the scripts in the markup must meet ours.
              document.open();
              listen();
              inertTokens.clear();
              anchorTagOpen = false;
              checkpoints.clear();
            }
            streamOpen = true;
            if (op[0] === 'q') writeQuietly(op[1], op[2]);
            else writeShowingTheEnd(op[1], op === lastWrite);
            noteWrittenGroups();
            break;
          case 'c':
            streamOpen = false;
            document.close();
            break;
          case 'd':
            disableLinks();
            break;
          case 'f':
            fixImageSources(op[1]);
            break;
          case 'k':
            remember(op[1]);
            break;
          case 'p':
            putAside(batch);
            break;
          case 'P':
            takePiece(op);
            break;
          case 'e':
            // The reader's place on a replayed page: where its last move began.
            appendedFrom = contentBottom();
            break;
          case 'x':
            if (!cutBack(op[1])) return 'pua:rebuild';
            break;
          case 'a':
            // An answer to a report this document did not make (one made
            // in the document before a load) must not hold its clicks.
            answered = Math.min(sent, Math.max(answered, op[1]));
            break;
        }
      }
      group();
    } catch (e) {
      failure = String(e && e.message ? e.message : e);
    }
    listen();
    adoptUserSheet();
    if (news) {
      try {
        showNews(news);
      } catch (e) {
        // Reading aids never fail a batch.
      }
    }
    // A document may have no root element yet (output that opened a comment).
    const root = document.scrollingElement || document.documentElement;
    if (appendedFrom >= 0 && root) {
      // Bring the start of the new text into view, scrolling no further
      // than the page goes and never back up.
      const y = Math.min(appendedFrom, root.scrollHeight - window.innerHeight);
      if (y > window.scrollY) window.scrollTo(0, y);
    }
    return failure === null ? true : failure;
  }

  function busy() {
    return sent !== answered;
  }

  // The live links a reader can see and click, in document order, as the
  // headless page counts them: an <area> always (its picture shows it), an
  // anchor when it is rendered and visible or holds visible text.
  function isShown(link) {
    if (link instanceof HTMLAreaElement) return true;
    if (link.getClientRects().length === 0 || inClosedDetails(link)) return false;
    return getComputedStyle(link).visibility === 'visible' || link.innerText.trim() !== '';
  }
  // A closed <details> hides all but its summary without taking their boxes
  // away.
  function inClosedDetails(el) {
    for (let n = el; n.parentElement; n = n.parentElement) {
      const p = n.parentElement;
      if (p instanceof HTMLDetailsElement && !p.open &&
          p.querySelector(':scope > summary') !== n) {
        return true;
      }
    }
    return false;
  }
  function liveLinks() {
    return Array.from(document.links).filter((a) => a.getAttribute('href') !== '' && isShown(a));
  }

  // --- Reading ------------------------------------------------------------
  // What a reader needs beyond the quest's own page: the keyboard, the
  // screen reader, a user style sheet. After every batch that wrote, the
  // focus goes to the first live link the batch wrote (a screen reader
  // announces it with the new text as its description) or, without one,
  // to an announcer of the player's own after the body that holds the new
  // text; a fresh page starts at its top. The one attribute the player
  // sets on the quest's elements is aria-description, on the link it
  // focused, until the next batch that writes. Digit keys follow the Nth
  // live link, as pua-play numbers them, unless typed into a field.

  const kNewsLimit = 4000;  // characters of new text announced
  let described = null;     // the link that carries the announcement
  let announcer = null;
  let userSheet = null;

  // The end of what the document holds now, in document order: its last
  // node, and for a text node the length it has (the parser may append to
  // it).
  function endOfOutput() {
    let node = document.body;
    while (node && node.lastChild) node = node.lastChild;
    if (!node) return {fresh: true};
    const text = node.nodeType === 3 && !kSilent.has(node.parentNode.localName);
    return {node, offset: text ? node.data.length : -1};
  }

  const isLiveLink = (n) =>
      (n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement) &&
      n.hasAttribute('href') && n.getAttribute('href') !== '';
  const kSilent = new Set(['script', 'style', 'template', 'noscript', 'title']);

  // The text written since `news` and the first live link in it.
  function readNews(news) {
    const body = document.body;
    if (!body) return {text: '', link: null};
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => n.nodeType === 1 && kSilent.has(n.localName) ?
          NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
    });
    let parts = [];
    let size = 0;
    let link = null;
    let node;
    if (news.fresh) {
      node = walker.nextNode();
    } else {
      if (!news.node.isConnected || !body.contains(news.node)) return {text: '', link: null};
      walker.currentNode = news.node;
      if (news.offset >= 0) {
        const rest = news.node.data.slice(news.offset);
        parts.push(rest);
        size += rest.length;
      }
      node = walker.nextNode();
    }
    for (; node && (size < kNewsLimit || !link); node = walker.nextNode()) {
      if (size >= kNewsLimit) {
        // Only the first live link is still wanted: the document finds it.
        link = firstLiveLinkFrom(node);
        break;
      }
      if (node.nodeType === 3) {
        if (size < kNewsLimit) {
          parts.push(node.data);
          size += node.data.length;
        }
      } else {
        if (!link && isLiveLink(node)) link = node;
        if (node.localName === 'br' || node.localName === 'img') parts.push(' ');
        if (node.localName === 'img' && node.alt) parts.push(node.alt, ' ');
      }
    }
    const text = parts.join('').replace(/\s+/g, ' ').trim().slice(0, kNewsLimit);
    return {text, link};
  }

  // The first live link at or after `node` in document order, outside what
  // the walk skips.
  function firstLiveLinkFrom(node) {
    for (const a of document.links) {
      if (!isLiveLink(a) || a.closest('script, style, template, noscript, title')) continue;
      if (a === node || (node.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING)) {
        return a;
      }
    }
    return null;
  }

  function ensureAnnouncer() {
    if (announcer && announcer.isConnected) return announcer;
    announcer = document.createElement('pua-news');
    announcer.setAttribute('tabindex', '-1');
    announcer.setAttribute('role', 'region');
    announcer.setAttribute('style',
        'position:fixed!important;left:0!important;top:0!important;width:1px!important;' +
        'height:1px!important;overflow:hidden!important;clip-path:inset(50%)!important;' +
        'white-space:nowrap!important;opacity:0!important;pointer-events:none!important');
    document.documentElement.appendChild(announcer);
    return announcer;
  }

  function showNews(news) {
    if (news.fresh) window.scrollTo(0, 0);
    const {text, link} = readNews(news);
    if (described && described !== link) described.removeAttribute('aria-description');
    described = null;
    if (link) {
      if (!link.hasAttribute('aria-description') && !link.hasAttribute('aria-describedby')) {
        link.setAttribute('aria-description', text);
        described = link;
      }
      link.focus({preventScroll: true});
    } else if (text !== '') {
      const target = ensureAnnouncer();
      target.textContent = text;
      target.setAttribute('aria-label', text);  // heard with the focus itself
      target.focus({preventScroll: true});
    }
  }

  function isTyping(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable) return true;
    return target.matches('input, textarea, select');
  }

  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    if (!/^[0-9]$/.test(event.key) || isTyping(event.target)) return;
    const n = event.key === '0' ? 10 : Number(event.key);
    event.preventDefault();
    const link = liveLinks()[n - 1];
    if (link) link.click();
  }

  // The user style sheet lies in a cascade layer of its own: every rule of
  // the quest's own styles, in any order, with any specificity, wins over it.
  function setUserStyle(css) {
    if (!userSheet) userSheet = new CSSStyleSheet();
    userSheet.replaceSync(css ? '@layer pua-user {\n' + css + '\n}' : '');
    adoptUserSheet();
    return true;
  }
  function adoptUserSheet() {
    if (!userSheet) return;
    if (!document.adoptedStyleSheets.includes(userSheet)) {
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, userSheet];
    }
  }

  Object.defineProperty(window, 'pua', {
    value: Object.freeze({run, busy, filling: () => fill !== null, filled: () => filledPieces, liveLinks, setUserStyle}),
  });
})();
