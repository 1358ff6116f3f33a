// A new user's roads through the real program: a guest link to a proxied request, and an e-mail
// sign-in to the home screen and back out. Runs inside harness.sh's world (own display, bus,
// keyring, HOME and stand-in state), against the fake account cabinet, a subscription server over
// HTTPS with a test CA, a remote core on 127.0.0.1 and the real core behind the stand-ins.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { Driver, freePort, waitFor } from './webdriver.mjs';

const require = createRequire(import.meta.url);
const { FakeCabinet } = require('../page/fake-cabinet.js');

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
const root = env.LV_TEST_ROOT;
const artifacts = env.LV_ARTIFACTS;
const journalFile = path.join(env.LV_WINSIM_STATE, 'journal.jsonl');
const frames = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// The update server's name as the program has it compiled in; tests reach it only through a local proxy.
const UPDATE_HOST = 'update.lumenvault.net';

// A CA and a certificate for 127.0.0.1 signed by it; the program trusts the CA through SSL_CERT_FILE.
function testCertificates() {
  const dir = path.join(root, 'tls');
  fs.mkdirSync(dir, { recursive: true });
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Lumenvault Test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:' + UPDATE_HOST + '\nbasicConstraints=CA:FALSE\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'ext.cnf', '-out', 'server.pem');
  return {
    caFile: path.join(dir, 'ca.pem'),
    key: fs.readFileSync(path.join(dir, 'server.key')),
    cert: fs.readFileSync(path.join(dir, 'server.pem')),
  };
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// The remote end of the tunnel: a core with a shadowsocks inbound that sends traffic on directly.
async function remoteCore() {
  const port = await freePort();
  const config = path.join(root, 'remote.json');
  fs.writeFileSync(config, JSON.stringify({
    inbounds: [{ listen: '127.0.0.1', port, protocol: 'shadowsocks',
      settings: { method: 'aes-128-gcm', password: 'secret', network: 'tcp' } }],
    outbounds: [{ protocol: 'freedom' }],
  }));
  const proc = spawn('/usr/bin/v2ray', ['-config', config], { stdio: 'ignore' });
  await waitFor(() => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  }), 'the remote core to listen', 10000);
  return { port, stop: () => proc.kill('SIGKILL') };
}

function subscriptionBody(remotePort, names) {
  return JSON.stringify(names.map((name) => ({
    remarks: name,
    outbounds: [
      { protocol: 'shadowsocks', tag: 'proxy',
        settings: { servers: [{ address: '127.0.0.1', port: remotePort, method: 'aes-128-gcm', password: 'secret' }] },
        streamSettings: { network: 'tcp' } },
      { protocol: 'freedom', tag: 'direct' },
    ],
  })));
}

// Starts the program under a driver of its own, with the page pointed at the fake cabinet.
async function launch(extraEnv, base) {
  const exitFile = path.join(root, 'exit-' + Date.now());
  const driver = await Driver.start({ ...env, ...extraEnv, LV_EXIT_FILE: exitFile });
  let s;
  try {
    s = await driver.newSession(path.join(here, 'exit-recorder.sh'));
  } catch (e) {
    driver.stop();
    throw new Error(`${e.message}\n${driver.log()}`);
  }
  await waitFor(async () => (await s.execute('return document.readyState')) === 'complete', 'the page');
  if (base) {
    await s.execute('localStorage.setItem("lv_base", arguments[0]); location.reload();', [base]);
    await waitFor(async () => {
      try {
        return (await s.execute('return document.readyState === "complete" && localStorage.getItem("lv_base")')) === base;
      } catch {
        return false;
      }
    }, 'the page pointed at the cabinet');
  }
  return {
    s,
    async close() {
      await s.delete().catch(() => {});
      driver.stop();
    },
  };
}

const text = (s, selector) => s.execute('return document.querySelector(arguments[0]).textContent', [selector]);
const shown = (s, selector) => s.execute('return !document.querySelector(arguments[0]).closest(".hidden")', [selector]);
const click = (s, selector) => s.execute('document.querySelector(arguments[0]).click()', [selector]);
const type = (s, selector, value) => s.execute(
  'const n = document.querySelector(arguments[0]); n.value = arguments[1]; n.dispatchEvent(new Event("input"));', [selector, value]);
const waitText = (s, selector, want, ms = 20000) => waitFor(async () => (await text(s, selector)) === want, `${selector} = ${want}`, ms)
  .catch(async (e) => { throw new Error(`${e.message} (it shows ${JSON.stringify(await text(s, selector))})`); });

