// The browsing view's page script, kept to the main frame: the engine runs
// scripts added at document creation in every frame, and the script is the
// page's, never an ad's in a frame of it. The shell puts the script where
// the mark is.
(function () {
  'use strict';
  if (window !== window.top) return;
  /*page script*/
})();
