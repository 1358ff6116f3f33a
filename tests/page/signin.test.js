'use strict';
// Sign-in by e-mail, registration, the forgotten password, Telegram deep-link sign-in and sign-out.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, SERVERS, OWN_LINK, SHARED_LINK, NO_CONNECTION, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const withAccount = (c) => { c.account.subscriptions = [subscription()]; };

async function fill(t, email, password) {
  await t.page.fill('#email', email);
  await t.page.fill('#password', password);
}

test('e-mail sign-in: trimmed address, password as typed, tokens stored, home screen', async () => {
  const t = await bench.open({
    cabinet: (c) => { withAccount(c); c.users.set('spaced@example.test', '  pass  '); },
    subscriptions: { [OWN_LINK]: SERVERS },
  });
  try {
    await fill(t, '  spaced@example.test  ', '  pass  ');
    await t.click('#emailSubmit');
    await t.homeReady();
    const login = t.cabinet.calls('POST', 'cabinet/auth/email/login')[0];
    assert.deepEqual(login.body, { email: 'spaced@example.test', password: '  pass  ' });
    assert.equal(login.headers.authorization, undefined);
    assert.ok(t.host.secrets.get('access_token').startsWith('acc-'));
    assert.ok(t.host.secrets.get('refresh_token').startsWith('ref-'));
    assert.equal(await t.text('#serverName'), SERVERS[0].name);
    assert.equal(await t.eval(() => document.querySelector('#emailSubmit').disabled), false);
  } finally {
    await t.close();
  }
});

test('the form check stops a short password or a bad address before any request', async () => {
  const t = await bench.open();
  try {
    for (const [email, password] of [['user@example.test', '12345'], ['not-an-address', 'secret1'], ['', 'secret1']]) {
      await fill(t, email, password);
      await t.click('#emailSubmit');
    }
    await fill(t, 'user@example.test', 'wrong6');
    await t.click('#emailSubmit');
    await t.waitMessage('#authMessage', 'Неверный логин или пароль.');
    const logins = t.cabinet.calls('POST', 'cabinet/auth/email/login');
    assert.equal(logins.length, 1, 'only the 6-character password went out');
    assert.deepEqual(logins[0].body, { email: 'user@example.test', password: 'wrong6' });
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/refresh').length, 0);
  } finally {
    await t.close();
  }
});

test('sign-in answers without a token show the cabinet message or the fallback', async () => {
  const cases = [
    { reply: { status: 200, body: { message: 'Аккаунт заблокирован' } }, text: 'Аккаунт заблокирован' },
    { reply: { status: 200, body: { access_token: '' } }, text: 'Не удалось войти.' },
    { reply: { status: 200, body: '', raw: true }, text: 'Не удалось войти.' },
    { reply: { status: 429, body: {} }, text: 'Слишком много попыток. Подождите немного.' },
  ];
  const t = await bench.open();
  try {
    for (const c of cases) {
      t.cabinet.override('POST', 'cabinet/auth/email/login', c.reply);
      await fill(t, 'user@example.test', 'secret1');
      await t.click('#emailSubmit');
      await t.waitMessage('#authMessage', c.text, 'err');
      assert.equal(await t.visible('#auth'), true);
      assert.equal(t.host.secrets.size, 0);
    }
    t.host.handlers.http = () => Promise.reject(NO_CONNECTION);
    await t.click('#emailSubmit');
    await t.waitMessage('#authMessage', NO_CONNECTION, 'err');
  } finally {
    await t.close();
  }
});

