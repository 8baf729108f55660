// Stands in for the real splash page: the test chooses what it does through
// the "scenario" preference, and reads the outcome from app.log.

// 120,000 calls at once, each rejected with a text that names its own command.
async function burst() {
  const count = 120000;
  const calls = [];
  for (let i = 0; i < count; ++i) calls.push(rejection(shell.invoke('plugin:log|c' + i)));
  const answers = await Promise.all(calls);
  const own = answers.filter((answer, i) => answer === 'command c' + i + ' not found').length;
  await report('e2e: burst ' + JSON.stringify({ settled: answers.length, own }));
}

async function commands() {
  const r = {};
  const descriptor = Object.getOwnPropertyDescriptor(window, '__shell_post__');
  r.post = { writable: descriptor.writable, configurable: descriptor.configurable, type: typeof descriptor.value };
  r.set = await shell.invoke('plugin:preferences|set_item', { key: 'a', value: '1' });
  r.get = await shell.invoke('plugin:preferences|get_item', { key: 'a' });
  r.absent = await shell.invoke('plugin:preferences|get_item', { key: 'nothing' });
  r.remove = await shell.invoke('plugin:preferences|remove_item', { key: 'scenario' });
  r.missingKey = await rejection(shell.invoke('plugin:preferences|get_item', {}));
  r.unknown = await rejection(shell.invoke('plugin:preferences|get_items', { key: 'a' }));
  r.level6 = await rejection(shell.invoke('plugin:log|log', { location: '', level: 6, message: 'never' }));
  r.levelText = await rejection(shell.invoke('plugin:log|log', { location: '', level: '3', message: 'never' }));
  r.logged = await shell.invoke('plugin:log|log', { location: 'splash.js:30', level: 5, message: 'from the page' });
  await shell.invoke('plugin:log|log', { location: '', level: 1, message: 'a trace record' });
  await report('e2e: commands ' + JSON.stringify(r));
}

function frame() {
  const child = document.createElement('iframe');
  child.src = 'child.html';
  document.body.appendChild(child);
}

// Frames a page of another origin (the "foreign" preference) and an app page
// of another host, logs what the pages in them report, and once the foreign
// page is done downloads a file of its own.
async function foreign() {
  const page = await shell.invoke('plugin:preferences|get_item', { key: 'foreign' });
  await report('e2e: foreign start');
  window.addEventListener('message', (event) => {
    if (event.data !== 'done') {
      report('e2e: foreign report ' + event.data);
      return;
    }
    const a = document.createElement('a');
    a.download = 'x.txt';
    a.href = URL.createObjectURL(new Blob(['from the app']));
    document.body.appendChild(a);
    a.click();
  });
  for (const src of [page, 'app://other.example/probe.html']) {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  }
}

// An app page framed with a sandbox, which makes its origin opaque, beside
// one framed without; logs what the sandboxed one reports of itself.
function sandboxed() {
  window.addEventListener('message', (event) => report('e2e: sandboxed report ' + event.data));
  const boxed = document.createElement('iframe');
  boxed.sandbox = 'allow-scripts';
  boxed.src = 'probe.html';
  document.body.appendChild(boxed);
  frame();
}

async function run() {
  const scenario = await shell.invoke('plugin:preferences|get_item', { key: 'scenario' });
  document.getElementById('status').textContent = String(scenario);
  if (scenario === 'burst') return burst();
  if (scenario === 'commands') return commands();
  if (scenario === 'frame') return frame();
  if (scenario === 'foreign') return foreign();
  if (scenario === 'sandboxed') return sandboxed();
  return report('e2e: idle');
}

run();
