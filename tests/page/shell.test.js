'use strict';
// Start-up, the window buttons, the exit dialog, Escape and backdrops, tray events, the shared page
// helpers and the content security policy.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, SERVERS, SHARED_LINK, OWN_LINK } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

test('start-up with nothing stored shows the sign-in screen and checks for an update at once', async () => {
  const t = await bench.open();
  try {
    await t.waitCall('check_update');
    assert.equal(await t.visible('#auth'), true);
    assert.equal(await t.visible('#home'), false);
    assert.equal(t.host.invocations('http').length, 0, 'no cabinet call without a sign-in');
    assert.deepEqual(t.consoleErrors, []);
    assert.deepEqual(t.host.listened.sort(), ['close-requested', 'tray', 'update-progress']);
    await t.screenshot('sign-in.png');
  } finally {
    await t.close();
  }
});

test('start-up with a sign-in or a shared link enters home and checks for updates only after the load', async () => {
  const cases = [
    { name: 'signed in', options: { signedIn: true, cabinet: (c) => { c.account.connectionLink = { subscription_url: OWN_LINK }; } }, fail: false },
    { name: 'guest link', options: { secrets: { guest_subscription: SHARED_LINK } }, fail: true },
  ];
  for (const c of cases) {
    const t = await bench.open({
      ...c.options,
      beforeLoad: (_page, host) => { host.load = host.hold('load_subscription'); },
    });
    try {
      await t.host.load.called;
      assert.equal(await t.visible('#home'), true, c.name);
      assert.equal(t.host.invocations('check_update').length, 0, c.name + ': check waits for the load');
      if (c.fail) t.host.load.reject('сервер подписки ответил 500');
      else t.host.load.resolve(SERVERS);
      await t.waitCall('check_update');
      assert.equal(await t.text('#serverName'), c.fail ? 'Серверы не загрузились' : SERVERS[0].name, c.name);
    } finally {
      await t.close();
    }
  }
});

test('values of earlier versions move from local storage into protected storage', async () => {
  const cabinetTokens = {};
  const t = await bench.open({
    cabinet: (c) => { Object.assign(cabinetTokens, c.signedIn()); c.account.connectionLink = { subscription_url: OWN_LINK }; },
    beforeLoad: async (page) => {
      await page.addInitScript((tokens) => {
        if (sessionStorage.getItem('__lvLegacy')) return;
        sessionStorage.setItem('__lvLegacy', '1');
        localStorage.setItem('lv_access', tokens.access_token);
        localStorage.setItem('lv_refresh', tokens.refresh_token);
        localStorage.setItem('lv_guest_subscription', 'https://old.example.test/s/1');
      }, cabinetTokens);
    },
    subscriptions: { [OWN_LINK]: SERVERS },
  });
  try {
    await t.homeReady();
    assert.equal(t.host.secrets.get('access_token'), cabinetTokens.access_token);
    assert.equal(t.host.secrets.get('refresh_token'), cabinetTokens.refresh_token);
    assert.equal(await t.local('lv_access'), null);
    assert.equal(await t.local('lv_refresh'), null);
    assert.equal(await t.local('lv_guest_subscription'), null);
    // still signed in: the account's own link loaded, which also retires the old shared link
    assert.equal(await t.text('#serverName'), SERVERS[0].name);
    assert.equal(t.host.secrets.has('guest_subscription'), false);
  } finally {
    await t.close();
  }

  // A value already in protected storage wins over an old copy, which is removed all the same.
  const t2 = await bench.open({
    secrets: { guest_subscription: SHARED_LINK },
    storage: { lv_guest_subscription: 'https://old.example.test/s/2' },
    subscriptions: { [SHARED_LINK]: SERVERS },
  });
  try {
    await t2.homeReady();
    assert.equal(t2.host.secrets.get('guest_subscription'), SHARED_LINK);
    assert.equal(await t2.local('lv_guest_subscription'), null);
    assert.equal(t2.host.invocations('load_subscription')[0].args.url, SHARED_LINK);
  } finally {
    await t2.close();
  }
});

test('an unreadable protected storage keeps the old local copy instead of losing it', async () => {
  const t = await bench.open({
    storage: { lv_guest_subscription: SHARED_LINK },
    subscriptions: { [SHARED_LINK]: SERVERS },
    beforeLoad: (_page, host) => {
      const dispatch = host.dispatch.bind(host);
      host.dispatch = (kind, name, args) => (kind === 'secrets' && name === 'set'
        ? Promise.resolve({ ok: false, error: 'хранилище недоступно' }) : dispatch(kind, name, args));
    },
  });
  try {
    await t.homeReady();
    assert.equal(await t.local('lv_guest_subscription'), SHARED_LINK);
    assert.equal(t.host.invocations('load_subscription')[0].args.url, SHARED_LINK);
  } finally {
    await t.close();
  }
});

