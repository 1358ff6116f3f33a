'use strict';
// Guest access: a typed or QR-read shared link, its checks, and the QR reader's limits and image formats.

const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const QRCode = require('qrcode');
const { Bench, SERVERS, SHARED_LINK } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const NOT_RECOGNISED = 'Ссылка не распознана. Нужна ссылка на подписку по https или QR из приложения владельца.';
const NOT_IMAGE = 'Файл не похож на поддерживаемое изображение.';
const TOO_LARGE = 'Изображение слишком большое или повреждено.';
const NOT_FOUND = 'QR-код не распознан. Выберите более чёткое изображение.';

const qrPng = (text, options = {}) => QRCode.toBuffer(text, { type: 'png', margin: 4, scale: 6, ...options });
const file = (name, buffer, mimeType = 'image/png') => ({ name, mimeType, buffer });

// A white PNG of one bit a pixel: tens of millions of pixels in a few kilobytes, made at once.
function whitePng(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bits a pixel, grey
  const row = Buffer.alloc(1 + Math.ceil(width / 8), 0xff);
  row[0] = 0; // no filter
  const rows = Buffer.concat(Array(height).fill(row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Files whose headers declare width × height but whose bodies hold next to nothing: loading one costs
// nothing, decoding it would cost its declared size.
const DECLARING = {
  png: whitePng,
  jpeg(width, height) {
    const segment = (marker, body) => Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body]);
    const oneCodeTable = (id) => [id, 1, ...Array(15).fill(0), 0]; // one code: difference or end of block 0
    return Buffer.concat([Buffer.from([0xff, 0xd8]), segment(0xdb, [0, ...Array(64).fill(1)]),
      segment(0xc0, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]),
      segment(0xc4, oneCodeTable(0x00)), segment(0xc4, oneCodeTable(0x10)), segment(0xda, [1, 1, 0, 0, 63, 0]),
      Buffer.alloc(16), Buffer.from([0xff, 0xd9])]);
  },
  gif(width, height) {
    const screen = Buffer.alloc(13);
    screen.write('GIF89a');
    screen.writeUInt16LE(width, 6);
    screen.writeUInt16LE(height, 8);
    screen[10] = 0x80; // a palette of two colours
    const frame = Buffer.alloc(10);
    frame[0] = 0x2c;
    frame.writeUInt16LE(width, 5);
    frame.writeUInt16LE(height, 7);
    return Buffer.concat([screen, Buffer.from([0, 0, 0, 255, 255, 255]), frame, Buffer.from([2, 2, 0x44, 0x01, 0, 0x3b])]);
  },
  bmp(width, height) {
    const header = Buffer.alloc(54);
    header.write('BM');
    header.writeUInt32LE(54, 2);
    header.writeUInt32LE(54, 10);
    header.writeUInt32LE(40, 14);
    header.writeInt32LE(width, 18);
    header.writeInt32LE(height, 22);
    header.writeUInt16LE(1, 26);
    header.writeUInt16LE(24, 28);
    return header;
  },
  webp(width, height) {
    const lossless = Buffer.alloc(14);
    lossless.write('VP8L');
    lossless.writeUInt32LE(6, 4);
    lossless[8] = 0x2f;
    lossless.writeUInt32LE(((width - 1) | ((height - 1) << 14)) >>> 0, 9);
    const riff = Buffer.alloc(12);
    riff.write('RIFF');
    riff.writeUInt32LE(4 + lossless.length, 4);
    riff.write('WEBP', 8);
    return Buffer.concat([riff, lossless]);
  },
};

// An SVG of nested <use>: 10^levels copies of one square from about a hundred bytes a level.
function nestedUseSvg(levels) {
  const groups = [];
  for (let level = 1; level <= levels; ++level) {
    groups.push(`<g id="l${level}">${`<use href="#l${level - 1}"/>`.repeat(10)}</g>`);
  }
  return Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"><defs>' +
    `<rect id="l0" width="1" height="1"/>${groups.join('')}</defs><use href="#l${levels}"/></svg>`);
}

// The same picture in another format, by ImageMagick.
const converted = (png, format) => execFileSync('convert', ['png:-', format + ':-'], { input: png });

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
    { name: 'no code', image: file('d.png', whitePng(300, 200)), field: 'было', message: 'QR-код не распознан. Выберите более чёткое изображение.' },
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
  const sizes = [[10, 10], [8000, 5000], [8000, 5001], [1000, 600], [1500, 700], [700, 1900], [4400, 2000], [500, 500]];
  const images = Object.fromEntries(sizes.map(([w, h]) => [`${w}x${h}`, whitePng(w, h).toString('base64')]));
  const t = await bench.open();
  try {
    const result = await t.eval(async (images) => {
      const outcome = (p) => p.then((v) => 'ok:' + v, (e) => e.message);
      const png = (w, h) => new File([Uint8Array.from(atob(images[`${w}x${h}`]), (c) => c.charCodeAt(0))], 'i.png',
        { type: 'image/png' });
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
        const got = await outcome(GuestAccess.decodeQrFile(png(w, h), r.decoder));
        return { got, sizes: r.sizes };
      };
      // PNG's first bytes, so that the whole file is read and handed to the image loader
      const sized = (bytes) => {
        const data = new Uint8Array(bytes);
        data.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
        return new File([data], 'big.png', { type: 'image/png' });
      };
      return {
        atLimit: await outcome(GuestAccess.decodeQrFile(sized(12582912))),
        overLimit: await outcome(GuestAccess.decodeQrFile(sized(12582913))),
        noFile: await outcome(GuestAccess.decodeQrFile(null)),
        noDecoder: await outcome(GuestAccess.decodeQrFile(png(10, 10), 'not a function')),
        pixelsAtLimit: await scanned(8000, 5000),
        pixelsOver: await scanned(8000, 5001),
        s1000: await scanned(1000, 600),
        s1500: await scanned(1500, 700),
        s1900: await scanned(700, 1900),
        s4400: await scanned(4400, 2000),
        firstFound: await scanned(500, 500, 1),
        secondFound: await scanned(500, 500, 2),
      };
    }, images);
    assert.equal(result.atLimit, NOT_IMAGE, 'a file of exactly 12 MiB is read');
    assert.equal(result.overLimit, 'Изображение слишком большое. Максимальный размер — 12 МБ.');
    assert.equal(result.noFile, 'Выберите изображение с QR-кодом.');
    assert.equal(result.noDecoder, 'Модуль чтения QR-кода не загрузился. Перезапустите приложение.');
    assert.deepEqual(result.pixelsAtLimit, { got: NOT_FOUND, sizes: [[2200, 1375, true, 'attemptBoth']] });
    assert.deepEqual(result.pixelsOver, { got: TOO_LARGE, sizes: [] });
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

