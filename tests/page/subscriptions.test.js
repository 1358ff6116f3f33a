'use strict';
// Subscriptions, the switcher, the subscription card, server choice and its persistence, guest fallback.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, SERVERS, OWN_LINK, SHARED_LINK, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const SECOND_LINK = 'https://sub.example.test/s/second';
const SECOND_SERVERS = [{ index: 0, name: 'Польша · Варшава', transport: 'tcp' }];

const card = (t) => t.eval(() => Object.fromEntries(['#planName', '#planState', '#days', '#daysWord', '#traffic', '#devices']
  .map((s) => [s, document.querySelector(s).textContent])
  .concat([['bar', !document.querySelector('#trafficBar').classList.contains('hidden')],
    ['fill', document.querySelector('#trafficBar').firstElementChild.style.width]])));

test('an active subscription is chosen over an inactive one, also after picking the inactive one', async () => {
  const subs = [
    subscription({ id: 1, status: 'expired', is_active: false, tariff_name: 'Старый', subscription_url: SECOND_LINK }),
    subscription({ id: 2, tariff_name: '', is_trial: true, status: 'TRIAL', end_date: new Date(Date.now() + 5.5 * 86400000).toISOString() }),
  ];
  const t = await bench.openHome({ own: subs, subscriptions: { [SECOND_LINK]: SECOND_SERVERS } });
  try {
    assert.equal(await t.visible('#subSwitcher'), true);
    assert.equal(await t.text('#subPickName'), 'Пробная подписка');
    assert.equal(await t.text('#subPickHint'), 'подписок: 2 · нажмите, чтобы переключить');
    assert.equal(t.host.invocations('load_subscription')[0].args.url, OWN_LINK);

    await t.click('#subPick');
    assert.equal(await t.text('#pickTitle'), 'Ваши подписки');
    const rows = await t.eval(() => [...document.querySelectorAll('#pickList .server')]
      .map((r) => [r.querySelector('.line').textContent, r.querySelector('.muted').textContent, r.getAttribute('aria-selected')]));
    assert.deepEqual(rows, [['Старый', 'неактивна', 'false'], ['Пробная подписка', 'активна · 6 дн.', 'true']]);

    // connected: the pick disconnects first, then reloads and lands on the active one again
    await t.page.keyboard.press('Escape');
    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    await t.click('#subPick');
    await t.page.click('#pickList .server >> nth=0');
    await t.until(() => t.host.invocations('load_subscription').length === 2, 'reload');
    await t.homeReady();
    assert.equal(t.host.invocations('disconnect').length, 1);
    assert.equal(await t.text('#stateText'), 'Нажмите для подключения');
    assert.equal(await t.text('#subPickName'), 'Пробная подписка');
    assert.equal(t.host.invocations('load_subscription')[1].args.url, OWN_LINK);

    // picking the current one does nothing
    await t.click('#subPick');
    await t.page.click('#pickList .server >> nth=1');
    assert.equal(await t.visible('#pickSheet'), false);
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscriptions').length, 2);
  } finally {
    await t.close();
  }
});

test('with no active subscription the first is current; a switch disconnect that fails stops the switch', async () => {
  const subs = [
    subscription({ id: 1, status: 'expired', is_active: false, tariff_name: 'Первая', subscription_url: OWN_LINK }),
    subscription({ id: 2, status: 'disabled', is_active: false, tariff_name: 'Вторая', subscription_url: SECOND_LINK }),
  ];
  const t = await bench.openHome({ own: subs, subscriptions: { [SECOND_LINK]: SECOND_SERVERS } });
  try {
    assert.equal(await t.text('#subPickName'), 'Первая');
    assert.equal((await card(t))['#planState'], 'Неактивна');
    await t.click('#subPick');
    await t.page.click('#pickList .server >> nth=1');
    await t.until(() => t.host.invocations('load_subscription').length === 2, 'reload');
    await t.homeReady();
    assert.equal(await t.text('#subPickName'), 'Первая', 'back on the first: no active one at all');

    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    t.host.handlers.disconnect = () => Promise.reject('task 9 panicked');
    await t.click('#subPick');
    await t.page.click('#pickList .server >> nth=1');
    await t.waitText('#stateText', 'Нажмите для подключения');
    assert.equal(t.cabinet.calls('GET', 'cabinet/subscriptions').length, 2, 'no reload after the failed disconnect');
  } finally {
    await t.close();
  }
});