async function screenshot(s, name) {
  await s.page(`async () => { ${frames} }`);
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, name), Buffer.from(await s.screenshot(), 'base64'));
}

const journal = () => fs.readFileSync(journalFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));

function systemProxyPort() {
  const set = journal().filter((c) => c.tool === 'reg' && c.argv[0] === 'add' && c.argv.includes('ProxyServer'));
  assert.equal(set.length, 1, 'one write of ProxyServer');
  const value = set[0].argv[set[0].argv.indexOf('/d') + 1];
  const match = /^127\.0\.0\.1:(\d+)$/.exec(value);
  assert.ok(match, 'ProxyServer ' + value);
  return Number(match[1]);
}

// An HTTP request through the program's proxy port, as a browser with the system proxy would send it.
function viaProxy(proxyPort, url) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: proxyPort, method: 'GET', path: url, headers: { Host: new URL(url).host } },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (c) => { body += c; });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      });
    req.on('error', reject);
    req.setTimeout(10000, () => req.destroy(new Error('the proxied request timed out')));
    req.end();
  });
}

const roads = {
  async 'guest-link-connects-through-the-proxy'() {
    const tls = testCertificates();
    const remote = await remoteCore();
    const target = http.createServer((req, res) => res.end('hello through the tunnel ' + req.url));
    const targetPort = await listen(target);
    const downloads = [];
    const subs = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
      downloads.push({ url: req.url, headers: req.headers });
      if (req.url !== '/s/guest') { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(Buffer.from(subscriptionBody(remote.port, ['Амстердам', 'Франкфурт'])).toString('base64'));
    });
    const subsPort = await listen(subs);
    const link = `https://127.0.0.1:${subsPort}/s/guest`;
    const p = await launch({ SSL_CERT_FILE: tls.caFile });
    try {
      await type(p.s, '#guestLink', 'lumenvaultvpn://sub?url=' + encodeURIComponent(link));
      await click(p.s, '#guestSubmit');
      await waitText(p.s, '#homeMessage', 'Гостевая подписка подключена.');
      assert.equal(await text(p.s, '#serverName'), 'Амстердам');
      assert.equal(downloads.length, 1);
      assert.equal(downloads[0].headers['user-agent'], 'v2rayNG/1.10.7');
      assert.equal(downloads[0].headers['x-hwid'], await p.s.execute('return localStorage.getItem("lv_hwid")'));

      await click(p.s, '#power');
      await waitText(p.s, '#stateText', 'Подключено · системный прокси', 30000);
      await screenshot(p.s, 'home-connected.png');
      // The port the system proxy names: 10809 unless another program holds it.
      const proxyPort = systemProxyPort();
      assert.ok(proxyPort >= 10809, 'the system proxy names a local port of the program');
      const reply = await viaProxy(proxyPort, `http://127.0.0.1:${targetPort}/probe`);
      assert.deepEqual(reply, { status: 200, body: 'hello through the tunnel /probe' });

      await click(p.s, '#power');
      await waitText(p.s, '#stateText', 'Нажмите для подключения', 30000);
      await assert.rejects(viaProxy(proxyPort, `http://127.0.0.1:${targetPort}/after`), 'the port is closed again');
      const enable = journal().filter((c) => c.tool === 'reg' && c.argv[0] === 'add' && c.argv.includes('ProxyEnable')).map((c) => c.argv.at(c.argv.indexOf('/d') + 1));
      assert.deepEqual(enable, ['1', '0'], 'the system proxy was switched on and off again');
    } finally {
      await p.close();
      remote.stop();
      target.close();
      subs.close();
    }
  },

  async 'e-mail-sign-in-home-and-sign-out'() {
    const cabinet = await new FakeCabinet().start();
    const subs = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(subscriptionBody(1, ['Хельсинки', 'Варшава']));
    });
    const subsPort = await listen(subs);
    cabinet.account.subscriptions = [{ id: 5, status: 'active', tariff_name: 'Стандарт', days_left: 12,
      traffic_used_gb: 3.25, traffic_limit_gb: 50, device_limit: 3, subscription_url: `http://127.0.0.1:${subsPort}/sub` }];
    cabinet.account.balance = { balance_kopeks: 123450 };
    const p = await launch({}, cabinet.base);
    try {
      assert.equal(await shown(p.s, '#auth'), true);
      await screenshot(p.s, 'sign-in.png');
      await type(p.s, '#email', 'user@example.test');
      await type(p.s, '#password', 'secret1');
      await click(p.s, '#emailSubmit');
      await waitText(p.s, '#serverName', 'Хельсинки');
      assert.equal(await text(p.s, '#planName'), 'Стандарт');
      assert.equal(await text(p.s, '#days'), '12');
      assert.equal(await text(p.s, '#traffic'), '3.3 из 50 ГБ');
      await waitText(p.s, '#balanceValue', '1\u00a0234,5 ₽');
      const held = await p.s.page('async () => [await shell.secrets.get("refresh_token"), localStorage.getItem("lv_refresh")]');
      assert.ok(held[0] && held[0].startsWith('ref-'), 'the refresh token is in protected storage');
      assert.equal(held[1], null, 'and not in local storage');

      await click(p.s, '#logout');
      await waitFor(async () => {
        try {
          return (await shown(p.s, '#auth')) && (await p.s.execute('return document.readyState')) === 'complete';
        } catch {
          return false;
        }
      }, 'the sign-in screen after the reload');
      assert.equal(cabinet.calls('POST', 'cabinet/auth/logout').length, 1);
      assert.ok(!(await p.s.page('async () => shell.secrets.get("refresh_token")')), 'the tokens are gone');
    } finally {
      await p.close();
      subs.close();
      await cabinet.stop();
    }
  },
};

