// Stands in for the splash page: runs the page-module scenario named by the
// "scenario" preference; the test drives the dialogs and keys it waits for
// and reads the outcome from app.log.
const get = (key) => shell.invoke('plugin:preferences|get_item', { key });

async function files() {
  const outside = await get('outside');
  const data = await shell.path.appDataDir();
  const r = {};
  const dir = await shell.path.join(data, 'charts', '.', 'btc');
  const file = await shell.path.join(dir, 'layout.json');
  r.mkdir = await shell.fs.mkdir(dir, { recursive: true });
  r.write = await shell.fs.writeTextFile(file, '{"interval":"1h"}');
  r.read = await shell.fs.readTextFile(file);
  r.writeBytes = await shell.fs.writeFile(file + '.bin', new Uint8Array([0, 128, 255]));
  r.readBytes = Array.from(await shell.fs.readFile(file + '.bin'));
  r.list = (await shell.fs.readDir(dir)).map((entry) => entry.name);
  r.exists = await shell.fs.exists(file);
  r.rename = await shell.fs.rename(file, file + '.old');
  r.renamed = [await shell.fs.exists(file), await shell.fs.exists(file + '.old')];
  r.text = [await shell.path.dirname(file), await shell.path.basename(file), await shell.path.extname(file)];
  r.notRecursive = await rejection(shell.fs.remove(await shell.path.dirname(dir)));
  r.remove = await shell.fs.remove(await shell.path.dirname(dir), { recursive: true });
  r.escapes = [];
  for (const path of [data + '/../outside/secret.txt', data + '/link.txt', data + '/up/secret.txt',
                      outside + '/secret.txt']) {
    r.escapes.push(await rejection(shell.fs.readTextFile(path)));
  }
  r.writeEscape = await rejection(shell.fs.writeTextFile(data + '/up/planted.txt', 'x'));
  r.badBytes = await rejection(shell.fs.writeFile(file, [1, 300]));
  r.missingPath = await rejection(shell.invoke('plugin:fs|exists', {}));
  return r;
}

// A FIFO, links to files inside and outside the scope, and the shell's own
// resource directory, as the test laid them out.
async function links() {
  const data = await shell.path.appDataDir();
  const resource = await shell.path.resourceDir();
  const shipped = resource + '/e2e-resource.txt';
  const r = { resourceDir: resource };
  r.fifo = [await rejection(shell.fs.writeTextFile(data + '/fifo', 'x')),
            await rejection(shell.fs.readTextFile(data + '/fifo'))];
  r.readIn = await shell.fs.readTextFile(data + '/link-in');
  r.writeIn = await shell.fs.writeTextFile(data + '/link-in', 'written');
  r.renameIn = await shell.fs.rename(data + '/rename-in', data + '/renamed');
  r.removeIn = await shell.fs.remove(data + '/remove-in');
  const out = data + '/link-out';
  r.out = [await rejection(shell.fs.readTextFile(out)), await rejection(shell.fs.writeTextFile(out, 'x')),
           await rejection(shell.fs.remove(out)), await rejection(shell.fs.rename(out, data + '/moved-out'))];
  r.resourceRead = await shell.fs.readTextFile(shipped);
  r.resource = [await rejection(shell.fs.writeTextFile(shipped, 'x')),
                await rejection(shell.fs.writeFile(resource + '/planted', [1])),
                await rejection(shell.fs.mkdir(resource + '/planted', { recursive: true })),
                await rejection(shell.fs.remove(shipped)),
                await rejection(shell.fs.rename(shipped, data + '/taken')),
                await rejection(shell.fs.rename(data + '/in.txt', resource + '/planted'))];
  return r;
}

// Writes and reads a file that another process keeps swapping for a link to
// a file outside the scope; counts what came back.
async function race() {
  const file = (await shell.path.appDataDir()) + '/race/f';
  const seen = {};
  const count = (what) => { seen[what] = (seen[what] || 0) + 1; };
  for (let i = 0; i < 500; i++) {
    try {
      count('write ' + JSON.stringify(await shell.fs.writeTextFile(file, 'page')));
    } catch (error) {
      count('write refused');
    }
    try {
      count('read ' + await shell.fs.readTextFile(file));
    } catch (error) {
      count('read refused');
    }
  }
  return seen;
}

// Each step says when its dialog opens, so the test knows which to answer.
async function step(name, call) {
  await report('e2e: step ' + name);
  return call();
}

async function dialogs() {
  const outside = await get('outside');
  const r = {};
  r.open = await step('open', () => shell.dialog.open({
    title: 'Pick a chart', filters: [{ name: 'Texts', extensions: ['txt'] }, { name: 'All', extensions: ['*'] }] }));
  r.readPicked = await shell.fs.readTextFile(r.open);
  r.beside = await rejection(shell.fs.readTextFile(outside + '/beside.txt'));
  r.folder = await step('folder', () => shell.dialog.open({ title: 'Pick a folder', directory: true, multiple: true }));
  r.save = await step('save', () => shell.dialog.save({ title: 'Save a chart', defaultPath: outside + '/saved.txt' }));
  r.written = await shell.fs.writeTextFile(r.save, 'saved by the page');
  r.cancelled = await step('cancel', () => shell.dialog.open({ title: 'Cancel me' }));
  r.yes = await step('ask', () => shell.dialog.ask('Buy 1 BTC?', { title: 'Ask me' }));
  r.cancel = await step('confirm', () => shell.dialog.confirm('Sell all?', { title: 'Confirm me', kind: 'warning' }));
  r.message = await step('message', () => shell.dialog.message('Done', { title: 'Tell me', kind: 'info' }));
  r.noMessage = await rejection(shell.dialog.message());
  return r;
}

