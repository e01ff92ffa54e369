  // --- Going back ---------------------------------------------------------
  // A replay that shares the beginning of what the document holds cuts the
  // document back to a checkpoint instead of starting afresh. A checkpoint
  // (Op.Checkpoint) is a place in the output where the parser stood clean
  // (the C++ side tells, from the markup): in the body, nothing open, so that
  // all output after it went into the body after its last node then. Cutting
  // back (Op.CutBack) removes every node after that one, and the text that
  // its text node took since; the parser, clean at the document's end too, then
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
      tagLeft = '';
    } finally {
      observer.takeRecords();  // our own changes
      watch();
    }
    disableLinks();
    return true;
  }

