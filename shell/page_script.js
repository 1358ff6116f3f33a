// The shell's global script interface, installed at document start in the page's own top frame
// before any script of the page runs. The page reaches the shell only through `window.shell`; each
// call is one JSON text posted on the shell's channel, and each answer comes back through
// `__lvShellAnswer` (or, under WebView2, as a message {id, ok, text}) as JSON text.
(() => {
  'use strict';
  // WebKitGTK's message handler, or WebView2's channel, whose answers come back as its messages.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const webview = window.chrome && window.chrome.webview;
  const channel = (handlers && handlers.lvShell) || webview;
  if (!channel || window.shell || window.top !== window) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  // Every frame sees the channel; the shell takes only messages that carry this key, which the
  // shell writes in here and no other frame can read.
  const KEY = /*key*/''/*end key*/;
  // Ids differ from one page load to the next: a late answer to an earlier page finds no call here.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('-');
  let nextCall = 1;
  const pending = new Map();

  function call(kind, name, args) {
    let text;
    try {
      text = stringify({ kind, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    const id = load + '.' + (nextCall++);
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(KEY + ' ' + id + ' ' + text);
      } catch (e) {
        pending.delete(id);
        reject((e && e.message) || String(e));
      }
    });
  }
  Object.defineProperty(window, '__lvShellAnswer', {
    value: (id, ok, text) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      let value;
      try {
        value = parse(text);
      } catch {
        return p.reject('the answer is not JSON');
      }
      if (ok) p.resolve(value); else p.reject(value);
    },
  });
  if (channel === webview) {
    webview.addEventListener('message', (e) => {
      const m = e.data;
      if (m && typeof m.id === 'string' && typeof m.text === 'string') window.__lvShellAnswer(m.id, m.ok, m.text);
    });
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

  // The built-in calls of the interface, each [member, call name, parameter names...]. The shell
  // writes this list from its table of calls as it installs the script; the copy here is the same
  // list, so the file also runs on its own.
  const CALLS = /*calls*/[
    ["window.title", "window.title"],
    ["window.isMaximized", "window.is_maximized"],
    ["window.isMinimized", "window.is_minimized"],
    ["window.isVisible", "window.is_visible"],
    ["window.isFocused", "window.is_focused"],
    ["window.innerSize", "window.inner_size"],
    ["window.outerSize", "window.outer_size"],
    ["window.scaleFactor", "window.scale_factor"],
    ["window.theme", "window.theme"],
    ["window.minimize", "window.minimize"],
    ["window.close", "window.close"],
    ["window.hide", "window.hide"],
    ["window.show", "window.show"],
    ["window.startDragging", "window.start_dragging"],
    ["window.maximize", "window.maximize"],
    ["window.unmaximize", "window.unmaximize"],
    ["window.toggleMaximize", "window.toggle_maximize"],
    ["window.unminimize", "window.unminimize"],
    ["window.setSize", "window.set_size", "width", "height"],
    ["window.setPosition", "window.set_position", "x", "y"],
    ["app.name", "app.name"],
    ["app.version", "app.version"],
    ["app.identifier", "app.identifier"],
    ["secrets.get", "secrets.get", "key"],
    ["secrets.set", "secrets.set", "key", "value"],
    ["secrets.delete", "secrets.delete", "key"],
    ["updater.check", "updater.check"],
    ["updater.download", "updater.download"],
    ["updater.install", "updater.install"]
  ]/*end calls*/;
  const groups = { window: { label: 'main' } };
  for (const [member, name, ...params] of CALLS) {
    const [group, method] = member.split('.');
    groups[group] = groups[group] || {};
    groups[group][method] = (...values) =>
      builtin(name, params.length ? Object.fromEntries(params.map((p, i) => [p, values[i]])) : undefined);
  }
  for (const group of Object.keys(groups)) Object.freeze(groups[group]);

  const shell = Object.freeze({
    ...groups,
    invoke: (name, args) => call('invoke', name, args),
    listen: (event, handler) => builtin('event.listen', { event: String(event) }).then(() => {
      if (typeof handler !== 'function') throw 'the handler is not a function';
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return () => { listeners.delete(id); };
    }),
    emit: (event, payload) => builtin('event.emit', { event: String(event), payload: payload === undefined ? null : payload }),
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
