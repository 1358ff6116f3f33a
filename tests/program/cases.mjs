// Full-program cases: the real program in its real window, driven through WebKitWebDriver. Each case
// runs in its own world (harness.sh): own display, session bus, keyring, HOME and stand-in state.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { signInAndConnect, startDemoWorld } from '../support/demo-world.mjs';
import {
  alive, cleanupAll, dataDir, freePort, internetSettings, journal, launch, onCleanup, program, readLog, registryWrites, root,
  waitFor, winsimState,
} from '../support/world.mjs';

const env = process.env;
const journalFile = path.join(winsimState, 'journal.jsonl');
const readJournal = () => (fs.existsSync(journalFile) ? fs.readFileSync(journalFile, 'utf8') : '');
const sleepFrames = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// Answers for `shell.*` calls, resolved or rejected, as plain values.
const settle = (expr) => `async () => (${expr}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e, type: typeof e }))`;

// The tray menu, as the panel's host reaches it: the menu exported on the session bus.
function trayMenu() {
  const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames').match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  const menuPath = '/org/ayatana/NotificationItem/net_lumenvault_vpn_main/Menu';
  for (const name of names) {
    let layout;
    try {
      layout = gdbus('--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout',
        'int32 0', 'int32 -1', '@as []');
    } catch {
      continue;
    }
    // (revision, (0, {...}, [<(id, {'label': <'text'>, ...}, [])>, ...]))
    const items = [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map((m) => ({
      id: m[1], label: (/'label': <'([^']*)'>/.exec(m[2]) || [])[1],
    }));
    return {
      labels: items.map((i) => i.label),
      click(label) {
        const item = items.find((i) => i.label === label);
        assert.ok(item, `no tray item ${label}`);
        gdbus('--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event',
          `int32 ${item.id}`, 'clicked', '<int32 0>', 'uint32 0');
      },
    };
  }
  throw new Error('the tray menu is not on the session bus');
}

// The tray icon's image as the indicator offers it to the panel's host on the session bus.
function trayItem() {
  const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames').match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  const itemPath = '/org/ayatana/NotificationItem/net_lumenvault_vpn_main';
  const get = (name, property) => {
    const answer = gdbus('--dest', name, '--object-path', itemPath, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierItem', property);
    return (/<'([^']*)'>/.exec(answer) || [])[1] ?? '';
  };
  for (const name of names) {
    try {
      return { iconName: get(name, 'IconName'), themePath: get(name, 'IconThemePath') };
    } catch {
      continue;
    }
  }
  throw new Error('the tray icon is not on the session bus');
}

async function collect(s, event) {
  await s.page(`async () => {
    window.__seen = window.__seen || {};
    window.__seen[${JSON.stringify(event)}] = [];
    await shell.listen(${JSON.stringify(event)}, (e) => window.__seen[${JSON.stringify(event)}].push(e));
  }`);
}
const seen = (s, event) => s.execute(`return (window.__seen || {})[${JSON.stringify(event)}] || []`);
const waitSeen = (s, event, n = 1) => waitFor(async () => ((await seen(s, event)).length >= n ? seen(s, event) : null), `${n} "${event}" event(s)`);

