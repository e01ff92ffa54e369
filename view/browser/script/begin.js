// The in-page half of the browser page. It runs in a script world of its own:
// it shares the document with the quest's scripts but none of its variables.
//
// It applies the batches of page operations that the player sends (run.js),
// and turns every attempt to leave the document into a report to the player
// instead (navigation.js). The files of this folder are joined, in the order
// view/browser/CMakeLists.txt lists them, into the body of one function, and
// share its scope; the wire's letters and words (Op, kRebuildAnswer, kFiles,
// kGroup, kGroupStyle) come first, made from view/browser/page_ops.def.
//
// All but qt_transport.js is logic of the document's own: a transport of
// another player's (with a report(kind, text, seq) of its own and the same
// window.pua) takes that file's place.
(function () {
  'use strict';
  if (window.pua) return;
