// The engine's Web Worker: runs the WebAssembly engine (pua-engine.js,
// web/player_main.cpp) so that the page stays live while a block runs.
//
// Messages in, each answered in order with {id, answer}:
//   {cmd: 'init', wasm?, shared?}    wasm: the module's bytes (the single
//                                    file has no address to fetch them
//                                    from); shared: an Int32Array over a
//                                    SharedArrayBuffer, where the page is
//                                    cross-origin isolated
//   {cmd: 'files', folder, files}    writes [{path, bytes}] under `folder`
//   {cmd: 'call', name, args}        one of the engine's commands
// Messages out, besides the answers:
//   {type: 'batch', batch}      the page operations a command made
//   {type: 'journal', journal}  the journal's change, before the answer:
//                               {info, header, line and count, or lines}
//   {type: 'progress', ...}     four times a second while a block runs: how
//                               far it got ({elapsed, run, tick, seed})
//   {type: 'slow', elapsed}     with shared memory: a block has run 5 s; the
//                               worker waits for the answer in shared[0]
//                               (1: stop, 2: wait), set by the page
// Without shared memory the worker cannot wait for an answer: the page ends
// it, and a fresh one replays the journal and the stopped event (pua_stopped)
// from the last progress reported.
'use strict';

let engine = null;
let trapped = false;  // the module trapped: no call goes to it again
let shared = null;
let askAt = 5000;  // with shared memory: when, in the run's time, to ask next

const hooks = {
  batch(json) {
    postMessage({type: 'batch', batch: json});
  },
  // The lines come whole, one after the other (see pua_post_journal).
  journal(info, header, lines, count) {
    const journal = {info: JSON.parse(info), header};
    if (count > 0) {
      journal.line = lines;
      journal.count = count;
    } else {
      journal.lines = lines.match(/[^\n]*\n/g) || [];
    }
    postMessage({type: 'journal', journal});
  },
  slow(elapsed, run, tick, seed) {
    if (elapsed <= 250) askAt = 5000;
    postMessage({type: 'progress', elapsed, run, tick, seed});
    if (!shared || elapsed < askAt) return 0;
    Atomics.store(shared, 0, 0);
    postMessage({type: 'slow', elapsed});
    Atomics.wait(shared, 0, 0);
    const verdict = Atomics.load(shared, 0);
    askAt = elapsed + 5000;
    return verdict === 1 ? 1 : 0;
  },
};

const kTypes = {
  pua_start: [],
  pua_new_session: [],
  pua_open: ['string'],
  pua_report: ['string', 'number'],
  pua_stopped: ['string', 'string', 'string', 'number', 'number'],
  pua_back: [],
  pua_forward: [],
  pua_restart: [],
  pua_load: ['string', 'string', 'string'],
  pua_rebuild: [],
  pua_save_text: [],
  pua_transcript: [],
  pua_transcript_html: ['string'],
  pua_picture: ['string', 'string', 'number'],
  pua_sha256: ['string'],
};

// A command: each text goes to the engine as its UTF-8 bytes and their
// count, in memory of the module's allocator (ccall would copy it onto the
// module's stack, which a save's text can overrun), freed after. The stack
// is as it was after the call, however it ended. A trap of the module
// (memory out of bounds, an unreachable) leaves it in no state to go on:
// its answer is {error, kind: 'trap'}, and the page starts a fresh worker.
function call(name, args) {
  const types = kTypes[name];
  if (!types) throw new Error('no command ' + name);
  const stack = engine.stackSave();
  const taken = [];
  try {
    const callTypes = [];
    const callArgs = [];
    types.forEach((type, i) => {
      if (type !== 'string') {
        callTypes.push(type);
        callArgs.push(args[i]);
        return;
      }
      const text = String(args[i]);
      const size = engine.lengthBytesUTF8(text);
      const at = engine._malloc(size + 1);
      if (!at) throw new Error('no memory for a text of ' + size + ' bytes');
      taken.push(at);
      engine.stringToUTF8(text, at, size + 1);
      callTypes.push('number', 'number');
      callArgs.push(at, size);
    });
    const answer = engine.ccall(name, 'number', callTypes, callArgs);
    return JSON.parse(engine.UTF8ToString(answer));
  } catch (e) {
    if (e instanceof WebAssembly.RuntimeError) {
      trapped = true;
      return {error: String(e.message), kind: 'trap'};
    }
    throw e;
  } finally {
    if (!trapped) for (const at of taken) engine._free(at);
    engine.stackRestore(stack);
  }
}

function writeFiles(folder, files) {
  const FS = engine.FS;
  for (const f of files) {
    const path = folder + '/' + f.path;
    const parts = path.split('/').filter((p) => p !== '');
    let dir = '';
    for (const p of parts.slice(0, -1)) {
      dir += '/' + p;
      try {
        FS.mkdir(dir);
      } catch (e) {
        // there already
      }
    }
    FS.writeFile(path, new Uint8Array(f.bytes));
  }
}

async function init(message) {
  const options = {puaHooks: hooks, print: () => {}, printErr: () => {}};
  if (message.wasm) options.wasmBinary = message.wasm;
  if (message.shared) shared = message.shared;
  if (typeof PuaEngine === 'undefined') importScripts('pua-engine.js');
  engine = await PuaEngine(options);
  return call('pua_start', []);
}

let chain = Promise.resolve();
self.onmessage = (event) => {
  const m = event.data;
  chain = chain.then(async () => {
    let answer;
    try {
      if (m.cmd === 'init') answer = await init(m);
      else if (m.cmd === 'files') answer = (writeFiles(m.folder, m.files), {});
      else if (trapped) answer = {error: 'the engine stopped', kind: 'trap'};
      else answer = call(m.name, m.args || []);
    } catch (e) {
      answer = {error: String(e && e.message ? e.message : e), kind: 'worker'};
    }
    postMessage({id: m.id, answer});
  });
};
