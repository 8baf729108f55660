// The layout windows' page in the benchmark build: idle, like the reference
// program's page, unless the preferences ask for the command round trip.
// Then, once start-up has settled, it makes `bench.count` sequential get_item
// calls (the native side times the answers) and stores the page's own totals.
(function () {
  'use strict';

  const shell = window.__shell__;
  const get = (key) => shell.invoke('plugin:preferences|get_item', { key });

  async function roundTrip() {
    if ((await get('bench.mode')) !== 'roundtrip') return;
    const count = Number(await get('bench.count'));
    const delay = Number(await get('bench.delay_ms'));
    await new Promise((resolve) => setTimeout(resolve, delay));
    const start = performance.now();
    for (let i = 0; i < count; i++) await get('bench.key');
    const total = performance.now() - start;
    await shell.invoke('plugin:preferences|set_item', {
      key: 'bench.result',
      value: JSON.stringify({ count, total_ms: total }),
    });
  }

  roundTrip();
})();
