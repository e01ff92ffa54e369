  // --- Batches --------------------------------------------------------------
  // The batches of operations the player sends (pua.run), applied in order.
  let streamOpen = false;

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

  // Applies one batch, an array of operations (view/browser/page_ops.def
  // says what each carries). Stops at the first failing operation and
  // returns its message; returns true when all went through, and
  // kRebuildAnswer when the document could not be cut back (then for every
  // later batch too).
  let batches = 0;
  function run(ops) {
    if (refused) return kRebuildAnswer;
    const batch = ++batches;
    let appendedFrom = -1;
    let failure = null;
    let news = null;  // where this batch's output starts (see reading below)
    // The writes that end the batch (from endFrom to lastWrite) go as one: a
    // character reference that ends the output may begin in any of them.
    let lastWrite = -1;
    ops.forEach((op, i) => {
      if (op[0] === Op.Write || op[0] === Op.QuietWrite) lastWrite = i;
    });
    let endFrom = lastWrite;
    if (lastWrite >= 0 && ops[lastWrite][0] === Op.Write) {
      while (endFrom > 0 && ops[endFrom - 1][0] === Op.Write) --endFrom;
    }
    try {
      for (let i = 0; i < ops.length; ++i) {
        const op = ops[i];
        // (The C++ side sends what is left of the run put aside before
        // anything else.)
        if (fill && fill.batch !== batch && op[0] !== Op.Piece) endFill();
        switch (op[0]) {
          case Op.QuietWrite:
          case Op.Write:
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
              tagLeft = '';
              checkpoints.clear();
              forgetBase();
              startLayers();
            }
            streamOpen = true;
            if (op[0] === Op.QuietWrite) {
              writeQuietly(op[1], op[2]);
            } else if (i === endFrom) {
              writeShowingTheEnd(ops.slice(i, lastWrite + 1).map((w) => w[1]).join(''));
              i = lastWrite;
            } else {
              writeOutput(op[1]);
            }
            noteWrittenGroups();
            break;
          case Op.Close:
            streamOpen = false;
            document.close();
            break;
          case Op.DisableLinks:
            disableLinks();
            break;
          case Op.FixImages:
            fixImageSources(op[1]);
            break;
          case Op.Checkpoint:
            remember(op[1]);
            break;
          case Op.PutAside:
            putAside(batch);
            break;
          case Op.Piece:
            takePiece(op);
            break;
          case Op.ShowLastMove:
            // The reader's place on a replayed page: where its last move began.
            appendedFrom = contentBottom();
            break;
          case Op.CutBack:
            if (!cutBack(op[1])) return kRebuildAnswer;
            break;
          case Op.Answer:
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
