'use strict';
// Checks of the shared-link reader, the QR scale choice and the image sniffing: node --test ui/guest.test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const GuestAccess = require('./guest.js');

const SUB = 'https://sub.example.test/s/AbC123?x=1';

test('shared links: accepted forms give the https URL, everything else null', () => {
  const cases = [
    // [input, expected]
    [SUB, SUB],
    ['HTTPS://Sub.Example.Test/s/1', 'HTTPS://Sub.Example.Test/s/1'],
    ['  ' + SUB + '\n', SUB],
    ['\t' + SUB + '\r\n', SUB],
    ['lumenvaultvpn://sub?url=' + encodeURIComponent(SUB), SUB],
    ['LUMENVAULTVPN://import?url=' + encodeURIComponent(SUB), SUB],
    ['lumenvaultvpn://sub?url=https%3A%2F%2Fh.test%2Fa+b', 'https://h.test/a b'],
    ['lumenvaultvpn://sub/' + SUB, SUB],
    ['lumenvaultvpn://sub/' + encodeURIComponent(SUB), SUB],
    ['LumenvaultVPN://sub/' + SUB, SUB],
    ['LumenvaultVPN://SUB/' + encodeURIComponent(SUB), SUB],
    // the query form is tried first, also inside the older form's inner URL
    ['lumenvaultvpn://sub/https://a.test/s?url=' + encodeURIComponent('https://b.test/t'), 'https://b.test/t'],
    ['lumenvaultvpn://sub/https://a.test/s?url=' + encodeURIComponent('http://b.test/t'),
      'https://a.test/s?url=' + encodeURIComponent('http://b.test/t')],

    ['http://sub.example.test/s/1', null],
    ['HTTP://sub.example.test/s/1', null],
    ['lumenvaultvpn://sub?url=' + encodeURIComponent('http://sub.example.test/s'), null],
    ['lumenvaultvpn://sub/http://sub.example.test/s', null],
    ['lumenvaultvpn://sub/' + encodeURIComponent('http://sub.example.test/s'), null],
    ['file:///etc/passwd', null],
    ['ftp://sub.example.test/s', null],
    ['vless://uuid@host.test:443?security=reality#name', null],
    ['javascript:alert(1)', null],
    ['', null],
    ['   ', null],
    ['просто слова', null],
    ['lumenvaultvpn://', null],
    ['lumenvaultvpn://import/' + SUB, null],
    ['lumenvaultvpn://sub/' + encodeURIComponent(encodeURIComponent(SUB)), null],
    ['lumenvaultvpn://sub/%E0%A4%A', null],
    ['lumenvaultvpn://sub?url=', null],
  ];
  for (const [input, expected] of cases) {
    assert.equal(GuestAccess.parseSharedSubscription(input), expected, JSON.stringify(input));
  }
});

test('shared links: values that are no text are refused without failing', () => {
  const values = [null, undefined, false, true, 0, 42, {}, [], [SUB.slice(0, 5)], Object.create(null),
    { toString() { throw new Error('boom'); } }, Symbol('s')];
  for (const value of values) {
    assert.equal(GuestAccess.parseSharedSubscription(value), null, String(typeof value));
  }
  // a list holding just the link turns into that text, as any value's text form would
  assert.equal(GuestAccess.parseSharedSubscription([SUB]), SUB);
});

test('QR scales: shrink large images, enlarge small ones only when it helps', () => {
  const cases = [
    // [width, height, scales]
    [1000, 800, [1, 2]],
    [800, 1000, [1, 2]],
    [1100, 500, [1, 2]],
    [1500, 1500, [1, 2200 / 1500]],
    [1833, 100, [1, 2200 / 1833]],
    [1834, 100, [1]],
    [1900, 1200, [1]],
    [2200, 2200, [1]],
    [4400, 3000, [0.5]],
  ];
  for (const [width, height, scales] of cases) {
    assert.deepEqual(GuestAccess.scalesFor(width, height), scales, `${width}x${height}`);
  }
});

test('image sniffing: the five raster formats by their first bytes, anything else null', () => {
  const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
  const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const cases = [
    // [name, first bytes, type]
    ['png', bytes(PNG, 0, 0, 0, 13, 'IHDR'), 'image/png'],
    ['jpeg', bytes([0xff, 0xd8, 0xff, 0xe0], 0, 16, 'JFIF'), 'image/jpeg'],
    ['gif 87a', bytes('GIF87a', [0x10, 0, 0x10, 0]), 'image/gif'],
    ['gif 89a', bytes('GIF89a'), 'image/gif'],
    ['bmp', bytes('BM', [0x36, 0, 0, 0]), 'image/bmp'],
    ['webp lossy', bytes('RIFF', [0x24, 0, 0, 0], 'WEBPVP8 '), 'image/webp'],
    ['webp lossless', bytes('RIFF', [0xff, 0xff, 0xff, 0xff], 'WEBPVP8L'), 'image/webp'],
    ['webp extended', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8X'), 'image/webp'],

    ['svg', bytes('<svg xmlns="http://www.w3.org/2000/svg">'), null],
    ['svg after a byte order mark', bytes([0xef, 0xbb, 0xbf], '<svg>'), null],
    ['xml prolog', bytes('<?xml version="1.0"?><svg/>'), null],
    ['svg after spaces', bytes('  \n<svg>'), null],
    ['empty', bytes(), null],
    ['png cut short', bytes(PNG.slice(0, 7)), null],
    ['png, one byte wrong', bytes(PNG.slice(0, 7), 0x0b), null],
    ['jpeg cut short', bytes([0xff, 0xd8]), null],
    ['gif of no known version', bytes('GIF88a'), null],
    ['gif in small letters', bytes('gif89a'), null],
    ['bmp cut short', bytes('B'), null],
    ['riff of another kind', bytes('RIFF', [0x24, 0, 0, 0], 'WAVEfmt '), null],
    ['webp without its chunk', bytes('RIFF', [0x24, 0, 0, 0], 'WEBP'), null],
    ['pdf', bytes('%PDF-1.7'), null],
    ['icon', bytes([0, 0, 1, 0, 1, 0]), null],
    ['text', bytes('это не картинка'), null],
  ];
  for (const [name, head, type] of cases) {
    assert.equal(GuestAccess.rasterTypeOf(head), type, name);
  }
});