test('where the link comes from: the list, the single record, the connection link, or nothing', async () => {
  const cases = [
    { name: 'single record', list: [], single: subscription({ id: 9, tariff_name: 'Одна' }), link: {},
      load: OWN_LINK, plan: 'Одна', message: '' },
    { name: 'record with only a link', list: [], single: { id: 0, subscription_url: OWN_LINK }, link: {},
      load: OWN_LINK, plan: 'Подписка', message: '' },
    { name: 'connection link', list: [subscription({ subscription_url: '' })], single: {},
      link: { subscription_url: OWN_LINK }, load: OWN_LINK, plan: 'Стандарт', message: '' },
    { name: 'nothing', list: [subscription({ subscription_url: '' })], single: {}, link: { status: 500 },
      load: null, plan: 'Стандарт', message: 'Подписки нет. Оформите тариф в личном кабинете.' },
    { name: 'empty account', list: [], single: {}, link: {},
      load: null, plan: 'Подписки нет', message: 'Подписки нет. Оформите тариф в личном кабинете.' },
  ];
  for (const c of cases) {
    const t = await bench.open({
      signedIn: true,
      subscriptions: { [OWN_LINK]: SERVERS },
      cabinet: (cab) => {
        cab.account.subscriptions = c.list;
        cab.account.subscription = c.single;
        if (c.link.status) cab.override('GET', 'cabinet/subscription/connection-link', { status: 500, body: {} });
        else cab.account.connectionLink = c.link;
      },
    });
    try {
      await t.homeReady();
      const loads = t.host.invocations('load_subscription');
      assert.deepEqual(loads.map((l) => l.args.url), c.load ? [c.load] : [], c.name);
      assert.equal((await card(t))['#planName'], c.plan, c.name);
      assert.equal(await t.text('#homeMessage'), c.message, c.name);
      assert.equal(await t.text('#serverName'), c.load ? SERVERS[0].name : 'Нет подписки', c.name);
      assert.equal(await t.visible('#subSwitcher'), false, c.name);
      assert.equal(await t.visible('#guestAccessCard'), false, c.name);
    } finally {
      await t.close();
    }
  }
});

test('the shared link as fallback: forgotten once the own link loads, kept when equal or when the own link fails', async () => {
  const cases = [
    { name: 'own link differs', own: OWN_LINK, ownWorks: true, keep: false, guestCard: false, info: '' },
    { name: 'own link equals the shared one', own: SHARED_LINK, ownWorks: true, keep: true, guestCard: true,
      info: 'Пока у аккаунта нет своей подписки, используется гостевой доступ.' },
    { name: 'own link fails', own: OWN_LINK, ownWorks: false, keep: true, guestCard: false, info: 'сервер подписки ответил 404' },
    { name: 'no own link', own: '', ownWorks: false, keep: true, guestCard: true,
      info: 'Пока у аккаунта нет своей подписки, используется гостевой доступ.' },
  ];
  for (const c of cases) {
    const subs = { [SHARED_LINK]: SERVERS };
    if (c.ownWorks) subs[c.own] = SERVERS;
    const t = await bench.open({
      signedIn: true,
      secrets: { guest_subscription: SHARED_LINK },
      subscriptions: subs,
      cabinet: (cab) => { cab.account.subscriptions = [subscription({ subscription_url: c.own })]; },
    });
    try {
      await t.homeReady();
      const loads = t.host.invocations('load_subscription').map((l) => l.args.url);
      assert.deepEqual(loads, [c.own || SHARED_LINK], c.name + ': one download, never a second try');
      assert.equal(t.host.secrets.get('guest_subscription'), c.keep ? SHARED_LINK : undefined, c.name);
      assert.equal(await t.visible('#guestAccessCard'), c.guestCard, c.name);
      assert.equal(await t.text('#homeMessage'), c.info, c.name);
      if (c.guestCard) {
        assert.equal(await t.text('#guestAccessText'), 'Общая ссылка работает как запасная, пока у аккаунта нет своей подписки.');
        assert.equal(await t.visible('#guestAccountLogin'), false);
        assert.equal((await card(t))['#planName'], 'Гостевая подписка');
      }
      assert.equal(await t.visible('#openCabinet'), true, 'account blocks stay for a signed-in account');
    } finally {
      await t.close();
    }
  }
});

