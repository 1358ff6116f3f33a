'use strict';
// Account services: balance, plan change, renewal, top-up, devices, promo codes and referrals.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const picker = (t) => t.eval(() => ({
  title: document.querySelector('#pickTitle').textContent,
  note: document.querySelector('#pickMessage').classList.contains('hidden') ? null : document.querySelector('#pickMessage').textContent,
  rows: [...document.querySelectorAll('#pickList .server')].map((r) => [...r.querySelectorAll('.line, .right')].map((n) => n.textContent)),
  empty: document.querySelector('#pickList .empty') ? document.querySelector('#pickList .empty').textContent : null,
  shown: !document.querySelector('#pickSheet').classList.contains('hidden'),
}));

const pick = (t, n) => t.page.click('#pickList .server >> nth=' + n);

test('balance: kopeks, the older field, none, and a failed read after a good one', async () => {
  const cases = [
    [{ balance_kopeks: 0 }, '0 ₽'],
    [{ balance_kopeks: null, balance: 12345 }, '123,45 ₽'],
    [{ balance: 1500000 }, '15\u00a0000 ₽'],
    [{}, '—'],
  ];
  const t = await bench.openHome();
  try {
    for (const [answer, shown] of cases) {
      t.cabinet.account.balance = answer;
      await t.click('#refresh');
      await t.waitText('#balanceValue', shown);
    }
    t.cabinet.account.balance = { balance_kopeks: 30000 };
    await t.click('#refresh');
    await t.waitText('#balanceValue', '300 ₽');
    t.cabinet.override('GET', 'cabinet/balance', { status: 500, body: {} });
    await t.click('#refresh');
    await t.until(() => t.cabinet.calls('GET', 'cabinet/balance').length === 7, 'seventh balance read');
    await t.waitText('#balanceValue', '—');
    t.cabinet.account.renewal = { periods: { 30: 30000 } };
    await t.click('#renewButton');
    await t.until(async () => (await picker(t)).shown, 'renewal picker');
    assert.equal((await picker(t)).note, 'На балансе 300 ₽', 'the pickers keep the balance read before');
  } finally {
    await t.close();
  }
});

test('plan change: plan list, hints, periods with balance marks, purchase and reload', async () => {
  const tariffs = [
    { id: 1, name: 'Базовый', traffic_limit_gb: 0, device_limit: 3, periods: { 30: 20000, 90: 50000, 7: 5000, 0: 1, '-5': 1, много: 1 } },
    { id: 2, name: '', traffic_limit_gb: 100, period_prices: { 30: 20001 } },
    { id: 3, name: 'Пустой' },
    { id: 4, name: 'Цены', traffic_limit_gb: null, device_limit: 0, prices: { 21: 100, 1: 10 } },
  ];
  const t = await bench.openHome({ cabinet: (c) => { c.account.balance = { balance_kopeks: 20000 }; c.account.tariffs = { tariffs }; } });
  try {
    await t.waitText('#balanceValue', '200 ₽');
    await t.click('#openTariffs');
    await t.until(async () => (await picker(t)).shown, 'plan picker');
    assert.deepEqual(await picker(t), {
      title: 'Выберите тариф', note: 'На балансе 200 ₽', empty: null, shown: true,
      rows: [['Базовый', 'трафик без ограничений · 3 устр.'], ['Тариф №2', '100 ГБ'], ['Пустой', ''], ['Цены', 'трафик без ограничений']],
    });
    await pick(t, 0);
    assert.deepEqual(await picker(t), {
      title: 'Срок · Базовый', note: 'На балансе 200 ₽', empty: null, shown: true,
      rows: [['7 дней', 'спишется с баланса', '50 ₽'], ['30 дней', 'спишется с баланса', '200 ₽'],
        ['90 дней', 'не хватает на балансе', '500 ₽']],
    });
    const reloads = t.cabinet.calls('GET', 'cabinet/subscriptions').length;
    await pick(t, 2); // marked short of money, still allowed: the cabinet decides
    await t.waitMessage('#homeMessage', 'Тариф изменён.', 'info');
    assert.deepEqual(t.cabinet.calls('POST', 'cabinet/subscription/purchase-tariff').map((e) => e.raw), ['{"tariff_id":1,"period_days":90}']);
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscriptions').length, reloads + 1, 'the subscription is read again');

    await t.click('#openTariffs');
    await t.until(async () => (await picker(t)).shown, 'plan picker');
    await pick(t, 1);
    assert.deepEqual((await picker(t)).rows, [['30 дней', 'не хватает на балансе', '200,01 ₽']], 'one kopek more than the balance');
    assert.equal((await picker(t)).title, 'Срок · Тариф №2');
    t.cabinet.override('POST', 'cabinet/subscription/purchase-tariff', { status: 402, body: { detail: 'Недостаточно средств на балансе' } });
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'Недостаточно средств на балансе');
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscriptions').length, reloads + 1, 'no reload after a refusal');

    await t.click('#openTariffs');
    await t.until(async () => (await picker(t)).shown, 'plan picker');
    await pick(t, 2);
    await t.waitMessage('#homeMessage', 'У тарифа «Пустой» не задано ни одного срока.');

    await t.click('#openTariffs');
    await t.until(async () => (await picker(t)).shown, 'plan picker');
    await pick(t, 3);
    assert.deepEqual((await picker(t)).rows.map((r) => r[0]), ['1 день', '21 день']);
  } finally {
    await t.close();
  }
});

