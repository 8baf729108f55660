// Drives start-up: restore the saved layout behind this window, show it, then
// hand over to the updater and go away.
(function () {
  'use strict';

  const shell = window.__shell__;

  function pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Start-up goes on whatever one step answers.
  async function attempt(name, step) {
    try {
      await step();
    } catch (error) {
      console.error(name, error);
    }
  }

  async function start() {
    await attempt('open', () => shell.invoke('plugin:window_manager|open_current_layout'));
    await pause(1000);
    await attempt('show', () => shell.invoke('plugin:window_manager|show_current_layout'));
    await attempt('hide', () => shell.window.hide());
    await attempt('updater', () => shell.invoke('start_updater'));
    await attempt('close', () => shell.window.close());
  }

  start();
})();
