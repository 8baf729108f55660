// The local node: this machine's description and the local container
// application, with launch and quit. Works top-level and inside a frame.
(() => {
  'use strict';
  const APP = 'quillon本地容器';
  const NOT_RUNNING = 5000;
  const invoke = (cmd, args) => window.__shell__.invoke(cmd, args);
  const $ = (id) => document.getElementById(id);

  // The installed query, launch and quit each start PowerShell; when it cannot
  // be started, the operating system's error text ("... (os error 2)") comes
  // back and is shown beneath the explanation.
  const OS_ERROR = /\(os error \d+\)$/;
  const NO_POWERSHELL = '无法启动 PowerShell：查询本地容器是否已安装、启动和退出它都需要 PowerShell，请确认它已安装。';

  function say(error) {
    const lines = [];
    if (error !== undefined) {
      const text = String(error);
      if (OS_ERROR.test(text)) lines.push(NO_POWERSHELL);
      lines.push(text);
    }
    $('message').replaceChildren(...lines.map((line) => {
      const div = document.createElement('div');
      div.textContent = line;
      return div;
    }));
    if (lines.length > 1) $('message').lastChild.className = 'detail';
  }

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
    say();
    const results = await Promise.allSettled([showAgent(), showContainer()]);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) say(failed.reason);
  }

  async function act(command) {
    say();
    $('launch').disabled = $('quit').disabled = true;
    try {
      await invoke('plugin:app_manager|' + command, { appName: APP });
    } catch (error) {
      say(error);
    }
    await showContainer().catch((error) => say(error));
  }

  $('launch').addEventListener('click', () => act('launch_app'));
  $('quit').addEventListener('click', () => act('quit_app'));
  $('refresh').addEventListener('click', refresh);
  refresh();
})();