test('plan change: no plans, other list key, failure, and no balance known', async () => {
  const t = await bench.openHome({ cabinet: (c) => { c.account.balance = {}; } });
  try {
    const none = 'Сменить тариф сейчас не на что. Возможны ограничения: понижение тарифа может быть выключено, '
      + 'а тарифы, на которые подписка уже есть, не предлагаются.';
    for (const answer of [{ tariffs: [] }, {}, { tariffs: 'x', items: [] }]) {
      t.cabinet.account.tariffs = answer;
      await t.eval(() => message(document.querySelector('#homeMessage'), ''));
      await t.click('#openTariffs');
      await t.waitMessage('#homeMessage', none);
    }
    t.cabinet.account.tariffs = { items: [{ id: 5, name: 'Из items', periods: { 30: 999999 } }] };
    await t.click('#openTariffs');
    await t.until(async () => (await picker(t)).shown, 'plan picker');
    assert.deepEqual(await picker(t), { title: 'Выберите тариф', note: null, empty: null, shown: true, rows: [['Из items', '']] });
    await pick(t, 0);
    assert.deepEqual((await picker(t)).rows, [['30 дней', 'спишется с баланса', '9\u00a0999,99 ₽']]);
    await t.page.keyboard.press('Escape');
    t.cabinet.override('GET', 'cabinet/subscription/purchase-options', { status: 403, body: {} });
    await t.click('#openTariffs');
    await t.waitMessage('#homeMessage', 'Доступ запрещён.');
  } finally {
    await t.close();
  }
});

test('renewal: periods from any key, nothing to renew, renewal and its success text after the reload', async () => {
  const t = await bench.openHome();
  try {
    t.cabinet.account.renewal = { periods: {} };
    await t.click('#renewButton');
    await t.waitMessage('#homeMessage', 'Продлевать нечего: сроков для текущего тарифа не предлагается.');
    t.cabinet.account.renewal = { period_prices: { 180: 90000, 30: 20000 } };
    await t.click('#renewButton');
    await t.until(async () => (await picker(t)).shown, 'renewal picker');
    const shown = await picker(t);
    assert.equal(shown.title, 'На сколько продлить');
    assert.deepEqual(shown.rows, [['30 дней', 'спишется с баланса', '200 ₽'], ['180 дней', 'не хватает на балансе', '900 ₽']]);
    const hold = t.host.hold('load_subscription');
    await pick(t, 0);
    await hold.called;
    assert.equal(await t.visible('#homeMessage'), false, 'the reload empties the line first');
    hold.resolve([]);
    await t.waitMessage('#homeMessage', 'Подписка продлена.', 'info');
    assert.deepEqual(t.cabinet.calls('POST', 'cabinet/subscription/renew').map((e) => e.body), [{ period_days: 30 }]);
  } finally {
    await t.close();
  }
});

