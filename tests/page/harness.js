'use strict';
// Page test bench: the page's files served on 127.0.0.1 with the program's content security policy,
// Debian's Chromium driven by playwright-core, the shell's global script interface provided by the
// test (its http command forwarded to the fake cabinet), and events raised by the test.

const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');
const { FakeCabinet } = require('./fake-cabinet');

const ROOT = path.resolve(__dirname, '..', '..');
const UI = path.join(ROOT, 'ui');
const JSQR_DIR = path.join(ROOT, 'node_modules', 'jsqr');
const ARTIFACTS = process.env.LV_ARTIFACTS || path.join(ROOT, 'build', 'page-artifacts');

// The policy the shell sends with every .html file.
const CSP = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self'",
  "connect-src 'self'",
].join('; ');

const NO_CONNECTION = 'нет соединения с сервером. Проверьте интернет.';

// Every wait's bound, here and in playwright, is multiplied by LV_TEST_TIME_SCALE (default 1): a
// loaded or small machine raises it (scripts/test does on few cores). Only bounds, never a sleep.
const TIME_SCALE = Math.max(1, Number(process.env.LV_TEST_TIME_SCALE) || 1);
const PLAYWRIGHT_TIMEOUT = 30000;

// The page script ships as its parts joined in their listed order, as the build joins them.
const APP_PARTS = path.join(UI, 'app');
function joinedApp() {
  const names = fs.readFileSync(path.join(APP_PARTS, 'parts.txt'), 'utf8').split('\n')
    .filter((name) => name !== '' && !name.startsWith('#'));
  return Buffer.concat(names.map((name) => fs.readFileSync(path.join(APP_PARTS, name))));
}

// Each file's path, or what makes its bytes.
const FILES = {
  '/index.html': path.join(UI, 'index.html'),
  '/app.js': joinedApp,
  '/app.css': path.join(UI, 'app.css'),
  '/api.js': path.join(UI, 'api.js'),
  '/guest.js': path.join(UI, 'guest.js'),
  '/guest.test.js': path.join(UI, 'guest.test.js'),
  '/logo.png': path.join(UI, 'logo.png'),
  '/jsQR.min.js': path.join(JSQR_DIR, 'dist', 'jsQR.js'),
  '/jsQR.LICENSE.txt': path.join(JSQR_DIR, 'LICENSE'),
};

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8' };

// Large answers of the fake back end wait here for the page to fetch them once: the test bridge
// carries big texts slowly (seconds per megabyte), a local request does not.
const ANSWER_PATH = '/__lv-answer/';
const LARGE_ANSWER = 1 << 16;

// Serves like the shell: the path, then with ".html", then "/index.html", else the page itself.
function startPageServer(extra = {}) {
  const answers = new Map();
  let answerCount = 0;
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (urlPath.startsWith(ANSWER_PATH) && answers.has(urlPath)) {
      const body = Buffer.from(answers.get(urlPath));
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length });
      res.end(body);
      answers.delete(urlPath);
      return;
    }
    if (extra[urlPath]) {
      const [type, body] = extra[urlPath];
      res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': CSP });
      res.end(body);
      return;
    }
    const key = urlPath === '/' ? '/index.html' : urlPath;
    const hit = [key, key + '.html', key + '/index.html', '/index.html'].find((k) => FILES[k]);
    const headers = { 'Content-Type': TYPES[path.extname(hit)] || 'application/octet-stream' };
    if (hit.endsWith('.html')) headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(typeof FILES[hit] === 'function' ? FILES[hit]() : fs.readFileSync(FILES[hit]));
  });
  server.holdAnswer = (json) => {
    const at = ANSWER_PATH + ++answerCount;
    answers.set(at, json);
    return at;
  };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function shellStub() {
  const listeners = new Map();
  // A command's answer arrives as JSON text, as the shell hands it over; large lists pass quickly so.
  const call = (kind, name, args) => window.__lvHost(kind, name, args === undefined ? null : args)
    .then((reply) => {
      if (!reply.ok) return Promise.reject(reply.error);
      if ('fetch' in reply) return fetch(reply.fetch).then((res) => res.json());
      return 'json' in reply ? JSON.parse(reply.json) : reply.value;
    });
  const windowCall = (name) => () => call('window', name);
  window.shell = {
    invoke: (name, args) => call('invoke', name, args),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      call('listen', event);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    window: {
      minimize: windowCall('minimize'), close: windowCall('close'), hide: windowCall('hide'),
      show: windowCall('show'), startDragging: windowCall('startDragging'),
      toggleMaximize: windowCall('toggleMaximize'),
    },
    secrets: {
      get: (key) => call('secrets', 'get', { key }),
      set: (key, value) => call('secrets', 'set', { key, value }),
      delete: (key) => call('secrets', 'delete', { key }),
    },
  };
  window.__lvEmit = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler({ event, payload });
    return (listeners.get(event) || new Set()).size;
  };
}

