// The layout windows' page in the benchmark build: idle, like the reference
// program's page, unless the preferences ask for the command round trip.
// Then, once start-up has settled, it makes `bench.count` sequential get_item
// calls (the native side times the answers): from this page for the mode
// "roundtrip", from a tab's frame (tab.html, this script again) for "frame".
(function () {
  'use strict';

  const shell = window.__shell__;
  const inFrame = window.frameElement !== null;
  const get = (key) => shell.invoke('plugin:preferences|get_item', { key });

  async function roundTrip() {
    const mode = await get('bench.mode');
    if (!inFrame && mode === 'frame') {
      const tab = document.createElement('iframe');
      tab.src = 'tab.html';
      document.body.appendChild(tab);
      return;
    }
    if (mode !== (inFrame ? 'frame' : 'roundtrip')) return;
    const count = Number(await get('bench.count'));
    const delay = Number(await get('bench.delay_ms'));
    await new Promise((resolve) => setTimeout(resolve, delay));
    for (let i = 0; i < count; i++) await get('bench.key');
  }

  roundTrip();
})();