test('top-up opens the cabinet site balance page even when lv_base points elsewhere', async () => {
  const t = await bench.openHome();
  try {
    await t.click('#topup');
    const call = await t.waitCall('open_url');
    const site = await t.eval(() => DEFAULT_BASE.replace(/\/api$/, ''));
    assert.equal(call.args.url, site + '/cabinet.html#balance');
    assert.ok(!call.args.url.startsWith(t.cabinet.origin));
  } finally {
    await t.close();
  }
});

test('devices: list, note, removal with a question, and the cases without an identifier', async () => {
  const devices = [
    { hwid: 'only-hwid' },
    { hwid: 'a/b c', device_model: 'Ноутбук', platform: 'Windows', last_seen_at: '2026-12-01 10:00' },
    { id: 77, name: 'Телефон', device_os: 'Android' },
    { device_model: 'Без опознавателя', updated_at: 'вчера' },
  ];
  const t = await bench.openHome({
    own: [subscription({ id: 42, device_limit: 5 })],
    cabinet: (c) => { c.account.devices = { devices }; },
  });
  try {
    await t.click('#openDevices');
    await t.until(async () => (await picker(t)).shown, 'device picker');
    assert.deepEqual(await picker(t), {
      title: 'Подключённые устройства', note: 'Занято 4 из 5', empty: null, shown: true,
      rows: [['only-hwid', 'нажмите, чтобы отключить'], ['Ноутбук', 'Windows · 2026-12-01 10:00'],
        ['Телефон', 'Android'], ['Без опознавателя', 'вчера']],
    });
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscription/devices')[0].query, '?subscription_id=42');

    await pick(t, 1);
    assert.deepEqual(await picker(t), {
      title: 'Отключить «Ноутбук»?', note: null, empty: null, shown: true,
      rows: [['Отключить', 'освободит место в лимите тарифа'], ['Отмена', 'оставить как есть']],
    });
    await pick(t, 1);
    assert.equal(t.cabinet.log.filter((e) => e.method === 'DELETE').length, 0, '"Отмена" sends nothing');

    await t.click('#openDevices');
    await t.until(async () => (await picker(t)).shown, 'device picker');
    await pick(t, 1);
    const reloads = t.cabinet.calls('GET', 'cabinet/subscriptions').length;
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'Устройство «Ноутбук» отключено.', 'info');
    const removed = t.cabinet.log.filter((e) => e.method === 'DELETE');
    assert.deepEqual(removed.map((e) => e.path), ['cabinet/subscription/devices/a%2Fb%20c']);
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscriptions').length, reloads + 1);

    await t.click('#openDevices');
    await t.until(async () => (await picker(t)).shown, 'device picker');
    await pick(t, 2);
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'Устройство «Телефон» отключено.', 'info');
    assert.equal(t.cabinet.log.filter((e) => e.method === 'DELETE')[1].path, 'cabinet/subscription/devices/77');

    await t.click('#openDevices');
    await t.until(async () => (await picker(t)).shown, 'device picker');
    await pick(t, 3);
    await t.waitMessage('#homeMessage', 'У этого устройства нет опознавателя — отключить его можно только в кабинете.');
    assert.equal(await t.visible('#pickSheet'), false, 'no question');

    t.cabinet.override('DELETE', 'cabinet/subscription/devices/only-hwid', { status: 404, body: {} });
    await t.click('#openDevices');
    await t.until(async () => (await picker(t)).shown, 'device picker');
    await pick(t, 0);
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'Сервис не найден.');
  } finally {
    await t.close();
  }
});

test('devices without a current subscription or limit: no query, no note, empty list text', async () => {
  for (const own of [[], [subscription({ device_limit: 0 })]]) {
    const t = await bench.openHome({ own, cabinet: (c) => { c.account.devices = { items: [] }; } });
    try {
      await t.click('#openDevices');
      await t.until(async () => (await picker(t)).shown, 'device picker');
      assert.deepEqual(await picker(t), { title: 'Подключённые устройства', note: null, empty: 'Вариантов нет.', shown: true, rows: [] });
      const query = t.cabinet.calls('GET', 'cabinet/subscription/devices')[0].query;
      assert.equal(query, own.length ? '?subscription_id=7' : '');
    } finally {
      await t.close();
    }
  }
});

