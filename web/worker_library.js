// The worker's functions that the engine's side (web/player_main.cpp) calls:
// they hand what it made to the worker's script (web/worker.js), which set
// Module.puaHooks before the module started.
mergeInto(LibraryManager.library, {
  pua_post_batch: function (json) {
    Module.puaHooks.batch(UTF8ToString(json));
  },
  pua_post_journal: function (info, header, lines, count) {
    Module.puaHooks.journal(UTF8ToString(info), UTF8ToString(header), UTF8ToString(lines), count);
  },
  pua_slow_script: function (elapsed, run, tick, seed) {
    return Module.puaHooks.slow(elapsed, run, tick, UTF8ToString(seed));
  },
});
