// The shell's global script interface, installed at document start in the page's own frame before
// any script of the page runs. The page reaches the shell only through `window.shell`; each call is
// one JSON text posted on the shell's channel, and each answer one JSON text back.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lvShell;
  if (!channel || window.shell) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function call(kind, name, args) {
    let text;
    try {
      text = stringify({ kind, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(
      (raw) => {
        const answer = parse(raw);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => { throw (e && e.message) || String(e); });
  }
  const builtin = (name, args) => call('builtin', name, args);

  const listeners = new Map();
  let nextListener = 1;
  function emit(event, payload) {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__lvShellEmit', { value: emit });

  const win = Object.freeze({
    label: 'main',
    minimize: () => builtin('window.minimize'),
    close: () => builtin('window.close'),
    hide: () => builtin('window.hide'),
    show: () => builtin('window.show'),
    maximize: () => builtin('window.maximize'),
    unmaximize: () => builtin('window.unmaximize'),
    toggleMaximize: () => builtin('window.toggle_maximize'),
    unminimize: () => builtin('window.unminimize'),
    startDragging: () => builtin('window.start_dragging'),
    setSize: (width, height) => builtin('window.set_size', { width, height }),
    isMaximized: () => builtin('window.is_maximized'),
    isMinimized: () => builtin('window.is_minimized'),
    isVisible: () => builtin('window.is_visible'),
    isFocused: () => builtin('window.is_focused'),
    innerSize: () => builtin('window.inner_size'),
    outerSize: () => builtin('window.outer_size'),
    scaleFactor: () => builtin('window.scale_factor'),
    theme: () => builtin('window.theme'),
    title: () => builtin('window.title'),
  });

  const shell = Object.freeze({
    invoke: (name, args) => call('invoke', name, args),
    listen: (event, handler) => builtin('event.listen', { event: String(event) }).then(() => {
      if (typeof handler !== 'function') throw 'the handler is not a function';
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return () => { listeners.delete(id); };
    }),
    emit: (event, payload) => builtin('event.emit', { event: String(event), payload: payload === undefined ? null : payload }),
    window: win,
    app: Object.freeze({
      name: () => builtin('app.name'),
      version: () => builtin('app.version'),
      identifier: () => builtin('app.identifier'),
    }),
    secrets: Object.freeze({
      get: (key) => builtin('secrets.get', { key }),
      set: (key, value) => builtin('secrets.set', { key, value }),
      delete: (key) => builtin('secrets.delete', { key }),
    }),
    updater: Object.freeze({
      check: () => builtin('updater.check'),
      download: () => builtin('updater.download'),
      install: () => builtin('updater.install'),
    }),
  });
  Object.defineProperty(window, 'shell', { value: shell, enumerable: true });

  // The drag region: a press on an element that itself carries the attribute drags the window, a
  // double click toggles maximize. Children without the attribute (the window buttons) do neither.
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('data-shell-drag-region')) return;
    e.preventDefault();
    builtin(e.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging').catch(() => {});
  }, true);
})();
