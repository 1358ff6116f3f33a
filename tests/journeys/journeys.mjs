// Whole journeys through the real program, as a new user takes them: the real window and page, the
// real back end and core, servers on 127.0.0.1 in the provider's place. Each case runs in a world
// of its own (the program tests' harness: display, session bus, keyring, HOME, stand-in state).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { FakeCabinet } from '../page/fake-cabinet.js';
import {
  alive, canConnect, cleanupAll, getThroughProxy, internetSettings, journal, launch, makePki, onCleanup,
  readLog, registryWrites, startRemoteCore, startServer, systemProxyPort, ui, waitFor,
} from '../support/world.mjs';
import { updateJourney } from './update.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// The provider's subscription: an HTTPS server of the case's own CA, answering the program's
// download with the servers as JSON, or as base64 of it.
async function subscriptionServer(pki, servers, { base64 = false } = {}) {
  const json = JSON.stringify(servers);
  const body = base64 ? Buffer.from(json).toString('base64') : json;
  return startServer({ pki, routes: { 'GET /sub/journey': { headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body } } });
}

// A web site on 127.0.0.1 that only the tunnel is meant to reach in this journey.
async function webSite() {
  const marker = `reached through the tunnel ${process.pid}-${Date.now()}`;
  const site = await startServer({ routes: { 'GET /hello': { headers: { 'Content-Type': 'text/plain' }, body: marker } } });
  return { ...site, marker };
}

