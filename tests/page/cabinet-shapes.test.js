'use strict';
// Cabinet answers of the wrong shape: lists with entries that are no records, and fields that are
// no text (an object whose conversion to a text or a number throws). Each reader of the cabinet's
// answers shows the good entries, and the page shows no script error and no words of the engine.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, SERVERS, OWN_LINK, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

// Sent as JSON, it reads back as an object whose toString is no function: String() and Number() throw on it.
const BROKEN = { toString: 1 };
const NOT_RECORDS = [null, 5, 'x', [], true];

const picker = (t) => t.eval(() => ({
  title: document.querySelector('#pickTitle').textContent,
  note: document.querySelector('#pickMessage').classList.contains('hidden') ? null : document.querySelector('#pickMessage').textContent,
  rows: [...document.querySelectorAll('#pickList .server')].map((r) => [...r.querySelectorAll('.line, .right')].map((n) => n.textContent)),
}));
const pickerShown = (t) => t.until(() => t.visible('#pickSheet'), 'picker');
const pick = (t, n) => t.page.click('#pickList .server >> nth=' + n);
const texts = (t, selectors) => t.eval((list) => list.map((s) => document.querySelector(s).textContent), selectors);

// What a script engine writes when a conversion fails, or when it shows a value that is no text.
const ENGINE_WORDS = /No default value|Cannot convert|is not a function|is not an object|TypeError|\[object|undefined|NaN|null/;

const cases = [
  {
    what: 'subscriptions: entries that are no records are skipped, the current one has fields of no text',
    own: [...NOT_RECORDS, subscription({
      tariff_name: BROKEN, status: BROKEN, days_left: BROKEN, end_date: BROKEN,
      traffic_used_gb: BROKEN, traffic_limit_gb: BROKEN, device_limit: BROKEN,
    }), subscription({ id: 8, tariff_name: 'Второй', status: 'expired', is_active: false })],
    check: async (t) => {
      assert.deepEqual(await texts(t, ['#serverName', '#planName', '#planState', '#days', '#traffic', '#devices',
        '#subPickName', '#subPickHint']), [SERVERS[0].name, 'Подписка', 'Активна', '—', '0.0 ГБ · безлимит', '',
        'Подписка №7', 'подписок: 2 · нажмите, чтобы переключить']);
      await t.click('#subPick');
      await pickerShown(t);
      assert.deepEqual((await picker(t)).rows, [['Подписка №7', 'активна'], ['Второй', 'неактивна']]);
    },
  },
  {
    what: 'devices: entries that are no records are skipped, names and ids of no text count as absent',
    message: 'Устройство «устройство» отключено.',
    cabinet: (c) => {
      c.account.devices = { devices: [...NOT_RECORDS,
        { hwid: 'h1', device_model: 'ПК Иры', platform: BROKEN, device_os: 'Windows 11', last_seen_at: BROKEN },
        { hwid: BROKEN, id: 'd2', device_model: BROKEN, name: BROKEN, platform: BROKEN, updated_at: BROKEN }] };
    },
    check: async (t) => {
      await t.click('#openDevices');
      await pickerShown(t);
      assert.deepEqual(await picker(t), { title: 'Подключённые устройства', note: 'Занято 2 из 3',
        rows: [['ПК Иры', 'Windows 11'], ['Устройство', 'нажмите, чтобы отключить']] });
      await pick(t, 1);
      await t.until(async () => (await picker(t)).title === 'Отключить «устройство»?', 'the question');
      await pick(t, 0);
      await t.waitMessage('#homeMessage', 'Устройство «устройство» отключено.', 'info');
      assert.deepEqual(t.cabinet.calls('DELETE').map((e) => e.path), ['cabinet/subscription/devices/d2']);
    },
  },
  {
    what: 'plans: entries that are no records are skipped, a name, limits and a price of no text count as absent',
    cabinet: (c) => {
      c.account.tariffs = { tariffs: [...NOT_RECORDS,
        { id: 1, name: BROKEN, traffic_limit_gb: BROKEN, device_limit: BROKEN, periods: { 30: BROKEN, 90: 50000 } },
        { id: 2, name: 'Базовый', traffic_limit_gb: 0, device_limit: 3 }] };
    },
    check: async (t) => {
      await t.waitText('#balanceValue', '500 ₽');
      await t.click('#openTariffs');
      await pickerShown(t);
      assert.deepEqual((await picker(t)).rows, [['Тариф №1', ''], ['Базовый', 'трафик без ограничений · 3 устр.']]);
      await pick(t, 0);
      await t.until(async () => (await picker(t)).title === 'Срок · Тариф №1', 'the period picker');
      assert.deepEqual((await picker(t)).rows,
        [['30 дней', 'спишется с баланса', '0 ₽'], ['90 дней', 'спишется с баланса', '500 ₽']]);
    },
  },
  {
    what: 'balance: a field of no text counts as absent, the older field is read',
    cabinet: (c) => { c.account.balance = { balance_kopeks: BROKEN, balance: 12345 }; },
    check: async (t) => {
      await t.waitText('#balanceValue', '123,45 ₽');
      t.cabinet.account.balance = { balance_kopeks: BROKEN, balance: BROKEN };
      await t.click('#refresh');
      await t.until(() => t.cabinet.calls('GET', 'cabinet/balance').length === 2, 'the second balance read');
      await t.waitText('#balanceValue', '—');
      t.cabinet.account.renewal = { periods: { 30: 100 } };
      await t.click('#renewButton');
      await pickerShown(t);
      assert.deepEqual(await picker(t), { title: 'На сколько продлить', note: null,
        rows: [['30 дней', 'спишется с баланса', '1 ₽']] });
    },
  },
  {
    what: 'referrals: fields of no text count as absent, the other names are read',
    cabinet: (c) => {
      c.account.referral = { referral_link: BROKEN, link: 'https://t.me/lumen_test_bot?start=r2',
        invited_count: BROKEN, total_invited: 4, earned_kopeks: BROKEN };
    },
    check: async (t) => {
      await t.click('#openReferral');
      await pickerShown(t);
      assert.deepEqual(await picker(t), { title: 'Приглашайте друзей', note: 'Приглашено: 4',
        rows: [['https://t.me/lumen_test_bot?start=r2', 'нажмите, чтобы открыть в Telegram']] });
    },
  },
  {
    what: 'promo code: a message of no text gives the page own words',
    message: 'Промокод применён.',
    cabinet: (c) => { c.promo.set('WELCOME', { message: BROKEN }); },
    check: async (t) => {
      await t.page.fill('#promoCode', 'WELCOME');
      await t.click('#promoSubmit');
      await t.waitMessage('#homeMessage', 'Промокод применён.', 'info');
    },
  },
  {
    what: 'sign-in: a lifetime of no text signs in all the same',
    signedOut: true,
    cabinet: (c) => {
      c.account.subscriptions = [subscription()];
      c.override('POST', 'cabinet/auth/email/login', { status: 200, body: { ...c.issue('user@example.test'), expires_in: BROKEN } });
    },
    check: async (t) => {
      await t.page.fill('#email', 'user@example.test');
      await t.page.fill('#password', 'secret1');
      await t.click('#emailSubmit');
      await t.homeReady();
      assert.deepEqual(await texts(t, ['#serverName', '#planName']), [SERVERS[0].name, 'Стандарт']);
      assert.equal(await t.local('lv_expires'), '0');
    },
  },
  {
    what: 'Telegram sign-in: a bot name of no text is no bot name',
    message: 'Сервер не вернул имя бота.',
    signedOut: true,
    cabinet: (c) => { c.telegramAnswer = { bot_username: BROKEN, expires_in: BROKEN }; },
    check: async (t) => {
      await t.click('#telegramButton');
      await t.waitMessage('#authMessage', 'Сервер не вернул имя бота.');
      assert.equal(t.host.invocations('open_url').length, 0);
    },
  },
];

test('every reader of the cabinet answers shows the good entries of an answer of the wrong shape', async () => {
  for (const c of cases) {
    const options = { cabinet: c.cabinet, subscriptions: { [OWN_LINK]: SERVERS } };
    const t = c.signedOut ? await bench.open(options) : await bench.openHome({ ...options, own: c.own });
    try {
      await c.check(t);
      // No failure reached the message line: it holds the last action's own words, or nothing.
      const line = (await t.visible('#home')) ? '#homeMessage' : '#authMessage';
      assert.equal(await t.text(line), c.message ?? '', c.what);
      const shown = await t.eval(() => document.body.textContent);
      assert.doesNotMatch(shown, ENGINE_WORDS, c.what);
      assert.deepEqual(t.consoleErrors, [], c.what);
    } catch (failure) {
      failure.message = c.what + ': ' + failure.message;
      throw failure;
    } finally {
      await t.close();
    }
  }
});
