(function (invoke) {
  return {
    writeText: function (text) { return invoke("plugin:clipboard|write_text", { text: text }); },
    readText: function () { return invoke("plugin:clipboard|read_text"); }
  };
})