test('registration: the mode switch, referral code handling and a confirmation message', async () => {
  const t = await bench.open({ cabinet: withAccount, subscriptions: { [OWN_LINK]: SERVERS } });
  try {
    const texts = () => t.eval(() => [
      document.querySelector('#authTitle').textContent, document.querySelector('#emailSubmit').textContent,
      document.querySelector('#toggleRegister').textContent,
      !document.querySelector('#referralField').classList.contains('hidden'),
      !document.querySelector('#forgot').classList.contains('hidden')]);
    assert.deepEqual(await texts(), ['Вход', 'Войти', 'Нет аккаунта? Регистрация', false, true]);
    await fill(t, 'new@example.test', 'secret1');
    await t.click('#forgot');
    await t.waitMessage('#authMessage', 'Если такая почта у нас есть, письмо уже отправлено.', 'info');
    await t.click('#toggleRegister');
    assert.deepEqual(await texts(), ['Регистрация', 'Зарегистрироваться', 'Уже есть аккаунт? Войти', true, false]);
    assert.equal(await t.visible('#authMessage'), false, 'the switch empties the message line');
    assert.equal(await t.page.inputValue('#email'), 'new@example.test', 'fields keep what was typed');

    t.cabinet.override('POST', 'cabinet/auth/email/register/standalone',
      { status: 200, body: { message: 'Письмо отправлено на new@example.test' } });
    await t.click('#emailSubmit');
    await t.waitMessage('#authMessage', 'Письмо отправлено на new@example.test', 'info');
    assert.equal(await t.text('#authTitle'), 'Регистрация');
    t.cabinet.override('POST', 'cabinet/auth/email/register/standalone', { status: 200, body: {} });
    await t.click('#emailSubmit');
    await t.waitMessage('#authMessage', 'Подтвердите почту по ссылке из письма, затем войдите.', 'info');

    await t.page.fill('#referral', '  FRIEND42 ');
    await t.click('#emailSubmit');
    await t.homeReady();
    const bodies = t.cabinet.calls('POST', 'cabinet/auth/email/register/standalone').map((e) => e.raw);
    assert.deepEqual(bodies, [
      '{"email":"new@example.test","password":"secret1","language":"ru"}',
      '{"email":"new@example.test","password":"secret1","language":"ru"}',
      '{"email":"new@example.test","password":"secret1","language":"ru","referral_code":"FRIEND42"}',
    ]);
  } finally {
    await t.close();
  }
});

test('forgotten password: no address sends nothing; every outcome gives the same answer', async () => {
  const t = await bench.open();
  try {
    await t.page.fill('#email', 'без-собаки');
    await t.click('#forgot');
    await t.waitMessage('#authMessage', 'Введите почту, на которую зарегистрирован аккаунт.');
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/password/forgot').length, 0);
    await t.page.fill('#email', ' user@example.test ');
    for (const outcome of [200, 404, 500, 'offline']) {
      await t.eval(() => message(document.querySelector('#authMessage'), ''));
      if (outcome === 'offline') t.host.handlers.http = () => Promise.reject(NO_CONNECTION);
      else t.cabinet.override('POST', 'cabinet/auth/password/forgot', { status: outcome, body: {} });
      await t.click('#forgot');
      await t.waitMessage('#authMessage', 'Если такая почта у нас есть, письмо уже отправлено.', 'info');
    }
    const sent = t.cabinet.calls('POST', 'cabinet/auth/password/forgot');
    assert.equal(sent.length, 3);
    assert.deepEqual(sent[0].body, { email: 'user@example.test' });
  } finally {
    await t.close();
  }
});

