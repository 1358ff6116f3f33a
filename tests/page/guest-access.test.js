'use strict';
// Guest access: a typed or QR-read shared link, its checks, and the QR reader's limits.

const test = require('node:test');
const assert = require('node:assert/strict');
const QRCode = require('qrcode');
const { PNG } = require('pngjs');
const { Bench, SERVERS, SHARED_LINK } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const NOT_RECOGNISED = 'Ссылка не распознана. Нужна ссылка на подписку по https или QR из приложения владельца.';

const qrPng = (text, options = {}) => QRCode.toBuffer(text, { type: 'png', margin: 4, scale: 6, ...options });
const file = (name, buffer, mimeType = 'image/png') => ({ name, mimeType, buffer });

function blankPng(width, height) {
  const png = new PNG({ width, height });
  png.data.fill(255);
  return PNG.sync.write(png);
}

async function pickFile(t, payload) {
  await t.page.setInputFiles('#guestQrFile', payload);
}

test('a typed link loads its servers, is stored, and brings up guest mode', async () => {
  const link = 'lumenvaultvpn://sub?url=' + encodeURIComponent(SHARED_LINK);
  const t = await bench.open({ subscriptions: { [SHARED_LINK]: SERVERS }, storage: { lv_server: '2' } });
  try {
    const load = t.host.hold('load_subscription');
    await t.page.fill('#guestLink', '  ' + link + '  ');
    await t.click('#guestSubmit');
    assert.equal((await load.called).url, SHARED_LINK);
    await t.waitMessage('#authMessage', 'Проверяю подписку…', 'info');
    assert.deepEqual(await t.eval(() => [document.querySelector('#guestSubmit').disabled, document.querySelector('#guestQrButton').disabled]), [true, true]);
    assert.equal(t.host.secrets.has('guest_subscription'), false, 'stored only once the servers are in');
    load.resolve(SERVERS);
    await t.waitMessage('#homeMessage', 'Гостевая подписка подключена.', 'info');
    assert.equal(t.host.secrets.get('guest_subscription'), SHARED_LINK);
    assert.equal(await t.visible('#auth'), false);
    assert.equal(await t.text('#serverName'), SERVERS[2].name, 'the saved position fits the new list');
    assert.equal(await t.text('#planName'), 'Гостевая подписка');
    assert.equal(await t.text('#logout'), 'Отключить гостевой доступ');
    assert.equal(await t.visible('#guestAccountLogin'), true);
    assert.deepEqual(await t.eval(() => [...document.querySelectorAll('.account-only')].map((n) => n.classList.contains('hidden'))),
      [true, true, true, true, true]);
    assert.deepEqual(await t.eval(() => [document.querySelector('#guestSubmit').disabled, document.querySelector('#guestQrButton').disabled]), [false, false]);
    assert.equal(t.cabinet.log.length, 0, 'guest mode asks nothing of the cabinet');

    // after a restart the page comes back in guest mode
    await t.page.reload();
    await t.homeReady();
    assert.equal(await t.text('#guestAccessText'), 'Серверы получены по ссылке владельца. Кабинет, покупки и устройства недоступны.');

    // the guest-to-account button disconnects first and keeps the link
    await t.click('#power');
    await t.waitText('#stateText', 'Подключено · системный прокси');
    await t.click('#guestAccountLogin');
    await t.waitMessage('#authMessage', 'Гостевая подписка сохранена. Войдите в свой аккаунт.', 'info');
    assert.equal(t.host.invocations('disconnect').length, 1);
    assert.equal(await t.visible('#home'), false);
    assert.equal(t.host.secrets.get('guest_subscription'), SHARED_LINK);
  } finally {
    await t.close();
  }
});

test('a refused or failing link stores nothing and keeps the sign-in screen', async () => {
  const t = await bench.open();
  try {
    await t.page.fill('#guestLink', 'http://share.example.test/s/guest');
    await t.click('#guestSubmit');
    await t.waitMessage('#authMessage', NOT_RECOGNISED);
    assert.equal(t.host.invocations('load_subscription').length, 0);

    await t.page.fill('#guestLink', SHARED_LINK);
    await t.click('#guestSubmit');
    await t.waitMessage('#authMessage', 'Не удалось загрузить подписку: сервер подписки ответил 404');
    assert.equal(t.host.secrets.size, 0);
    await t.page.reload();
    await t.waitCall('check_update', 2);
    assert.equal(await t.visible('#auth'), true, 'a restart comes up on the sign-in screen again');
  } finally {
    await t.close();
  }
});

test('a QR image is read into the field and activated; the same file can be chosen twice', async () => {
  const t = await bench.open({ subscriptions: { [SHARED_LINK]: SERVERS } });
  try {
    t.host.handlers.load_subscription = () => Promise.reject('сервер подписки ответил 403');
    const image = file('code.png', await qrPng('lumenvaultvpn://sub/' + SHARED_LINK));
    const choose = async () => {
      const [chooser] = await Promise.all([t.page.waitForEvent('filechooser'), t.click('#guestQrButton')]);
      assert.equal(await t.eval(() => document.querySelector('#guestQrFile').value), '', 'the button resets the input');
      await chooser.setFiles(image);
    };
    await choose();
    await t.waitMessage('#authMessage', 'Не удалось загрузить подписку: сервер подписки ответил 403');
    assert.equal(await t.page.inputValue('#guestLink'), 'lumenvaultvpn://sub/' + SHARED_LINK);
    assert.notEqual(await t.eval(() => document.querySelector('#guestQrFile').value), '');
    delete t.host.handlers.load_subscription;
    await t.page.fill('#guestLink', '');
    await choose();
    await t.waitMessage('#homeMessage', 'Гостевая подписка подключена.', 'info');
    assert.equal(t.host.invocations('load_subscription').length, 2);
    assert.equal(t.host.secrets.get('guest_subscription'), SHARED_LINK);
  } finally {
    await t.close();
  }
});

