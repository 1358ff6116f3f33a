'use strict';
// The cabinet client: storing the sign-in answer, the bearer token, the shared refresh, early
// refresh, what clearing keeps, and the texts of refused calls.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, NO_CONNECTION, deferred } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const bearer = (entry) => entry.headers.authorization;

test('save stores the access token, keeps a held refresh token, and turns expires_in into an expiry', async () => {
  const t = await bench.open();
  try {
    const rows = await t.eval(async () => {
      const out = [];
      const cases = [
        [null], [{}], [{ access_token: '' }], [{ refresh_token: 'r-only' }],
        [{ access_token: 'a1', refresh_token: 'r1', expires_in: 3600 }],
        [{ access_token: 'a2', expires_in: '3600' }],
        [{ access_token: 'a3', expires_in: 0 }], [{ access_token: 'a4' }], [{ access_token: 'a5', expires_in: -5 }],
        [{ access_token: 'a6', expires_in: 'скоро' }],
      ];
      for (const [answer] of cases) {
        const before = Date.now();
        const saved = await store.save(answer);
        const expires = localStorage.getItem('lv_expires');
        out.push({ saved, access: store.access, refresh: store.refresh, loggedIn: store.loggedIn,
          expires: expires === null || expires === '0' ? expires : Number(expires) - before });
      }
      return out;
    });
    const within = (ms) => (v) => typeof v === 'number' && v >= ms && v < ms + 2000;
    const expect = [
      [false, null, null, false, null], [false, null, null, false, null], [false, null, null, false, null],
      [false, null, null, false, null],
      [true, 'a1', 'r1', true, within(3600000)],
      [true, 'a2', 'r1', true, within(3600000)],
      [true, 'a3', 'r1', true, '0'], [true, 'a4', 'r1', true, '0'], [true, 'a5', 'r1', true, '0'],
      [true, 'a6', 'r1', true, '0'],
    ];
    rows.forEach((row, i) => {
      const [saved, access, refresh, loggedIn, expires] = expect[i];
      assert.equal(row.saved, saved, 'case ' + i);
      assert.equal(row.access, access, 'case ' + i);
      assert.equal(row.refresh, refresh, 'case ' + i);
      assert.equal(row.loggedIn, loggedIn, 'case ' + i);
      if (typeof expires === 'function') assert.ok(expires(row.expires), 'case ' + i + ': ' + row.expires);
      else assert.equal(row.expires, expires, 'case ' + i);
    });
    assert.equal(t.host.secrets.get('access_token'), 'a6');
    assert.equal(t.host.secrets.get('refresh_token'), 'r1');
  } finally {
    await t.close();
  }
});

test('a sign-in saved while the protected storage is still being read keeps its tokens', async () => {
  // Read at start: nothing stored, and an old copy of the access token in local storage.
  const reads = deferred();
  const t = await bench.open({
    storage: { lv_access: 'a-legacy' },
    beforeLoad: (_page, host) => { host.secretReads = reads.result; },
  });
  try {
    await t.eval(() => store.save({ access_token: 'a-new', refresh_token: 'r-new', expires_in: 3600 }));
    reads.resolve();
    const held = await t.eval(async () => {
      await store.load();
      return { access: store.access, refresh: store.refresh, loggedIn: store.loggedIn };
    });
    assert.deepEqual(held, { access: 'a-new', refresh: 'r-new', loggedIn: true });
    assert.equal(t.host.secrets.get('access_token'), 'a-new', 'the old copy is not written over the new token');
  } finally {
    await t.close();
  }
});

test('base: lv_base when set, the default when absent or empty', async () => {
  const t = await bench.open({ storage: { lv_base: '' } });
  try {
    const bases = await t.eval(() => {
      const out = [store.base];
      localStorage.setItem('lv_base', 'http://127.0.0.1:1/x');
      out.push(store.base);
      localStorage.removeItem('lv_base');
      out.push(store.base, DEFAULT_BASE);
      return out;
    });
    assert.equal(bases[0], bases[3]);
    assert.equal(bases[1], 'http://127.0.0.1:1/x');
    assert.equal(bases[2], bases[3]);
    assert.match(bases[3], /^https:\/\/[^/]+\/api$/);
  } finally {
    await t.close();
  }
});

