// Drives start-up: restore the saved layout behind this window, show it, then
// hand over to the updater and go away.
(function () {
  'use strict';

  const shell = window.__shell__;

  function pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Start-up goes on whatever one step answers.
  async function attempt(cmd) {
    try {
      await shell.invoke(cmd);
    } catch (error) {
      console.error(cmd, error);
    }
  }

  async function start() {
    await attempt('plugin:window_manager|open_current_layout');
    await pause(1000);
    await attempt('plugin:window_manager|show_current_layout');
    await shell.window.hide();
    await attempt('start_updater');
    await shell.window.close();
  }

  start();
})();
