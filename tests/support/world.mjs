// The full-program test world: a test CA and HTTPS servers on 127.0.0.1, a web server to reach
// through the tunnel, a second real core acting as the remote VPN server, a request through the
// program's proxy port, and the program itself under WebKitWebDriver. The program cases, the
// journeys and the run command's demo all stand on it. Every process started here is stopped when
// the case ends, however it ends.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, freePort, waitFor } from './webdriver.mjs';

export { freePort, waitFor };

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
export const root = env.LV_TEST_ROOT;
export const program = env.LV_PROGRAM;
export const artifacts = env.LV_ARTIFACTS;
export const dataDir = path.join(env.XDG_DATA_HOME || path.join(env.HOME || '.', '.local', 'share'), 'net.lumenvault.vpn');
export const winsimState = env.LV_WINSIM_STATE
  || path.join(env.XDG_STATE_HOME || path.join(env.HOME || '.', '.local', 'state'), 'lumenvault-winsim');

const readText = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
export const readLog = () => readText(path.join(dataDir, 'app.log'));
export const journal = () => readText(path.join(winsimState, 'journal.jsonl'))
  .split('\n').filter(Boolean).map((line) => JSON.parse(line));

// The per-user proxy values as the stand-in registry holds them, by name.
export function internetSettings() {
  const file = path.join(winsimState, 'registry.json');
  if (!fs.existsSync(file)) return {};
  const registry = JSON.parse(fs.readFileSync(file, 'utf8'));
  const key = Object.keys(registry).find((k) => k.toLowerCase().endsWith('\\internet settings'));
  return key ? registry[key] : {};
}

// The values the program wrote to a proxy setting, in order, as the stand-in journal has the
// `reg add` calls.
export function registryWrites(name) {
  return journal().filter((c) => c.tool === 'reg' && c.argv[0] === 'add' && c.argv.includes(name))
    .map((c) => c.argv[c.argv.indexOf('/d') + 1]);
}

// The program's HTTP port, as the system proxy it set names it.
export function systemProxyPort() {
  const value = internetSettings().ProxyServer?.data;
  const match = /^127\.0\.0\.1:(\d+)$/.exec(value ?? '');
  if (!match) throw new Error(`ProxyServer: ${JSON.stringify(value)}`);
  return Number(match[1]);
}

/* ---------- clean-up of everything a case starts ---------- */

const cleanups = [];
export function onCleanup(fn) { cleanups.push(fn); }
export async function cleanupAll() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch { /* the rest still runs */ }
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
export { alive };

// A process that would outlive the case (the program or its core after a failed step) is killed.
function killPid(pid) {
  if (pid > 0 && alive(pid)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
  }
}
export function trackPid(pid) { onCleanup(() => killPid(pid)); }

// Last line of defence: a case that throws past its own clean-up, or exits, still takes its
// processes with it.
// Only cores started while this process ran: the journal may be a person's own, with old pids.
const journalBefore = journal().length;
process.on('exit', () => {
  for (const p of children) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
  for (const e of journal().slice(journalBefore)) {
    if (e.tool === 'xray.exe') { killPid(e.pid); killPid(e.child_pid); }
  }
});
const children = new Set();
function started(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  onCleanup(() => stopChild(child));
  return child;
}
function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return undefined;
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
}

/* ---------- servers on 127.0.0.1 ---------- */