test('two calls answered 401 together share one refresh and are both sent again with the new token', async () => {
  const t = await bench.open({ signedIn: true });
  try {
    await t.waitCall('check_update');
    const oldRefresh = t.host.tokens.refresh_token;
    t.cabinet.access.clear(); // the held access token stops working
    t.cabinet.log = [];
    const answers = await t.eval(() => Promise.all([api.balance(), api.referral()]));
    assert.equal(answers[0].balance_kopeks, 50000);
    assert.equal(typeof answers[1].referral_link, 'string');
    const refreshes = t.cabinet.calls('POST', 'cabinet/auth/refresh');
    assert.equal(refreshes.length, 1);
    assert.deepEqual(refreshes[0].body, { refresh_token: oldRefresh });
    assert.equal(bearer(refreshes[0]), undefined);
    assert.equal(refreshes[0].headers['content-type'], 'application/json');
    const newAccess = t.host.secrets.get('access_token');
    assert.notEqual(newAccess, t.host.tokens.access_token);
    assert.notEqual(t.host.secrets.get('refresh_token'), oldRefresh, 'the rotated refresh token is stored');
    for (const path of ['cabinet/balance', 'cabinet/referral']) {
      const sent = t.cabinet.calls('GET', path);
      assert.equal(sent.length, 2, path + ' is sent twice, never three times');
      assert.equal(bearer(sent[1]), 'Bearer ' + newAccess, path);
    }
    // a later refresh starts anew, with the rotated token
    t.cabinet.access.clear();
    await t.eval(() => api.balance());
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/refresh').length, 2);
  } finally {
    await t.close();
  }
});

test('a token that runs out within 30 seconds is refreshed before the call; with 31 seconds left it is not', async () => {
  const cases = [{ left: 29000, refreshed: true }, { left: 31000, refreshed: false }, { left: null, refreshed: false }];
  for (const c of cases) {
    const t = await bench.open({ signedIn: true });
    try {
      await t.waitCall('check_update');
      t.cabinet.log = [];
      await t.eval((left) => localStorage.setItem('lv_expires', left === null ? '0' : String(Date.now() + left)), c.left);
      await t.eval(() => api.balance());
      const paths = t.cabinet.log.map((e) => e.path);
      assert.deepEqual(paths, c.refreshed ? ['cabinet/auth/refresh', 'cabinet/balance'] : ['cabinet/balance'], String(c.left));
      assert.equal(bearer(t.cabinet.log.at(-1)), 'Bearer ' + t.host.secrets.get('access_token'));
    } finally {
      await t.close();
    }
  }
});

