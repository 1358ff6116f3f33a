'use strict';
// The update dialog: offers, the declined version, installation with progress, failures and the schedule.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const offer = (version, notes = null) => ({ version, notes, can_install: true, failed: false });
const NO_UPDATE = { version: null, notes: null, can_install: false, failed: false };

const dialog = (t) => t.eval(() => {
  const q = (s) => document.querySelector(s);
  const shown = (s) => !q(s).classList.contains('hidden');
  return {
    shown: shown('#updateAsk'), title: q('#updateTitle').textContent, notes: q('#updateNotes').textContent,
    now: q('#updateNow').textContent, nowDisabled: q('#updateNow').disabled, laterDisabled: q('#updateLater').disabled,
    bar: shown('#updateBar'), line: shown('#updateProgress'), progress: q('#updateProgress').textContent,
    fill: q('#updateFill').style.width,
  };
});

// Runs one more check, answered as given, and waits until the page has read the answer.
async function check(t, answer) {
  const count = t.host.invocations('check_update').length;
  t.host.handlers.check_update = () => (typeof answer === 'string' ? Promise.reject(answer) : answer);
  await t.eval(() => checkUpdate());
  assert.equal(t.host.invocations('check_update').length, count + 1);
}

test('an offer opens the dialog over the sign-in screen with its notes as plain text', async () => {
  const t = await bench.open({ handlers: { check_update: () => offer('1.3.0', '<b>Быстрее</b>\nи стабильнее') } });
  try {
    await t.until(async () => (await dialog(t)).shown, 'dialog');
    const d = await dialog(t);
    assert.equal(d.title, 'Вышла версия 1.3.0');
    assert.equal(d.notes, '<b>Быстрее</b>\nи стабильнее');
    assert.equal(await t.eval(() => document.querySelectorAll('#updateNotes b').length), 0);
    assert.equal(await t.eval(() => getComputedStyle(document.querySelector('#updateNotes')).whiteSpace), 'normal');
    assert.deepEqual([d.now, d.nowDisabled, d.laterDisabled, d.bar, d.line], ['Обновить', false, false, false, false]);
    assert.equal(await t.visible('#auth'), true);
    assert.deepEqual(t.host.windowCalls, [], 'the window is not shown for an offer');
    await check(t, offer('1.3.1', ''));
    assert.equal((await dialog(t)).notes, 'Приложение скачает и поставит обновление само.');
  } finally {
    await t.close();
  }
});

test('answers that offer nothing change nothing, also while the dialog is shown', async () => {
  const t = await bench.open();
  try {
    await t.waitCall('check_update');
    for (const answer of [NO_UPDATE, { ...offer('1.3.0'), failed: true }, offer(''), 'ошибка команды', null]) {
      await check(t, answer);
      assert.equal((await dialog(t)).shown, false, JSON.stringify(answer));
    }
    await check(t, offer('1.3.0', 'заметки'));
    const before = await dialog(t);
    for (const answer of [NO_UPDATE, { version: '1.4.0', notes: 'x', can_install: true, failed: true }, offer(null), 'сбой']) {
      await check(t, answer);
      assert.deepEqual(await dialog(t), before, JSON.stringify(answer));
    }
  } finally {
    await t.close();
  }
});

test('"Не сейчас" declines that version only; the last declined one is remembered across restarts', async () => {
  const t = await bench.open({ handlers: { check_update: () => offer('1.3.0') } });
  try {
    await t.until(async () => (await dialog(t)).shown, 'dialog');
    await t.page.keyboard.press('Escape');
    await t.page.mouse.click(5, 5);
    assert.equal((await dialog(t)).shown, true, 'neither Escape nor the backdrop closes it');
    await t.click('#updateLater');
    assert.equal((await dialog(t)).shown, false);
    assert.equal(await t.local('lv_update_hidden'), '1.3.0');

    await check(t, offer('1.3.0'));
    assert.equal((await dialog(t)).shown, false, 'the declined version is not offered again');
    for (const other of ['1.2.0', 'v1.3.0', '1.3.0 ']) {
      await check(t, offer(other));
      assert.equal((await dialog(t)).shown, true, other);
      await t.click('#updateLater');
    }
    t.host.handlers.check_update = () => offer('1.3.0');
    await t.page.reload();
    await t.waitCall('check_update', 6);
    assert.equal((await dialog(t)).shown, true, '1.3.0 is offered again once another version was declined');
    assert.equal(await t.local('lv_update_hidden'), '1.3.0 ');
  } finally {
    await t.close();
  }
});

test('a dismissal while a check waits is honoured by that check', async () => {
  const t = await bench.open({ handlers: { check_update: () => offer('2.0.0') } });
  try {
    await t.until(async () => (await dialog(t)).shown, 'dialog');
    const held = t.host.hold('check_update');
    const pending = t.eval(() => checkUpdate());
    await held.called;
    await t.click('#updateLater');
    held.resolve(offer('2.0.0'));
    await pending;
    assert.equal((await dialog(t)).shown, false);
  } finally {
    await t.close();
  }
});

