// A page inside a frame: its calls travel through the parent page, which holds
// two forwarding callbacks per call until the answer arrives.
async function call(command, args) {
  const before = callbackNames(window.parent);
  const promise = shell.invoke(command, args);
  const parked = callbackNames(window.parent).filter((name) => !before.includes(name));
  const outcome = await rejection(promise);
  const left = callbackNames(window.parent).filter((name) => parked.includes(name));
  return { parked: parked.length, left: left.length, outcome };
}

(async function () {
  const ok = await call('plugin:preferences|get_item', { key: 'scenario' });
  const failed = await call('plugin:preferences|get_item', {});
  await report('e2e: frame ' + JSON.stringify({ ok, failed }));
})();
