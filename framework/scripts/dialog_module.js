(function (invoke) {
  function box(command) {
    return function (message, options) {
      var o = options || {};
      return invoke("plugin:dialog|" + command, { message: message, title: o.title, kind: o.kind });
    };
  }
  return {
    message: box("message"),
    ask: box("ask"),
    confirm: box("confirm"),
    open: function (options) { return invoke("plugin:dialog|open", options || {}); },
    save: function (options) { return invoke("plugin:dialog|save", options || {}); }
  };
})
