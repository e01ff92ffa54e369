  // --- Groups -------------------------------------------------------------
  // Settled output is grouped into blocks of the player's own. A browser lays
  // out one run of text and inline elements as one paragraph, all of it again
  // whenever it grows; quest output is mostly such a run (lines ended by
  // <br>), so without this every move would cost as much as the whole page.
  // A group ends only where a line ends anyway (after a <br> or a block), so
  // the page looks the same; the last node of each level, where the parser
  // may still be writing, never moves, nor does anything holding a frame or a
  // plugin (moving those would reload them).
  // (kGroup and kGroupStyle, the element and its style, are the wire's: the
  // C++ side writes groups of its own into a replay's output.)
  const kGroupMin = 48;  // nodes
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
      const layers = run.every(isLayer);
      outer.setAttribute('style', layers ? kGroupStyle + kLayer : kGroupStyle);
      container.insertBefore(outer, run[0]);
      outer.append(...run);
      // Only the outermost groups need be layers: each layer costs the
      // browser a little on every frame.
      if (layers) for (const g of run) g.setAttribute('style', kGroupStyle);
      run.length = 0;
      if (settledUpTo.get(container) === group) settledUpTo.set(container, outer);
      group = outer;
    }
  }

  // A group is a layer of the browser's own (a stacking context of its own,
  // by `isolation`) while nothing written on the page paints by the stacking
  // of the whole page: a positioned or floating box, one with a stacking
  // context of its own (a z-index, a transform, opacity, a filter...), or
  // one pulled over its neighbours by a negative margin. A layer paints
  // after the page's other boxes and all at once: a bar fixed above the
  // text, a float beside later lines, a box over the line before would go
  // under the layers after them. Without layers the browser walks every box
  // of the page's one layer on every frame that changes anything (its
  // compositing inputs): half a move's time on a long page. Once something
  // that paints with the page has been written (or output went in unwatched,
  // unlooked at), no later group is a layer, until a fresh page; a group of
  // groups is a layer in their stead when they all are.
  const kLayer = ';isolation:isolate!important';
  let flatPage = false;
  let unlooked = [];  // elements written since grouping last looked
  function noteWritten(r) {
    if (flatPage || r.type !== 'childList') return;
    for (const n of r.addedNodes) if (n.nodeType === 1) unlooked.push(n);
    if (unlooked.length > kMaxRecords) flattenPage();
  }
  function flattenPage() {
    flatPage = true;
    unlooked = [];
  }
  function startLayers() {
    flatPage = false;
    unlooked = [];
  }
  function paintsWithThePage(e) {
    const s = getComputedStyle(e);
    return s.position !== 'static' || s.float !== 'none' || s.zIndex !== 'auto' ||
        s.transform !== 'none' || s.opacity !== '1' || s.filter !== 'none' ||
        s.backdropFilter !== 'none' || s.mixBlendMode !== 'normal' ||
        s.isolation !== 'auto' || s.clipPath !== 'none' || (s.maskImage ?? s.webkitMaskImage ?? 'none') !== 'none' ||
        s.willChange !== 'auto' || s.contain !== 'none' || s.contentVisibility !== 'visible' ||
        parseFloat(s.marginTop) < 0 || parseFloat(s.marginBottom) < 0 ||
        parseFloat(s.marginLeft) < 0 || parseFloat(s.marginRight) < 0;
  }
  // Looks at what was written since the last look (groups and the
  // announcer, the player's own, paint as they may).
  function lookAtWritten() {
    const written = unlooked;
    unlooked = [];
    for (const n of written) {
      if (flatPage) return;
      if (!n.isConnected || n.localName === kGroup || n === announcer) continue;
      if (paintsWithThePage(n)) flattenPage();
      for (const e of flatPage ? [] : n.querySelectorAll('*')) {
        if (e.localName !== kGroup && paintsWithThePage(e)) {
          flattenPage();
          break;
        }
      }
    }
  }
  const isLayer = (group) => group.style.isolation === 'isolate';
  const canBeLayer = (nodes) =>
      !flatPage && nodes.every((n) => n.nodeType !== 1 || n.localName !== kGroup || isLayer(n));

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
        const members = range.slice(0, end);
        group.setAttribute('style', kGroupStyle + (canBeLayer(members) ? kLayer : ''));
        container.insertBefore(group, range[0]);
        group.append(...members);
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
    lookAtWritten();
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
