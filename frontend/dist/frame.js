// The application page: a strip of tabs, each a frame of index.html. The tab
// list lives in this window's `extra` text of the saved layout, so it comes
// back with the window at the next start.
(function () {
  'use strict';

  const shell = window.__shell__;
  const HOME = 'index.html';
  const PRODUCT = 'quillon';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const tabsEl = document.getElementById('tabs');
  const pagesEl = document.getElementById('pages');

  let state = { tabs: [], active: 0 };
  let nextId = 1;
  const frames = new Map(); // tab id -> iframe

  function invoke(cmd, args) {
    return shell.invoke('plugin:window_manager|' + cmd, args).catch((error) => {
      console.error(cmd, error);
    });
  }

  // A saved list that does not read back starts over with one tab.
  function parseTabs(text) {
    try {
      const saved = JSON.parse(text);
      const tabs = (saved && Array.isArray(saved.tabs) ? saved.tabs : [])
        .filter((tab) => tab && typeof tab.url === 'string')
        .map((tab) => ({ id: nextId++, url: tab.url, title: typeof tab.title === 'string' ? tab.title : '' }));
      if (tabs.length === 0) return null;
      const index = Number.isInteger(saved.active) ? saved.active : 0;
      return { tabs, active: tabs[Math.min(Math.max(index, 0), tabs.length - 1)].id };
    } catch (_) {
      return null;
    }
  }

  function save() {
    const tabs = state.tabs.map((tab) => ({ url: tab.url, title: tab.title }));
    const active = state.tabs.findIndex((tab) => tab.id === state.active);
    invoke('set_extra', { extra: JSON.stringify({ tabs, active }) });
  }

  function activeTab() {
    return state.tabs.find((tab) => tab.id === state.active);
  }

  function updateTitle() {
    const tab = activeTab();
    invoke('set_title', { title: (tab && tab.title) || PRODUCT });
  }

  // Where the frame is now, as a path of the app origin ("index.html#/chart").
  function frameUrl(frame, fallback) {
    try {
      const loc = frame.contentWindow.location;
      if (loc.origin !== window.location.origin) return fallback;
      return loc.pathname.replace(/^\//, '') + loc.search + loc.hash;
    } catch (_) {
      return fallback;
    }
  }

  function frameFor(tab) {
    let frame = frames.get(tab.id);
    if (frame) return frame;
    frame = document.createElement('iframe');
    frame.src = tab.url;
    frame.addEventListener('load', () => {
      tab.url = frameUrl(frame, tab.url);
      try {
        tab.title = frame.contentDocument.title || tab.title;
      } catch (_) {
        // another origin: keep the last title
      }
      render();
      save();
      if (tab.id === state.active) updateTitle();
    });
    frames.set(tab.id, frame);
    pagesEl.appendChild(frame);
    return frame;
  }

  // A symbol of the page's own sprite (frame.html).
  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'icon');
    const use = document.createElementNS(SVG_NS, 'use');
    use.setAttribute('href', '#icon-' + name);
    svg.appendChild(use);
    return svg;
  }

  function tabButton(tab) {
    const button = document.createElement('button');
    button.className = 'tab';
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-selected', String(tab.id === state.active));
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = tab.title || PRODUCT;
    button.appendChild(title);
    if (state.tabs.length > 1) {
      const drop = document.createElement('span');
      drop.className = 'drop';
      drop.appendChild(icon('close'));
      drop.title = '关闭标签页';
      drop.addEventListener('click', (event) => {
        event.stopPropagation();
        closeTab(tab.id);
      });
      button.appendChild(drop);
    }
    button.addEventListener('click', () => activate(tab.id));
    return button;
  }

  function render() {
    tabsEl.replaceChildren(...state.tabs.map(tabButton));
    for (const tab of state.tabs) frameFor(tab).classList.toggle('active', tab.id === state.active);
  }

  function activate(id) {
    if (state.active === id) return;
    state.active = id;
    render();
    save();
    updateTitle();
  }

  function openTab(url) {
    const tab = { id: nextId++, url, title: '' };
    state.tabs.push(tab);
    state.active = tab.id;
    render();
    save();
    updateTitle();
  }

  function closeTab(id) {
    if (state.tabs.length <= 1) return;
    const index = state.tabs.findIndex((tab) => tab.id === id);
    if (index < 0) return;
    state.tabs.splice(index, 1);
    const frame = frames.get(id);
    if (frame) frame.remove();
    frames.delete(id);
    if (state.active === id) state.active = state.tabs[Math.min(index, state.tabs.length - 1)].id;
    render();
    save();
    updateTitle();
  }

  document.getElementById('new-tab').addEventListener('click', () => openTab(HOME));
  document.getElementById('new-window').addEventListener('click', () => {
    invoke('create_window', { optionalWindowProps: { url: 'frame.html', visible: true } });
  });
  document.getElementById('close-window').addEventListener('click', () => invoke('close_window'));

  // The settings menu: an update check on demand and the developer tools.
  const settingsButton = document.getElementById('settings');
  const settingsMenu = document.getElementById('settings-menu');
  const checkItem = document.getElementById('check-update');

  // The shell keeps an update without release notes and opens its window; it
  // only cannot describe it, and rejects the check with this text.
  const UNDESCRIBED = 'UndefinedError("the update has no description")';

  function showMenu(open) {
    settingsMenu.hidden = !open;
    settingsButton.setAttribute('aria-expanded', String(open));
    if (open) settingsMenu.querySelector('button:not(:disabled)')?.focus();
  }

  function notify(text) {
    document.getElementById('notice-text').textContent = text;
    document.getElementById('notice').hidden = !text;
  }

  settingsButton.addEventListener('click', () => showMenu(settingsMenu.hidden));
  document.addEventListener('click', (event) => {
    if (!event.target.closest('.settings')) showMenu(false);
  });
  // A click into a tab's frame takes the focus from this page.
  window.addEventListener('blur', () => showMenu(false));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') showMenu(false);
  });

  // The shell answers a check itself: the update window for a newer version,
  // a message box when this one is the latest. Only a failure is told here.
  checkItem.addEventListener('click', async () => {
    showMenu(false);
    notify('');
    checkItem.disabled = true;
    try {
      await shell.invoke('check_update');
    } catch (error) {
      if (String(error) !== UNDESCRIBED) notify('检查更新失败：' + String(error));
    } finally {
      checkItem.disabled = false;
    }
  });
  document.getElementById('open-devtools').addEventListener('click', () => {
    showMenu(false);
    shell.invoke('open_devtools');
  });
  document.getElementById('notice-close').addEventListener('click', () => notify(''));

  async function start() {
    const extra = await invoke('get_extra');
    const saved = typeof extra === 'string' ? parseTabs(extra) : null;
    if (saved) {
      state = saved;
      render();
      updateTitle();
    } else {
      openTab(HOME);
    }
  }

  start();
})();