const cases = {
  async 'starts-with-one-window'() {
    const p = await launch();
    try {
      const log = readLog();
      assert.equal(log, `--- запуск 1.2.1 ---\nядро ищем в ${path.join(path.dirname(program), 'core')}\n`);
      assert.equal((await p.s.windowHandles()).length, 1);
      const rect = await p.s.windowRect();
      assert.deepEqual([rect.width, rect.height], [430, 740]);
      assert.deepEqual([rect.x, rect.y], [(1280 - 430) / 2, (1024 - 740) / 2], 'centred on the screen');
      assert.equal(await p.s.execute('return document.title'), 'Lumenvault VPN');
      await p.s.page(`async () => { ${sleepFrames} }`);
      fs.writeFileSync(path.join(env.LV_ARTIFACTS, 'main-window.png'), Buffer.from(await p.s.screenshot(), 'base64'));
      // Not below the smallest size; no largest size.
      await p.s.setWindowRect({ width: 200, height: 300 });
      const small = await p.s.windowRect();
      assert.deepEqual([small.width, small.height], [400, 640]);
      await p.s.setWindowRect({ width: 1100, height: 1000 });
      const big = await p.s.windowRect();
      assert.deepEqual([big.width, big.height], [1100, 1000]);
      const outer = await p.s.page(`async () => shell.window.outerSize()`);
      assert.deepEqual(outer, { width: 1100, height: 1000 });
    } finally {
      await p.close();
    }
  },

  async 'page-is-served-under-its-policy'() {
    const p = await launch();
    try {
      const headers = await p.s.page(`async () => {
        const out = {};
        for (const u of ['/', '/index.html', '/no/such/page', '/jsQR.min.js']) {
          const r = await fetch(u);
          out[u] = [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type'), (await r.text()).length];
        }
        return out;
      }`);
      const csp = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
        "script-src 'self'; connect-src 'self'";
      const page = headers['/index.html'];
      assert.deepEqual(page.slice(0, 3), [200, csp, 'text/html']);
      assert.deepEqual(headers['/'], page, 'the root is the page');
      assert.deepEqual(headers['/no/such/page'], page, 'an unknown path is the page');
      assert.equal(headers['/jsQR.min.js'][1], null, 'no policy header on a script');
      assert.equal(headers['/jsQR.min.js'][2], 'text/javascript');

      // An inline script is refused; a script of the page's own origin runs.
      const r = await p.s.page(`async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        window.__inline = 'not run';
        const inline = document.createElement('script');
        inline.textContent = "window.__inline = 'ran'";
        document.body.appendChild(inline);
        delete window.jsQR;
        const own = document.createElement('script');
        own.src = '/jsQR.min.js';
        await new Promise((ok, fail) => { own.onload = ok; own.onerror = fail; document.body.appendChild(own); });
        let evalRan = false;
        try { eval('1'); evalRan = true; } catch {}
        return { inline: window.__inline, own: typeof window.jsQR, violations, evalRan, shell: typeof window.shell };
      }`);
      assert.deepEqual(r, { inline: 'not run', own: 'function', violations: ['script-src-elem'], evalRan: false, shell: 'object' });

      // Plain http to a local host name is none of the shell's channels: connect-src refuses it.
      const blocked = await p.s.page(`async () => {
        const seen = new Promise((ok) => document.addEventListener('securitypolicyviolation',
          (e) => ok(e.violatedDirective + ' ' + e.blockedURI), { once: true }));
        const bound = new Promise((ok) => setTimeout(() => ok('no violation'), 5000));
        fetch('http://ipc.localhost/status').catch(() => {});
        return Promise.race([seen, bound]);
      }`);
      assert.match(blocked, /^connect-src http:\/\/ipc\.localhost/);

      // Navigation away from the origin is refused: the view stays on the page.
      await p.s.execute("location.href = 'http://127.0.0.1:9/'; return null");
      await p.s.page(`async () => new Promise((r) => setTimeout(r, 300))`);
      assert.equal(await p.s.url(), 'lvapp://localhost/index.html');
      assert.equal(await p.s.execute("return window.open('lvapp://localhost/') === null"), true, 'no new window');
      assert.equal((await p.s.windowHandles()).length, 1);
    } finally {
      await p.close();
    }
  },

  async 'invoke-reaches-the-dispatcher'() {
    const p = await launch();
    try {
      const status = await p.s.page(settle(`shell.invoke('status')`));
      assert.equal(status.ok, true);
      assert.equal(status.v.state, 'disconnected');
      assert.equal(status.v.mode, 'proxy');
      assert.equal(typeof status.v.elevated, 'boolean');
      // Keys in the answer's own order (read in the page: the driver's transport sorts them).
      assert.deepEqual(await p.s.page(`async () => Object.keys(await shell.invoke('status'))`), ['state', 'mode', 'elevated']);
      const failed = await p.s.page(settle(`shell.invoke('connect', { index: 0, tun: false })`));
      assert.deepEqual(failed, { ok: false, e: 'сервер не выбран', type: 'string' });
      const unknown = await p.s.page(settle(`shell.invoke('Status')`));
      assert.deepEqual(unknown, { ok: false, e: 'command Status not found', type: 'string' });
      const missing = await p.s.page(settle(`shell.invoke('open_url', {})`));
      assert.equal(missing.ok, false);
      assert.match(missing.e, /open_url/);
      assert.match(missing.e, /url/);
    } finally {
      await p.close();
    }
  },

  async 'built-in-calls-follow-the-grant'() {
    const p = await launch();
    try {
      for (const call of ['shell.window.maximize()', 'shell.window.toggleMaximize()', 'shell.window.unminimize()',
        'shell.window.setSize(500, 800)', 'shell.updater.check()']) {
        const r = await p.s.page(settle(call));
        assert.equal(r.ok, false, call);
        assert.equal(r.type, 'string', call);
        assert.match(r.e, /not allowed/, call);
      }
      assert.equal(await p.s.page(`async () => shell.window.isMaximized()`), false, 'the refused call changed nothing');
      assert.deepEqual(await p.s.page(settle('shell.window.minimize()')), { ok: true, v: null });
      assert.equal(await p.s.page(`async () => shell.app.version()`), '1.2.1');
    } finally {
      await p.close();
    }
  },

  async 'tray-menu-reaches-the-page'() {
    const p = await launch();
    try {
      await collect(p.s, 'tray');
      const menu = trayMenu();
      assert.deepEqual(menu.labels, ['Открыть', 'Подключиться', 'Отключиться', 'Выход']);
      menu.click('Подключиться');
      menu.click('Отключиться');
      const events = await waitSeen(p.s, 'tray', 2);
      assert.deepEqual(events.map((e) => [e.event, e.payload]), [['tray', 'connect'], ['tray', 'disconnect']]);
      // "Открыть" brings a hidden window back.
      await p.s.page(`async () => shell.window.hide()`);
      assert.equal(await p.s.page(`async () => shell.window.isVisible()`), false);
      menu.click('Открыть');
      await waitFor(() => p.s.page(`async () => shell.window.isVisible()`), 'the window to be shown');
    } finally {
      await p.close();
    }
  },

  async 'close-is-intercepted-and-quit-exits'() {
    const p = await launch();
    try {
      await collect(p.s, 'close-requested');
      assert.deepEqual(await p.s.page(settle('shell.window.close()')), { ok: true, v: null });
      const events = await waitSeen(p.s, 'close-requested');
      assert.deepEqual(events.map((e) => e.payload), [null]);
      assert.equal((await p.s.windowHandles()).length, 1, 'the window stayed');
      assert.equal(await p.s.page(`async () => shell.window.isVisible()`), true);
      // Asked again while the dialog would be open: asked again.
      await p.s.page('async () => shell.window.close()');
      await waitSeen(p.s, 'close-requested', 2);

      await p.s.page(`async () => { setTimeout(() => shell.invoke('quit_app'), 0); }`);
      assert.equal(await p.waitEnd(), 0);
      const log = readLog();
      assert.ok(log.startsWith('--- запуск 1.2.1 ---\n'), log);
      assert.ok(log.endsWith('--- выход ---\n'), log);
    } finally {
      await p.close();
    }
  },

  async 'tray-quit-exits-gracefully'() {
    const p = await launch();
    try {
      trayMenu().click('Выход');
      assert.equal(await p.waitEnd(), 0);
      assert.ok(readLog().endsWith('--- выход ---\n'));
    } finally {
      await p.close();
    }
  },

  // The session's end from outside while connected: a log-out or a closed terminal (SIGHUP), the
  // system's stop (SIGTERM). Each takes the way out the tray's "Выход" takes: the system proxy off,
  // the core stopped, the exit line last; the same signal again while the quit runs changes nothing.
  ...Object.fromEntries(['SIGTERM', 'SIGHUP'].map((signal) => [`${signal.toLowerCase()}-while-connected-quits-gracefully`, async () => {
    const world = await startDemoWorld();
    const p = await launch({ SSL_CERT_FILE: world.pki.ca });
    try {
      await signInAndConnect(p, world);
      assert.deepEqual(internetSettings().ProxyEnable, { type: 'REG_DWORD', data: 1 });
      const cores = journal().filter((e) => e.tool === 'xray.exe').flatMap((e) => [e.pid, e.child_pid]).filter((x) => x > 0);
      assert.ok(cores.some(alive), 'the core runs while connected');

      process.kill(p.pid, signal);
      try { process.kill(p.pid, signal); } catch { /* ended already */ }
      assert.equal(await p.waitEnd(30000), 0, `ended by ${signal}`);
      assert.deepEqual(internetSettings().ProxyEnable, { type: 'REG_DWORD', data: 0 }, 'the system proxy is off');
      assert.deepEqual(registryWrites('ProxyEnable'), ['1', '0']);
      await waitFor(() => cores.every((x) => !alive(x)), 'the core to be gone', 10000);
      const log = readLog();
      assert.ok(log.endsWith('--- выход ---\n'), log);
      assert.equal(log.split('--- выход ---').length - 1, 1, 'one way out');
    } finally {
      await p.close();
    }
  }])),

  // A right click on the page shows no menu of the view's own (its "Reload" would start the page
  // anew): the page gets the click, no pop-up window appears, and nothing holds the pointer, so the
  // next left click reaches the page too.
  async 'right-click-shows-no-menu-of-the-view'() {
    const p = await launch();
    try {
      const xdo = (...args) => execFileSync('xdotool', args.map(String));
      // The mapped windows straight under the root, a menu's pop-up among them.
      const mapped = () => execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
        .split('\n').map((l) => (/^\s+(0x[0-9a-f]+)/.exec(l) || [])[1]).filter(Boolean)
        .filter((id) => {
          try {
            return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }));
          } catch {
            return false;  // gone meanwhile
          }
        });
      await p.s.page(`async () => {
        const d = document.createElement('div');
        d.style.cssText = 'position:fixed;left:100px;top:300px;width:80px;height:80px;z-index:2147483647';
        document.body.appendChild(d);
        window.__got = [];
        for (const kind of ['contextmenu', 'click']) d.addEventListener(kind, () => window.__got.push(kind));
      }`);
      const before = mapped();
      const r = await p.s.windowRect();
      xdo('mousemove', r.x + 140, r.y + 340);
      xdo('click', 3);
      await waitFor(() => p.s.execute('return window.__got.includes("contextmenu")'), 'the page to get the right click', 5000);
      // The view asks for its menu right after the page has had the click; two frames later it
      // would be on the screen.
      await p.s.page(`async () => { ${sleepFrames} }`);
      assert.deepEqual(mapped().filter((id) => !before.includes(id)), [], 'no pop-up window');
      xdo('click', 1);
      await waitFor(() => p.s.execute('return window.__got.includes("click")'), 'the left click to reach the page', 5000);
      assert.deepEqual(await p.s.execute('return window.__got'), ['contextmenu', 'click']);
    } finally {
      await p.close();
    }
  },

  async 'drag-region-moves-and-edges-resize'() {
    const p = await launch();
    try {
      // Real pointer input on the display, as a user's mouse gives it.
      const xdo = (...args) => execFileSync('xdotool', args.map(String));
      const drag = (x, y, dx, dy) => {
        xdo('mousemove', x, y);
        xdo('mousedown', 1);
        for (let i = 1; i <= 5; i++) xdo('mousemove', x + (dx * i) / 5, y + (dy * i) / 5);
        xdo('mouseup', 1);
      };
      const before = await p.s.windowRect();
      const [ex, ey] = await p.s.execute(`const r = document.querySelector('[data-shell-drag-region]').getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`);
      drag(before.x + ex, before.y + ey, 60, 40);
      const moved = await waitFor(async () => { const r = await p.s.windowRect(); return r.x !== before.x ? r : null; }, 'the window to move');
      assert.deepEqual([moved.x - before.x, moved.y - before.y, moved.width, moved.height], [60, 40, 430, 740]);
      // No system frame, yet the edges resize the window.
      drag(moved.x + moved.width - 2, moved.y + moved.height - 2, 100, 50);
      const resized = await waitFor(async () => { const r = await p.s.windowRect(); return r.width !== moved.width ? r : null; }, 'the window to resize');
      assert.deepEqual([resized.x, resized.y, resized.width, resized.height], [moved.x, moved.y, 530, 790]);
      // A press on an element without the attribute drags nothing.
      const none = await p.s.execute(`const d = document.createElement('div');
        d.style.cssText = 'position:fixed;left:100px;top:300px;width:80px;height:80px';
        document.body.appendChild(d); return [100 + 40, 300 + 40]`);
      drag(resized.x + none[0], resized.y + none[1], 50, 50);
      await p.s.page(`async () => { ${sleepFrames} }`);
      const still = await p.s.windowRect();
      assert.deepEqual([still.x, still.y], [resized.x, resized.y]);
    } finally {
      await p.close();
    }
  },

  async 'second-launch-hands-over'() {
    const p = await launch();
    try {
      await p.s.page(`async () => shell.window.hide()`);
      const logBefore = readLog();
      const journalBefore = readJournal();
      // No display for the second launch: had it opened one, it could not have ended with 0.
      const second = spawn(program, ['--some', 'argument'], { env: { ...env, DISPLAY: ':9999' }, cwd: root });
      let output = '';
      second.stdout.on('data', (d) => { output += d; });
      second.stderr.on('data', (d) => { output += d; });
      // It ends by itself; one that waits on anything (the guard, the running instance) is stopped
      // and fails. How fast it ends is no matter for this test: a loaded machine is slow to load it.
      const stuck = setTimeout(() => second.kill('SIGKILL'), 20000);
      const code = await new Promise((resolve) => second.on('exit', (c, signal) => resolve(c ?? signal)));
      clearTimeout(stuck);
      assert.equal(code, 0);
      assert.equal(output, '', 'the second launch writes nothing');
      // The first instance may log meanwhile (the page's update check); the second adds no start line.
      const added = readLog().slice(logBefore.length);
      assert.ok(readLog().startsWith(logBefore));
      assert.ok(!added.includes('--- запуск') && !added.includes('ядро ищем в'), `the second launch logged: ${added}`);
      assert.equal(readJournal(), journalBefore, 'no leftover clean-up');
      await waitFor(() => p.s.page(`async () => shell.window.isVisible()`), 'the first window to be shown');
      assert.equal((await p.s.windowHandles()).length, 1);
    } finally {
      await p.close();
    }
  },

  async 'second-launch-hands-over-past-a-crowd'() {
    const p = await launch();
    const crowd = [];
    try {
      await p.s.page(`async () => shell.window.hide()`);
      const threads = () => fs.readdirSync(`/proc/${p.pid}/task`).length;
      const before = threads();
      // Peers of this user's that connect to the guard and say nothing, one after another.
      const socket = path.join(env.XDG_RUNTIME_DIR, 'net.lumenvault.vpn-sic.sock');
      let most = before;
      const connect = () => new Promise((resolve) => {
        const c = net.createConnection(socket, () => resolve(c));
        c.once('error', (e) => resolve(e));
      });
      for (let i = 0; i < 1500; i++) {
        let c = await connect();
        // The guard's queue is full for a moment: this peer comes again once the guard has taken some.
        for (let tries = 0; c.code === 'EAGAIN' && tries < 10000; tries++) {
          await new Promise((r) => setTimeout(r, 1));
          c = await connect();
        }
        assert.ok(c instanceof net.Socket, `peer ${i}: ${c}`);
        c.on('error', () => {});
        crowd.push(c);
        if (i % 100 === 0) most = Math.max(most, threads());
      }
      most = Math.max(most, threads());
      // The web view starts and ends threads of its own meanwhile: a thread a peer would be hundreds.
      assert.ok(most < before + 100, `the program went from ${before} to ${most} threads`);
      // It answers while they hang, and a real launch gets through.
      assert.equal(await p.s.page(`async () => shell.window.isVisible()`), false);
      const second = spawn(program, ['--past', 'a crowd'], { env: { ...env, DISPLAY: ':9999' }, cwd: root });
      const stuck = setTimeout(() => second.kill('SIGKILL'), 20000);
      const code = await new Promise((resolve) => second.on('exit', (c, signal) => resolve(c ?? signal)));
      clearTimeout(stuck);
      assert.equal(code, 0);
      await waitFor(() => p.s.page(`async () => shell.window.isVisible()`), 'the first window to be shown');
    } finally {
      for (const c of crowd) c.destroy();
      await p.close();
    }
  },

  async 'automation-lets-only-this-user-in'() {
    const app = await launch();
    try {
      // The inspector server the driver named, which any user of the machine can reach.
      const server = fs.readFileSync(`/proc/${app.pid}/environ`, 'utf8').split('\0')
        .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='));
      assert.ok(server, 'the program runs without an inspector server');
      const target = server.slice(server.indexOf('=') + 1);
      // A driver of another user (nobody) aimed at it asks for a session and reads the storage.
      const port = await freePort();
      const other = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'WebKitWebDriver',
        `--port=${port}`, '--host=127.0.0.1', `--target=${target}`, '--replace-on-new-session'],
      { stdio: 'ignore', env: { PATH: env.PATH } });
      onCleanup(() => other.kill('SIGKILL'));
      const base = `http://127.0.0.1:${port}`;
      await waitFor(async () => { try { return (await fetch(`${base}/status`)).ok; } catch { return false; } },
        "the other user's driver to listen");
      await app.s.page(`async () => { await shell.secrets.set('refresh', 'kept-from-others'); }`);
      // A refused session ends the program; the other driver then waits in vain.
      const r = await Promise.race([
        fetch(`${base}/session`, {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ capabilities: { alwaysMatch: { browserName: 'lumenvault-vpn' } } }),
        }).then((x) => x.json(), (e) => ({ value: { error: String(e) } })),
        app.waitEnd(30000).then(() => ({ value: { error: 'the program ended' } })),
      ]);
      let read = null;
      if (r.value && r.value.sessionId) {
        read = await fetch(`${base}/session/${r.value.sessionId}/execute/async`, {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, signal: AbortSignal.timeout(20000),
          body: JSON.stringify({ script: 'shell.secrets.get("refresh").then(arguments[0], arguments[0])', args: [] }),
        }).then((x) => x.json(), (e) => ({ value: String(e) }));
      }
      assert.notEqual(read && read.value, 'kept-from-others', 'the other user read the protected storage');
      // The program refused the session: it ends rather than serve it.
      assert.equal(await app.waitEnd(), 1);
    } finally {
      await app.close();
    }
  },

  async 'storage-survives-a-restart'() {
    const secret = `refresh-${process.pid}-${Date.now()}-ZQX`;
    const first = await launch();
    try {
      await first.s.page(`async () => {
        localStorage.setItem('lv_probe', 'kept');
        await shell.secrets.set('refresh', ${JSON.stringify(secret)});
        await shell.secrets.set('gone', 'x');
        await shell.secrets.delete('gone');
      }`);
      await first.s.page(`async () => { setTimeout(() => shell.invoke('quit_app'), 0); }`);
      assert.equal(await first.waitEnd(), 0);
    } finally {
      await first.close();
    }
    const again = await launch();
    try {
      const r = await again.s.page(`async () => ({
        local: localStorage.getItem('lv_probe'),
        secret: await shell.secrets.get('refresh'),
        gone: await shell.secrets.get('gone'),
        none: await shell.secrets.get('never-set'),
      })`);
      assert.deepEqual(r, { local: 'kept', secret, gone: null, none: null });
      const bad = await again.s.page(settle(`shell.secrets.set('', 'x')`));
      assert.equal(bad.ok, false);
    } finally {
      await again.close();
    }
    // The secret is nowhere in the clear: not in the data folder, nor anywhere in HOME.
    const needles = [Buffer.from(secret, 'utf8'), Buffer.from(secret, 'utf16le')];
    const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
      const p = path.join(dir, d.name);
      return d.isDirectory() ? walk(p) : d.isFile() ? [p] : [];
    });
    const files = walk(env.HOME);
    assert.ok(files.some((f) => f.startsWith(dataDir)), 'the data folder holds files');
    for (const f of files) {
      let bytes;
      try {
        bytes = fs.readFileSync(f);
      } catch (e) {
        if (e.code === 'ENOENT') continue;  // the web view's helper processes may still be tidying up
        throw e;
      }
      for (const n of needles) assert.equal(bytes.indexOf(n), -1, `the secret is readable in ${f}`);
    }
  },

  // A home that cannot be written to (full, read-only) keeps the program from nothing: the tray's
  // image goes to the runtime folder. Every folder under HOME lies under a file here, which no
  // user (root included) can make a folder of.
  async 'starts-without-a-writable-home'() {
    const blocker = path.join(root, 'not-a-folder');
    fs.writeFileSync(blocker, '');
    const home = path.join(blocker, 'home');
    const p = await launch({
      HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_STATE_HOME: path.join(home, '.local', 'state'),
    });
    try {
      assert.equal(await p.s.execute('return document.title'), 'Lumenvault VPN');
      assert.deepEqual(trayMenu().labels, ['Открыть', 'Подключиться', 'Отключиться', 'Выход']);
      const item = trayItem();
      assert.equal(item.themePath, path.join(env.XDG_RUNTIME_DIR, 'net.lumenvault.vpn'));
      const png = fs.readFileSync(path.join(item.themePath, `${item.iconName}.png`));
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
    } finally {
      await p.close();
    }
  },

  // Should the image not be written even there, the tray shows a themed icon and the log says why.
  async 'tray-icon-that-cannot-be-written-still-starts'() {
    const blocker = path.join(root, 'not-a-folder');
    fs.writeFileSync(blocker, '');
    const p = await launch({ XDG_RUNTIME_DIR: path.join(blocker, 'run') });
    try {
      assert.deepEqual(trayMenu().labels, ['Открыть', 'Подключиться', 'Отключиться', 'Выход']);
      assert.deepEqual(trayItem(), { iconName: 'network-vpn', themePath: '' });
      const lines = readLog().split('\n');
      assert.match(lines[2], /^значок трея не записан, в трее значок темы: .*not-a-folder/, readLog());
      assert.deepEqual(lines.slice(0, 2), ['--- запуск 1.2.1 ---', `ядро ищем в ${path.join(path.dirname(program), 'core')}`]);
    } finally {
      await p.close();
    }
  },

  // Files of the program's own that cannot be read (here folders where they should be: that holds
  // for root too) read as missing: the start still comes up, and a connect whose core ends at once
  // answers its usual failure.
  async 'unreadable-files-of-its-own-stop-nothing'() {
    fs.mkdirSync(path.join(dataDir, 'xray-config.json', 'inside'), { recursive: true });
    fs.mkdirSync(path.join(dataDir, 'xray.log'), { recursive: true });
    const subscription = JSON.stringify([{
      remarks: 'Сервер',
      outbounds: [{ protocol: 'shadowsocks', tag: 'proxy',
        settings: { servers: [{ address: '127.0.0.1', port: 9, method: 'aes-128-gcm', password: 'x' }] } }],
    }]);
    const server = http.createServer((_, res) => res.end(subscription));
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    onCleanup(() => new Promise((ok) => server.close(ok)));
    const p = await launch();
    try {
      const status = await p.s.page(settle(`shell.invoke('status')`));
      assert.equal(status.ok, true, JSON.stringify(status));
      assert.equal(status.v.state, 'disconnected');
      assert.match(readLog(), /^--- запуск /);

      // Only the start reads the last configuration; the connect writes it anew.
      fs.rmSync(path.join(dataDir, 'xray-config.json'), { recursive: true });
      fs.writeFileSync(path.join(winsimState, 'core-mode.json'), '"exit-now"');
      const url = `http://127.0.0.1:${server.address().port}/sub`;
      const loaded = await p.s.page(settle(`shell.invoke('load_subscription', { url: ${JSON.stringify(url)}, hwid: 'h' })`));
      assert.equal(loaded.ok, true, JSON.stringify(loaded));
      const failed = await p.s.page(settle(`shell.invoke('connect', { index: 0, tun: false })`));
      assert.deepEqual(failed, { ok: false, e: 'ядро не приняло конфиг сервера и не открыло порт.\n', type: 'string' });
      assert.equal((await p.s.page(`async () => shell.invoke('status')`)).state, 'disconnected');
    } finally {
      await p.close();
    }
  },

  // A data folder under a home named in a legacy encoding (CP1251 bytes): the page's local storage
  // goes there, not to the folder the program was started from, and is there again after a restart.
  async 'website-data-stays-in-a-data-folder-named-in-a-legacy-encoding'() {
    const share = Buffer.concat([Buffer.from(`${root}/`), Buffer.from([0xcf, 0xf0, 0xee, 0xf4, 0xe8, 0xeb, 0xfc]),
      Buffer.from('/share')]);
    const startedIn = path.join(root, 'started-here');
    fs.mkdirSync(startedIn);
    // Node hands the environment over as text: the name's bytes reach the program through a script.
    const wrapper = path.join(root, 'legacy-data-home.sh');
    fs.writeFileSync(wrapper, '#!/bin/sh\n' +
      `cd '${startedIn}' && XDG_DATA_HOME="${root}/$(printf '\\317\\360\\356\\364\\350\\353\\374')/share" ` +
      'exec "$LV_LEGACY_PROGRAM" "$@"\n', { mode: 0o755 });
    const legacyEnv = { LV_PROGRAM: wrapper, LV_LEGACY_PROGRAM: program };

    const first = await launch(legacyEnv);
    try {
      await first.s.page(`async () => { localStorage.setItem('lv_probe', 'kept'); }`);
      assert.equal(await first.quit(), 0);
    } finally {
      await first.close();
    }
    const storage = Buffer.concat([share, Buffer.from(`/${path.basename(dataDir)}/webview/data/localstorage`)]);
    assert.ok(fs.existsSync(storage) && fs.readdirSync(storage).some((n) => n.startsWith('lvapp_localhost')),
      'the local storage is in the data folder');
    assert.deepEqual(fs.readdirSync(startedIn), [], 'nothing in the folder the program was started from');
    const again = await launch(legacyEnv);
    try {
      assert.equal(await again.s.page(`async () => localStorage.getItem('lv_probe')`), 'kept');
    } finally {
      await again.close();
    }
  },
};

