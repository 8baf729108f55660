// Shared by the test pages: command calls and reporting through the log plugin.
const shell = window.__shell__;

function report(message) {
  return shell.invoke('plugin:log|log', { location: '', level: 3, message });
}

// The rejection value of a call that should fail, or "resolved: <value>".
async function rejection(promise) {
  try {
    return 'resolved: ' + JSON.stringify(await promise);
  } catch (error) {
    return error;
  }
}

// Callback properties ("_" + id) currently defined on a window.
function callbackNames(target) {
  return Object.getOwnPropertyNames(target).filter((name) => /^_\d+$/.test(name));
}