test('a failing subscription list: the shared link serves instead, else the failure text', async () => {
  for (const shared of [true, false]) {
    const t = await bench.open({
      signedIn: true,
      secrets: shared ? { guest_subscription: SHARED_LINK } : {},
      subscriptions: { [SHARED_LINK]: SERVERS },
      cabinet: (cab) => { cab.override('GET', 'cabinet/subscriptions', { status: 503, body: {} }); },
    });
    try {
      await t.homeReady();
      if (shared) {
        assert.equal(await t.text('#serverName'), SERVERS[0].name);
        await t.waitMessage('#homeMessage', 'Пока у аккаунта нет своей подписки, используется гостевой доступ.', 'info');
      } else {
        await t.waitMessage('#homeMessage', 'Сервер временно недоступен.');
        assert.equal(await t.text('#serverName'), 'Нет подписки');
      }
    } finally {
      await t.close();
    }
  }
});

test('subscription card: days, traffic and device rows', async () => {
  const hours = (h) => new Date(Date.now() + h * 3600000).toISOString();
  const cases = [
    { sub: { traffic_used_gb: 12.34, traffic_limit_gb: null }, expect: { '#traffic': '12.3 ГБ · безлимит', bar: false, fill: '0%' } },
    { sub: { traffic_used_gb: 150, traffic_limit_gb: 100 }, expect: { '#traffic': '150.0 из 100 ГБ', bar: true, fill: '100%' } },
    { sub: { traffic_used_gb: null, traffic_limit_gb: 0 }, expect: { '#traffic': '0.0 ГБ · безлимит', bar: false } },
    { sub: { traffic_used_gb: 33.3, traffic_limit_gb: 200 }, expect: { '#traffic': '33.3 из 200 ГБ', bar: true, fill: '17%' } },
    { sub: { days_left: 0 }, expect: { '#days': '0', '#daysWord': 'дней осталось' } },
    { sub: { days_left: 21 }, expect: { '#days': '21', '#daysWord': 'день осталось' } },
    { sub: { days_left: null, end_date: hours(36) }, expect: { '#days': '2', '#daysWord': 'дня осталось' } },
    { sub: { days_left: undefined, end_date: 'когда-нибудь' }, expect: { '#days': '—', '#daysWord': '' } },
    { sub: { device_limit: null, tariff_name: '', is_trial: false, status: 'paused', is_active: 'true' },
      expect: { '#devices': '—', '#planName': 'Подписка', '#planState': 'Неактивна' } },
    { sub: { tariff_name: '<b>Премиум</b>' }, expect: { '#planName': '<b>Премиум</b>', '#planState': 'Активна', '#devices': '3' } },
  ];
  const t = await bench.openHome();
  try {
    for (const c of cases) {
      t.cabinet.account.subscriptions = [subscription(c.sub)];
      await t.click('#refresh');
      await t.until(async () => {
        const got = await card(t);
        return Object.entries(c.expect).every(([k, v]) => got[k] === v) ? true : got;
      }, JSON.stringify(c.sub));
    }
  } finally {
    await t.close();
  }
});