test('Telegram sign-in: one link for two clicks, polling every 2 s, signed in once confirmed', async () => {
  // Fake, stopped time: the 2 s between polls are the page's own, however slow the machine.
  const t = await bench.open({ clock: true, cabinet: withAccount, subscriptions: { [OWN_LINK]: SERVERS } });
  try {
    // The page's calls reach the host in the order it makes them: a poll it sent shows here first.
    const polls = () => t.host.invocations('http').filter((c) => c.args.request.url.includes('cabinet/auth/deeplink/poll'));
    await t.waitCall('check_update');
    await t.pauseClock();
    await t.page.evaluate(() => {
      document.querySelector('#telegramButton').click();
      document.querySelector('#telegramButton').click();
    });
    const open = await t.waitCall('open_url');
    const signInToken = t.cabinet.calls('POST', 'cabinet/auth/deeplink/request').length === 1
      && [...t.cabinet.telegram.keys()][0];
    assert.ok(signInToken, 'exactly one deep-link request');
    assert.equal(open.args.url, 'https://t.me/lumen_test_bot?start=webauth_' + signInToken);
    await t.waitMessage('#authMessage', 'Подтвердите вход в Telegram — я подожду.', 'info');
    assert.equal(await t.eval(() => document.querySelector('#telegramButton').disabled), true);
    await t.page.clock.fastForward(1900);
    await t.eval(() => 0); // a round trip after the timers that came due: their calls are in
    assert.equal(polls().length, 0, 'a poll before 2 s');
    await t.page.clock.fastForward(100);
    await t.until(() => t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll').length === 1, 'first poll');
    assert.deepEqual(t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll')[0].body, { token: signInToken });
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll')[0].headers.authorization, undefined);
    t.cabinet.confirmTelegram(signInToken);
    await t.page.clock.fastForward(2000);
    await t.homeReady();
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll').length, 2);
    assert.equal(t.host.invocations('open_url').length, 1);
    assert.ok(t.host.secrets.get('refresh_token'));
    assert.equal(await t.eval(() => document.querySelector('#telegramButton').disabled), false);
  } finally {
    await t.close();
  }
});

test('Telegram sign-in ends: 410, no bot name, failed request, empty 200, and polls that keep waiting', async () => {
  const t = await bench.open();
  try {
    const button = () => t.eval(() => document.querySelector('#telegramButton').disabled);

    t.cabinet.override('POST', 'cabinet/auth/deeplink/poll', { status: 410, body: {} });
    await t.click('#telegramButton');
    await t.waitMessage('#authMessage', 'Время авторизации истекло, попробуйте ещё раз.');
    assert.equal(await button(), false);

    t.cabinet.telegramAnswer = { bot_username: '', expires_in: 300 };
    await t.click('#telegramButton');
    await t.waitMessage('#authMessage', 'Сервер не вернул имя бота.');
    assert.equal(t.host.invocations('open_url').length, 1, 'no link without a bot name');
    assert.equal(await button(), false);

    t.cabinet.override('POST', 'cabinet/auth/deeplink/request', { status: 500, body: {} });
    await t.click('#telegramButton');
    await t.waitMessage('#authMessage', 'Сервер временно недоступен.');

    // a failed poll, then a 500, then a 200 without tokens
    t.cabinet.telegramAnswer = { bot_username: 'lumen_test_bot', expires_in: 300 };
    let polls = 0;
    t.host.handlers.http = (args, host) => {
      if (args.request.url.endsWith('/deeplink/poll') && ++polls === 1) return Promise.reject(NO_CONNECTION);
      return host.forward(args.request);
    };
    t.cabinet.override('POST', 'cabinet/auth/deeplink/poll', { status: 500, body: {} });
    t.cabinet.override('POST', 'cabinet/auth/deeplink/poll', { status: 200, body: { message: 'нет' } });
    await t.click('#telegramButton');
    await t.waitMessage('#authMessage', 'Сервер вернул пустой ответ.', 'err', 10000);
    assert.equal(polls, 3);
    assert.equal(t.host.secrets.size, 0);
    assert.equal(await button(), false);
  } finally {
    await t.close();
  }
});

test('Telegram deadline: expires_in, or 300 s when missing; the poll after the deadline still counts', async () => {
  // Fake, stopped time: jump close to the deadline, then one pause at a time.
  const cases = [
    { expires: 600, lifetime: 600 },
    { expires: undefined, lifetime: 300 },
    { expires: 0, lifetime: 300 },
    { expires: 'скоро', lifetime: 300 },
  ];
  for (const c of cases) {
    const t = await bench.open({ clock: true, cabinet: (cab) => { cab.telegramAnswer = { bot_username: 'b', expires_in: c.expires }; } });
    try {
      const polls = () => t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll').length;
      await t.waitCall('check_update');
      await t.pauseClock();
      await t.click('#telegramButton');
      await t.waitCall('open_url');
      await t.page.clock.fastForward(c.lifetime * 1000 - 2500);
      await t.until(() => polls() === 1, 'poll 1');
      await t.page.clock.fastForward(2000);
      await t.until(() => polls() === 2, 'poll 2');
      assert.equal(await t.text('#authMessage'), 'Подтвердите вход в Telegram — я подожду.', String(c.expires));
      await t.page.clock.fastForward(2000);
      await t.until(() => polls() === 3, 'poll 3, after the deadline');
      await t.waitMessage('#authMessage', 'Время авторизации истекло, попробуйте ещё раз.');
      await t.page.clock.fastForward(10000);
      assert.equal(polls(), 3, 'no poll after the end');
    } finally {
      await t.close();
    }
  }

  const t = await bench.open({
    clock: true,
    cabinet: (cab) => { withAccount(cab); cab.telegramAnswer = { bot_username: 'b', expires_in: 3 }; },
    subscriptions: { [OWN_LINK]: SERVERS },
  });
  try {
    await t.waitCall('check_update');
    await t.pauseClock();
    await t.click('#telegramButton');
    await t.waitCall('open_url');
    await t.page.clock.fastForward(2000);
    await t.until(() => t.cabinet.calls('POST', 'cabinet/auth/deeplink/poll').length === 1, 'poll 1');
    t.cabinet.confirmTelegram([...t.cabinet.telegram.keys()][0]);
    await t.page.clock.fastForward(2000); // this poll goes out after the 3-second deadline
    await t.homeReady();
  } finally {
    await t.close();
  }
});

test('sign-out of an account: disconnect, tell the cabinet, clear the account, keep the rest, reload', async () => {
  const kept = { lv_update_hidden: '2.0.0', lv_tun: '1', lv_server: '1', lv_hwid: 'hw-kept' };
  const t = await bench.openHome({ storage: kept, own: [subscription()] });
  try {
    const refresh = t.host.secrets.get('refresh_token');
    await t.click('#logout');
    await t.until(async () => (await t.visible('#auth')) && t.host.invocations('check_update').length === 2, 'reloaded');
    assert.equal(t.host.invocations('disconnect').length, 1);
    const logout = t.cabinet.calls('POST', 'cabinet/auth/logout');
    assert.equal(logout.length, 1);
    assert.deepEqual(logout[0].body, { refresh_token: refresh });
    assert.deepEqual([...t.host.secrets.keys()], []);
    for (const [key, value] of Object.entries(kept)) assert.equal(await t.local(key), value, key);
    assert.equal(await t.local('lv_expires'), null);
  } finally {
    await t.close();
  }
});

test('sign-out when disconnect fails: the cabinet is not told, the local sign-out still happens', async () => {
  const t = await bench.openHome();
  try {
    t.host.handlers.disconnect = () => Promise.reject('task 3 panicked');
    await t.click('#logout');
    await t.until(async () => (await t.visible('#auth')) && t.host.invocations('check_update').length === 2, 'reloaded');
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/logout').length, 0);
    assert.equal(t.host.secrets.has('refresh_token'), false);
  } finally {
    await t.close();
  }
});

test('sign-out in guest mode removes only the link; an account sign-out keeps a stored link', async () => {
  const guest = await bench.open({ secrets: { guest_subscription: SHARED_LINK }, subscriptions: { [SHARED_LINK]: SERVERS } });
  try {
    await guest.homeReady();
    assert.equal(await guest.text('#logout'), 'Отключить гостевой доступ');
    guest.cabinet.log = [];
    await guest.click('#logout');
    await guest.until(async () => (await guest.visible('#auth')) && guest.host.invocations('check_update').length === 2, 'reloaded');
    assert.equal(guest.cabinet.log.length, 0, 'nothing sent to the cabinet');
    assert.equal(guest.host.secrets.has('guest_subscription'), false);
  } finally {
    await guest.close();
  }

  // The account has no link of its own, so the shared one serves as fallback and stays stored.
  const t = await bench.open({
    signedIn: true,
    secrets: { guest_subscription: SHARED_LINK },
    subscriptions: { [SHARED_LINK]: SERVERS },
  });
  try {
    await t.homeReady();
    await t.click('#logout');
    await t.until(async () => t.host.invocations('check_update').length === 2, 'reloaded');
    await t.homeReady();
    assert.equal(await t.text('#logout'), 'Отключить гостевой доступ');
    assert.equal(t.host.secrets.get('guest_subscription'), SHARED_LINK);
    assert.equal(t.host.secrets.has('refresh_token'), false);
  } finally {
    await t.close();
  }
});

test('sign-out when the protected storage refuses the removal: the page still reloads', async () => {
  const cases = [
    { name: 'account', open: () => bench.openHome(), cabinetTold: 1 },
    { name: 'guest', open: () => bench.open({ secrets: { guest_subscription: SHARED_LINK }, subscriptions: { [SHARED_LINK]: SERVERS } }), cabinetTold: 0 },
  ];
  for (const c of cases) {
    const t = await c.open();
    try {
      await t.homeReady();
      // This test's protected storage reads and writes, but refuses every removal.
      const dispatch = t.host.dispatch.bind(t.host);
      t.host.dispatch = (kind, name, args) => (kind === 'secrets' && name === 'delete'
        ? Promise.resolve({ ok: false, error: 'protected storage: the keyring is locked' })
        : dispatch(kind, name, args));
      await t.click('#logout');
      await t.until(async () => t.host.invocations('check_update').length === 2, c.name + ': reloaded');
      assert.equal(t.host.invocations('disconnect').length, 1, c.name);
      assert.equal(t.cabinet.calls('POST', 'cabinet/auth/logout').length, c.cabinetTold, c.name);
      assert.deepEqual(t.consoleErrors, [], c.name + ': nothing escaped the click handler');
    } finally {
      await t.close();
    }
  }
});