test('refresh outcomes: what is kept, what is cleared, and the text of the call that needed it', async () => {
  const kept = { lv_update_hidden: '9.9.9', lv_tun: '1', lv_server: '2', lv_hwid: 'hw-1', lv_subscription: 'old', lv_expires: '0' };
  const cases = [
    { name: '401 signs out', reply: { status: 401, body: {} }, tokens: false, resent: false, failure: 'Неверный логин или пароль.' },
    { name: '400 signs out', reply: { status: 400, body: {} }, tokens: false, resent: false, failure: 'Неверный логин или пароль.' },
    { name: '503 keeps tokens', reply: { status: 503, body: {} }, tokens: true, resent: false, failure: 'Неверный логин или пароль.' },
    { name: '302 keeps tokens', reply: { status: 302, body: {} }, tokens: true, resent: false, failure: 'Неверный логин или пароль.' },
    { name: '200 without a token', reply: { status: 200, body: { ok: true } }, tokens: true, resent: false, failure: 'Неверный логин или пароль.' },
    { name: '200 not JSON resends with the old token', reply: { status: 200, body: '<html>', raw: true }, tokens: true, resent: true, failure: 'Неверный логин или пароль.' },
    { name: 'no connection resends with the old token', http: true, tokens: true, resent: true, failure: 'Неверный логин или пароль.' },
  ];
  for (const c of cases) {
    const t = await bench.open({
      signedIn: true,
      storage: kept,
      secrets: { guest_subscription: 'https://share.example.test/s/kept' },
      subscriptions: { 'https://share.example.test/s/kept': [] },
    });
    try {
      await t.waitCall('check_update');
      const access = t.host.secrets.get('access_token');
      t.cabinet.access.clear();
      if (c.reply) t.cabinet.override('POST', 'cabinet/auth/refresh', c.reply);
      if (c.http) {
        t.host.handlers.http = (args, host) => (args.request.url.endsWith('/cabinet/auth/refresh')
          ? Promise.reject(NO_CONNECTION) : host.forward(args.request));
      }
      t.cabinet.log = [];
      const failure = await t.eval(() => api.balance().then(() => null, (e) => e));
      assert.equal(failure, c.failure, c.name);
      assert.equal(t.host.secrets.has('access_token'), c.tokens, c.name);
      assert.equal(t.host.secrets.has('refresh_token'), c.tokens, c.name);
      if (c.tokens) assert.equal(t.host.secrets.get('access_token'), access, c.name);
      const sent = t.cabinet.calls('GET', 'cabinet/balance');
      assert.equal(sent.length, c.resent ? 2 : 1, c.name);
      if (c.resent) assert.equal(bearer(sent[1]), 'Bearer ' + access, c.name);
      const storage = await t.eval(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
      for (const [key, value] of Object.entries(kept)) {
        const expectKept = !['lv_subscription', 'lv_expires'].includes(key) || c.tokens;
        assert.equal(storage[key], expectKept ? value : undefined, c.name + ' ' + key);
      }
      assert.equal(t.host.secrets.get('guest_subscription'), 'https://share.example.test/s/kept', c.name);
      assert.equal(await t.visible('#home'), true, c.name + ': the screen in view stays');
    } finally {
      await t.close();
    }
  }
});

test('sign-in calls never carry the token nor refresh after a 401; sign-out carries the token', async () => {
  const t = await bench.open({ signedIn: true });
  try {
    await t.waitCall('check_update');
    t.cabinet.log = [];
    const results = await t.eval(async () => {
      const settle = (p) => p.then(() => 'ok', (e) => e);
      return [
        await settle(api.emailLogin('nobody@example.test', 'wrongpw')),
        await settle(api.emailRegister('user@example.test', 'secret1', '')),
        await settle(api.forgotPassword('user@example.test')),
        await settle(api.deepLinkRequest()),
        await settle(api.deepLinkPoll('tg-unknown').then((a) => a.status)),
        await settle(api.logout(store.refresh)),
      ];
    });
    assert.deepEqual(results, ['Неверный логин или пароль.', 'Пользователь уже существует', 'ok', 'ok', 'ok', 'ok']);
    const free = t.cabinet.log.filter((e) => e.path.startsWith('cabinet/auth/') && e.path !== 'cabinet/auth/logout');
    assert.equal(free.length, 5);
    for (const entry of free) assert.equal(bearer(entry), undefined, entry.path);
    assert.equal(t.cabinet.calls('POST', 'cabinet/auth/refresh').length, 0);
    const logout = t.cabinet.calls('POST', 'cabinet/auth/logout')[0];
    assert.equal(bearer(logout), 'Bearer ' + t.host.tokens.access_token);
    assert.deepEqual(logout.body, { refresh_token: t.host.tokens.refresh_token });
  } finally {
    await t.close();
  }
});

test('texts of refused calls: messageForStatus with extractMessage', async () => {
  const t = await bench.open();
  try {
    const cases = [
      [400, '', 'Неверные данные. Проверьте введённые значения.'],
      [422, '{}', 'Неверные данные. Проверьте введённые значения.'],
      [401, 'not json', 'Неверный логин или пароль.'],
      [403, '[]', 'Доступ запрещён.'],
      [404, 'null', 'Сервис не найден.'],
      [429, '"text"', 'Слишком много попыток. Подождите немного.'],
      [500, '{}', 'Сервер временно недоступен.'],
      [503, '{}', 'Сервер временно недоступен.'],
      [418, '{}', 'Ошибка сервера (418).'],
      [302, '{}', 'Ошибка сервера (302).'],
      [400, '{"detail":"Неверный код"}', 'Неверный код'],
      [400, '{"detail":[{"msg":"field required","loc":["body","email"]}]}', 'field required'],
      [400, '{"detail":[{"loc":["body"]}]}', 'Неверные данные. Проверьте введённые значения.'],
      [400, '{"detail":[]}', 'Неверные данные. Проверьте введённые значения.'],
      [400, '{"detail":{"message":"inner"},"message":"outer"}', 'Неверные данные. Проверьте введённые значения.'],
      [400, '{"detail":"","message":"outer"}', 'Неверные данные. Проверьте введённые значения.'],
      [400, '{"detail":null,"message":"Почта занята"}', 'Почта занята'],
      [400, '{"message":5,"error":"later"}', 'Неверные данные. Проверьте введённые значения.'],
      [500, '{"error":"упал"}', 'упал'],
    ];
    const got = await t.eval((rows) => rows.map(([status, body]) => messageForStatus(status, extractMessage(body))), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  } finally {
    await t.close();
  }
});

test('request: a 2xx body that is empty or no JSON is an empty object; a failed http command passes its text', async () => {
  const t = await bench.open({ signedIn: true });
  try {
    await t.waitCall('check_update');
    t.cabinet.override('GET', 'cabinet/balance', { status: 200, body: '', raw: true });
    t.cabinet.override('GET', 'cabinet/referral', { status: 204, body: 'no json here', raw: true });
    const answers = await t.eval(() => Promise.all([api.balance(), api.referral()]));
    assert.deepEqual(answers, [{}, {}]);
    t.host.handlers.http = () => Promise.reject(NO_CONNECTION);
    assert.equal(await t.eval(() => api.balance().then(() => null, (e) => e)), NO_CONNECTION);
    const raw = await t.eval(() => request('cabinet/no-such', { raw: true }).then((a) => a, (e) => 'failed: ' + e));
    assert.equal(raw, 'failed: ' + NO_CONNECTION);
    delete t.host.handlers.http;
    const notFound = await t.eval(() => request('cabinet/no-such', { raw: true }));
    assert.equal(notFound.status, 404);
    const request0 = t.host.invocations('http').at(-1).args.request;
    assert.deepEqual(Object.keys(request0).sort(), ['body', 'headers', 'method', 'url']);
    assert.equal(request0.body, null);
    assert.equal(request0.method, 'GET');
    assert.equal(request0.url, t.cabinet.base + '/cabinet/no-such');
    assert.deepEqual(Object.keys(request0.headers), ['Authorization']);
  } finally {
    await t.close();
  }
});
