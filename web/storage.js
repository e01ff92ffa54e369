// The web player's storage: the browser's IndexedDB, in one database of
// the page's origin, which the quest's frame (an origin of its own) never
// reaches. It keeps
//   - quests: each quest opened, with every file it came with
//     ({id, name, files: [{path, bytes}], opened}), by id;
//   - the autosave: the session's journal in its file format, a record for
//     the header line and one for each event line, so that a move writes one
//     line and the header in one transaction, before its page is shown;
//   - saves: named saves, each a journal's whole text with what the list
//     shows ({id, name, questId, time, info, text}).
// Every function returns a promise; a failure rejects it with the browser's
// error. Where IndexedDB is refused (some private modes), nothing is kept,
// and the functions reject.
'use strict';

const PuaStorage = (() => {
  const kName = 'pua';
  const kVersion = 1;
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
          db.createObjectStore('lines');     // event number -> line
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
      const tx = db.transaction(names, mode);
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

    // A move: its event line (the `count`th, from 1) and the new header.
    appendAutosave(questId, header, info, line, count) {
      return transact(['autosave', 'lines'], 'readwrite', (s) => {
        s.lines.put(line, count);
        s.autosave.put({header, questId, info, count}, 'header');
      });
    },
    // The journal replaced (a load, back, restart): every line anew.
    writeAutosave(questId, header, info, lines) {
      return transact(['autosave', 'lines'], 'readwrite', (s) => {
        s.lines.clear();
        lines.forEach((line, i) => s.lines.put(line, i + 1));
        s.autosave.put({header, questId, info, count: lines.length}, 'header');
      });
    },
    // {text, questId, info} of the autosave, or null.
    readAutosave() {
      return transact(['autosave', 'lines'], 'readonly', (s) => {
        const head = req(s.autosave.get('header'));
        const lines = req(s.lines.getAll(IDBKeyRange.lowerBound(1)));
        return Promise.all([head, lines]).then(([h, l]) => {
          if (!h) return null;
          return {text: h.header + l.slice(0, h.count).join(''), questId: h.questId, info: h.info};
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
