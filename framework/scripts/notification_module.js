(function (invoke) {
  return {
    permissionState: function () { return invoke("plugin:notification|permission_state"); },
    notify: function (title, body) { return invoke("plugin:notification|notify", { title: title, body: body }); }
  };
})
