'use strict';
// Modes, the power button, connect and disconnect with the busy guard, and the administrator offer.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const REFUSAL = 'режим «весь трафик» требует запуска от имени администратора';

const look = (t) => t.eval(() => ({
  state: document.querySelector('#stateText').textContent,
  busy: document.body.classList.contains('busy'),
  connected: document.body.classList.contains('connected'),
  disabled: document.querySelector('#power').disabled,
}));

const modes = (t) => t.eval(() => [...document.querySelectorAll('#modes button')]
  .map((b) => b.dataset.mode + '=' + b.getAttribute('aria-selected')).concat(document.querySelector('#modeHint').textContent));

const PROXY_HINT = 'Без прав администратора. Браузеры и большинство программ.';
const TUN_HINT = 'Перехватывает трафик всех программ. Нужен запуск от имени администратора.';

test('the stored mode is read at load: only "1" means whole traffic', async () => {
  for (const [stored, tun] of [[undefined, false], ['0', false], ['true', false], ['1', true]]) {
    const t = await bench.openHome({ storage: { lv_tun: stored } });
    try {
      assert.deepEqual(await modes(t), tun ? ['proxy=false', 'tun=true', TUN_HINT] : ['proxy=true', 'tun=false', PROXY_HINT], String(stored));
    } finally {
      await t.close();
    }
  }
});

test('mode switch: stored on change, locked while busy or connected', async () => {
  const t = await bench.openHome();
  try {
    await t.click('#modes button[data-mode="tun"]');
    assert.deepEqual(await modes(t), ['proxy=false', 'tun=true', TUN_HINT]);
    assert.equal(await t.local('lv_tun'), '1');
    await t.click('#modes button[data-mode="proxy"]');
    assert.equal(await t.local('lv_tun'), '0');

    const held = t.host.hold('connect');
    await t.click('#power');
    await held.called;
    await t.click('#modes button[data-mode="tun"]');
    assert.deepEqual(await modes(t), ['proxy=true', 'tun=false', PROXY_HINT], 'busy: no change');
    held.resolve(null);
    await t.waitText('#stateText', 'Подключено · системный прокси');
    await t.click('#modes button[data-mode="tun"]');
    assert.deepEqual(await modes(t), ['proxy=true', 'tun=false', PROXY_HINT], 'connected: no change');
    assert.equal(await t.local('lv_tun'), '0');
    assert.equal(await t.visible('#homeMessage'), false, 'and no message');
  } finally {
    await t.close();
  }
});

test('connect and disconnect in both modes: busy look, state line, body classes, busy guard', async () => {
  for (const tun of [false, true]) {
    const t = await bench.openHome({ storage: { lv_tun: tun ? '1' : '0' } });
    try {
      const connecting = t.host.hold('connect');
      await t.click('#power');
      assert.deepEqual(await connecting.called, { index: 0, tun });
      assert.deepEqual(await look(t), { state: tun ? 'Поднимаю туннель…' : 'Подключение…', busy: true, connected: false, disabled: true });
      await t.page.click('#power', { force: true }); // disabled: nothing happens
      await t.eval(() => document.querySelector('#power').dispatchEvent(new MouseEvent('click')));
      connecting.resolve(null);
      const connected = tun ? 'Подключено · весь трафик' : 'Подключено · системный прокси';
      await t.waitText('#stateText', connected);
      assert.deepEqual(await look(t), { state: connected, busy: false, connected: true, disabled: false });
      assert.equal(t.host.invocations('connect').length, 1, 'the busy guard held');
      if (!tun) await t.screenshot('home-connected.png');

      const disconnecting = t.host.hold('disconnect');
      await t.click('#power');
      await disconnecting.called;
      assert.deepEqual(await look(t), { state: 'Отключение…', busy: true, connected: false, disabled: true });
      disconnecting.resolve(null);
      await t.waitText('#stateText', 'Нажмите для подключения');
      assert.deepEqual(await look(t), { state: 'Нажмите для подключения', busy: false, connected: false, disabled: false });
      assert.deepEqual(t.host.invocations('disconnect')[0].args, null);
    } finally {
      await t.close();
    }
  }
});

test('the power button with no servers loaded asks to wait and sends nothing', async () => {
  const t = await bench.openHome({ subscriptions: { 'https://sub.example.test/s/own': [] } });
  try {
    await t.click('#power');
    await t.waitMessage('#homeMessage', 'Дождитесь загрузки подписки.');
    assert.equal(t.host.invocations('connect').length, 0);
    assert.deepEqual(await look(t), { state: 'Нажмите для подключения', busy: false, connected: false, disabled: false });
    assert.equal(await t.text('#serverName'), 'Сервер не выбран');
  } finally {
    await t.close();
  }
});

test('a refusal for want of administrator rights offers the elevated restart; other failures do not', async () => {
  const t = await bench.openHome({ storage: { lv_tun: '1' } });
  try {
    t.host.handlers.connect = () => Promise.reject(REFUSAL);
    await t.click('#power');
    await t.until(async () => (await t.eval(() => document.querySelectorAll('#homeMessage button').length)) === 1, 'restart button');
    const line = await t.eval(() => {
      const node = document.querySelector('#homeMessage');
      const [text, br, button] = node.children;
      return { className: node.className, first: text.textContent, br: br.tagName,
        button: button.textContent, buttonClass: button.className };
    });
    assert.deepEqual(line, { className: 'msg err', first: REFUSAL, br: 'BR', button: 'Перезапустить от администратора', buttonClass: 'small' });
    assert.deepEqual(await look(t), { state: 'Нажмите для подключения', busy: false, connected: false, disabled: false });
    await t.click('#homeMessage button');
    await t.waitCall('restart_elevated');

    t.host.handlers.connect = () => Promise.reject('ядро не открыло порт 10808 за 6 секунд');
    await t.click('#power');
    await t.waitMessage('#homeMessage', 'ядро не открыло порт 10808 за 6 секунд');
    assert.equal(await t.eval(() => document.querySelectorAll('#homeMessage button').length), 0, 'the next message removed the button');
  } finally {
    await t.close();
  }
});

test('a failing disconnect still leaves the page idle and shows nothing', async () => {
  const t = await bench.openHome();
  try {
    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    t.host.handlers.disconnect = () => Promise.reject('task 4 panicked');
    await t.click('#power');
    await t.waitText('#stateText', 'Нажмите для подключения');
    assert.deepEqual(await look(t), { state: 'Нажмите для подключения', busy: false, connected: false, disabled: false });
    assert.equal(await t.visible('#homeMessage'), false);
  } finally {
    await t.close();
  }
});