test('installation: progress on the bar and line, a failure offers "Повторить", a retry keeps the old values', async () => {
  const t = await bench.open({ handlers: { check_update: () => offer('1.3.0', 'Заметки') } });
  try {
    await t.until(async () => (await dialog(t)).shown, 'dialog');
    // events before any attempt are written all the same, into the hidden line
    await t.emit('update-progress', { downloaded: 262144, total: 0 });
    assert.equal((await dialog(t)).progress, '0.3 МБ');

    const first = t.host.hold('install_update');
    await t.click('#updateNow');
    await first.called;
    let d = await dialog(t);
    assert.deepEqual([d.now, d.nowDisabled, d.laterDisabled, d.bar, d.line, d.notes],
      ['Обновляю…', true, true, true, true, 'Заметки']);
    await t.emit('update-progress', { downloaded: 1048576, total: 4194304 });
    d = await dialog(t);
    assert.deepEqual([d.progress, d.fill], ['1.0 МБ из 4.0 МБ', '25%']);
    await t.emit('update-progress', { downloaded: 1572864, total: 0 });
    d = await dialog(t);
    assert.deepEqual([d.progress, d.fill], ['1.5 МБ', '25%'], 'no total: the fill stays');
    await t.emit('update-progress', { downloaded: 3000000, total: 9000000 });
    assert.equal((await dialog(t)).fill, '33.3333%');
    await t.emit('update-progress', { downloaded: 5242880, total: 4194304 });
    d = await dialog(t);
    assert.deepEqual([d.progress, d.fill], ['5.0 МБ из 4.0 МБ', '100%']);

    // a check during the attempt replaces title and notes, the buttons stay disabled
    await check(t, offer('1.3.1', 'Новее'));
    d = await dialog(t);
    assert.deepEqual([d.title, d.notes, d.now, d.nowDisabled], ['Вышла версия 1.3.1', 'Новее', 'Обновляю…', true]);

    first.reject('не удалось поставить обновление: signature verification failed');
    await t.until(async () => !(await dialog(t)).nowDisabled, 'attempt failed');
    d = await dialog(t);
    assert.deepEqual([d.now, d.nowDisabled, d.laterDisabled, d.bar, d.line, d.notes],
      ['Повторить', false, false, false, false, 'не удалось поставить обновление: signature verification failed']);
    assert.equal(await t.local('lv_update_hidden'), null);

    const retry = t.host.hold('install_update');
    await t.click('#updateNow');
    await retry.called;
    d = await dialog(t);
    assert.deepEqual([d.now, d.bar, d.line, d.progress, d.fill, d.notes],
      ['Обновляю…', true, true, '5.0 МБ из 4.0 МБ', '100%', 'не удалось поставить обновление: signature verification failed']);
    retry.reject('обновлений нет');
    await t.until(async () => (await dialog(t)).now === 'Повторить', 'second failure');
    await check(t, offer('1.3.2'));
    d = await dialog(t);
    assert.deepEqual([d.now, d.notes], ['Повторить', 'Приложение скачает и поставит обновление само.']);
    assert.equal(t.host.invocations('install_update').length, 2);
  } finally {
    await t.close();
  }
});

test('the update dialog lies above the exit dialog', async () => {
  const t = await bench.open({ handlers: { check_update: () => offer('1.3.0') } });
  try {
    await t.until(async () => (await dialog(t)).shown, 'dialog');
    await t.emit('close-requested', null);
    const top = await t.eval(() => document.elementFromPoint(215, 370).closest('.modal').id);
    assert.equal(top, 'updateAsk');
  } finally {
    await t.close();
  }
});

test('megabytes: one decimal with a full stop, ties rounded up', async () => {
  const t = await bench.open();
  try {
    const got = await t.eval(() => [0, 1048576, 1572864, 262144, 104857, 943718400].map(megabytes));
    assert.deepEqual(got, ['0.0 МБ', '1.0 МБ', '1.5 МБ', '0.3 МБ', '0.1 МБ', '900.0 МБ']);
  } finally {
    await t.close();
  }
});

test('the check repeats every six hours from the first one', async () => {
  const t = await bench.open({ clock: true });
  try {
    await t.waitCall('check_update');
    await t.pauseClock();
    await t.page.clock.fastForward(6 * 3600 * 1000 - 3000);
    assert.equal(t.host.invocations('check_update').length, 1);
    await t.page.clock.fastForward(2000);
    await t.waitCall('check_update', 2);
    await t.page.clock.fastForward(6 * 3600 * 1000);
    await t.waitCall('check_update', 3);
  } finally {
    await t.close();
  }
});
