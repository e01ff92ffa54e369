  // --- Shown first -------------------------------------------------------
  // A replay that makes a fresh page may put aside a run of its settled
  // output that lies well before the end (Op.PutAside, where it belongs: a
  // placeholder of the player's own goes there), so that the reader's part of
  // the page is parsed, laid out and shown first; the run then comes in
  // pieces (Op.Piece: html, the folder its pictures are pointed at or null,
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
    forgetBase();
    flattenPage();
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
