'use strict';
// Checks of the shared-link reader and the QR scale choice: node --test ui/guest.test.js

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
