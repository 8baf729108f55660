// The update window: describes the found version, installs it with live
// progress and cancels the installation (closing the window does too).
(function () {
  'use strict';

  const shell = window.__shell__;
  const $ = (id) => document.getElementById(id);

  // The version stands in the address as it is: read it raw, not as a form
  // value (a '+' must stay a '+').
  function pageVersion() {
    const prefix = '?version=';
    const raw = location.search.startsWith(prefix) ? location.search.slice(prefix.length) : '';
    try {
      return decodeURIComponent(raw);
    } catch (_) {
      return raw;
    }
  }

  const version = pageVersion();
  const installButton = $('install');
  const cancelButton = $('cancel');

  function showStatus(text, kind) {
    const status = $('status');
    status.textContent = text;
    status.className = 'status' + (kind ? ' ' + kind : '');
  }

  function megabytes(bytes) {
    return (bytes / 1048576).toFixed(1) + ' MB';
  }

  function showProgress(downloaded, total) {
    const share = total > 0 ? Math.min(downloaded / total, 1) : 0;
    $('progress').hidden = false;
    $('fill').style.width = (share * 100).toFixed(1) + '%';
    $('progress-text').textContent = megabytes(downloaded) + ' / ' + megabytes(total);
  }

  // The shell keeps an update without release notes and can install it; it
  // only cannot describe it, and rejects the question with this text.
  const UNDESCRIBED = 'UndefinedError("the update has no description")';

  async function describe() {
    $('version').textContent = version;
    try {
      // The answer is JSON text inside a JSON string.
      const info = JSON.parse(await shell.invoke('get_update', { version }));
      $('version').textContent = info.version;
      $('current-version').textContent = info.currentVersion;
      $('date').textContent = info.date;
      $('desc').textContent = info.desc;
    } catch (error) {
      if (String(error) !== UNDESCRIBED) {
        installButton.disabled = true;
        showStatus(String(error), 'error');
      }
    } finally {
      document.querySelector('main').removeAttribute('aria-busy');
    }
  }

  function onStatus(event) {
    const { status, payload } = event.payload;
    switch (status) {
      case 'PENDING':
        installButton.disabled = true;
        cancelButton.focus();
        showProgress(0, 0);
        showStatus('正在下载…');
        break;
      case 'PROGRESS':
        showProgress(payload.progress.downloaded, payload.progress.total);
        showStatus('正在下载…');
        break;
      case 'DONE':
        showStatus('更新已完成', 'done');
        break;
      case 'ERROR':
        // The update is still known: installing again is allowed.
        installButton.disabled = false;
        installButton.focus();
        showStatus(payload.error, 'error');
        break;
    }
  }

  installButton.addEventListener('click', async () => {
    installButton.disabled = true;
    showStatus('准备下载…');
    try {
      await shell.invoke('install_update', { version });
    } catch (error) {
      installButton.disabled = false;
      showStatus(String(error), 'error');
    }
  });

  cancelButton.addEventListener('click', async () => {
    try {
      await shell.invoke('cancel_installation');
    } catch (error) {
      showStatus(String(error), 'error');
    }
  });

  shell.event.listen('app://update-status', onStatus);
  describe();
})();
