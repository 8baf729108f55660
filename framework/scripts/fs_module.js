(function (invoke) {
  function call(command, args) { return invoke("plugin:fs|" + command, args); }
  function recursive(options) { return !!(options && options.recursive); }
  return {
    readTextFile: function (path) { return call("read_text_file", { path: path }); },
    readFile: function (path) {
      return call("read_file", { path: path }).then(function (bytes) { return new Uint8Array(bytes); });
    },
    writeTextFile: function (path, contents) { return call("write_text_file", { path: path, contents: contents }); },
    writeFile: function (path, contents) {
      var bytes = ArrayBuffer.isView(contents) ? Array.from(contents) : contents;
      return call("write_file", { path: path, contents: bytes });
    },
    exists: function (path) { return call("exists", { path: path }); },
    readDir: function (path) { return call("read_dir", { path: path }); },
    mkdir: function (path, options) { return call("mkdir", { path: path, recursive: recursive(options) }); },
    remove: function (path, options) { return call("remove", { path: path, recursive: recursive(options) }); },
    rename: function (oldPath, newPath) { return call("rename", { oldPath: oldPath, newPath: newPath }); }
  };
})
