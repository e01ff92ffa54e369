  // --- Output ---------------------------------------------------------------
  // What the page writes into the document and what it does to what was
  // written: the record of what changed since DisableLinks and
  // FixImageSources last looked, links made inert (and the parser's copies
  // of them), writes (quiet ones, and ones that show a character reference
  // at their end at once), and pictures pointed at a folder.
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
      noteBaseChange(r);
      noteWritten(r);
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

  // The document's first <base href>, which a picture's address carries. It
  // is looked for in the whole document only when a change may have put
  // another one first (a <base> written, moved or given an href, an
  // unwatched write) or took it away, and only for a picture that needs it:
  // never on every batch of a long page.
  let baseElement = null;
  let baseKnown = false;
  const forgetBase = () => {
    baseKnown = false;
  };
  function noteBaseChange(r) {
    if (!baseKnown) return;
    if (r.type === 'attributes') {
      if (r.target.localName === 'base') forgetBase();
      return;
    }
    for (const n of r.addedNodes) {
      if (n.nodeType === 1 &&
          (n.localName === 'base' || (n.firstElementChild && n.querySelector('base')))) {
        forgetBase();
        return;
      }
    }
  }
  function documentBase() {
    if (!baseKnown ||
        (baseElement && (!baseElement.isConnected || !baseElement.hasAttribute('href')))) {
      baseElement = document.querySelector('base[href]');
      baseKnown = true;
    }
    return baseElement ? baseElement.getAttribute('href') : null;
  }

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
  // with it. A tag may begin in an earlier write, or move, than the one that
  // ends it (and the anchor is made only then, so it is new): what the
  // output left of it is noted after every write, watched or not.
  const kAnchorTag = /<a[\t\n\f\r />]/i;
  const kAnchorTagFirst = /^<a[\t\n\f\r />]/i;
  // The start of a tag the output so far left unfinished, as far as it
  // tells whether the tag is an <a>: '<a ' (it is), '<' or '<a' (it may
  // become one), '' (neither). Written before the next write, it tells how
  // that write begins.
  let tagLeft = '';
  // What `text` leaves unfinished, written after tagLeft. (A '>' in a
  // quoted value is taken for the tag's end.)
  function leftUnfinished(text) {
    const end = text.lastIndexOf('>');
    const tail = (end < 0 ? tagLeft : '') + text.slice(end + 1);
    if (kAnchorTag.test(tail)) return '<a ';
    if (tail.endsWith('<')) return '<';
    return /<a$/i.test(tail.slice(-2)) ? '<a' : '';
  }
  function writeOutput(text) {
    const before = tagLeft;
    tagLeft = leftUnfinished(text);
    if (inertTokens.size === 0) {
      document.write(text);
      return;
    }
    const cuts = [];
    const anchorTags = new RegExp(kAnchorTag.source, 'gi');
    for (const m of text.matchAll(anchorTags)) if (m.index > 0) cuts.push(m.index);
    cuts.push(text.length);
    let from = 0;
    for (const to of cuts) {
      const piece = text.slice(from, to);
      if (inertTokens.size === 0) {
        document.write(text.slice(from));
        return;
      }
      const tagFirst =
          kAnchorTagFirst.test(piece) || (from === 0 && kAnchorTagFirst.test(before + piece));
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
      from = to;
    }
  }

  // A write of a replay that holds nothing DisableLinks would find (its
  // links came inert) in markup the parser takes as written, from a clean
  // place to another (so it copies no anchor, and holds nothing back): it
  // goes in unwatched. Its pictures, if any, are looked for in the whole
  // document by the next FixImageSources.
  function writeQuietly(text, images) {
    tagLeft = '';  // it ends at a clean place
    collect();
    observer.disconnect();
    try {
      document.write(text);
    } finally {
      watch();
    }
    forgetBase();
    flattenPage();
    if (images) imageRecords = null;
  }

  // Writes the output that ends a batch (all its last writes, as one), a
  // character reference at its end shown at once. The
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
  function writeShowingTheEnd(text) {
    const reference = kEndReference.exec(text);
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
    let base;  // looked up for the first picture pointed at the folder
    for (const image of images) {
      if (!image.isConnected) continue;
      const written = image.getAttribute('src');
      const src = image.src;
      if (written === null || src.startsWith(kFiles + '/')) continue;
      if (!src.startsWith('pua:') && !src.startsWith('about:blank')) continue;
      if (base === undefined) base = documentBase();
      try {
        image.src = folder + '?src=' + encodeURIComponent(written) +
            (base === null ? '' : '&base=' + encodeURIComponent(base));
      } catch (e) {
        // A source no address can carry (a lone surrogate): left as it is.
      }
    }
  }