// A CA of this case and a server certificate from it for 127.0.0.1 and localhost. The program
// trusts the CA through SSL_CERT_FILE. `names` are further host names the certificate holds.
export function makePki(dir = path.join(root, 'pki'), names = []) {
  fs.mkdirSync(dir, { recursive: true });
  const f = (name) => path.join(dir, name);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ssl('req', '-x509', ...ec, '-subj', '/CN=Journeys Test CA', '-days', '2', '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-new', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', f('server.key'), '-out', f('server.csr'));
  const alt = ['IP:127.0.0.1', 'DNS:localhost', ...names.map((n) => `DNS:${n}`)].join(',');
  fs.writeFileSync(f('server.ext'), `subjectAltName=${alt}\n` +
    'extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  ssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('server.ext'), '-out', f('server.pem'));
  return { ca: f('ca.pem'), key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')) };
}

// An HTTP(S) server on 127.0.0.1 whose every request is logged; `routes` maps "METHOD /path" to a
// handler (req, res, body) or to a fixed { status, body, headers }.
export async function startServer({ pki, routes }) {
  const log = [];
  const handler = (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      log.push({ method: req.method, url: req.url, headers: req.headers, body });
      const route = routes[`${req.method} ${req.url.split('?')[0]}`];
      if (!route) {
        res.writeHead(404).end('not here');
      } else if (typeof route === 'function') {
        route(req, res, body);
      } else {
        res.writeHead(route.status ?? 200, route.headers ?? {}).end(route.body);
      }
    });
  };
  const server = pki ? https.createServer({ key: pki.key, cert: pki.cert }, handler) : http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  const { port } = server.address();
  return { server, log, port, origin: `${pki ? 'https' : 'http'}://127.0.0.1:${port}` };
}

export function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

// A second real core in the role of the remote VPN server: a shadowsocks inbound on 127.0.0.1 and
// a freedom outbound, with an access log that shows what it carried. Started straight from
// /usr/bin/v2ray, so the program's clean-up of cores from its own folder leaves it alone.
export async function startRemoteCore() {
  const dir = path.join(root, 'remote');
  fs.mkdirSync(dir, { recursive: true });
  const port = await freePort();
  const method = 'aes-128-gcm';
  const password = 'journeys-secret';
  const access = path.join(dir, 'access.log');
  fs.writeFileSync(path.join(dir, 'remote.json'), JSON.stringify({
    log: { loglevel: 'warning', access },
    inbounds: [{ listen: '127.0.0.1', port, protocol: 'shadowsocks', settings: { method, password, network: 'tcp' } }],
    outbounds: [{ protocol: 'freedom' }],
  }));
  const out = fs.openSync(path.join(dir, 'remote.out'), 'w');
  const child = started(spawn('/usr/bin/v2ray', ['-config', path.join(dir, 'remote.json')], { stdio: ['ignore', out, out] }));
  await waitFor(async () => {
    if (child.exitCode !== null) throw new Error(`the remote core ended: ${readText(path.join(dir, 'remote.out'))}`);
    return canConnect(port);
  }, 'the remote core to listen', 10000);
  return {
    port,
    accessLogFile: access,
    accessLog: () => readText(access),
    // One server of a subscription, as the provider delivers it: the whole client configuration.
    server: (remarks) => ({
      remarks,
      outbounds: [
        { protocol: 'shadowsocks', tag: 'proxy', settings: { servers: [{ address: '127.0.0.1', port, method, password }] } },
        { protocol: 'freedom', tag: 'direct' },
      ],
    }),
  };
}

// A GET of an absolute http URL through an HTTP proxy on 127.0.0.1, as a browser that follows the
// system proxy sends it.
export function getThroughProxy(proxyPort, url) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: proxyPort, method: 'GET', path: url, headers: { Host: new URL(url).host } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.setTimeout(15000, () => req.destroy(new Error('no answer through the proxy')));
    req.on('error', reject);
    req.end();
  });
}

/* ---------- the program ---------- */

let launches = 0;

