// Added after the update page's own script in the test build: reports through
// the log plugin what the page has done, so that a test presses a key only
// once the page is ready for it ("update-page: <state>, focus: <element id>").
(function () {
  'use strict';
  // Keys go to the update window: a copy of the page in a frame's tab is quiet.
  if (window.top !== window) return;
  const shell = window.__shell__;

  function report(state) {
    const focused = document.activeElement ? document.activeElement.id : '';
    const message = 'update-page: ' + state + ', focus: ' + focused;
    shell.invoke('plugin:log|log', { location: 'states', level: 3, message });
  }

  // Listeners run in the order they were added: the page's own has run.
  shell.event.listen('app://update-status', (event) => report(event.payload.status));

  // Autofocus lands during a later rendering step, not at once.
  const ready = setInterval(() => {
    if (document.activeElement && document.activeElement.id === 'install') {
      clearInterval(ready);
      report('ready');
    }
  }, 20);
})();
