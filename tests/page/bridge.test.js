'use strict';
// The shell's own page script (shell/page_script.js) in a real browser, over a stand-in of the web
// view's message channel: calls, answers and failures, events, and the drag region.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const SCRIPT = fs.readFileSync(path.join(__dirname, '..', '..', 'shell', 'page_script.js'), 'utf8');
const PAGE = '<!doctype html><meta charset="utf-8"><header id="bar" data-shell-drag-region>'
  + '<b id="inner">t</b><button id="btn" data-shell-drag-region>x</button></header><p id="plain">p</p>';

// The web view's channel: every post is recorded; the answer is the one the shell would send,
// through the page script's resolver, after the post returns.
function fakeChannel() {
  window.__posts = [];
  window.webkit = { messageHandlers: { lvShell: { postMessage(text) {
    const [key, id] = text.split(' ', 2);
    const call = JSON.parse(text.slice(key.length + id.length + 2));
    window.__posts.push(call);
    if (call.name === 'broken') throw new Error('channel closed');
    const answer = call.name === 'fails' ? [0, JSON.stringify('отказано')]
      : [1, JSON.stringify({ got: call.args })];
    setTimeout(() => window.__lvShellAnswer(id, ...answer), 0);
  } } } };
}

let server;
let browser;
let page;
test.before(async () => {
  server = http.createServer((_req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(PAGE); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  const context = await browser.newContext();
  await context.addInitScript(fakeChannel);
  await context.addInitScript({ content: SCRIPT });
  page = await context.newPage();
  await page.goto('http://127.0.0.1:' + server.address().port + '/');
});
test.after(async () => {
  await browser.close();
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

const posts = () => page.evaluate(() => window.__posts.splice(0));

test('a call posts its kind, name and arguments; the answer resolves, a failure rejects with its text', async () => {
  const got = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ v }), (e) => ({ e, type: typeof e }));
    return [await settle(shell.invoke('status')), await settle(shell.invoke('http', { request: { url: 'u' } })),
      await settle(shell.invoke('fails')), await settle(shell.invoke('broken')), await settle(shell.secrets.get('k'))];
  });
  assert.deepEqual(got, [
    { v: { got: {} } }, { v: { got: { request: { url: 'u' } } } },
    { e: 'отказано', type: 'string' }, { e: 'channel closed', type: 'string' }, { v: { got: { key: 'k' } } },
  ]);
  assert.deepEqual((await posts()).map((p) => [p.kind, p.name]),
    [['invoke', 'status'], ['invoke', 'http'], ['invoke', 'fails'], ['invoke', 'broken'], ['builtin', 'secrets.get']]);
});

test('events reach the listeners of their name until they unlisten', async () => {
  const seen = await page.evaluate(async () => {
    const seen = [];
    const unlisten = await shell.listen('tray', (e) => seen.push([e.event, e.payload]));
    await shell.listen('other', () => seen.push(['other']));
    window.__lvShellEmit('tray', 'connect');
    unlisten();
    window.__lvShellEmit('tray', 'disconnect');
    return seen;
  });
  assert.deepEqual(seen, [['tray', 'connect']]);
  assert.deepEqual((await posts()).map((p) => [p.name, p.args]),
    [['event.listen', { event: 'tray' }], ['event.listen', { event: 'other' }]]);
});

test('the drag region: a press drags, a double click toggles maximize, other elements do neither', async () => {
  await posts();
  await page.click('#bar', { position: { x: 300, y: 5 } });
  await page.dblclick('#bar', { position: { x: 300, y: 5 } });
  await page.click('#inner');
  await page.click('#plain');
  const names = (await posts()).map((p) => p.name);
  assert.deepEqual(names, ['window.start_dragging', 'window.start_dragging', 'window.internal_toggle_maximize']);
});

test('the interface cannot be replaced by the page', async () => {
  const same = await page.evaluate(() => {
    const before = window.shell;
    try { window.shell = {}; } catch (_) { /* strict callers get an error */ }
    try { shell.window.minimize = null; } catch (_) { /* frozen */ }
    return window.shell === before && typeof shell.window.minimize === 'function';
  });
  assert.equal(same, true);
});

// WebView2's channel: calls go by chrome.webview.postMessage, answers come back as its messages.
test('under WebView2 calls go on chrome.webview and its messages answer them', async () => {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    const listeners = [];
    window.__posts = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage(text) {
        const [key, id] = text.split(' ', 2);
        const call = JSON.parse(text.slice(key.length + id.length + 2));
        window.__posts.push(call);
        const answer = call.name === 'fails' ? { ok: false, text: JSON.stringify('отказано') }
          : { ok: true, text: JSON.stringify({ got: call.args }) };
        // A message that is no answer of the shell's, then the answer itself.
        setTimeout(() => {
          for (const l of listeners) l({ data: { id } });
          for (const l of listeners) l({ data: { id, ...answer } });
        }, 0);
      },
      addEventListener(type, l) { if (type === 'message') listeners.push(l); },
    };
  });
  await context.addInitScript({ content: SCRIPT });
  const wvPage = await context.newPage();
  await wvPage.goto('http://127.0.0.1:' + server.address().port + '/');
  const got = await wvPage.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ v }), (e) => ({ e }));
    return [await settle(shell.invoke('status', { a: 1 })), await settle(shell.invoke('fails')),
      window.__posts.map((p) => [p.kind, p.name])];
  });
  await context.close();
  assert.deepEqual(got, [{ v: { got: { a: 1 } } }, { e: 'отказано' }, [['invoke', 'status'], ['invoke', 'fails']]]);
});