// Starts the program under a driver of its own (the shell's exit recorder in its place, so the
// exit code can be read). `ended()` answers the exit code once it has ended, else null.
export async function launch(extraEnv = {}, capabilities = {}) {
  const exitFile = path.join(root, `exit-${++launches}`);
  const driver = await Driver.start({ ...env, ...extraEnv, LV_EXIT_FILE: exitFile });
  children.add(driver.proc);
  onCleanup(() => stopChild(driver.proc));
  const ended = () => (fs.existsSync(exitFile) ? Number(fs.readFileSync(exitFile, 'utf8').trim()) : null);
  let session;
  let poll;
  try {
    const endedEarly = new Promise((_, reject) => {
      poll = setInterval(() => {
        if (ended() !== null) reject(new Error(`the program ended with ${ended()} before its window was ready`));
      }, 50);
    });
    session = await Promise.race([driver.newSession(path.join(here, 'exit-recorder.sh'), [], capabilities), endedEarly]);
  } catch (e) {
    throw new Error(`${e.message}\n${driver.log()}`);
  } finally {
    clearInterval(poll);
  }
  const pid = Number(readText(`${exitFile}.pid`).trim());
  if (pid) trackPid(pid);
  const app = {
    driver,
    s: session,
    pid,
    ended,
    waitEnd: (ms = 20000) => waitFor(() => ended() !== null, 'the program to end', ms).then(ended),
    // Quits the way a user does (the exit worker disconnects and switches the proxy off) and
    // answers the exit code.
    async quit(ms = 30000) {
      await session.page(`async () => { setTimeout(() => shell.invoke('quit_app'), 0); }`);
      return app.waitEnd(ms);
    },
    // Ends the session, which ends the program; one that does not end is killed.
    async close() {
      if (ended() === null) {
        await session.delete().catch(() => {});
        await waitFor(() => ended() !== null, 'the program to end', 10000).catch(() => killPid(pid));
      }
      await stopChild(driver.proc);
    },
  };
  onCleanup(() => app.close());
  return app;
}

/* ---------- the page, as a user sees and uses it ---------- */

// Waits until the page's own content is on screen: one of its screens is shown and painted.
export async function waitPainted(s, ms = 60000) {
  await waitFor(async () => {
    try {
      return await s.execute(`return document.readyState === 'complete' &&
        ['#auth', '#home'].some((css) => { const e = document.querySelector(css); return e && !e.closest('.hidden'); })`);
    } catch {
      return false;
    }
  }, 'the page to show a screen', ms);
  await s.page(frames);
}

export const frames = 'async () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))';

export function ui(s) {
  const find = async (css) => {
    const found = await s.req('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  };
  const visible = (css) => s.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return false;
     for (let n = e; n; n = n.parentElement) if (n.classList && n.classList.contains('hidden')) return false;
     const r = e.getBoundingClientRect();
     return r.width > 0 && r.height > 0;`, [css]);
  const text = (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [css]);
  return {
    visible,
    text,
    waitVisible: (css, ms = 20000) => waitFor(() => visible(css), `${css} to be shown`, ms),
    waitHidden: (css, ms = 20000) => waitFor(async () => !(await visible(css)), `${css} to be hidden`, ms),
    // Waits for the element's text to be `want` (or to match it), and tells the last text on failure.
    async waitText(css, want, ms = 20000) {
      let last;
      try {
        return await waitFor(async () => {
          last = await text(css);
          return (want instanceof RegExp ? want.test(last ?? '') : last === want) ? last : null;
        }, `${css} to read ${want}`, ms);
      } catch (e) {
        throw new Error(`${e.message}; it reads ${JSON.stringify(last)}`);
      }
    },
    async click(css) {
      const id = await find(css);
      await s.req('POST', `/element/${id}/click`, {});
    },
    async type(css, value) {
      const id = await find(css);
      await s.req('POST', `/element/${id}/clear`, {});
      await s.req('POST', `/element/${id}/value`, { text: value });
    },
    // Saves what the window shows, once the last change has been painted.
    async screenshot(name) {
      await s.page(frames);
      const file = path.join(artifacts, name);
      fs.mkdirSync(artifacts, { recursive: true });
      fs.writeFileSync(file, Buffer.from(await s.screenshot(), 'base64'));
      return file;
    },
  };
}