roads['offered-update-downloads-with-progress'] = async () => {
  const tls = testCertificates();
  const pkg = Buffer.alloc(3 * 1048576, 7);
  const requests = [];
  const updates = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    requests.push(req.url);
    if (req.url.startsWith('/updates/windows-x86_64.json')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ version: 'v1.3.0', notes: 'Быстрее подключение', pub_date: '2026-12-01T10:00:00Z',
        url: `https://${UPDATE_HOST}/pkg/lumenvault-vpn-1.3.0-setup.exe`, signature: 'not a minisign signature' }));
      return;
    }
    if (req.url.startsWith('/pkg/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.length });
      let sent = 0;
      const next = () => {
        if (sent >= pkg.length) { res.end(); return; }
        res.write(pkg.subarray(sent, sent + 262144), next);
        sent += 262144;
      };
      next();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  const updatesPort = await listen(updates);
  // The proxy that the program's HTTPS_PROXY names: every tunnel goes to the local update server.
  const tunnels = [];
  const proxy = http.createServer((req, res) => { res.writeHead(502); res.end(); });
  proxy.on('connect', (req, socket, head) => {
    tunnels.push(req.url);
    const upstream = net.connect(updatesPort, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  const proxyPort = await listen(proxy);
  const proxyUrl = 'http://127.0.0.1:' + proxyPort;
  const p = await launch({ SSL_CERT_FILE: tls.caFile, HTTPS_PROXY: proxyUrl, HTTP_PROXY: proxyUrl, ALL_PROXY: proxyUrl });
  try {
    await waitFor(() => shown(p.s, '#updateAsk'), 'the update dialog', 20000);
    assert.equal(await text(p.s, '#updateTitle'), 'Вышла версия 1.3.0');
    assert.equal(await text(p.s, '#updateNotes'), 'Быстрее подключение');
    assert.ok(tunnels.every((t) => t === UPDATE_HOST + ':443'), JSON.stringify(tunnels));
    await click(p.s, '#updateNow');
    await waitText(p.s, '#updateNow', 'Повторить', 30000);
    const notes = await text(p.s, '#updateNotes');
    assert.ok(notes.startsWith('не удалось поставить обновление: '), notes);
    // the whole package came down, with its progress on the dialog's line and bar
    assert.equal(await text(p.s, '#updateProgress'), '3.0 МБ из 3.0 МБ');
    assert.equal(await p.s.execute('return document.querySelector("#updateFill").style.width'), '100%');
    assert.ok(requests.some((r) => r.startsWith('/pkg/')));
    const log = fs.readFileSync(path.join(env.XDG_DATA_HOME, 'net.lumenvault.vpn', 'app.log'), 'utf8');
    assert.match(log, /^обновления: ставим 1\.3\.0$/m);
  } finally {
    await p.close();
    updates.close();
    proxy.close();
  }
};

const name = process.argv[2];
if (!roads[name]) {
  console.error('unknown road ' + name);
  process.exit(2);
}
await roads[name]();
console.log('ok ' + name);
process.exit(0);
