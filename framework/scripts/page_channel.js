(() => {
  const post = (text) => {
    document.dispatchEvent(new CustomEvent("__quillon_ipc__", { detail: String(text) }));
  };
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: post }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