test('promo codes: nothing for blanks, sent as typed, refused ones stay in the field', async () => {
  const t = await bench.openHome({ cabinet: (c) => { c.promo.set('welcome', {}); } });
  try {
    await t.page.fill('#promoCode', '   ');
    await t.click('#promoSubmit');
    assert.equal(t.cabinet.calls('POST', 'cabinet/promocode/activate').length, 0);
    assert.equal(await t.visible('#homeMessage'), false);

    await t.page.fill('#promoCode', ' nope ');
    await t.click('#promoSubmit');
    await t.waitMessage('#homeMessage', 'Промокод не найден');
    assert.equal(await t.page.inputValue('#promoCode'), ' nope ');

    await t.page.fill('#promoCode', ' WELCOME ');
    await t.click('#promoSubmit');
    await t.waitMessage('#homeMessage', 'Начислено 7 дней.', 'info');
    assert.equal(await t.page.inputValue('#promoCode'), '');

    await t.page.fill('#promoCode', 'welcome');
    const hold = t.host.hold('load_subscription');
    await t.click('#promoSubmit');
    await hold.called;
    assert.equal(await t.eval(() => document.querySelector('#promoSubmit').disabled), true);
    hold.resolve([]);
    await t.waitMessage('#homeMessage', 'Промокод применён.', 'info');
    assert.equal(await t.eval(() => document.querySelector('#promoSubmit').disabled), false);
    assert.deepEqual(t.cabinet.calls('POST', 'cabinet/promocode/activate').map((e) => e.body.code), ['nope', 'WELCOME', 'welcome']);
    assert.equal(await t.eval(() => getComputedStyle(document.querySelector('#promoCode')).textTransform), 'uppercase');
  } finally {
    await t.close();
  }
});

test('referrals: link, counts and earnings from either key; no link opens nothing', async () => {
  const cases = [
    { answer: { referral_link: 'https://t.me/b?start=r1', invited_count: 3, earned_kopeks: 15050 },
      title: 'https://t.me/b?start=r1', note: 'Приглашено: 3 · заработано 150,5 ₽' },
    { answer: { referral_link: '', link: 'https://t.me/b?start=r2', invited_count: null, total_invited: 4, earned_kopeks: null, total_earned_kopeks: 0 },
      title: 'https://t.me/b?start=r2', note: 'Приглашено: 4 · заработано 0 ₽' },
    { answer: {}, title: 'Ссылки пока нет', note: 'Приглашено: 0' },
    { answer: { earned_kopeks: 0 }, title: 'Ссылки пока нет', note: 'Приглашено: 0 · заработано 0 ₽' },
    { answer: { total_earned_kopeks: null }, title: 'Ссылки пока нет', note: 'Приглашено: 0 · заработано 0 ₽' },
  ];
  const t = await bench.openHome();
  try {
    for (const c of cases) {
      t.cabinet.account.referral = c.answer;
      await t.click('#openReferral');
      await t.until(async () => (await picker(t)).shown, 'referral picker');
      const shown = await picker(t);
      assert.deepEqual(shown, { title: 'Приглашайте друзей', note: c.note, empty: null, shown: true,
        rows: [[c.title, 'нажмите, чтобы открыть в Telegram']] }, JSON.stringify(c.answer));
      const before = t.host.invocations('open_url').length;
      await pick(t, 0);
      if (c.title.startsWith('https://')) {
        await t.waitCall('open_url', before + 1);
        assert.equal(t.host.invocations('open_url')[before].args.url, c.title);
      } else {
        await t.eval(() => new Promise((r) => setTimeout(r, 50)));
        assert.equal(t.host.invocations('open_url').length, before);
      }
    }
    t.cabinet.override('GET', 'cabinet/referral', { status: 500, body: { message: 'Реферальная программа выключена' } });
    await t.click('#openReferral');
    await t.waitMessage('#homeMessage', 'Реферальная программа выключена');
  } finally {
    await t.close();
  }
});
