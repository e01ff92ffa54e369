// The web player's page: the start page, the quest's frame, the engine's
// worker and the reader's commands.
//
// The engine runs in a Web Worker (worker.js); the quest's document is a
// sandboxed frame (frame.js with the desktop's in-page script); the page in
// between sends the reader's commands to the worker, the worker's batches of
// page operations to the frame, and the frame's followed links back to the
// worker. The journal the worker reports is the autosave, written to
// IndexedDB (storage.js) before the move's page is shown.
//
// A block that runs 5 s brings the question "Сценарий квеста не отвечает."
// With cross-origin isolation (SharedArrayBuffer) the worker waits for the
// answer and stops the block in place. Without it the page ends the worker
// and a fresh one replays the journal, then the stopped event up to the
// tick the worker last reported, so the stop is journalled just the same.
//
// Bad input (a file that is not a quest's text, a broken save, a save of
// another quest) gets a message, and the game on screen stays.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const kSlowMs = 5000;
  const kMaxSaveBytes = 64 << 20;  // a save's limit, as the engine's

  // --- The player's own files: served beside the page, or inlined by pua-pack
  // --single-file as <script type="text/plain" data-name="...">.
  function inlined(name) {
    return document.querySelector(`script[type="text/plain"][data-name="${CSS.escape(name)}"]`);
  }
  async function sourceText(name) {
    const el = inlined(name);
    if (el) return el.textContent;
    const r = await fetch(name);
    if (!r.ok) throw new Error(name + ': ' + r.status);
    return r.text();
  }
  function base64Bytes(text) {
    const bin = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  // --- Messages to the reader
  let messageTimer = 0;
  function say(text) {
    const box = $('message');
    box.textContent = text;
    box.hidden = false;
    clearTimeout(messageTimer);
    messageTimer = setTimeout(() => (box.hidden = true), 8000);
  }

  // --- The worker
  const worker = {
    w: null,
    shared: null,
    nextId: 1,
    calls: new Map(),  // id -> {resolve, name}
    progress: null,    // the last progress of a running block
    played: false,     // a quest has been opened or loaded in this engine
  };
  let running = null;  // the command that may run quest code: {name, args, kind, text}
  let slowTimer = 0;

  async function startWorker() {
    if (worker.w) worker.w.terminate();
    for (const c of worker.calls.values()) c.resolve({error: 'worker ended', kind: 'ended'});
    worker.calls.clear();
    let w;
    let wasm = null;
    if (inlined('pua-engine.js')) {
      const code = (await sourceText('pua-engine.js')) + '\n' + (await sourceText('worker.js'));
      w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
      wasm = base64Bytes(inlined('pua-engine.wasm').textContent).buffer;
    } else {
      w = new Worker('worker.js');
    }
    worker.w = w;
    worker.played = false;
    worker.shared = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
    w.onmessage = (e) => onWorkerMessage(e.data);
    w.onerror = (e) => say('Сбой движка: ' + (e.message || 'ошибка'));
    const started = await post({cmd: 'init', wasm, shared: worker.shared}, wasm ? [wasm] : []);
    if (started.error) throw new Error(started.error);
  }

  function post(message, transfer = []) {
    return new Promise((resolve) => {
      const id = worker.nextId++;
      worker.calls.set(id, {resolve});
      worker.w.postMessage({...message, id}, transfer);
    });
  }

  // A command of the engine's. Those that run quest code are watched for the
  // slow-script question.
  async function engine(name, ...args) {
    // (A stopped event runs to its recorded stop: not asked about again.)
    const watched = name !== 'pua_save_text' && name !== 'pua_transcript' &&
        name !== 'pua_transcript_html' &&
        name !== 'pua_picture' && name !== 'pua_stopped' && name !== 'pua_rebuild' &&
        name !== 'pua_sha256' && name !== 'pua_new_session';
    if (name === 'pua_open' || name === 'pua_load' || name === 'pua_stopped') worker.played = true;
    if (watched) {
      running = {name, args};
      worker.progress = null;
      clearTimeout(slowTimer);
      if (!worker.shared) slowTimer = setTimeout(askSlow, kSlowMs);
    }
    const answer = await post({cmd: 'call', name, args});
    if (watched) {
      running = null;
      clearTimeout(slowTimer);
      closeSlow();
    }
    if (answer.kind === 'trap') await recover(answer.error);
    else noteState(answer);
    return answer;
  }

  // The engine trapped (its memory is in no state to go on): a fresh worker
  // takes up the session where the journal left it, which is where the
  // reader was; a trap while doing so ends the attempt.
  let recovering = false;
  async function recover(error) {
    if (recovering) return;
    recovering = true;
    try {
      say('Сбой движка (' + error + '): игра восстанавливается…');
      await freshWorker();
      $('message').hidden = true;
    } finally {
      recovering = false;
    }
  }

  // A fresh worker, and the session brought back in it: the journal
  // replayed, on the quest it is of.
  async function freshWorker() {
    await startWorker();
    if (journal.quest) current.quest = journal.quest;
    if (!current.quest) return;
    pictureUrls.clear();
    await putQuestFiles(current.quest);
    if (journal.lines.length > 0) {
      await engine('pua_load', journal.header + journal.lines.join(''), 'autosave',
          current.quest.path);
    }
  }

  function onWorkerMessage(m) {
    if (m.id !== undefined) {
      const c = worker.calls.get(m.id);
      worker.calls.delete(m.id);
      if (c) c.resolve(m.answer);
    } else if (m.type === 'batch') {
      showBatch(JSON.parse(m.batch));
    } else if (m.type === 'journal') {
      noteJournal(m.journal);
    } else if (m.type === 'progress') {
      worker.progress = m;
    } else if (m.type === 'slow') {
      askSlow();
    }
  }

  // --- The slow-script question
  function askSlow() {
    if (!running) return;
    const box = $('slow-box');
    if (!box.open) box.showModal();
  }
  function closeSlow() {
    const box = $('slow-box');
    if (box.open) box.close();
  }
  $('slow-wait').onclick = () => {
    closeSlow();
    if (worker.shared) {
      Atomics.store(worker.shared, 0, 2);
      Atomics.notify(worker.shared, 0);
    } else if (running) {
      slowTimer = setTimeout(askSlow, kSlowMs);
    }
  };
  $('slow-stop').onclick = () => {
    closeSlow();
    if (worker.shared) {
      Atomics.store(worker.shared, 0, 1);
      Atomics.notify(worker.shared, 0);
    } else if (running) {
      busy(stopByReplay());
    }
  };

  // Ends the worker whose block runs on, and brings a fresh one to where the
  // block was stopped: the journal replayed, then the stopped event.
  async function stopByReplay() {
    const stopped = running;
    const progress = worker.progress;
    running = null;
    clearTimeout(slowTimer);
    const kind = stopped.name === 'pua_open' ? 'open' : 'go';
    const text = stopped.args[0];
    await freshWorker();
    if (stopped.name === 'pua_open' || stopped.name === 'pua_report') {
      // The block runs again up to where it was stopped: as long as it ran.
      say('Сценарий останавливается…');
      await engine('pua_stopped', kind, text, progress ? progress.seed : '',
          progress ? progress.run : 0, progress ? progress.tick : 0);
      $('message').hidden = true;
    }
  }

  // --- The journal: the autosave
  const journal = {header: '', lines: [], info: null, appended: false, quest: null};
  let saving = Promise.resolve();
  function noteJournal(j) {
    journal.header = j.header;
    journal.info = j.info;
    journal.quest = current.quest;
    const owner = current.quest ? current.quest.id : null;
    journal.appended = j.line !== undefined;
    if (j.line !== undefined) {
      journal.lines.length = j.count - 1;
      journal.lines.push(j.line);
      const chunk = PuaStorage.chunkOf(journal.lines);
      saving = saving.then(() =>
        PuaStorage.appendAutosave(owner, j.header, j.info, chunk)).catch(() => {});
    } else {
      journal.lines = j.lines;
      const lines = j.lines.slice();
      saving = saving.then(() =>
        PuaStorage.writeAutosave(owner, j.header, j.info, lines)).catch(() => {});
    }
  }

  const figures = {firstPage: 0, clicks: [], parts: []};

  // --- The quest's frame
  const frame = {ready: null, readyResolve: null, n: 0, ran: 0, style: '', received: 0,
    handled: 0, used: false, cutBacks: new Set()};
  // The letter of a batch's operation that cuts the document back
  // (Op.CutBack of view/browser/page_ops.def): only a batch that holds one
  // may answer that the document must be made anew.
  const kCutBack = 'x';
  let frameChain = Promise.resolve();
  let frameSource = null;

  // The frame's document: its security policy, then its script.
  function frameSources() {
    if (!frameSource) {
      frameSource = Promise.all([sourceText('frame.js')]).then(
          (scripts) => {
            const csp = "default-src 'none'; script-src 'unsafe-inline'; " +
                "style-src 'unsafe-inline'; img-src data:; media-src data:; font-src data:; " +
                "form-action 'none'";
            const script = (s) => '<script>' + s.replace(/<\/(script)/gi, '<\\/$1') +
                '<\/script>';
            return '<!DOCTYPE html><meta charset="utf-8">' +
                `<meta http-equiv="Content-Security-Policy" content="${csp}">` +
                scripts.map(script).join('');
          });
    }
    return frameSource;
  }

  async function makeFrame() {
    const source = await frameSources();
    frame.used = false;
    frame.ready = new Promise((resolve) => (frame.readyResolve = resolve));
    // A frame of its own for each document: nothing of the old one (a
    // message it still posts, a navigation it started) reaches the new.
    const old = $('page');
    const fresh = old.cloneNode(false);
    fresh.removeAttribute('srcdoc');
    fresh.srcdoc = source;
    old.replaceWith(fresh);
    await frame.ready;
    if (frame.style) toFrame({pua: 'style', css: frame.style});
  }

  function toFrame(m) {
    $('page').contentWindow.postMessage(m, '*');
  }

  function showBatch(batch) {
    ++frame.received;
    const appended = journal.appended;
    frameChain = frameChain.then(async () => {
      // A move's autosave is written before its page shows (a replay's
      // journal, rewritten whole, is not waited for).
      if (appended) await saving;
      // A fresh page needs a blank document: the frame made anew, unless
      // the one there has taken nothing yet.
      if (!frame.ready || (batch.fresh && frame.used)) await makeFrame();
      else await frame.ready;
      if (batch.ops.length) {
        frame.used = true;
        ++frame.n;
        if (batch.ops.some((op) => op[0] === kCutBack)) frame.cutBacks.add(frame.n);
        toFrame({pua: 'run', ops: batch.ops, n: frame.n});
      }
      ++frame.handled;
    });
  }

  window.addEventListener('message', (event) => {
    if (event.source !== $('page').contentWindow) return;
    const m = event.data;
    if (!m || typeof m !== 'object') return;
    if (m.pua === 'ready') {
      if (frame.readyResolve) frame.readyResolve();
    } else if (m.pua === 'ran') {
      // (Of a batch sent: the frame's scripts may post such messages too.)
      if (!(Number(m.n) <= frame.n)) return;
      frame.ran = Math.max(frame.ran, Number(m.n));
      if (!figures.firstPage) figures.firstPage = performance.now();
      if (typeof m.click === 'number') {
        figures.clicks.push(m.click);
        figures.parts.push(Array.isArray(m.parts) ? m.parts.map(Number) : [NaN, NaN]);
      }
      // A document that could not be cut back as asked is made anew (once
      // for a batch that asked for it: the frame's scripts may post too).
      if (m.result === 'pua:rebuild') {
        if (frame.cutBacks.delete(Number(m.n))) busy(engine('pua_rebuild'));
      } else if (typeof m.result === 'string') say('Ошибка страницы: ' + m.result);
    } else if (m.pua === 'report') {
      if (typeof m.text === 'string' && Number.isInteger(m.seq)) follow(m.kind, m.text, m.seq);
    } else if (m.pua === 'pictures') {
      if (Array.isArray(m.list)) pictures(m.list);
    } else if (m.pua === 'key') {
      if (m.key === 'z') command('back');
      else if (m.key === 'y') command('forward');
    }
  });

  // A followed link reports its target as written; another navigation its
  // address, which names a location when it lies under the player's folder.
  function follow(kind, text, seq) {
    let target = text;
    if (kind === 1) {
      const here = new URL('.', location.href).href;
      if (text === location.href || text === 'about:srcdoc') target = 'about:blank';
      else if (text.startsWith(here)) target = decodeURIComponent(text.slice(here.length));
    }
    // A move that failed (the page refused its output) keeps what it wrote,
    // and says why, as the desktop's error box does.
    busy(engine('pua_report', target, seq).then((a) => {
      if (a.error && a.kind === 'engine') say(a.error);
    }));
  }

  // The pictures the frame shows, by the picture rule, from the quest's files.
  const pictureUrls = new Map();
  async function pictures(list) {
    const out = [];
    for (const p of list.slice(0, 10000)) {
      if (typeof p.src !== 'string') continue;
      const where = await engine('pua_picture', p.src, p.base || '', p.base ? 1 : 0);
      let url = null;
      if (where.address && where.address.startsWith('data:')) url = where.address;
      if (where.path !== undefined && current.quest) url = pictureUrl(where.path);
      out.push({id: p.id, url});
    }
    toFrame({pua: 'pictures', list: out});
  }
  const kTypes = {png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
    webp: 'image/webp', svg: 'image/svg+xml', bmp: 'image/bmp', ico: 'image/x-icon'};
  function pictureUrl(path) {
    if (pictureUrls.has(path)) return pictureUrls.get(path);
    // Files chosen loose (none in a folder) have lost their folders: a
    // picture of a folder is then the chosen file of its name.
    const files = current.quest.files;
    const name = path.split('/').pop();
    const file = files.find((f) => f.path === path) ||
        (files.every((f) => !f.path.includes('/')) ? files.find((f) => f.path === name) : null);
    let url = null;
    if (file) {
      const ext = path.split('.').pop().toLowerCase();
      let bin = '';
      const bytes = new Uint8Array(file.bytes);
      for (let i = 0; i < bytes.length; i += 0x8000) {
        bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      url = `data:${kTypes[ext] || 'application/octet-stream'};base64,` + btoa(bin);
    }
    pictureUrls.set(path, url);
    return url;
  }

  // --- The quest and its files
  const current = {quest: null, undone: 0, moves: 0};

  // A quest's id: the SHA-256 of its file's path and bytes, from the engine
  // (the browser's crypto.subtle is missing where the page is not served
  // securely). Ids of an earlier, 32-bit form stay on their quests until
  // "Убрать" or until the quest is opened anew, under its new id.
  async function questId(questPath, bytes) {
    const name = new TextEncoder().encode(questPath);
    const keyed = new Uint8Array(name.length + 1 + bytes.length);
    keyed.set(name);
    keyed.set(bytes, name.length + 1);
    await post({cmd: 'files', folder: '/quests/id', files: [{path: 'quest', bytes: keyed.buffer}]});
    const a = await engine('pua_sha256', '/quests/id/quest');
    if (!a.sha256) throw new Error('no hash of the quest: ' + (a.error || ''));
    return 'q' + a.sha256;
  }

  function questBytes(quest) {
    const file = quest.files.find((f) => f.path === quest.questFile);
    return file ? new Uint8Array(file.bytes) : null;
  }
  function sameBytes(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  function looksLikeText(bytes) {
    const head = bytes.subarray(0, 4096);
    let control = 0;
    for (const b of head) {
      if (b === 0) return false;
      if (b < 32 && b !== 9 && b !== 10 && b !== 13) ++control;
    }
    return control * 10 < head.length || head.length === 0;
  }

  async function putQuestFiles(quest) {
    await post({cmd: 'files', folder: '/quests/' + quest.id,
      files: quest.files.map((f) => ({path: f.path, bytes: f.bytes}))});
  }

  // Opens a quest from its files ([{path, bytes}], paths relative to the
  // quest's folder); `questPath` the quest file among them. The quest is a
  // game of its own, on a page of its own: the game before is ended (its
  // autosave then holds this quest alone), and comes back as it was when
  // this quest cannot be opened.
  async function openQuest(name, files, questPath) {
    const file = files.find((f) => f.path === questPath);
    const bytes = new Uint8Array(file.bytes);
    if (!looksLikeText(bytes)) {
      say(`Файл «${name}» — не текст квеста: квест не открыт.`);
      return false;
    }
    const id = await questId(questPath, bytes);
    const quest = {id, name, files, questFile: questPath, path: `/quests/${id}/${questPath}`,
      opened: Date.now()};
    const before = {quest: current.quest, journal: {...journal, lines: journal.lines.slice()}};
    current.quest = quest;
    pictureUrls.clear();
    await putQuestFiles(quest);
    PuaStorage.putQuest(quest).catch(() => {});
    showPlay();
    const ended = worker.played;
    if (ended) {
      await busy(engine('pua_new_session'));
      Object.assign(journal, {header: '', lines: [], info: null, appended: false, quest: null});
    }
    const answer = await busy(engine('pua_open', quest.path));
    if (!answer.error) return true;
    say('Квест не открыт: ' + answer.error);
    if (ended) {
      Object.assign(journal, before.journal);
      current.quest = before.quest;
      pictureUrls.clear();
      if (current.quest && journal.lines.length > 0) {
        await busy(engine('pua_load', journal.header + journal.lines.join(''), 'autosave',
            current.quest.path));
      }
    }
    return false;
  }

  async function readFiles(fileList) {
    const files = [];
    for (const f of fileList) {
      let path = f.webkitRelativePath || f.puaPath || f.name;
      if (f.webkitRelativePath || f.puaPath) path = path.split('/').slice(1).join('/') || f.name;
      files.push({path, bytes: await f.arrayBuffer()});
    }
    return files;
  }

  // Files chosen or dropped on the start page: a quest with its files, or
  // a save alone.
  async function openPicked(fileList) {
    if (fileList.length === 1 && /\.puasave$/i.test(fileList[0].name)) {
      await loadSaveFile(fileList[0]);
      return;
    }
    const files = await readFiles(fileList);
    const quests = files.filter((f) => /\.pua$/i.test(f.path)).sort((a, b) =>
      a.path.split('/').length - b.path.split('/').length || a.path.localeCompare(b.path));
    if (quests.length === 0) {
      say('Среди выбранных файлов нет квеста (файла .pua).');
      return;
    }
    const q = quests[0];
    await openQuest(q.path.split('/').pop(), files, q.path);
  }

  // --- Commands
  let busyCount = 0;
  async function busy(promise) {
    ++busyCount;
    try {
      return await promise;
    } finally {
      --busyCount;
    }
  }
  function noteState(answer) {
    if (typeof answer.moves === 'number') current.moves = answer.moves;
    if (typeof answer.undone === 'number') current.undone = answer.undone;
    $('back').disabled = current.moves === 0;
    $('forward').disabled = current.undone === 0;
    if (answer.stopped) say('Воспроизведение остановилось: ' + answer.stopped);
  }

  const commands = {
    async back() {
      await engine('pua_back');
    },
    async forward() {
      await engine('pua_forward');
    },
    async restart() {
      await engine('pua_restart');
    },
    async save() {
      const a = await engine('pua_save_text');
      const info = a.header || {};
      await PuaStorage.addSave({name: saveName(info),
        questId: current.quest.id, time: Date.now(), info, text: a.text});
      say('Сохранено.');
    },
    async download() {
      const a = await engine('pua_save_text');
      const base = (current.quest.name || 'quest').replace(/\.pua$/i, '');
      download(new Blob([a.text], {type: 'application/json'}), base + '.puasave');
    },
    async transcript() {
      const a = await engine('pua_transcript');
      download(new Blob([await transcriptHtml(a.pages)], {type: 'text/html'}), 'протокол.html');
    },
  };
  // A new save's name: the game's title and the first sentence of what the
  // page said last, by the engine's rule (SaveTitle), as the desktop offers it.
  function saveName(info) {
    return info.save_title || 'квест';
  }
  async function command(name) {
    if (busyCount > 0 || running || !current.quest) return;
    await busy(commands[name]());
  }

  // The transcript's document: the engine makes it by the rule the desktop's
  // transcript follows (view/transcript/transcript_document.h), from the
  // sources of each page's pictures, which the browser's own parser finds
  // here (the desktop's gumbo would make the player a third larger).
  async function transcriptHtml(pages) {
    // A line "P" a page, "S" and a source a picture (see pua_transcript_html).
    let listed = '';
    for (const html of pages) {
      listed += 'P\n';
      const look = (root) => {
        for (const img of root.querySelectorAll('img')) {
          const src = img.getAttribute('src');
          if (src !== null) listed += 'S' + src.replace(/\\/g, '\\\\').replace(/\n/g, '\\n') + '\n';
        }
        for (const t of root.querySelectorAll('template')) look(t.content);
      };
      look(new DOMParser().parseFromString(html, 'text/html'));
    }
    const a = await engine('pua_transcript_html', listed);
    return a.html || '';
  }

  function download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  async function loadSaveFile(f) {
    // Not read at all when it cannot be a save.
    if (f.size > kMaxSaveBytes) say('Сохранение не загружено: файл больше 64 МиБ.');
    else await loadSave(await f.text(), f.name);
  }

  // A save's text, from the list, a file or the autosave. Its quest is the
  // one open when it has the same file name, or a quest kept from earlier.
  async function loadSave(text, name) {
    let head;
    try {
      head = JSON.parse(text.slice(0, text.indexOf('\n') + 1 || text.length));
    } catch (e) {
      head = null;
    }
    if (!head || (head.pua_journal === undefined)) {
      say(`Сохранение не загружено: это не сохранение pua.`);
      return false;
    }
    const wanted = String(head.quest || '');
    let quest = current.quest && current.quest.name === wanted ? current.quest : null;
    if (!quest) {
      const recent = await PuaStorage.recentQuests().catch(() => []);
      const match = recent.find((q) => q.name === wanted);
      if (match) quest = await PuaStorage.getQuest(match.id);
    }
    if (!quest) {
      say(`Сохранение не загружено: не найден квест «${wanted}». Откройте его сначала.`);
      return false;
    }
    if (quest !== current.quest) {
      current.quest = quest;
      pictureUrls.clear();
    }
    await putQuestFiles(quest);
    showPlay();
    const answer = await busy(engine('pua_load', text, name, quest.path));
    if (answer.error) {
      const why = {
        'not-a-save': 'это не сохранение pua',
        'later-version': 'сохранение сделано более новой версией',
        damaged: 'файл повреждён',
        'no-quest': 'в сохранении нет квеста',
        missing: 'не найден квест',
        changed: 'файл квеста изменился после сохранения',
      }[answer.kind] || answer.error;
      say('Сохранение не загружено: ' + why + '.');
      return false;
    }
    return true;
  }

  // --- The start page and the play view
  function showPlay() {
    $('start').hidden = true;
    $('play').hidden = false;
  }
  async function showStart() {
    $('play').hidden = true;
    $('start').hidden = false;
    const auto = await PuaStorage.readAutosave().catch(() => null);
    $('continue').hidden = !auto;
    if (auto && auto.info) {
      const title = auto.info.title || String(auto.info.quest || '').replace(/\.pua$/i, '');
      $('continue').textContent = `Продолжить «${title}», ход ${auto.info.moves}`;
    } else {
      $('continue').textContent = 'Продолжить';
    }
    const recent = await PuaStorage.recentQuests().catch(() => []);
    const list = $('recent');
    list.textContent = '';
    for (const q of recent.slice(0, 10)) {
      const li = document.createElement('li');
      const open = document.createElement('button');
      open.textContent = q.name;
      open.onclick = async () => {
        const quest = await PuaStorage.getQuest(q.id);
        if (quest) await openQuest(quest.name, quest.files, quest.questFile);
      };
      const remove = document.createElement('button');
      remove.textContent = 'Убрать';
      remove.setAttribute('aria-label', `Убрать «${q.name}» из недавних`);
      remove.onclick = async () => {
        await PuaStorage.deleteQuest(q.id);
        showStart();
      };
      li.append(open, remove);
      list.appendChild(li);
    }
    $('recent-box').hidden = recent.length === 0;
  }

  async function continueAutosave() {
    const auto = await PuaStorage.readAutosave().catch(() => null);
    if (!auto) return;
    const quest = auto.questId ? await PuaStorage.getQuest(auto.questId) : null;
    if (quest) {
      current.quest = quest;
      pictureUrls.clear();
    }
    await loadSave(auto.text, 'autosave');
  }

  async function showSaves() {
    const list = $('save-list');
    list.textContent = '';
    const saves = await PuaStorage.listSaves().catch(() => []);
    for (const s of saves) {
      const li = document.createElement('li');
      const load = document.createElement('button');
      const when = new Date(s.time).toLocaleString('ru-RU');
      load.textContent = `${s.name} — ${when}, ходов: ${s.info ? s.info.moves : '?'}`;
      load.onclick = async () => {
        $('saves-box').close();
        const save = await PuaStorage.getSave(s.id);
        if (save) await loadSave(save.text, s.name);
      };
      const remove = document.createElement('button');
      remove.textContent = 'Удалить';
      remove.onclick = async () => {
        await PuaStorage.deleteSave(s.id);
        showSaves();
      };
      li.append(load, remove);
      list.appendChild(li);
    }
    if (!saves.length) list.textContent = 'Сохранений пока нет.';
    if (!$('saves-box').open) $('saves-box').showModal();
  }

  // --- The reader's style: zoom, narrow column, dark theme, tap targets
  const reading = {zoom: 1, column: false};
  try {
    Object.assign(reading, JSON.parse(localStorage.getItem('pua-reading') || '{}'));
  } catch (e) {
    // defaults
  }
  function applyReading() {
    try {
      localStorage.setItem('pua-reading', JSON.stringify(reading));
    } catch (e) {
      // not kept
    }
    $('column').setAttribute('aria-pressed', String(reading.column));
    frame.style = [
      `:root { zoom: ${reading.zoom}; color-scheme: light dark; }`,
      'body { margin: 0.8em; overflow-wrap: break-word; font-size: 1.05rem; line-height: 1.45; }',
      'img { max-width: 100%; height: auto; }',
      // The browser keeps the view where it was when the page above it
      // changes (scroll anchoring), and after each move looks for the node
      // to keep it by among the page's nodes from its top. Only the groups
      // (and what is in them) are looked at: the ungrouped nodes between
      // them, many thousands on a long page loaded from a save, made the
      // search cost a move more than the move itself.
      'body > :not(pua-group) { overflow-anchor: none; }',
      // A link's box is a little taller than its line, for the pointer
      // (padding above and below an inline box takes no room). It stays
      // when the link goes inert: making the old links inert then leaves the
      // page's layout as it was, and a move lays the page out once, after
      // its output, not also before it.
      'a { padding-block: 0.3em; }',
      '@media (pointer: coarse) { a[href] { display: inline-block; min-height: 44px; ' +
          'line-height: 44px; padding-block: 0; } }',
      '@media (prefers-color-scheme: dark) { :root { background: #17181a; color: #e4e2dc; } ' +
          'a:link { color: #8db7e3; } a:visited { color: #c2a7e0; } }',
      reading.column ? 'body { max-width: 40em; margin-inline: auto; }' : '',
    ].join('\n');
    if (frame.ready) toFrame({pua: 'style', css: frame.style});
  }

  // --- Wiring
  $('open-files').onclick = () => $('file-input').click();
  $('open-folder').onclick = () => $('folder-input').click();
  $('file-input').onchange = (e) => openPicked(e.target.files);
  $('folder-input').onchange = (e) => openPicked(e.target.files);
  $('continue').onclick = () => continueAutosave();
  $('back').onclick = () => command('back');
  $('forward').onclick = () => command('forward');
  $('restart').onclick = $('restart-narrow').onclick = () => command('restart');
  $('save').onclick = () => command('save');
  $('saves').onclick = $('saves-narrow').onclick = () => showSaves();
  $('saves-close').onclick = () => $('saves-box').close();
  $('download').onclick = () => command('download');
  $('transcript').onclick = () => command('transcript');
  $('upload').onclick = () => $('save-input').click();
  $('save-input').onchange = async (e) => {
    const f = e.target.files[0];
    e.target.value = '';
    if (f) await loadSaveFile(f);
  };
  $('home').onclick = () => showStart();
  // The "Ещё" menu: opened from the keyboard on its first item, walked with
  // the arrow keys; a choice, Esc (the keys back on its button), a click
  // elsewhere, or the focus going into the quest's frame closes it.
  const menuItems = () => [...$('more').querySelectorAll('button')].filter(
      (b) => b.getClientRects().length > 0);
  function closeMenu(refocus) {
    if ($('more').hidden) return;
    $('more').hidden = true;
    $('menu').setAttribute('aria-expanded', 'false');
    if (refocus) $('menu').focus();
  }
  $('menu').onclick = (e) => {
    if (!$('more').hidden) {
      closeMenu(false);
      return;
    }
    $('more').hidden = false;
    $('menu').setAttribute('aria-expanded', 'true');
    if (e.detail === 0) menuItems()[0].focus();  // from the keyboard
  };
  $('more').addEventListener('click', () => closeMenu(false));
  $('more').addEventListener('keydown', (e) => {
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    const step = {ArrowDown: 1, ArrowUp: -1}[e.key];
    if (step) items[(at + step + items.length) % items.length].focus();
    else if (e.key === 'Home') items[0].focus();
    else if (e.key === 'End') items[items.length - 1].focus();
    else return;
    e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('more').hidden) {
      closeMenu(true);
      e.preventDefault();
    }
  });
  document.addEventListener('pointerdown', (e) => {
    if (!$('more').contains(e.target) && !$('menu').contains(e.target)) closeMenu(false);
  });
  window.addEventListener('blur', () => closeMenu(false));
  $('bigger').onclick = () => {
    reading.zoom = Math.min(3, Math.round((reading.zoom + 0.1) * 10) / 10);
    applyReading();
  };
  $('smaller').onclick = () => {
    reading.zoom = Math.max(0.5, Math.round((reading.zoom - 0.1) * 10) / 10);
    applyReading();
  };
  $('column').onclick = () => {
    reading.column = !reading.column;
    applyReading();
  };
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || $('play').hidden) return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) command('back');
    else if (key === 'y' || (key === 'z' && e.shiftKey)) command('forward');
    else return;
    e.preventDefault();
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const files = [];
    const walk = async (entry, prefix) => {
      if (entry.isFile) {
        const f = await new Promise((res, rej) => entry.file(res, rej));
        f.puaPath = prefix + entry.name;
        files.push(f);
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((res, rej) => reader.readEntries(res, rej));
          if (!batch.length) break;
          for (const child of batch) await walk(child, prefix + entry.name + '/');
        }
      }
    };
    const entries = [...e.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry());
    if (entries.every(Boolean)) {
      for (const entry of entries) await walk(entry, entry.isDirectory ? '' : 'drop/');
      await openPicked(files);
    } else {
      await openPicked(e.dataTransfer.files);
    }
  });

  // For tests and benchmarks: what the page has done so far, and the
  // figures: when the first page was painted (ms since the navigation
  // began), from each click on a link to the next painted frame, and of
  // that time, for each click, [until its batch came to the frame, the
  // frame's work on the batch] (the rest is the wait for the frame).
  window.puaPlayer = Object.freeze({
    figures: () => ({firstPage: figures.firstPage, clicks: figures.clicks.slice(),
      parts: figures.parts.map((p) => p.slice())}),
    idle: () => busyCount === 0 && !running && frame.handled === frame.received,
    batchesShown: () => frame.ran,
    batchesSent: () => frame.n,
    moves: () => current.moves,
    journalText: () => journal.header + journal.lines.join(''),
  });

  // --- Start: a packed quest plays at once; otherwise the start page.
  async function start() {
    applyReading();
    // The worker, the quest's files, the autosave and the frame's scripts
    // are all asked for at once.
    const starting = startWorker();
    // The frame's blank document is made meanwhile (its scripts are the
    // same for every page).
    const framing = frameChain = frameChain.then(makeFrame);
    const pack = document.getElementById('pua-pack');
    if (!pack) {
      await starting;
      await showStart();
      return;
    }
    const manifest = JSON.parse(pack.textContent);
    const fetching = Promise.all(manifest.files.map(async (f) => {
      const el = inlined('quest/' + f);
      if (el) return {path: f, bytes: base64Bytes(el.textContent).buffer};
      const r = await fetch('quest/' + f.split('/').map(encodeURIComponent).join('/'));
      return r.ok ? {path: f, bytes: await r.arrayBuffer()} : null;
    }));
    const reading = PuaStorage.readAutosave().catch(() => null);
    const [files, auto] = await Promise.all([fetching, reading, starting, framing]);
    // The autosave is continued when it is of this very quest: the same
    // bytes (another quest of the same name may have been played on this
    // origin).
    const packed = files.find((f) => f && f.path === manifest.quest);
    if (auto && auto.info && auto.info.quest === manifest.quest && packed &&
        new URLSearchParams(location.search).get('fresh') === null) {
      const quest = await PuaStorage.getQuest(auto.questId).catch(() => null);
      if (quest && sameBytes(questBytes(quest), new Uint8Array(packed.bytes))) {
        current.quest = quest;
        if (await loadSave(auto.text, 'autosave')) return;
      }
    }
    await openQuest(manifest.quest, files.filter(Boolean), manifest.quest);
  }
  start().catch((e) => say('Плеер не запустился: ' + (e && e.message ? e.message : e)));
})();