// A runtime folder that every user may write to (1777), where another user (nobody) has made the
// guard's lock a folder, listens at its socket, and has made the tray's folder with a link at the
// image's name to a file of this user's. The program starts, writes nothing through the link, and
// a second launch hands over to it, not to that user.
const foreignRuntimeCases = {
  async 'starts-in-a-runtime-folder-open-to-others'() {
    // Beside the case's own folder, which only its owner may enter.
    const run = fs.mkdtempSync(`${root}-run-`);
    onCleanup(() => fs.rmSync(run, { recursive: true, force: true }));
    const tmp = path.join(root, 'tmp');
    fs.chmodSync(run, 0o1777);
    fs.mkdirSync(tmp, { mode: 0o700 });
    const nobody = (p) => fs.lchownSync(p, 65534, 65534);
    const document = path.join(root, 'document.txt');
    fs.writeFileSync(document, 'the user\'s own words');
    const lock = path.join(run, 'net.lumenvault.vpn-sic.lock');
    fs.mkdirSync(lock);
    nobody(lock);
    const trayDir = path.join(run, 'net.lumenvault.vpn');
    fs.mkdirSync(trayDir);
    fs.symlinkSync(document, path.join(trayDir, 'tray-main.png'));
    nobody(path.join(trayDir, 'tray-main.png'));
    nobody(trayDir);
    // The listener names each connection in the order it is taken, with what came on it.
    const socket = path.join(run, 'net.lumenvault.vpn-sic.sock');
    const listener = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', `
      let n = 0;
      require('net').createServer((c) => {
        const i = ++n;
        let got = '';
        c.on('data', (d) => { got += d; });
        c.on('end', () => { console.log(JSON.stringify({ i, got })); c.end(); });
        c.on('error', () => {});
      }).listen(process.argv[1], () => console.log('listening'));`, socket], { stdio: ['ignore', 'pipe', 'inherit'] });
    onCleanup(() => listener.kill('SIGKILL'));
    let heard = '';
    listener.stdout.on('data', (d) => { heard += d; });
    await waitFor(() => heard.includes('listening'), 'the other user to listen');
    const world = { XDG_RUNTIME_DIR: run, TMPDIR: tmp };
    const p = await launch(world);
    try {
      assert.equal(await p.s.execute('return document.title'), 'Lumenvault VPN');
      assert.deepEqual(trayMenu().labels, ['Открыть', 'Подключиться', 'Отключиться', 'Выход']);
      // The tray's folder is not this user's: the themed icon stands in, and the file stays as it was.
      assert.deepEqual(trayItem(), { iconName: 'network-vpn', themePath: '' });
      assert.equal(fs.readFileSync(document, 'utf8'), 'the user\'s own words');
      await p.s.page(`async () => shell.window.hide()`);
      const second = spawn(program, ['lumenvault://guest/secret'], { env: { ...env, ...world, DISPLAY: ':9999' }, cwd: root });
      const stuck = setTimeout(() => second.kill('SIGKILL'), 20000);
      const code = await new Promise((resolve) => second.on('exit', (c, signal) => resolve(c ?? signal)));
      clearTimeout(stuck);
      assert.equal(code, 0);
      await waitFor(() => p.s.page(`async () => shell.window.isVisible()`), 'the first window to be shown');
      // A connection of the test's own, after both launches: had either come to the listener, it
      // would have been taken before this one.
      const marker = net.createConnection(socket, () => marker.end('marker'));
      marker.on('error', () => {});
      await waitFor(() => heard.includes('"got"'), 'the listener to take the test\'s connection');
      assert.deepEqual(JSON.parse(heard.split('\n').find((l) => l.includes('"got"'))), { i: 1, got: 'marker' });
    } finally {
      await p.close();
    }
  },
};
Object.assign(cases, foreignRuntimeCases);

// Not a test: program start to the page's first script and to DOMContentLoaded, and the memory of
// the program and of the web view's processes.
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// When a process started, on the epoch clock: its start in clock ticks since boot (/proc/<pid>/stat)
// plus the boot moment, taken as now less the uptime, both read together (/proc/stat's boot time is
// whole seconds).
function startedAtMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptimeS = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptimeS * 1000 + (startTicks * 1000) / clockTicks;
}

// A process and all its descendants (the web view's processes are the program's children).
function processTree(pid) {
  const parents = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parents.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [p, parent] of parents) if (parent === tree[i]) tree.push(p);
  return tree;
}

function memory(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number((new RegExp(`${key}:\\s+(\\d+) kB`).exec(status) || [])[1] || 0);
    const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    return { comm, rssMiB: kb('VmRSS') / 1024, hwmMiB: kb('VmHWM') / 1024 };
  } catch {
    return null;
  }
}

const measures = {
  async 'measure-start'() {
    const rows = [];
    for (let i = 0; i < Number(env.LV_RUNS || 5); i++) {
      // Scripts run while the page still loads: until the page's first script (api.js, which declares
      // `invoke`) has run, each round trip hooks the document's script load events, and the first
      // one that fires (at the end of that script's run) tells when it ran. Should the page have got
      // there between two round trips, the round trips bound it instead.
      const p = await launch({}, { pageLoadStrategy: 'none' });
      try {
        const startedAt = startedAtMs(p.pid);
        let before = null;
        let firstScript = null;
        const until = Date.now() + 20000;
        while (firstScript === null && Date.now() < until) {
          const t = await p.s.execute(`
            const at = { origin: performance.timeOrigin, rel: performance.now() };
            if (typeof invoke === 'function') {
              const hooked = window.__lvFirstScript;
              return { ...at, ran: true, hooked: hooked === undefined ? null : hooked };
            }
            if (!document.__lvHooked) {
              document.__lvHooked = true;
              document.addEventListener('load', (e) => {
                if (e.target.tagName === 'SCRIPT' && window.__lvFirstScript === undefined) window.__lvFirstScript = performance.now();
              }, true);
            }
            return { ...at, ran: false };`);
          if (!t.ran) before = t;
          else {
            firstScript = {
              origin: t.origin,
              rel: t.hooked ?? t.rel,
              exact: t.hooked !== null,
              // a round trip in the same document before it ran, if there was one
              earliestRel: t.hooked !== null ? t.hooked : before && before.origin === t.origin ? before.rel : null,
            };
          }
        }
        if (!firstScript) throw new Error('the page\'s first script never ran');
        const t = await p.s.page(`async () => {
          if (document.readyState === 'loading') await new Promise((r) => addEventListener('DOMContentLoaded', r));
          const nav = performance.getEntriesByType('navigation')[0];
          return { origin: performance.timeOrigin, dcl: nav ? nav.domContentLoadedEventStart : null };
        }`);
        if (t.dcl === null) throw new Error('no navigation timing');
        if (t.origin !== firstScript.origin) throw new Error('the page was loaded again while it was measured');
        const procs = processTree(p.pid).map((pid) => ({ pid, ...memory(pid) })).filter((m) => m.comm);
        rows.push({
          firstScript: t.origin + firstScript.rel - startedAt,
          // When the hook missed it: from the last round trip before it ran (if any) to the first after.
          firstScriptEarliest: firstScript.earliestRel === null ? null : t.origin + firstScript.earliestRel - startedAt,
          navigation: t.origin - startedAt,
          dcl: t.origin + t.dcl - startedAt,
          mainMiB: procs[0].rssMiB,
          mainPeakMiB: procs[0].hwmMiB,
          viewMiB: procs.slice(1).reduce((a, m) => a + m.rssMiB, 0),
          procs: procs.map((m) => `${m.comm} ${m.rssMiB.toFixed(1)}`).join(', '),
        });
      } finally {
        await p.close();
      }
    }
    const median = (k) => rows.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
    for (const r of rows) {
      const window = r.firstScriptEarliest === r.firstScript ? r.firstScript.toFixed(0)
        : `${(r.firstScriptEarliest ?? r.navigation).toFixed(0)}..${r.firstScript.toFixed(0)}`;
      console.log(`start -> navigation ${r.navigation.toFixed(0)} ms, -> first page script ${window} ms, ` +
        `-> DOMContentLoaded ${r.dcl.toFixed(0)} ms; RSS MiB: ${r.procs}`);
    }
    console.log(`median of ${rows.length}: start -> navigation ${median('navigation').toFixed(0)} ms; ` +
      `-> first page script ${median('firstScript').toFixed(0)} ms; ` +
      `-> DOMContentLoaded ${median('dcl').toFixed(0)} ms; RSS: main process ${median('mainMiB').toFixed(1)} MiB ` +
      `(peak ${median('mainPeakMiB').toFixed(1)}), web view processes ${median('viewMiB').toFixed(1)} MiB`);
  },
};
Object.assign(cases, measures);

// The page's web process ending under the program: loaded again on a new process a bounded number of
// times, then given up with a box of the toolkit's while the tray goes on; and the start with a full
// home folder, where the renderer's shader cache used to end that process.
import { DEMO_SERVER } from '../support/demo-world.mjs';
import { Driver, Session } from '../support/webdriver.mjs';
import { ui, waitPainted } from '../support/world.mjs';

const webProcesses = (pid) => processTree(pid).filter((p) => {
  try {
    return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces');
  } catch {
    return false;
  }
});

// Ends the page's process with SIGKILL and waits for its successor.
async function killThePage(p) {
  const before = webProcesses(p.pid);
  assert.equal(before.length, 1, `one page process: ${before}`);
  process.kill(before[0], 'SIGKILL');
  await waitFor(() => !alive(before[0]) && webProcesses(p.pid).some((x) => !before.includes(x)), 'a new page process', 30000);
}

// The driver drops its session when the page's process ends; a driver of its own opens a new one on
// the program still running, through the inspector server the first driver gave it.
async function reattach(p) {
  const inspector = fs.readFileSync(`/proc/${p.pid}/environ`, 'utf8').split('\0')
    .find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER=')).slice('WEBKIT_INSPECTOR_SERVER='.length);
  const driver = await Driver.start(env, { target: inspector });
  onCleanup(() => driver.stop());
  const v = await driver.request('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'lumenvault-vpn' } } });
  const session = new Session(driver, v.sessionId);
  onCleanup(() => session.delete().catch(() => {}));
  return session;
}

const pageStatus = (s) => waitFor(() => s.page('async () => shell.invoke("status")').catch(() => null),
  'the page loaded again to answer status', 30000);

// The box past the bound: a second top-level window of the program's name beside the main one.
const programWindows = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Lumenvault VPN$'], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch {
    return [];  // none found
  }
};

const pageProcess = {
  // The connection stays up; the page loaded again answers and takes the tray's road. (It starts
  // as a page does, not knowing of the connection: it never asks the back end.)
  async 'page-process-killed-while-connected-comes-back'() {
    const world = await startDemoWorld();
    const p = await launch({ SSL_CERT_FILE: world.pki.ca });
    try {
      await signInAndConnect(p, world);
      await killThePage(p);
      const s = await reattach(p);
      assert.deepEqual(await pageStatus(s), { state: 'connected', mode: 'proxy', elevated: false });
      assert.match(readLog(), /\nпроцесс страницы завершился — загружаем страницу снова\n/);
      assert.deepEqual(internetSettings().ProxyEnable, { type: 'REG_DWORD', data: 1 }, 'still connected');
      const page = ui(s);
      await page.waitVisible('#home', 30000);
      await page.waitText('#serverName', DEMO_SERVER, 30000);
      trayMenu().click('Подключиться');
      await page.waitText('#stateText', 'Подключено · системный прокси', 30000);
      trayMenu().click('Отключиться');
      await page.waitText('#stateText', 'Нажмите для подключения', 30000);
      assert.deepEqual(internetSettings().ProxyEnable, { type: 'REG_DWORD', data: 0 });
      trayMenu().click('Выход');
      assert.equal(await p.waitEnd(30000), 0);
    } finally {
      await p.close();
    }
  },

  async 'page-process-that-keeps-ending-is-given-up'() {
    const world = await startDemoWorld();
    const p = await launch({ SSL_CERT_FILE: world.pki.ca });
    try {
      await signInAndConnect(p, world);
      for (let i = 1; i <= 3; i++) {
        await killThePage(p);
        const s = await reattach(p);
        assert.equal((await pageStatus(s)).state, 'connected', `loaded again (${i})`);
      }
      assert.equal(programWindows().length, 1, 'no box while the page comes back');
      const last = webProcesses(p.pid)[0];
      process.kill(last, 'SIGKILL');
      await waitFor(() => programWindows().length === 2, 'the box that tells the user', 30000);
      assert.deepEqual(webProcesses(p.pid), [], 'not made again');
      const log = readLog();
      assert.equal(log.split('процесс страницы завершился — загружаем страницу снова\n').length - 1, 3, log);
      assert.ok(log.endsWith('процесс страницы завершается снова и снова — страницу больше не загружаем\n'), log);
      // The tray still works: "Открыть" and the graceful "Выход", the system proxy off.
      trayMenu().click('Открыть');
      trayMenu().click('Выход');
      assert.equal(await p.waitEnd(30000), 0);
      assert.deepEqual(internetSettings().ProxyEnable, { type: 'REG_DWORD', data: 0 });
      assert.ok(readLog().endsWith('--- выход ---\n'), readLog());
    } finally {
      await p.close();
    }
  },

  // A home folder on a file system without a free block: the page comes up and keeps answering.
  async 'starts-with-a-full-home-and-answers'() {
    const home = path.join(root, 'full');
    fs.mkdirSync(home);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=700', 'tmpfs', home]);
    onCleanup(() => execFileSync('umount', ['-l', home]));
    const xdg = {
      HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_STATE_HOME: path.join(home, '.local', 'state'),
    };
    for (const dir of Object.values(xdg)) fs.mkdirSync(dir, { recursive: true });
    // Filled to its last page.
    const fill = fs.openSync(path.join(home, 'fill'), 'w');
    try {
      for (const page = Buffer.alloc(4096); ;) fs.writeSync(fill, page);
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e;
    } finally {
      fs.closeSync(fill);
    }
    const p = await launch(xdg);
    try {
      const [first] = webProcesses(p.pid);
      // The renderer compiles its first shaders as the page paints; its cache used to end the page's
      // process there.
      await waitPainted(p.s);
      await p.s.page(`async () => { ${sleepFrames} }`);
      assert.deepEqual(await p.s.page('async () => shell.invoke("status")'),
        { state: 'disconnected', mode: 'proxy', elevated: false });
      assert.deepEqual(webProcesses(p.pid), [first], 'the first page process still serves');
      assert.deepEqual(trayMenu().labels, ['Открыть', 'Подключиться', 'Отключиться', 'Выход']);
    } finally {
      await p.close();
    }
  },
};
Object.assign(cases, pageProcess);

const name = process.argv[2];
if (!cases[name]) {
  console.error(`unknown case ${name}; cases: ${Object.keys(cases).join(', ')}`);
  process.exit(2);
}
let failed = null;
try {
  await cases[name]();
} catch (e) {
  failed = e;
}
await cleanupAll();
if (failed) {
  console.error(`${name}: FAILED\n${failed.stack || failed}`);
  process.exit(1);
}
console.log(`${name}: passed`);
process.exit(0);
