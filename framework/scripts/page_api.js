(function () {
  "use strict";
  if (window.__shell__) return;

  var idBuffer = new Uint32Array(1);
  function randomId() {
    window.crypto.getRandomValues(idBuffer);
    return idBuffer[0];
  }

  // An id that no pending call of this document and no window callback holds,
  // nor `taken`: among the 240,000 ids of 120,000 calls in flight, random ids
  // alone meet about seven times, and such a meeting can lose a call's answer.
  function freshId(taken) {
    var id;
    do {
      id = randomId();
    } while (id === taken || callbacks.has(id) || __CALLBACK_ID__ in window);
    return id;
  }

  function transformCallback(callback, once) {
    var id = freshId();
    var name = __CALLBACK_ID__;
    Object.defineProperty(window, name, {
      value: function (result) {
        if (once) delete window[name];
        return callback ? callback(result) : undefined;
      },
      writable: false,
      configurable: true
    });
    return id;
  }

  // invoke's own callbacks, by id. Answers reach a top-level document through
  // its own channel (the answer event below). Inside a frame the message-posting
  // global may hand the call to the parent page, whose answer then reaches this
  // document only as a call of its window callback; there each id gets a property
  // that leads into the map, kept once its call has settled and its id used
  // again by a later call: defining and deleting properties of the window on
  // every call would cost more than the rest of the call.
  var callbacks = new Map();
  var answeredHere = window.frameElement === null;
  var spareWindowIds = [];

  function windowId() {
    if (spareWindowIds.length > 0) return spareWindowIds.pop();
    var id = freshId();
    Object.defineProperty(window, __CALLBACK_ID__, {
      value: function (result) {
        var own = callbacks.get(id);
        if (!own) return;
        callbacks.delete(id);
        own(result);
      },
      writable: false,
      configurable: true
    });
    return id;
  }

  function register(onResult, onError) {
    var callback = answeredHere ? freshId() : windowId();
    var error = answeredHere ? freshId(callback) : windowId();
    function settle(other, then, value) {
      callbacks.delete(other);
      if (!answeredHere) spareWindowIds.push(callback, error);
      then(value);
    }
    callbacks.set(callback, function (result) { settle(error, onResult, result); });
    callbacks.set(error, function (reason) { settle(callback, onError, reason); });
    return [callback, error];
  }

  // A call that could not be posted: its ids are free again.
  function unregister(ids) {
    ids.forEach(function (id) { callbacks.delete(id); });
    if (!answeredHere) spareWindowIds.push(ids[0], ids[1]);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var ids = register(resolve, reject);
      try {
        window.__shell_post__({ cmd: cmd, callback: ids[0], error: ids[1], payload: args === undefined ? {} : args });
      } catch (e) {
        unregister(ids);
        reject(e);
      }
    });
  }

  // The answer of one call, as the native side sent it: [id, value]. The
  // backend's listener hands over answers only (a call whose reply came back
  // without one gets a rejection of the listener's own, in this same form).
  document.addEventListener("__ANSWER_EVENT__", function (event) {
    if (typeof event.detail !== "string") return;
    var answer = JSON.parse(event.detail);
    var id = answer[0];
    var own = callbacks.get(id);
    if (own) {
      callbacks.delete(id);
      own(answer[1]);
      return;
    }
    var name = __CALLBACK_ID__;
    var f = window[name];
    if (typeof f === "function") {
      f(answer[1]);
    } else {
      console.warn("callback " + name + " is gone: the page was reloaded");
    }
  });

  var listeners = new Map();
  var nextListener = 1;

  function unlisten(event, id) {
    var list = listeners.get(event);
    if (!list) return;
    var i = list.findIndex(function (l) { return l.id === id; });
    if (i >= 0) list.splice(i, 1);
    if (list.length === 0) listeners.delete(event);
  }

  function listen(event, handler, once) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push({ id: id, handler: handler, once: once });
    return Promise.resolve(function () { unlisten(event, id); });
  }

  function dispatch(event, payload) {
    var list = listeners.get(event);
    if (!list) return;
    list.slice().forEach(function (l) {
      if (list.indexOf(l) < 0) return;  // removed by an earlier listener
      if (l.once) unlisten(event, l.id);
      try {
        l.handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  // window.__shell__.window: each helper acts on the calling window, or on
  // the window whose label is given as its last argument.
  function windowModule() {
    function call(command, args, label) {
      if (label !== undefined) args.label = label;
      return invoke("plugin:window|" + command, args);
    }
    var helpers = {
      startResizeDragging: function (direction, label) {
        return call("start_resize_dragging", { direction: direction }, label);
      },
      setFullscreen: function (fullscreen, label) { return call("set_fullscreen", { fullscreen: fullscreen }, label); },
      setTitle: function (title, label) { return call("set_title", { title: title }, label); }
    };
    ["start_dragging", "minimize", "maximize", "unmaximize", "toggle_maximize", "is_maximized", "is_fullscreen",
     "show", "hide", "close", "set_focus", "inner_size", "outer_position", "scale_factor"].forEach(function (command) {
      var name = command.replace(/_([a-z])/g, function (_, letter) { return letter.toUpperCase(); });
      helpers[name] = function (label) { return call(command, {}, label); };
    });
    return Object.freeze(helpers);
  }

  function appInfo(key) {
    return function () { return invoke("plugin:app|info").then(function (info) { return info[key]; }); };
  }

  var api = Object.freeze({
    transformCallback: transformCallback,
    invoke: invoke,
    event: Object.freeze({
      listen: function (event, handler) { return listen(event, handler, false); },
      once: function (event, handler) { return listen(event, handler, true); },
      emit: function (event, payload) {
        return invoke("plugin:event|emit", payload === undefined ? { event: event } : { event: event, payload: payload });
      }
    }),
    window: windowModule(),
    app: Object.freeze({
      info: function () { return invoke("plugin:app|info"); },
      name: appInfo("name"),
      version: appInfo("version"),
      identifier: appInfo("identifier")
    }),
    process: Object.freeze({
      exit: function (code) { return invoke("plugin:process|exit", { code: code === undefined ? 0 : code }); },
      relaunch: function () { return invoke("plugin:process|relaunch"); }
    }),
    /*__MODULE_HELPERS__*/
    __dispatch: dispatch
  });
  Object.defineProperty(window, "__shell__", { value: api, writable: false, configurable: false, enumerable: false });
})();
