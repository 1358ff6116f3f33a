'use strict';
// Very long lists in the server sheet and the picker: only about a screenful of rows in the document,
// the right rows at every scroll position, and a pick (click or keyboard) that names the right position.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, OWN_LINK, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const COUNT = 300000;
const SCREENFUL = 40; // the panel shows about nine rows; a few more are kept on either side
const name = (i) => 'Сервер ' + i;
const transport = (i) => (i % 2 ? 'tls · ws' : 'tcp');

function minimalServers(count) {
  const list = new Array(count);
  for (let i = 0; i < count; i++) list[i] = { index: i, name: name(i), transport: transport(i) };
  return list;
}

// The rows in the document, in document order, and whether each lies inside the panel's view.
const rowsOf = (t, sheet, list) => t.eval(([s, l]) => {
  const panel = document.querySelector(s + ' .panel').getBoundingClientRect();
  return [...document.querySelectorAll(l + ' .server')].map((row) => {
    const box = row.getBoundingClientRect();
    return {
      title: row.querySelector('.line').textContent, subtitle: row.querySelector('.muted').textContent,
      selected: row.getAttribute('aria-selected'), inView: box.bottom > panel.top && box.top < panel.bottom,
      below: box.top >= panel.bottom, top: box.top,
    };
  });
}, [sheet, list]);

const scrollPanel = (t, sheet, where) => t.eval(([s, w]) => {
  const panel = document.querySelector(s + ' .panel');
  panel.scrollTop = w === 'end' ? panel.scrollHeight : w * (panel.scrollHeight - panel.clientHeight);
}, [sheet, where]);

async function scrollToEnd(t, sheet, list, lastTitle) {
  await scrollPanel(t, sheet, 'end');
  await t.until(async () => {
    const last = (await rowsOf(t, sheet, list)).pop();
    return (last.title === lastTitle && last.inView) || last;
  }, lastTitle + ' in view');
}

// A point of the panel (a fraction of its height, or the last row's middle) and the title of the row there.
const pointAt = (t, sheet, where) => t.eval(([s, w]) => {
  const panel = document.querySelector(s + ' .panel').getBoundingClientRect();
  const rows = document.querySelectorAll(s + ' .server');
  const box = rows[rows.length - 1].getBoundingClientRect();
  const x = panel.left + panel.width / 2;
  const y = w === 'last' ? box.top + box.height / 2 : panel.top + w * panel.height;
  return { x, y, title: document.elementFromPoint(x, y).closest('.server').querySelector('.line').textContent };
}, [sheet, where]);

// The rows in the document are consecutive positions, evenly spaced, and fill the panel's view.
function assertWindow(rows, titleOf, count, what) {
  assert.ok(rows.length > 0 && rows.length <= SCREENFUL, what + ': ' + rows.length + ' rows in the document');
  const first = Number(rows[0].title.split(' ').pop()); // every title here ends in its position
  rows.forEach((row, k) => assert.equal(row.title, titleOf(first + k), what + ': row ' + k));
  const pitch = rows[1].top - rows[0].top;
  rows.forEach((row, k) => assert.ok(Math.abs(row.top - rows[0].top - k * pitch) < 1, what + ': row ' + k + ' in place'));
  const last = rows[rows.length - 1];
  assert.ok(rows.some((row) => row.inView) && (last.below || first + rows.length === count), what + ': the view is filled');
  return first;
}

