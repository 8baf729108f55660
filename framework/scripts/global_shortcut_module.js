(function (invoke) {
  function call(command, args) { return invoke("plugin:global_shortcut|" + command, args); }
  return {
    register: function (shortcut, event) { return call("register", { shortcut: shortcut, event: event }); },
    unregister: function (shortcut) { return call("unregister", { shortcut: shortcut }); },
    unregisterAll: function () { return call("unregister_all"); },
    isRegistered: function (shortcut) { return call("is_registered", { shortcut: shortcut }); }
  };
})