test('window buttons minimize and ask the shell to close', async () => {
  const t = await bench.open();
  try {
    await t.click('#minimize');
    await t.click('#close');
    await t.until(() => t.host.windowCalls.length === 2, 'window calls');
    assert.deepEqual(t.host.windowCalls, ['minimize', 'close']);
    assert.equal(await t.visible('#exitAsk'), false, 'the dialog waits for close-requested');
    const marked = await t.eval(() => ['header.titlebar', '.titlebar-logo', '.titlebar-name', '.spacer', '#minimize', '#close']
      .map((s) => document.querySelector(s).hasAttribute('data-shell-drag-region')));
    assert.deepEqual(marked, [true, true, true, true, false, false]);
  } finally {
    await t.close();
  }
});

test('exit dialog: hint by connection state, hide to tray, quit, cancel', async () => {
  const t = await bench.openHome();
  try {
    await t.emit('close-requested', null);
    assert.equal(await t.visible('#exitAsk'), true);
    assert.equal(await t.text('#exitHint'), '«Свернуть» — приложение останется в трее и откроется по значку. '
      + '«Выйти» — закроется полностью, вместе со своими процессами.');
    assert.equal(await t.eval(() => document.activeElement.id), 'exitHide');
    await t.click('#exitCancel');
    assert.equal(await t.visible('#exitAsk'), false);

    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    await t.emit('close-requested', null);
    await t.page.focus('#exitCancel');
    await t.emit('close-requested', null); // a second one rewrites the hint and refocuses
    assert.equal(await t.text('#exitHint'), '«Свернуть» — VPN продолжит работать, приложение останется в трее. '
      + '«Выйти» — соединение разорвётся, процессы закроются, порты освободятся.');
    assert.equal(await t.eval(() => document.activeElement.id), 'exitHide');
    await t.page.keyboard.press('Enter');
    await t.until(() => t.host.windowCalls.includes('hide'), 'hide');
    assert.equal(await t.visible('#exitAsk'), false);
    assert.equal(t.host.invocations('disconnect').length, 0, 'hiding keeps the connection');

    await t.emit('close-requested', null);
    await t.click('#exitQuit');
    await t.waitCall('quit_app');
    assert.equal(await t.text('#exitHint'), 'Отключаюсь и закрываю процессы…');
    assert.deepEqual(await t.eval(() => ['#exitQuit', '#exitHide', '#exitCancel'].map((s) => document.querySelector(s).disabled)),
      [true, true, true]);
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('#exitAsk'), false, 'Escape still hides the dialog; the quit goes on');
    assert.equal(t.host.invocations('quit_app').length, 1);
  } finally {
    await t.close();
  }
});

test('Escape closes the topmost of exit dialog, picker and server sheet; backdrops close, panels do not', async () => {
  const t = await bench.openHome();
  try {
    await t.click('#serverPick');
    await t.eval(() => openPicker('Тест', [{ title: 'a' }], () => {}));
    await t.emit('close-requested', null);
    const shown = () => t.eval(() => ['#exitAsk', '#pickSheet', '#sheet'].map((s) => !document.querySelector(s).classList.contains('hidden')));
    assert.deepEqual(await shown(), [true, true, true]);
    await t.page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, true, true]);
    await t.page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, false, true]);
    await t.page.keyboard.press('Escape');
    assert.deepEqual(await shown(), [false, false, false]);

    await t.click('#serverPick');
    await t.page.click('#sheet .label');
    assert.equal(await t.visible('#sheet'), true, 'a click inside the panel closes nothing');
    await t.page.mouse.click(200, 60);
    assert.equal(await t.visible('#sheet'), false, 'a click on the backdrop closes the sheet');

    await t.emit('close-requested', null);
    await t.page.click('#exitAsk h3');
    assert.equal(await t.visible('#exitAsk'), true);
    await t.page.mouse.click(10, 10);
    assert.equal(await t.visible('#exitAsk'), false);
  } finally {
    await t.close();
  }
});

test('tray events take the power button road only when the state allows it', async () => {
  const t = await bench.openHome();
  try {
    // idle: connect runs, disconnect is ignored
    await t.emit('tray', 'disconnect');
    await t.emit('tray', 'connect');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    assert.equal(t.host.invocations('disconnect').length, 0);
    assert.deepEqual(t.host.invocations('connect')[0].args, { index: 0, tun: false });

    // connected: connect is ignored; while disconnecting, a second disconnect is ignored too
    await t.emit('tray', 'connect');
    const held = t.host.hold('disconnect');
    await t.emit('tray', 'disconnect');
    await held.called;
    await t.emit('tray', 'disconnect');
    await t.emit('tray', 'connect');
    assert.equal(await t.text('#stateText'), 'Отключение…');
    held.resolve(null);
    await t.waitText('#stateText', 'Нажмите для подключения');
    assert.equal(t.host.invocations('connect').length, 1);
    assert.equal(t.host.invocations('disconnect').length, 1);

    // connecting: a tray connect is ignored
    const connecting = t.host.hold('connect');
    await t.emit('tray', 'connect');
    await connecting.called;
    await t.emit('tray', 'connect');
    connecting.resolve(null);
    await t.waitText('#stateText', 'Подключено · системный прокси');
    assert.equal(t.host.invocations('connect').length, 2);
  } finally {
    await t.close();
  }
});