function seedStorage(seed) {
  if (sessionStorage.getItem('__lvSeeded')) return;
  sessionStorage.setItem('__lvSeeded', '1');
  localStorage.clear();
  for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
}

function deferred() {
  const d = {};
  d.result = new Promise((resolve, reject) => { d.resolve = resolve; d.reject = reject; });
  d.called = new Promise((resolve) => { d.markCalled = resolve; });
  return d;
}

// What the back end would be for one page: commands, events, window calls and protected storage.
class Host {
  constructor(cabinet, pageServer) {
    this.cabinet = cabinet;
    this.pageServer = pageServer;
    this.calls = [];
    this.windowCalls = [];
    this.listened = [];
    this.secrets = new Map();
    this.subscriptions = new Map(); // subscription URL -> server list
    this.handlers = {};
  }

  invocations(name) {
    return this.calls.filter((c) => c.name === name);
  }

  // The next calls of a command wait until the test settles them.
  hold(name) {
    const d = deferred();
    this.handlers[name] = (args) => {
      d.args = args;
      d.markCalled(args);
      return d.result;
    };
    return d;
  }

  async forward(request) {
    let url;
    try {
      url = new URL(request.url);
    } catch (_) {
      throw NO_CONNECTION;
    }
    if (url.origin !== this.cabinet.origin) throw NO_CONNECTION;
    try {
      const res = await fetch(request.url, {
        method: request.method,
        headers: request.headers || {},
        body: request.body === null || request.body === undefined ? undefined : request.body,
      });
      return { status: res.status, body: await res.text() };
    } catch (_) {
      throw NO_CONNECTION;
    }
  }

  async invoke(name, args) {
    this.calls.push({ name, args });
    if (this.handlers[name]) return this.handlers[name](args, this);
    switch (name) {
      case 'http':
        return this.forward(args.request);
      case 'load_subscription': {
        const servers = this.subscriptions.get(args.url);
        if (!servers) throw 'сервер подписки ответил 404';
        return servers;
      }
      case 'check_update':
        return { version: null, notes: null, can_install: false, failed: false };
      case 'install_update':
        throw 'обновлений нет';
      case 'connect': case 'disconnect': case 'open_url': case 'quit_app': case 'restart_elevated':
        return null;
      default:
        throw 'unknown command ' + name;
    }
  }