// A later run: what the user picked before is out of reach again.
async function dialogsAgain() {
  const outside = await get('outside');
  return {
    picked: await rejection(shell.fs.readTextFile(outside + '/picked.txt')),
    saved: await rejection(shell.fs.writeTextFile(outside + '/saved.txt', 'again')),
  };
}

async function shortcuts() {
  const r = {};
  r.appsOwn = await rejection(shell.globalShortcut.register('CmdOrCtrl+1', 'e2e:one'));
  r.shifted = await rejection(shell.globalShortcut.register('CmdOrCtrl+Shift+K', 'e2e:shifted'));
  r.register = await shell.globalShortcut.register('CmdOrCtrl+Alt+K', 'e2e:pressed');
  r.again = await rejection(shell.globalShortcut.register('Alt+Ctrl+k', 'e2e:other'));
  r.isRegistered = await shell.globalShortcut.isRegistered('Ctrl+Alt+K');
  const pressed = new Promise((resolve) => shell.event.once('e2e:pressed', (e) => resolve(e.payload)));
  r.payload = await step('press', () => pressed);
  r.unregister = await shell.globalShortcut.unregister('CmdOrCtrl+Alt+K');
  r.afterwards = await shell.globalShortcut.isRegistered('CmdOrCtrl+Alt+K');
  return r;
}

// Another instance, while the first holds the combination.
async function shortcutTaken() {
  return { taken: await rejection(shell.globalShortcut.register('CmdOrCtrl+Alt+K', 'e2e:pressed')) };
}

// The payload of the next `event`.
function next(event) {
  return new Promise((resolve) => shell.event.once(event, (e) => resolve(e.payload)));
}

// A managed window, whose page is frame.html.
function createWindow(label) {
  return shell.invoke('plugin:window_manager|create_window', { optionalWindowProps: { label, url: 'frame.html' } });
}

async function gone(label) {
  const missing = 'window `' + label + '` does not exist';
  while (await rejection(shell.window.isMaximized(label)) !== missing);
}

// A page's shortcut ends with its window and with its document.
async function released() {
  const r = {};
  const go = next('e2e:go');
  await shell.globalShortcut.register('CmdOrCtrl+Alt+N', 'e2e:go');
  let held = next('e2e:held');
  await createWindow('window-2');
  await held;
  r.heldElsewhere = await rejection(shell.globalShortcut.register('Alt+Ctrl+m', 'e2e:mine'));
  await shell.window.close('window-2');
  await gone('window-2');
  r.afterClose = await shell.globalShortcut.isRegistered('Ctrl+Alt+M');
  // The test has another program take the keys and let them go.
  await step('closed', () => go);
  r.taken = await rejection(shell.globalShortcut.register('Alt+Ctrl+m', 'e2e:mine'));
  r.untaken = await shell.globalShortcut.unregister('Alt+Ctrl+m');

  held = next('e2e:held');
  await createWindow('window-3');
  await held;
  const reloaded = next('e2e:reloaded');
  await shell.event.emit('e2e:reload');
  r.afterReload = await reloaded;
  const pressed = next('e2e:pressed');
  r.pressed = await step('press', () => pressed);
  return r;
}

// The shell's own shortcuts in other spellings, NumLock and release bits
// among them; then two windows, whose focus the test moves with the shell's
// Ctrl+1 and Ctrl+2. The first window's page tries Ctrl+Alt+Q, which this
// page holds, with NumLock.
async function reserved() {
  const r = {};
  for (const spelling of ['<Ctrl>1', '<Control>2', '<Primary>1', 'Ctrl+<Alt>I', 'Alt+<Ctrl>i', '<Ctrl><Alt>I',
                          'Ctrl+<Mod2>1', 'Ctrl+<Mod2>2', 'Ctrl+Alt+<Mod2>i', 'Ctrl+<Release>1', 'Ctrl+<Release>2',
                          'Alt+<Ctrl><Release>I', '<Ctrl><Mod2><Release>2', 'CmdOrCtrl+<Mod2><Alt>I']) {
    r[spelling] = [await rejection(shell.globalShortcut.register(spelling, 'e2e:mine')),
                   await rejection(shell.globalShortcut.unregister(spelling))];
  }
  r.capsLock = [await rejection(shell.globalShortcut.register('Ctrl+<Lock>1', 'e2e:mine')),
                await rejection(shell.globalShortcut.unregister('Ctrl+<Lock>1'))];
  r.unregisterAll = await rejection(shell.globalShortcut.unregisterAll());
  r.q = await rejection(shell.globalShortcut.register('CmdOrCtrl+Alt+Q', 'e2e:q'));
  const other = next('e2e:lockBits');
  await createWindow('window-1');
  r.otherPage = await other;
  await createWindow('window-2');
  return r;
}

async function clipboard() {
  const r = {};
  r.read = await shell.clipboard.readText();
  r.write = await shell.clipboard.writeText('来自页面 from the page');
  r.readBack = await shell.clipboard.readText();
  return r;
}

async function notify() {
  return {
    permission: await shell.notification.permissionState(),
    sent: await rejection(shell.notification.notify('Price alert', 'BTC crossed 70000')),
  };
}

const scenarios = {
  files, links, race, dialogs, dialogsAgain, shortcuts, shortcutTaken, released, reserved, clipboard, notify,
};

async function run() {
  const scenario = await get('scenario');
  try {
    const result = await scenarios[scenario]();
    await report('e2e: ' + scenario + ' ' + JSON.stringify(result));
  } catch (error) {
    await report('e2e: failed ' + scenario + ' ' + String(error));
  }
}

run();