test('server choice: restored from lv_server when it fits, written only on a pick, persisted across reloads', async () => {
  const t = await bench.openHome({ storage: { lv_server: '3' } });
  try {
    t.host.subscriptions.set(OWN_LINK, SERVERS.slice(0, 2));
    await t.click('#refresh');
    await t.until(() => t.host.invocations('load_subscription').length === 2, 'reload');
    await t.homeReady();
    assert.equal(await t.text('#serverName'), SERVERS[0].name, 'a position beyond the list chooses the first');
    assert.equal(await t.local('lv_server'), '3', 'and stays stored for a longer list');

    t.host.subscriptions.set(OWN_LINK, SERVERS.concat([{ index: 3, name: 'Четвёртый', transport: 'tcp' }]));
    await t.click('#refresh');
    await t.until(() => t.host.invocations('load_subscription').length === 3, 'reload');
    await t.waitText('#serverName', 'Четвёртый');

    await t.click('#serverPick');
    const rows = await t.eval(() => [...document.querySelectorAll('#serverList .server')]
      .map((r) => [r.querySelector('.line').textContent, r.querySelector('.muted').textContent, r.getAttribute('aria-selected')]));
    assert.deepEqual(rows.map((r) => r[2]), ['false', 'false', 'false', 'true']);
    assert.deepEqual(rows[1], [SERVERS[1].name, SERVERS[1].transport, 'false']);
    await t.page.click('#serverList .server >> nth=1');
    assert.equal(await t.visible('#sheet'), false);
    assert.equal(await t.text('#serverName'), SERVERS[1].name);
    assert.equal(await t.text('#serverTransport'), SERVERS[1].transport);
    assert.equal(await t.local('lv_server'), '1');
    assert.equal(t.host.invocations('connect').length, 0, 'not connected: only the choice changes');

    await t.page.reload();
    await t.homeReady();
    assert.equal(await t.text('#serverName'), SERVERS[1].name);

    // connected: a pick moves the connection at once
    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    const moving = t.host.hold('connect');
    await t.click('#serverPick');
    await t.page.click('#serverList .server >> nth=2');
    assert.deepEqual(await moving.called, { index: 2, tun: false });
    assert.equal(await t.text('#stateText'), 'Подключение…');
    assert.equal(await t.eval(() => [document.body.classList.contains('busy'), document.body.classList.contains('connected')].join()), 'true,false');
    moving.reject('не удалось запустить ядро');
    await t.waitText('#stateText', 'Нажмите для подключения');
    await t.waitMessage('#homeMessage', 'не удалось запустить ядро');
  } finally {
    await t.close();
  }
});

test('server rows and picker rows show server and cabinet texts literally', async () => {
  const hostile = [{ index: 0, name: '<img src=x onerror="window.__pwned=1">', transport: '"><b>t</b>' }];
  const t = await bench.openHome({ subscriptions: { [OWN_LINK]: hostile } });
  try {
    await t.click('#serverPick');
    const row = await t.eval(() => {
      const r = document.querySelector('#serverList .server');
      return [r.querySelector('.line').textContent, r.querySelector('.muted').textContent, r.querySelectorAll('img, b').length];
    });
    assert.deepEqual(row, [hostile[0].name, hostile[0].transport, 0]);
    await t.page.keyboard.press('Escape');
    await t.eval(() => openPicker('<i>T</i>', [{ title: '<b>a</b>', subtitle: '&amp;', right: '<u>1</u>' }], () => {}, '<s>note</s>'));
    const picker = await t.eval(() => [document.querySelector('#pickTitle').textContent, document.querySelector('#pickMessage').textContent,
      document.querySelector('#pickList').textContent, document.querySelectorAll('#pickSheet b, #pickSheet i, #pickSheet u, #pickSheet s').length]);
    assert.deepEqual(picker, ['<i>T</i>', '<s>note</s>', '<b>a</b>&amp;<u>1</u>', 0]);
    await t.eval(() => openPicker('Пусто', [], () => {}));
    assert.equal(await t.text('#pickList'), 'Вариантов нет.');
    assert.equal(await t.visible('#pickMessage'), false);
    assert.equal(await t.eval(() => window.__pwned), undefined);
  } finally {
    await t.close();
  }
});

test('a failed download keeps the earlier list; the device identifier is made once and sent along', async () => {
  const t = await bench.openHome();
  try {
    const hwid = await t.local('lv_hwid');
    assert.match(hwid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(t.host.invocations('load_subscription')[0].args.hwid, hwid);
    t.host.handlers.load_subscription = () => Promise.reject('подписка пуста или в незнакомом формате');
    await t.click('#refresh');
    await t.waitText('#serverName', 'Серверы не загрузились');
    await t.waitMessage('#homeMessage', 'подписка пуста или в незнакомом формате');
    await t.click('#power');
    assert.deepEqual((await t.waitCall('connect')).args, { index: 0, tun: false }, 'the earlier list is still usable');
    assert.equal(t.host.invocations('load_subscription')[1].args.hwid, hwid);
  } finally {
    await t.close();
  }
});

test('the web cabinet opens in the browser on the cabinet site', async () => {
  const t = await bench.openHome();
  try {
    await t.click('#openCabinet');
    const call = await t.waitCall('open_url');
    const base = await t.eval(() => DEFAULT_BASE);
    assert.equal(call.args.url, base.replace(/\/api$/, '') + '/cabinet.html');
  } finally {
    await t.close();
  }
});