  async dispatch(kind, name, args) {
    try {
      if (kind === 'invoke') {
        const json = JSON.stringify((await this.invoke(name, args)) ?? null);
        return json.length > LARGE_ANSWER ? { ok: true, fetch: this.pageServer.holdAnswer(json) } : { ok: true, json };
      }
      if (kind === 'listen') {
        this.listened.push(name);
        return { ok: true, value: null };
      }
      if (kind === 'window') {
        this.windowCalls.push(name);
        return { ok: true, value: null };
      }
      if (kind === 'secrets') {
        if (name === 'get') {
          const value = this.secrets.has(args.key) ? this.secrets.get(args.key) : null;
          // A slow protected storage: the answer is what was stored when asked, given once released.
          if (this.secretReads) await this.secretReads;
          return { ok: true, value };
        }
        if (name === 'set') this.secrets.set(args.key, args.value);
        if (name === 'delete') this.secrets.delete(args.key);
        return { ok: true, value: null };
      }
      return { ok: false, error: 'not allowed' };
    } catch (failure) {
      return { ok: false, error: typeof failure === 'string' ? failure : String(failure && failure.message) };
    }
  }
}

const OWN_LINK = 'https://sub.example.test/s/own';
const SHARED_LINK = 'https://share.example.test/s/guest';

const SERVERS = [
  { index: 0, name: 'Нидерланды · Амстердам', transport: 'reality · tcp' },
  { index: 1, name: 'Германия · Франкфурт', transport: 'tls · ws' },
  { index: 2, name: 'Финляндия · Хельсинки', transport: 'grpc' },
];

class Bench {
  async start() {
    this.cabinet = await new FakeCabinet().start();
    this.pageServer = await startPageServer(this.extraFiles || {});
    this.origin = 'http://127.0.0.1:' + this.pageServer.address().port;
    // playwright gives every launch a fresh, empty profile folder of its own
    this.browser = await chromium.launch({
      timeout: PLAYWRIGHT_TIMEOUT * TIME_SCALE,
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return this;
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.cabinet) await this.cabinet.stop();
    if (this.pageServer) {
      this.pageServer.closeAllConnections();
      await new Promise((resolve) => this.pageServer.close(resolve));
    }
  }

  // Opens the page in a fresh context. storage: local storage before the first load (lv_base is
  // pointed at the fake cabinet unless given); secrets: the protected storage; signedIn: tokens of
  // the fake cabinet put into the protected storage.
  async open(options = {}) {
    this.cabinet.reset();
    if (options.cabinet) options.cabinet(this.cabinet);
    const host = new Host(this.cabinet, this.pageServer);
    for (const [url, servers] of Object.entries(options.subscriptions || {})) host.subscriptions.set(url, servers);
    for (const [key, value] of Object.entries(options.secrets || {})) host.secrets.set(key, value);
    if (options.signedIn) {
      const tokens = this.cabinet.signedIn();
      host.secrets.set('access_token', tokens.access_token);
      host.secrets.set('refresh_token', tokens.refresh_token);
      host.tokens = tokens;
    }
    Object.assign(host.handlers, options.handlers || {});
    const context = await this.browser.newContext({
      viewport: { width: 430, height: 740 }, locale: 'ru-RU', colorScheme: 'dark',
    });
    if (options.clock) await context.clock.install(options.clock === true ? {} : options.clock);
    const consoleErrors = [];
    await context.exposeBinding('__lvHost', (_source, kind, name, args) => host.dispatch(kind, name, args));
    await context.addInitScript(shellStub);
    const seed = { lv_base: this.cabinet.base, ...(options.storage || {}) };
    for (const [key, value] of Object.entries(seed)) if (value === undefined) delete seed[key];
    await context.addInitScript(seedStorage, seed);
    context.setDefaultTimeout(PLAYWRIGHT_TIMEOUT * TIME_SCALE);
    const page = await context.newPage();
    page.on('pageerror', (error) => consoleErrors.push(String(error)));
    page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
    if (options.beforeLoad) await options.beforeLoad(page, host);
    await page.goto(this.origin + '/');
    return new PageUnderTest(this, context, page, host, consoleErrors);
  }
}

// A signed-in account with one active subscription whose link serves SERVERS, on its home screen.
Bench.prototype.openHome = async function openHome(options = {}) {
  const own = options.own || [subscription()];
  const t = await this.open({
    signedIn: true,
    ...options,
    subscriptions: { [OWN_LINK]: SERVERS, ...(options.subscriptions || {}) },
    cabinet: (cabinet) => {
      cabinet.account.subscriptions = own;
      if (options.cabinet) options.cabinet(cabinet);
    },
  });
  await t.homeReady(options.readyTimeout);
  return t;
};

class PageUnderTest {
  constructor(bench, context, page, host, consoleErrors) {
    Object.assign(this, { bench, context, page, host, consoleErrors, cabinet: bench.cabinet });
  }

