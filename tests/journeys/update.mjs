// The update journey up to the signature check: the program's own update address and key, as
// built in. The update server's name is sent to a CONNECT proxy on 127.0.0.1 (the program takes
// its proxy from the environment), which hands it to a local HTTPS server; nothing is looked up
// or reached outside. A package signed with a key of the test's own must never be installed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { journal, launch, makePki, onCleanup, readLog, root, startServer, ui } from '../support/world.mjs';

const UPDATE_HOST = 'update.lumenvault.net';
const PACKAGE_BYTES = 3 * 1024 * 1024;

// Answers CONNECT for the update server's name only, to the local server; refuses every other.
async function connectProxy(targetPort) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(403).end();
  });
  server.on('connect', (req, client, head) => {
    seen.push(`CONNECT ${req.url}`);
    if (req.url !== `${UPDATE_HOST}:443`) {
      client.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = net.connect({ host: '127.0.0.1', port: targetPort }, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  onCleanup(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { port: server.address().port, seen };
}

// An installer-looking package and its minisign signature by a key pair made here.
function signedPackage(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const pkg = path.join(dir, 'LumenvaultVPN_1.3.0_x64-setup.exe');
  fs.writeFileSync(pkg, Buffer.concat([Buffer.from('MZ'), crypto.randomBytes(PACKAGE_BYTES - 2)]));
  const run = (...args) => execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  run('-G', '-W', '-p', path.join(dir, 'test.pub'), '-s', path.join(dir, 'test.key'));
  run('-S', '-s', path.join(dir, 'test.key'), '-m', pkg, '-t', 'Lumenvault VPN 1.3.0');
  return { bytes: fs.readFileSync(pkg), signature: Buffer.from(fs.readFileSync(`${pkg}.minisig`)).toString('base64') };
}

// `form`: "platforms" (a manifest with a platform table; the package signed, by a foreign key) or
// "flat" (the package's address and signature at the top, a "v" before the version, and a
// signature that is no minisign signature at all).
export async function updateJourney(form = 'platforms') {
  const pki = makePki(path.join(root, 'pki'), [UPDATE_HOST]);
  const pkg = signedPackage(path.join(root, 'release'));
  const packagePath = '/packages/LumenvaultVPN_1.3.0_x64-setup.exe';
  const notes = 'Быстрее подключается; <b>без</b> разметки.';
  const url = `https://${UPDATE_HOST}${packagePath}`;
  const manifest = form === 'flat'
    ? { version: 'v1.3.0', notes, pub_date: '2026-12-01T10:00:00Z', url, signature: 'not a minisign signature' }
    : { version: '1.3.0', notes, pub_date: '2026-12-01T10:00:00Z', platforms: { 'windows-x86_64': { url, signature: pkg.signature } } };
  // The package goes out in two halves; the second only once the test has seen the first arrive.
  let releaseRest;
  const rest = new Promise((resolve) => { releaseRest = resolve; });
  const half = Math.floor(pkg.bytes.length / 2);
  const updates = await startServer({
    pki,
    routes: {
      'GET /updates/windows-x86_64.json': { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(manifest) },
      [`GET ${packagePath}`]: (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.bytes.length });
        res.write(pkg.bytes.subarray(0, half));
        rest.then(() => res.end(pkg.bytes.subarray(half)));
      },
    },
  });
  onCleanup(() => releaseRest());
  const proxy = await connectProxy(updates.port);

  const app = await launch({ SSL_CERT_FILE: pki.ca, HTTPS_PROXY: `http://127.0.0.1:${proxy.port}` });
  const page = ui(app.s);
  await app.s.page(`async () => {
    window.__progress = [];
    await shell.listen('update-progress', (e) => window.__progress.push(Object.keys(e.payload).concat(Object.values(e.payload))));
  }`);

  // A new user on the sign-in screen is offered the update at once.
  await page.waitVisible('#updateAsk');
  assert.equal(await page.visible('#auth'), true);
  assert.equal(await page.text('#updateTitle'), 'Вышла версия 1.3.0');
  assert.equal(await page.text('#updateNotes'), manifest.notes, 'notes are shown as text');
  assert.equal(await page.visible('#updateBar'), false);
  assert.deepEqual(proxy.seen, [`CONNECT ${UPDATE_HOST}:443`], 'only the update server was asked for');

  await page.click('#updateNow');
  await page.waitText('#updateNow', 'Обновляю…');
  assert.deepEqual(await app.s.execute(`return [document.querySelector('#updateNow').disabled, document.querySelector('#updateLater').disabled]`), [true, true]);
  // Progress while the second half is held back: the line and the bar show what has come.
  const partial = await page.waitText('#updateProgress', /^1\.[0-9] МБ из 3\.0 МБ$/, 30000);
  assert.equal(await page.visible('#updateBar'), true);
  const width = parseFloat(await app.s.execute(`return document.querySelector('#updateFill').style.width`));
  assert.ok(width > 0 && width < 100, `the bar is part-filled: ${width}% at ${partial}`);
  await page.screenshot('update-downloading.png');
  releaseRest();

  // The package is not signed with the program's key: nothing is installed, the program goes on.
  await page.waitText('#updateNow', 'Повторить', 30000);
  assert.match(await page.text('#updateNotes'), /^не удалось поставить обновление: \S/);
  assert.equal(await page.visible('#updateBar'), false);
  assert.equal(await page.visible('#updateProgress'), false);
  // what the line and the bar last showed: the whole package
  assert.equal(await page.text('#updateProgress'), '3.0 МБ из 3.0 МБ');
  assert.equal(await app.s.execute(`return document.querySelector('#updateFill').style.width`), '100%');
  assert.deepEqual(await app.s.execute(`return [document.querySelector('#updateNow').disabled, document.querySelector('#updateLater').disabled]`), [false, false]);
  const progress = await app.s.execute('return window.__progress');
  assert.ok(progress.length >= 2, `progress events: ${progress.length}`);
  assert.deepEqual(progress.at(-1), ['downloaded', 'total', pkg.bytes.length, pkg.bytes.length]);
  assert.ok(progress.every((p, i) => i === 0 || p[2] > progress[i - 1][2]), 'the running sum grows with every chunk');
  assert.match(readLog(), /обновления: ставим 1\.3\.0\n/);
  assert.deepEqual(journal().filter((e) => e.tool === 'ShellExecuteW'), [], 'no installer was started');
  assert.equal(app.ended(), null, 'the program still runs');
  assert.ok(updates.log.some((r) => r.url === packagePath), 'the package was downloaded from the update server');

  // Declined: stored, and the dialog goes.
  await page.click('#updateLater');
  await page.waitHidden('#updateAsk');
  assert.equal(await app.s.execute(`return localStorage.getItem('lv_update_hidden')`), '1.3.0');
  await app.close();
}
