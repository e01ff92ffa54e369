// The web player's storage: the browser's IndexedDB, in one database of
// the page's origin, which the quest's frame (an origin of its own) never
// reaches. It keeps
//   - quests: each quest opened, with every file it came with
//     ({id, name, files: [{path, bytes}], opened}), by id;
//   - the autosave: the session's journal in its file format, a record for
//     the header line and the event lines in chunks of kChunk, so that a
//     move rewrites its chunk and the header in one transaction, before its
//     page is shown, and a journal rewritten whole is a few records;
//   - saves: named saves, each a journal's whole text with what the list
//     shows ({id, name, questId, time, info, text}).
// Every function returns a promise; a failure rejects it with the browser's
// error. Where IndexedDB is refused (some private modes), nothing is kept,
// and the functions reject.
'use strict';

const PuaStorage = (() => {
  const kName = 'pua';
  const kVersion = 1;
  const kChunk = 512;  // event lines a record of the autosave
  let opening = null;

  function open() {
    if (!opening) {
      opening = new Promise((resolve, reject) => {
        if (!self.indexedDB) {
          reject(new Error('IndexedDB is not available'));
          return;
        }
        const request = indexedDB.open(kName, kVersion);
        request.onupgradeneeded = () => {
          const db = request.result;
          db.createObjectStore('quests', {keyPath: 'id'});
          db.createObjectStore('autosave');  // 'header' -> {header, questId, info}
          db.createObjectStore('lines');     // chunk number -> its lines, as text
          db.createObjectStore('saves', {keyPath: 'id', autoIncrement: true});
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      opening.catch(() => {
        opening = null;
      });
    }
    return opening;
  }

  // Runs `work(stores)` in one transaction over `names`; resolves with what
  // work returned once the transaction has committed.
  async function transact(names, mode, work) {
    const db = await open();
    return new Promise((resolve, reject) => {
      // Relaxed: committed once the browser has the data, not once the disk
      // has flushed it (which costs a move more than the move itself).
      const tx = db.transaction(names, mode, {durability: 'relaxed'});
      const stores = {};
      for (const n of names) stores[n] = tx.objectStore(n);
      let result;
      try {
        result = work(stores);
      } catch (e) {
        tx.abort();
        reject(e);
        return;
      }
      tx.oncomplete = async () => resolve(await result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('aborted'));
    });
  }

  function req(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  return {
    putQuest(quest) {
      return transact(['quests'], 'readwrite', (s) => {
        s.quests.put(quest);
      });
    },
    getQuest(id) {
      return transact(['quests'], 'readonly', (s) => req(s.quests.get(id)));
    },
    // The quests opened, newest first, without their files.
    async recentQuests() {
      const all = await transact(['quests'], 'readonly', (s) => req(s.quests.getAll()));
      all.sort((a, b) => b.opened - a.opened);
      return all.map((q) => ({id: q.id, name: q.name, opened: q.opened}));
    },
    deleteQuest(id) {
      return transact(['quests'], 'readwrite', (s) => {
        s.quests.delete(id);
      });
    },

    // The last chunk of the journal's event lines: {at, text}.
    chunkOf(lines) {
      const at = Math.floor((lines.length - 1) / kChunk);
      return {at, text: lines.slice(at * kChunk).join('')};
    },
    // A move: the chunk of the journal that holds it (chunkOf) and the header.
    appendAutosave(questId, header, info, chunk) {
      return transact(['autosave', 'lines'], 'readwrite', (s) => {
        s.lines.put(chunk.text, chunk.at);
        s.autosave.put({header, questId, info, chunks: chunk.at + 1}, 'header');
      });
    },
    // The journal replaced (a load, back, restart): every chunk anew.
    writeAutosave(questId, header, info, lines) {
      return transact(['autosave', 'lines'], 'readwrite', (s) => {
        s.lines.clear();
        const chunks = Math.ceil(lines.length / kChunk);
        for (let c = 0; c < chunks; ++c) {
          s.lines.put(lines.slice(c * kChunk, (c + 1) * kChunk).join(''), c);
        }
        s.autosave.put({header, questId, info, chunks}, 'header');
      });
    },
    // {text, questId, info} of the autosave, or null.
    readAutosave() {
      return transact(['autosave', 'lines'], 'readonly', (s) => {
        const head = req(s.autosave.get('header'));
        const chunks = req(s.lines.getAll());
        return Promise.all([head, chunks]).then(([h, c]) => {
          if (!h) return null;
          return {text: h.header + c.slice(0, h.chunks).join(''), questId: h.questId,
            info: h.info};
        });
      });
    },

    addSave(save) {
      return transact(['saves'], 'readwrite', (s) => req(s.saves.add(save)));
    },
    // The named saves, newest first, without their text.
    async listSaves() {
      const all = await transact(['saves'], 'readonly', (s) => req(s.saves.getAll()));
      all.sort((a, b) => b.time - a.time);
      return all.map(({text, ...rest}) => rest);
    },
    getSave(id) {
      return transact(['saves'], 'readonly', (s) => req(s.saves.get(id)));
    },
    deleteSave(id) {
      return transact(['saves'], 'readwrite', (s) => {
        s.saves.delete(id);
      });
    },
  };
})();