  close() {
    return this.context.close();
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__lvEmit(e, p), [event, payload]);
  }

  local(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  text(selector) {
    return this.page.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  visible(selector) {
    return this.page.evaluate((s) => {
      let node = document.querySelector(s);
      if (!node) return false;
      for (; node; node = node.parentElement) if (node.classList.contains('hidden')) return false;
      return true;
    }, selector);
  }

  async click(selector) {
    await this.page.click(selector);
  }

  // Waits until the condition, run in node, holds; reports what it saw last on time-out.
  async until(condition, what, timeout = 10000) {
    const end = Date.now() + timeout * TIME_SCALE;
    let last;
    for (;;) {
      try {
        last = await condition();
      } catch (error) {
        last = String(error.message || error); // a reload in progress: look again
      }
      if (last === true) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last === false ? '' : ': ' + JSON.stringify(last)));
      await new Promise((resolve) => setTimeout(resolve, 15));
    }
  }

  async waitText(selector, expected, timeout) {
    await this.until(async () => {
      const actual = await this.text(selector);
      return actual === expected ? true : actual;
    }, selector + ' = ' + JSON.stringify(expected), timeout);
  }

  async waitMessage(selector, text, type, timeout) {
    await this.until(async () => {
      const got = await this.page.evaluate((s) => {
        const n = document.querySelector(s);
        return { text: n.textContent, className: n.className };
      }, selector);
      const want = text === '' ? 'msg ' + (type || 'err') + ' hidden' : 'msg ' + (type || 'err');
      return got.text === text && got.className === want ? true : got;
    }, selector + ' message ' + JSON.stringify(text), timeout);
  }

  async waitCall(name, count = 1) {
    await this.until(() => this.host.invocations(name).length >= count || this.host.invocations(name).length,
      count + ' call(s) of ' + name);
    return this.host.invocations(name)[count - 1];
  }

  // Stops the page's clock (installed with the clock option): from here on only the test moves it.
  // Stops the page's fake time a moment ahead of its own. On a loaded machine that moment may pass
  // before the pause is set: then the clock is read again.
  async pauseClock() {
    for (let attempt = 1; ; ++attempt) {
      const now = await this.page.evaluate(() => Date.now());
      try {
        await this.page.clock.pauseAt(now + 1000);
        return;
      } catch (error) {
        if (attempt === 10 || !String(error.message).includes('to the past')) throw error;
      }
    }
  }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, name);
    // two frames so that the shot shows the latest state
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await this.page.screenshot({ path: file });
    return file;
  }

  // Waits for the home screen with its subscription and servers loaded (or failed).
  async homeReady(timeout) {
    await this.until(async () => (await this.visible('#home')) && (await this.text('#serverName')) !== 'Загружаю подписку…',
      'home screen loaded', timeout);
  }
}

function subscription(overrides = {}) {
  return {
    id: 7, status: 'active', is_active: true, is_trial: false, tariff_name: 'Стандарт',
    subscription_url: OWN_LINK, end_date: new Date(Date.now() + 20.5 * 86400000).toISOString(),
    days_left: 20, traffic_used_gb: 12.34, traffic_limit_gb: 100, device_limit: 3, ...overrides,
  };
}

module.exports = { Bench, SERVERS, OWN_LINK, SHARED_LINK, CSP, NO_CONNECTION, subscription, deferred, ARTIFACTS };