test('a tray connect on the sign-in screen sends nothing', async () => {
  const t = await bench.open();
  try {
    await t.waitCall('check_update');
    await t.emit('tray', 'connect');
    await t.waitMessage('#homeMessage', 'Дождитесь загрузки подписки.');
    assert.equal(await t.visible('#homeMessage'), false, 'the line is hidden with its screen');
    assert.equal(t.host.invocations('connect').length, 0);
  } finally {
    await t.close();
  }
});

test('shared helpers: plural, daysUntil, money, escape, message', async () => {
  const t = await bench.open();
  try {
    const results = await t.eval(() => {
      const forms = (n) => plural(n, 'one', 'few', 'many');
      const hour = 3600000;
      const lines = document.createElement('p');
      lines.append(document.createElement('button'));
      message(lines, '<b>x</b>', 'info');
      const shownLine = { className: lines.className, text: lines.textContent, children: lines.children.length };
      message(lines, '');
      return {
        plural: [1, 21, 101, 2, 3, 4, 22, 0, 5, 11, 12, 14, 19, 20, 111, 112, -1, -12].map(forms),
        days: [new Date(Date.now() + hour).toISOString(), new Date(Date.now() + 24 * hour + 60000).toISOString(),
          new Date(Date.now() - 1000).toISOString(), new Date(Date.now()).toISOString(), '', undefined, null, 'завтра']
          .map(daysUntil),
        money: [0, null, undefined, 10, 12345, 100, 1500000, '250', 'abc'].map(money),
        escape: escape('<a href="x">Tom & Jerry\'s</a>'),
        shownLine,
        clearedLine: { className: lines.className, text: lines.textContent },
      };
    });
    assert.deepEqual(results.plural, ['one', 'one', 'one', 'few', 'few', 'few', 'few', 'many', 'many', 'many', 'many',
      'many', 'many', 'many', 'many', 'many', 'one', 'many']);
    assert.deepEqual(results.days, [1, 2, 0, 0, null, null, null, null]);
    assert.deepEqual(results.money, ['0 ₽', '0 ₽', '0 ₽', '0,1 ₽', '123,45 ₽', '1 ₽', '15\u00a0000 ₽', '2,5 ₽', '0 ₽']);
    assert.equal(results.escape, '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry\'s&lt;/a&gt;');
    assert.deepEqual(results.shownLine, { className: 'msg info', text: '<b>x</b>', children: 0 });
    assert.deepEqual(results.clearedLine, { className: 'msg err hidden', text: '' });
  } finally {
    await t.close();
  }
});

test('content security policy: own scripts and styles run; inline code, outside requests and outside images do not', async () => {
  const t = await bench.open();
  try {
    await t.waitCall('check_update');
    const outside = bench.cabinet.origin; // another origin on 127.0.0.1
    const result = await t.eval(async (other) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.body.append(inline);
      const holder = document.createElement('div');
      holder.innerHTML = '<button id="inlineHandler" onclick="window.__handlerRan = true">x</button>'
        + '<span id="styled" style="color: rgb(1, 2, 3)">s</span>';
      document.body.append(holder);
      document.getElementById('inlineHandler').click();
      let fetchRefused = false;
      try {
        await fetch(other + '/api/cabinet/balance');
      } catch (_) {
        fetchRefused = true;
      }
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      });
      const dataImage = await load('data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==');
      const outsideImage = await load(other + '/logo.png');
      await new Promise((r) => setTimeout(r, 50));
      return {
        inlineRan: window.__inlineRan === true,
        handlerRan: window.__handlerRan === true,
        styled: getComputedStyle(document.getElementById('styled')).color,
        fetchRefused,
        dataImage,
        outsideImage,
        violations: [...new Set(violations)].sort(),
        scripts: [typeof invoke, typeof jsQR, typeof GuestAccess, typeof enter],
      };
    }, outside);
    assert.equal(result.inlineRan, false);
    assert.equal(result.handlerRan, false);
    assert.equal(result.styled, 'rgb(1, 2, 3)');
    assert.equal(result.fetchRefused, true);
    assert.equal(result.dataImage, 'loaded');
    assert.equal(result.outsideImage, 'refused');
    assert.deepEqual(result.violations, ['connect-src', 'img-src', 'script-src-attr', 'script-src-elem']);
    assert.deepEqual(result.scripts, ['function', 'function', 'object', 'function']);
    assert.equal(bench.cabinet.log.length, 0, 'nothing reached the other origin');
  } finally {
    await t.close();
  }
});
