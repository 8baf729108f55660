// Stands in for the frame page of the windows that the splash page opens. In
// the "released" scenario it takes Ctrl+Alt+M, reloads when told to, and then
// reports whether the combination and its presses still reach it. In the
// "reserved" one it tries to take and to end the splash page's Ctrl+Alt+Q in
// a spelling with NumLock.
async function run() {
  const scenario = await shell.invoke('plugin:preferences|get_item', { key: 'scenario' });
  if (scenario === 'reserved') {
    const spelling = 'Ctrl+Alt+<Mod2>q';
    await shell.event.emit('e2e:lockBits', [await rejection(shell.globalShortcut.register(spelling, 'e2e:q')),
                                            await rejection(shell.globalShortcut.unregister(spelling)),
                                            await rejection(shell.globalShortcut.unregisterAll())]);
  }
  if (scenario !== 'released') return;
  if (performance.getEntriesByType('navigation')[0].type !== 'reload') {
    shell.event.once('e2e:reload', () => location.reload());
    await shell.globalShortcut.register('CmdOrCtrl+Alt+M', 'e2e:m');
    await shell.event.emit('e2e:held');
    return;
  }
  let pressed = false;
  shell.event.listen('e2e:m', () => { pressed = true; });
  // Presses arrive in order: once Ctrl+Alt+B has, a press of Ctrl+Alt+M before it would have too.
  shell.event.once('e2e:sync', () => shell.event.emit('e2e:pressed', pressed));
  await shell.globalShortcut.register('CmdOrCtrl+Alt+B', 'e2e:sync');
  await shell.event.emit('e2e:reloaded', await shell.globalShortcut.isRegistered('Ctrl+Alt+M'));
}

run();
