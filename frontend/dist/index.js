// The local node: this machine's description and the local container
// application, with launch and quit. Works top-level and inside a frame.
(() => {
  'use strict';
  const APP = 'quillon本地容器';
  const NOT_RUNNING = 5000;
  const invoke = (cmd, args) => window.__shell__.invoke(cmd, args);
  const $ = (id) => document.getElementById(id);

  function say(text) { $('message').textContent = text || ''; }

  function flag(element, value, yes, no) {
    element.textContent = value ? yes : no;
    element.className = value ? 'yes' : 'no';
  }

  const formats = {
    cpu_usage: (v) => v.toFixed(2) + ' %',
    memory_total: (v) => v + ' GiB',
    memory_usage: (v) => v.toFixed(2) + ' %',
  };

  async function showAgent() {
    const reply = await invoke('plugin:container_client|get_agent_info');
    const info = reply.payload || {};
    for (const dd of document.querySelectorAll('#agent [data-field]')) {
      const value = info[dd.dataset.field];
      dd.textContent = value === undefined ? '—' : (formats[dd.dataset.field] || String)(value);
    }
  }

  async function showContainer() {
    const installed = await invoke('plugin:app_manager|is_app_installed', { appName: APP });
    flag($('installed'), installed, '已安装', '未安装');
    const basic = await invoke('plugin:container_client|get_basic_info', { appName: APP });
    const running = !(basic && basic.error && basic.error.code === NOT_RUNNING);
    flag($('running'), running, '运行中', '未运行');
    $('launch').disabled = !installed || running;
    $('quit').disabled = !running;
  }

  async function refresh() {
    say('');
    const results = await Promise.allSettled([showAgent(), showContainer()]);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) say(String(failed.reason));
  }

  async function act(command) {
    say('');
    $('launch').disabled = $('quit').disabled = true;
    try {
      await invoke('plugin:app_manager|' + command, { appName: APP });
    } catch (error) {
      say(String(error));
    }
    await showContainer().catch((error) => say(String(error)));
  }

  $('launch').addEventListener('click', () => act('launch_app'));
  $('quit').addEventListener('click', () => act('quit_app'));
  $('refresh').addEventListener('click', refresh);
  refresh();
})();