test('a list of 300,000 servers: a screenful of rows, the last ones at the end, picks by click and keyboard', async () => {
  const t = await bench.openHome({
    subscriptions: { [OWN_LINK]: minimalServers(COUNT) },
    storage: { lv_server: String(COUNT - 2) },
    readyTimeout: 120000, // the test bench hands the page its 14 MB answer slowly
  });
  try {
    assert.equal(await t.text('#serverName'), name(COUNT - 2));
    assert.equal(await t.text('#serverTransport'), transport(COUNT - 2));

    await t.click('#serverPick');
    let rows = await rowsOf(t, '#sheet', '#serverList');
    assert.equal(assertWindow(rows, name, COUNT, 'opened'), 0);
    assert.deepEqual(rows.slice(0, 2).map((row) => [row.title, row.subtitle, row.selected]),
      [[name(0), transport(0), 'false'], [name(1), transport(1), 'false']]);

    await scrollToEnd(t, '#sheet', '#serverList', name(COUNT - 1));
    rows = await rowsOf(t, '#sheet', '#serverList');
    assertWindow(rows, name, COUNT, 'at the end');
    assert.deepEqual(rows.filter((row) => row.selected === 'true').map((row) => row.title), [name(COUNT - 2)]);

    // the row under the middle of the view, clicked, is the one chosen
    await scrollPanel(t, '#sheet', 0.5);
    await t.until(async () => (await rowsOf(t, '#sheet', '#serverList')).some((row) => row.title === name(COUNT / 2)),
      'the middle of the list');
    const middle = await pointAt(t, '#sheet', 0.5);
    const position = Number(middle.title.split(' ').pop());
    assert.ok(Math.abs(position - COUNT / 2) < 100, middle.title);
    assertWindow(await rowsOf(t, '#sheet', '#serverList'), name, COUNT, 'in the middle');
    await t.page.mouse.click(middle.x, middle.y);
    assert.equal(await t.visible('#sheet'), false);
    assert.equal(await t.local('lv_server'), String(position));
    assert.equal(await t.text('#serverName'), name(position));
    assert.equal(await t.text('#serverTransport'), transport(position));

    // the keyboard walks on through rows made as the list scrolls
    await t.click('#serverPick');
    await t.eval(() => { document.querySelector('#sheet .panel').scrollTop = 0; });
    await t.until(async () => (await rowsOf(t, '#sheet', '#serverList'))[0].title === name(0), 'back at the top');
    await t.eval(() => document.querySelector('#serverList .server').focus());
    for (let i = 0; i < 45; i++) await t.page.keyboard.press('Tab');
    await t.page.keyboard.press('Enter');
    assert.equal(await t.visible('#sheet'), false);
    assert.equal(await t.local('lv_server'), '45');

    // connected: the last row moves the connection to the last position
    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    await t.click('#serverPick');
    await scrollToEnd(t, '#sheet', '#serverList', name(COUNT - 1));
    const last = await pointAt(t, '#sheet', 'last');
    assert.equal(last.title, name(COUNT - 1));
    await t.page.mouse.click(last.x, last.y);
    const moved = await t.waitCall('connect', 2);
    assert.deepEqual(moved.args, { index: COUNT - 1, tun: false });
    assert.equal(await t.local('lv_server'), String(COUNT - 1));
    assert.deepEqual(t.consoleErrors, []);
  } finally {
    await t.close();
  }
});

test('a long picker: a screenful of rows, the last one picked, then a short picker in its place', async () => {
  const devices = Array.from({ length: 5000 }, (_, i) => (i % 3
    ? { hwid: 'hw-' + i, device_model: 'Устройство ' + i, platform: 'Windows' }
    : { hwid: 'hw-' + i, device_model: 'Устройство ' + i })); // with no details: the hint as subtitle
  const t = await bench.openHome({ own: [subscription({ id: 42, device_limit: 5 })], cabinet: (c) => { c.account.devices = { devices }; } });
  try {
    await t.click('#openDevices');
    await t.waitText('#pickTitle', 'Подключённые устройства');
    assert.equal(await t.text('#pickMessage'), 'Занято 5000 из 5');
    const title = (i) => 'Устройство ' + i;
    let rows = await rowsOf(t, '#pickSheet', '#pickList');
    assertWindow(rows, title, 5000, 'opened');
    assert.deepEqual(rows.slice(0, 2).map((row) => row.subtitle), ['нажмите, чтобы отключить', 'Windows']);

    await scrollToEnd(t, '#pickSheet', '#pickList', title(4999));
    rows = await rowsOf(t, '#pickSheet', '#pickList');
    assertWindow(rows, title, 5000, 'at the end');
    assert.ok(rows[rows.length - 1].inView);
    await t.page.click('#pickList .server >> nth=-1');

    await t.waitText('#pickTitle', 'Отключить «Устройство 4999»?');
    assert.deepEqual((await rowsOf(t, '#pickSheet', '#pickList')).map((row) => row.title), ['Отключить', 'Отмена']);
    assert.deepEqual(await t.eval(() => [document.querySelector('#pickList').style.paddingTop,
      document.querySelector('#pickList').style.paddingBottom]), ['', '']);
    await t.page.click('#pickList .server >> nth=0');
    await t.until(() => t.cabinet.log.some((e) => e.method === 'DELETE'), 'the removal');
    assert.equal(t.cabinet.log.find((e) => e.method === 'DELETE').path, 'cabinet/subscription/devices/hw-4999');
  } finally {
    await t.close();
  }
});
