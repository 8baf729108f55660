(function (invoke) {
  function op(command) { return function (path) { return invoke("plugin:path|" + command, { path: path }); }; }
  return {
    appDataDir: function () { return invoke("plugin:path|app_data_dir"); },
    resourceDir: function () { return invoke("plugin:path|resource_dir"); },
    tempDir: function () { return invoke("plugin:path|temp_dir"); },
    join: function () { return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) }); },
    normalize: op("normalize"),
    dirname: op("dirname"),
    basename: op("basename"),
    extname: op("extname")
  };
})