const cases = {
  // Guest link -> servers listed -> connect in proxy mode -> a request through the program's proxy
  // reaches a local web server -> disconnect.
  async 'guest-link-connect-and-disconnect'() {
    const pki = makePki();
    const remote = await startRemoteCore();
    const site = await webSite();
    const servers = [remote.server('Гостевой · Локальный'), remote.server('Запасной')];
    const sub = await subscriptionServer(pki, servers, { base64: true });
    const link = `${sub.origin}/sub/journey`;

    const app = await launch({ SSL_CERT_FILE: pki.ca });
    const page = ui(app.s);
    await page.waitVisible('#auth');

    // The owner's link arrives in the program's own scheme, as its QR code or message carries it.
    await page.type('#guestLink', `lumenvaultvpn://sub?url=${encodeURIComponent(link)}`);
    await page.click('#guestSubmit');
    await page.waitVisible('#home');
    await page.waitText('#serverName', 'Гостевой · Локальный');
    assert.equal(await page.text('#homeMessage'), 'Гостевая подписка подключена.');
    assert.equal(await page.text('#serverTransport'), 'tcp');
    const downloads = sub.log.filter((r) => r.url === '/sub/journey');
    assert.equal(downloads.length, 1, 'the subscription was downloaded once');
    assert.equal(downloads[0].headers['user-agent'], 'v2rayNG/1.10.7');
    assert.match(downloads[0].headers['x-hwid'] || '', /\S/, 'the device identifier is sent');
    assert.equal(downloads[0].headers['x-hwid'], await app.s.execute('return localStorage.getItem("lv_hwid")'));
    assert.equal(await page.visible('#guestAccessCard'), true, 'guest mode says so');
    assert.equal(await page.text('#logout'), 'Отключить гостевой доступ');

    // The server list, as the sheet shows it.
    await page.click('#serverPick');
    await page.waitVisible('#sheet');
    const rows = await app.s.execute(`return Array.from(document.querySelectorAll('#serverList .server'))
      .map((r) => [r.textContent.replace(/\\s+/g, ' ').trim(), r.getAttribute('aria-selected')])`);
    assert.equal(rows.length, 2, JSON.stringify(rows));
    assert.match(rows[0][0], /Гостевой · Локальный/);
    assert.match(rows[1][0], /Запасной/);
    assert.deepEqual(rows.map((r) => r[1]), ['true', 'false']);
    await page.click('#serverList .server[aria-selected="true"]');
    await page.waitHidden('#sheet');

    // Proxy mode is what a new installation starts in.
    assert.equal(await app.s.execute(`return document.querySelector('#modes [data-mode="proxy"]').getAttribute('aria-selected')`), 'true');
    await page.click('#power');
    await page.waitText('#stateText', 'Подключено · системный прокси', 30000);
    assert.equal(await app.s.execute(`return document.body.classList.contains('connected')`), true);
    assert.equal(await page.visible('#homeMessage'), false, await page.text('#homeMessage'));

    // The system proxy points at the program's own HTTP port, as a browser reads it.
    const settings = internetSettings();
    assert.deepEqual(settings.ProxyEnable, { type: 'REG_DWORD', data: 1 });
    const proxy = /^127\.0\.0\.1:(\d+)$/.exec(settings.ProxyServer && settings.ProxyServer.data);
    assert.ok(proxy, `ProxyServer: ${JSON.stringify(settings.ProxyServer)}`);
    const proxyPort = Number(proxy[1]);
    if (proxyPort !== 10809) assert.match(readLog(), new RegExp(`http ${proxyPort}`), 'a port other than the usual one is logged');
    assert.match(readLog(), /подключение: сервер «Гостевой · Локальный», режим прокси/);

    assert.equal(registryWrites('ProxyServer').length, 1, 'one write of ProxyServer');
    const answer = await getThroughProxy(proxyPort, `${site.origin}/hello`);
    assert.deepEqual(answer, { status: 200, body: site.marker });
    assert.equal(site.log.length, 1);
    await waitFor(() => remote.accessLog().includes(`127.0.0.1:${site.port}`), 'the remote server to log what it carried', 5000)
      .catch(() => assert.fail(`the request did not go through the remote server:\n${remote.accessLog()}`));

    await page.screenshot('connected-home.png');

    // The core this connection runs on, as the stand-ins saw it start.
    const cores = journal().filter((e) => e.tool === 'xray.exe');
    assert.ok(cores.length >= 1, 'the core was started through the core folder');
    const corePids = cores.flatMap((e) => [e.pid, e.child_pid]).filter((p) => p > 0);
    assert.ok(corePids.some(alive), 'the core runs while connected');

    await page.click('#power');
    await page.waitText('#stateText', 'Нажмите для подключения', 20000);
    assert.equal(await app.s.execute(`return document.body.classList.contains('connected')`), false);
    const after = internetSettings();
    assert.deepEqual(after.ProxyEnable, { type: 'REG_DWORD', data: 0 }, 'the system proxy is switched off');
    assert.deepEqual(after.ProxyServer, settings.ProxyServer, 'the server value is left as it was');
    await waitFor(async () => corePids.every((p) => !alive(p)), 'the core to be gone', 10000);
    assert.equal(await canConnect(proxyPort), false, 'nothing listens on the proxy port any more');
    await assert.rejects(getThroughProxy(proxyPort, `${site.origin}/hello`), 'no request goes through any more');
    assert.deepEqual(registryWrites('ProxyEnable'), ['1', '0'], 'the system proxy was switched on, then off');

    await app.close();
  },

  // E-mail sign-in against the account cabinet -> home screen with plan, balance and servers ->
  // sign-out.
  async 'email-sign-in-and-sign-out'() {
    const pki = makePki();
    const sub = await subscriptionServer(pki, [
      { remarks: 'Нидерланды', outbounds: [{ protocol: 'vless', settings: {}, streamSettings: { network: 'ws', security: 'tls' } }] },
      { remarks: 'Германия', outbounds: [{ protocol: 'vless', settings: {}, streamSettings: { network: 'grpc', security: 'reality' } }] },
    ]);
    const cabinet = await new FakeCabinet().start();
    onCleanup(() => cabinet.stop());
    const inTenDays = new Date(Date.now() + 10 * 86400000 - 3600000).toISOString();
    const record = {
      id: 7, status: 'active', is_active: true, is_trial: false, tariff_name: 'Стандарт', end_date: inTenDays,
      days_left: 10, traffic_used_gb: 12.34, traffic_limit_gb: 100, device_limit: 3,
      subscription_url: `${sub.origin}/sub/journey`,
    };
    cabinet.account.subscriptions = [record];
    cabinet.account.subscription = record;
    cabinet.account.balance = { balance_kopeks: 123450 };

    const app = await launch({ SSL_CERT_FILE: pki.ca });
    const page = ui(app.s);
    await page.waitVisible('#auth');
    assert.equal(await page.visible('#home'), false);
    // The page talks to this cabinet instead of the provider's.
    await app.s.execute('localStorage.setItem(\'lv_base\', arguments[0]); return null', [cabinet.base]);
    await page.screenshot('sign-in-screen.png');

    // A mistyped password first: the cabinet's refusal, in the screen's own words.
    await page.type('#email', 'user@example.test');
    await page.type('#password', 'secret2');
    await page.click('#emailSubmit');
    await page.waitText('#authMessage', 'Неверный логин или пароль.');
    assert.equal(await page.visible('#auth'), true);

    await page.type('#password', 'secret1');
    await page.click('#emailSubmit');
    await page.waitVisible('#home');
    await page.waitText('#planName', 'Стандарт');
    assert.equal(await page.text('#planState'), 'Активна');
    assert.equal(await page.text('#days'), '10');
    assert.equal(await page.text('#daysWord'), 'дней осталось');
    assert.equal(await page.text('#traffic'), '12.3 из 100 ГБ');
    assert.equal(await page.text('#devices'), '3');
    await page.waitText('#balanceValue', /^1[\u00a0\u202f]234,5 ₽$/);
    await page.waitText('#serverName', 'Нидерланды');
    assert.equal(await page.text('#serverTransport'), 'tls · ws');
    assert.equal(await page.visible('#guestAccessCard'), false);
    assert.equal(await page.text('#logout'), 'Выйти из аккаунта');

    // The cabinet's figures change; a refresh shows them (a half tenth of a gigabyte rounds up).
    Object.assign(record, { days_left: 12, traffic_used_gb: 3.25, traffic_limit_gb: 50 });
    await page.click('#refresh');
    await page.waitText('#traffic', '3.3 из 50 ГБ');
    assert.equal(await page.text('#days'), '12');

    await page.click('#serverPick');
    await page.waitVisible('#sheet');
    const rows = await app.s.execute(`return Array.from(document.querySelectorAll('#serverList .server')).map((r) => r.textContent.replace(/\\s+/g, ' ').trim())`);
    assert.deepEqual(rows.map((r) => /Нидерланды|Германия/.exec(r)?.[0]), ['Нидерланды', 'Германия']);
    assert.match(rows[1], /reality · grpc/);
    await app.s.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return null`);
    await page.waitHidden('#sheet');

    // What went to the cabinet: the sign-in without a token, the account's calls with the one it gave.
    const logins = cabinet.calls('POST', 'cabinet/auth/email/login');
    assert.deepEqual(logins.map((c) => c.body), [
      { email: 'user@example.test', password: 'secret2' }, { email: 'user@example.test', password: 'secret1' }]);
    assert.ok(logins.every((c) => !c.headers.authorization));
    const access = cabinet.calls('GET', 'cabinet/balance')[0]?.headers.authorization;
    assert.match(access || '', /^Bearer acc-/);
    const refreshHeld = [...cabinet.refresh.keys()];
    assert.equal(refreshHeld.length, 1, 'one live refresh token');
    assert.ok(sub.log.some((r) => r.url === '/sub/journey'), 'the account\'s own subscription was downloaded');

    // The tokens are the user's secrets, not page storage.
    assert.equal(await app.s.page(`async () => shell.secrets.get('refresh_token')`), refreshHeld[0]);
    assert.deepEqual(await app.s.execute(`return Object.keys(localStorage).filter((k) => /access|refresh/.test(k))`), []);

    await page.click('#logout');
    await page.waitVisible('#auth');
    assert.equal(await page.visible('#home'), false);
    const logout = cabinet.calls('POST', 'cabinet/auth/logout');
    assert.equal(logout.length, 1);
    assert.deepEqual(logout[0].body, { refresh_token: refreshHeld[0] });
    assert.equal(logout[0].headers.authorization, access);
    assert.equal(cabinet.refresh.size, 0, 'the cabinet forgot the session');
    // Signed out for good: a fresh page load stays on the sign-in screen and sends nothing.
    const before = cabinet.log.length;
    await app.s.execute('location.reload(); return null');
    await page.waitVisible('#auth');
    assert.equal(await page.visible('#home'), false);
    assert.equal(await app.s.page(`async () => shell.secrets.get('refresh_token')`), null);
    assert.equal(cabinet.log.length, before);

    await app.close();
  },

  // The run command's demo world (`scripts/run --demo`): it signs in with the demo account and
  // connects, and the request it tells the user to make goes through the remote core.
  async 'demo-world-signs-in-and-connects'() {
    const script = path.join(repo, 'scripts', 'run.mjs');
    const run = spawn(process.execPath, [script, 'demo'], { env: process.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    run.stdout.on('data', (d) => { out += d; });
    run.stderr.on('data', (d) => { out += d; });
    const ended = new Promise((resolve) => run.on('exit', (code) => resolve(code)));
    onCleanup(() => { if (run.exitCode === null) run.kill('SIGKILL'); });
    await waitFor(() => {
      if (run.exitCode !== null) throw new Error(`the demo ended early:\n${out}`);
      return out.includes('run: the program keeps running');
    }, 'the demo to be connected', 120000).catch((e) => { throw new Error(`${e.message}\n${out}`); });

    assert.match(out, /^run: demo account: login demo@lumenvault\.test, password demo12345 /m);
    const shot = /^run: screenshot saved to (.+)$/m.exec(out);
    assert.ok(shot && fs.statSync(shot[1]).size > 0, out);
    // The request exactly as the run command prints it, run by a shell whose NO_PROXY names
    // 127.0.0.1 (the harness's does, as many people's do).
    const command = /^run: try it: (curl .* -x http:\/\/127\.0\.0\.1:(\d+) http:\/\/127\.0\.0\.1:(\d+)\/)$/m.exec(out);
    assert.ok(command, out);
    assert.match(process.env.NO_PROXY, /127\.0\.0\.1/);
    assert.equal(Number(command[2]), systemProxyPort(), 'the printed port is the system proxy\'s');
    const fetched = execFileSync('bash', ['-c', `${command[1]} -sS --max-time 15`], { encoding: 'utf8' });
    assert.equal(fetched, 'Lumenvault demo: this page came through the remote core.\n');
    const accessLog = /^run: the remote core logs what it carries to (.+)$/m.exec(out)[1];
    await waitFor(() => fs.readFileSync(accessLog, 'utf8').includes(`accepted tcp:127.0.0.1:${command[3]}`), 'the remote core to log the request', 5000)
      .catch(() => assert.fail(`not carried by the remote core:\n${fs.readFileSync(accessLog, 'utf8')}`));

    // Ctrl-C: the program quits gracefully, so the system proxy is switched off again.
    run.kill('SIGINT');
    assert.equal(await Promise.race([ended, new Promise((r) => setTimeout(() => r('still running'), 40000))]), 0, out);
    assert.deepEqual(registryWrites('ProxyEnable'), ['1', '0']);
    assert.match(readLog(), /--- выход ---\n$/);
  },

  // An offered update -> dialog -> progress -> a package that is not signed with the program's key
  // is refused and nothing is installed.
  'update-offered-signature-refused': () => updateJourney('platforms'),
  'update-flat-manifest-bad-signature-refused': () => updateJourney('flat'),
};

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
  console.error(`${name}: FAILED\n${failed.stack || failed}\n--- app.log ---\n${readLog()}`);
  process.exit(1);
}
console.log(`${name}: passed`);
process.exit(0);