test('QR contents and images: trimmed text, light-on-dark codes, refused links, no code, no image', async () => {
  const inverted = await qrPng(SHARED_LINK, { color: { dark: '#ffffffff', light: '#000000ff' } });
  const cases = [
    { name: 'spaces around', image: file('a.png', await qrPng('  ' + SHARED_LINK + '\n')), field: SHARED_LINK, home: true },
    { name: 'light on dark', image: file('b.png', inverted), field: SHARED_LINK, home: true },
    { name: 'http link', image: file('c.png', await qrPng('http://share.example.test/s/guest')),
      field: 'http://share.example.test/s/guest', message: NOT_RECOGNISED },
    { name: 'no code', image: file('d.png', blankPng(300, 200)), field: 'было', message: 'QR-код не распознан. Выберите более чёткое изображение.' },
    { name: 'not an image', image: file('e.png', Buffer.from('это не картинка')), field: 'было',
      message: 'Файл не похож на поддерживаемое изображение.' },
  ];
  for (const c of cases) {
    const t = await bench.open({ subscriptions: { [SHARED_LINK]: SERVERS } });
    try {
      await t.page.fill('#guestLink', 'было');
      await pickFile(t, c.image);
      if (c.home) await t.waitMessage('#homeMessage', 'Гостевая подписка подключена.', 'info');
      else await t.waitMessage('#authMessage', c.message);
      assert.equal(await t.page.inputValue('#guestLink'), c.field, c.name);
      assert.equal(await t.eval(() => document.querySelector('#guestQrButton').disabled), false, c.name);
    } finally {
      await t.close();
    }
  }
});

test('QR reader limits: file size, pixel count, decoding scales, missing decoder', async () => {
  const t = await bench.open();
  try {
    const result = await t.eval(async () => {
      const outcome = (p) => p.then((v) => 'ok:' + v, (e) => e.message);
      const svg = (w, h) => new File([`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="#fff"/></svg>`],
        'i.svg', { type: 'image/svg+xml' });
      const recorder = (answerAt) => {
        const sizes = [];
        const decoder = (pixels, w, h, options) => {
          sizes.push([w, h, pixels.length === w * h * 4, options.inversionAttempts]);
          return sizes.length === answerAt ? { data: ' found\n' } : null;
        };
        return { sizes, decoder };
      };
      const scanned = async (w, h, answerAt = 0) => {
        const r = recorder(answerAt);
        const got = await outcome(GuestAccess.decodeQrFile(svg(w, h), r.decoder));
        return { got, sizes: r.sizes };
      };
      return {
        atLimit: await outcome(GuestAccess.decodeQrFile(new File([new Uint8Array(12582912)], 'big.png', { type: 'image/png' }))),
        overLimit: await outcome(GuestAccess.decodeQrFile(new File([new Uint8Array(12582913)], 'big.png', { type: 'image/png' }))),
        noFile: await outcome(GuestAccess.decodeQrFile(null)),
        noDecoder: await outcome(GuestAccess.decodeQrFile(svg(10, 10), 'not a function')),
        pixelsAtLimit: await scanned(8000, 5000),
        pixelsOver: await scanned(8000, 5001),
        s1000: await scanned(1000, 600),
        s1500: await scanned(1500, 700),
        s1900: await scanned(700, 1900),
        s4400: await scanned(4400, 2000),
        firstFound: await scanned(500, 500, 1),
        secondFound: await scanned(500, 500, 2),
      };
    });
    assert.equal(result.atLimit, 'Файл не похож на поддерживаемое изображение.', 'a file of exactly 12 MiB is read');
    assert.equal(result.overLimit, 'Изображение слишком большое. Максимальный размер — 12 МБ.');
    assert.equal(result.noFile, 'Выберите изображение с QR-кодом.');
    assert.equal(result.noDecoder, 'Модуль чтения QR-кода не загрузился. Перезапустите приложение.');
    const notFound = 'QR-код не распознан. Выберите более чёткое изображение.';
    assert.deepEqual(result.pixelsAtLimit, { got: notFound, sizes: [[2200, 1375, true, 'attemptBoth']] });
    assert.deepEqual(result.pixelsOver, { got: 'Изображение слишком большое или повреждено.', sizes: [] });
    assert.deepEqual(result.s1000.sizes.map((s) => s.slice(0, 2)), [[1000, 600], [2000, 1200]]);
    assert.deepEqual(result.s1500.sizes.map((s) => s.slice(0, 2)), [[1500, 700], [2200, 1027]]);
    assert.deepEqual(result.s1900.sizes.map((s) => s.slice(0, 2)), [[700, 1900]]);
    assert.deepEqual(result.s4400.sizes.map((s) => s.slice(0, 2)), [[2200, 1000]]);
    assert.deepEqual(result.firstFound, { got: 'ok:found', sizes: [[500, 500, true, 'attemptBoth']] });
    assert.equal(result.secondFound.got, 'ok:found');
    assert.equal(result.secondFound.sizes.length, 2);
  } finally {
    await t.close();
  }
});
