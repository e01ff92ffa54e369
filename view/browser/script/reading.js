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