test('QR reader: each raster format is read by its bytes, whatever type the chooser reports', async () => {
  const code = await qrPng(SHARED_LINK);
  const cases = [
    // [name, bytes, type the chooser reports]
    ['jpeg', converted(code, 'jpeg'), 'image/jpeg'],
    ['gif', converted(code, 'gif'), 'image/gif'],
    ['bmp', converted(code, 'bmp'), 'image/bmp'],
    ['webp', converted(code, 'webp'), 'image/webp'],
    ['png reported as svg', code, 'image/svg+xml'],
    ['jpeg reported as nothing', converted(code, 'jpeg'), ''],
    ['webp reported as png', converted(code, 'webp'), 'image/png'],
  ].map(([name, bytes, type]) => ({ name, bytes: bytes.toString('base64'), type }));
  const t = await bench.open();
  try {
    const got = await t.eval((cases) => Promise.all(cases.map(({ bytes, type }) => {
      const file = new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], 'code', { type });
      return GuestAccess.decodeQrFile(file).catch((e) => e.message);
    })), cases);
    assert.deepEqual(Object.fromEntries(cases.map((c, i) => [c.name, got[i]])),
      Object.fromEntries(cases.map((c) => [c.name, SHARED_LINK])));
  } finally {
    await t.close();
  }
});

test('QR reader: the declared pixel count refuses an image before it is decoded, in every raster format', async () => {
  // the allowed size shows that each fixture's header is read and the image drawn at that size
  const cases = Object.entries(DECLARING).flatMap(([format, make]) => [
    { name: format + ' over the limit', bytes: make(8000, 5001), want: { got: TOO_LARGE, drawn: [] } },
    { name: format + ' allowed', bytes: make(800, 500), want: { got: NOT_FOUND, drawn: [[800, 500], [1600, 1000]] } },
  ]).map((c) => ({ ...c, bytes: c.bytes.toString('base64') }));
  const t = await bench.open();
  try {
    const got = await t.eval(async (cases) => {
      const results = [];
      for (const { bytes } of cases) {
        const drawn = [];
        const decoder = (pixels, w, h) => { drawn.push([w, h]); return null; };
        const file = new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], 'code');
        results.push({ got: await GuestAccess.decodeQrFile(file, decoder).catch((e) => e.message), drawn });
      }
      return results;
    }, cases);
    assert.deepEqual(Object.fromEntries(cases.map((c, i) => [c.name, got[i]])),
      Object.fromEntries(cases.map((c) => [c.name, c.want])));
  } finally {
    await t.close();
  }
});

test('QR reader: an SVG is refused by its bytes before it reaches any image, and the next image is read', async () => {
  const bomb = nestedUseSvg(5);
  const cases = [
    { name: 'nested <use>', image: file('code.svg', bomb, 'image/svg+xml') },
    { name: 'svg named .png', image: file('code.png', bomb, 'image/png') },
  ];
  for (const c of cases) {
    const t = await bench.open({ subscriptions: { [SHARED_LINK]: SERVERS } });
    try {
      // every image source set and every bitmap asked for from here on
      await t.eval(() => {
        window.__handedOver = [];
        const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
        Object.defineProperty(HTMLImageElement.prototype, 'src', {
          ...src, set(value) { window.__handedOver.push(String(value).slice(0, 21)); src.set.call(this, value); },
        });
        const bitmap = window.createImageBitmap;
        window.createImageBitmap = (...args) => { window.__handedOver.push('bitmap'); return bitmap(...args); };
      });
      await t.page.fill('#guestLink', 'было');
      await pickFile(t, c.image);
      await t.waitMessage('#authMessage', NOT_IMAGE, 'err', 1000);
      assert.deepEqual(await t.eval(() => window.__handedOver), [], c.name);
      assert.equal(await t.page.inputValue('#guestLink'), 'было', c.name);

      await pickFile(t, file('next.png', await qrPng(SHARED_LINK)));
      await t.waitMessage('#homeMessage', 'Гостевая подписка подключена.', 'info');
      assert.deepEqual(await t.eval(() => window.__handedOver), ['data:image/png;base64'], c.name);
    } finally {
      await t.close();
    }
  }
});
