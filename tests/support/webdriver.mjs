// A small WebDriver client for WebKitWebDriver: starts the driver on a free port, opens a session
// that starts the program (with --automation), and speaks the W3C protocol with fetch.
import { spawn } from 'node:child_process';
import net from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Every wait's bound, here and the driver's script time-out, is multiplied by LV_TEST_TIME_SCALE
// (default 1), as in the page tests: a loaded or small machine raises it. Only bounds, never a sleep.
const TIME_SCALE = Math.max(1, Number(process.env.LV_TEST_TIME_SCALE) || 1);

async function waitFor(check, what, ms = 15000, step = 50) {
  const until = Date.now() + ms * TIME_SCALE;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, step));
  }
}
export { waitFor };

export class Driver {
  // `target`: the inspector server (host:port) of a program already running, to open a session
  // there instead of starting one.
  static async start(env, { target = null } = {}) {
    const port = await freePort();
    const args = [`--port=${port}`, '--host=127.0.0.1', ...(target ? [`--target=${target}`] : [])];
    const proc = spawn('WebKitWebDriver', args, {
      env, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let log = '';
    proc.stdout.on('data', (d) => { log += d; });
    proc.stderr.on('data', (d) => { log += d; });
    const d = new Driver(port, proc, () => log);
    await waitFor(async () => {
      try { return (await fetch(`${d.base}/status`)).ok; } catch { return false; }
    }, 'the driver to listen');
    return d;
  }
  constructor(port, proc, log) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.log = log;
  }
  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (!r.ok) {
      const e = new Error(`${method} ${path}: ${j.value && j.value.error}: ${j.value && j.value.message}`);
      e.value = j.value;
      throw e;
    }
    return j.value;
  }
  // `extra`: further capabilities (pageLoadStrategy "none" lets scripts run while the page loads).
  async newSession(binary, args = [], extra = {}) {
    const caps = {
      capabilities: {
        alwaysMatch: {
          browserName: 'lumenvault-vpn',
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          timeouts: { script: 30000 * TIME_SCALE },
          ...extra,
        },
      },
    };
    const v = await this.request('POST', '/session', caps);
    return new Session(this, v.sessionId);
  }
  stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) { return this.driver.request(method, `/session/${this.id}${path}`, body); }
  execute(script, args = []) { return this.req('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.req('POST', '/execute/async', { script, args }); }
  url() { return this.req('GET', '/url'); }
  windowRect() { return this.req('GET', '/window/rect'); }
  setWindowRect(rect) { return this.req('POST', '/window/rect', rect); }
  windowHandles() { return this.req('GET', '/window/handles'); }
  screenshot() { return this.req('GET', '/screenshot'); }
  delete() { return this.driver.request('DELETE', `/session/${this.id}`); }
  // Runs `body` (an async function's text taking no arguments) in the page and answers its value.
  async page(body) {
    const r = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (${body})().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`);
    if (!r.ok) throw new Error(`in the page: ${r.e}`);
    return r.v;
  }
}
