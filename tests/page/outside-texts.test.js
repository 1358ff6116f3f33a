'use strict';
// Texts from outside the page (the cabinet, the subscription, the update server): a direction
// override in one leaves the page's own words in their order, and a huge one is shown cut.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Bench, OWN_LINK, subscription } = require('./harness');

let bench;
test.before(async () => { bench = await new Bench().start(); });
test.after(() => bench.stop());

const RLO = '\u202e';

const pickerShown = (t) => t.until(() => t.visible('#pickSheet'), 'picker');
const pick = (t, n) => t.page.click('#pickList .server >> nth=' + n);

// The boxes of the given words of an element's text, as rendered: a word is found in the text the
// element's text nodes make together, so a word may span several of them.
const wordBoxes = (t, selector, words) => t.eval(([s, list]) => {
  const root = document.querySelector(s);
  const nodes = [];
  let text = '';
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push({ node, from: text.length });
    text += node.data;
  }
  const place = (offset) => {
    for (let i = nodes.length - 1; i >= 0; i--) {
      if (nodes[i].from <= offset && offset < nodes[i].from + nodes[i].node.data.length) {
        return [nodes[i].node, offset - nodes[i].from];
      }
    }
    return null;
  };
  return list.map((word) => {
    const start = text.indexOf(word);
    if (start < 0) return { word, missing: text };
    const range = document.createRange();
    range.setStart(...place(start));
    const [node, offset] = place(start + word.length - 1);
    range.setEnd(node, offset + 1);
    const box = range.getBoundingClientRect();
    return { word, left: box.left, right: box.right, top: box.top };
  });
}, [selector, words]);

// Where the words do not stand on one line, each to the right of the one before: a text per fault.
async function outOfOrder(t, selector, words) {
  const boxes = await wordBoxes(t, selector, words);
  const faults = [];
  for (let i = 1; i < boxes.length; i++) {
    const [before, after] = [boxes[i - 1], boxes[i]];
    if (before.missing || after.missing) faults.push(selector + ': missing in ' + JSON.stringify(boxes));
    else if (Math.abs(before.top - after.top) >= 4) faults.push(selector + ': not on one line');
    else if (before.right > after.left + 0.5) faults.push(selector + ': «' + after.word + '» left of «' + before.word + '»');
  }
  return faults;
}

test('a direction override in a cabinet text turns no sentence of the page around', async () => {
  const devices = [{ hwid: 'h1', device_model: RLO + 'ПК Иры', platform: RLO + 'Windows', last_seen_at: '2026-12-01' }];
  const tariffs = [
    { id: 1, name: RLO + 'Базовый', traffic_limit_gb: RLO + '100', device_limit: 3 },
  ];
  const t = await bench.openHome({
    cabinet: (c) => {
      c.account.devices = { devices };
      c.account.tariffs = { tariffs };
      c.account.referral = { referral_link: 'https://t.me/b?start=r1', invited_count: RLO + '12', earned_kopeks: 100 };
    },
  });
  const faults = [];
  const inOrder = async (selector, words) => faults.push(...(await outOfOrder(t, selector, words)));
  try {
    await t.click('#openDevices');
    await pickerShown(t);
    await inOrder('#pickList .server .muted', ['Windows', '·', '2026-12-01']);
    await pick(t, 0);
    await t.until(async () => (await t.text('#pickTitle')).startsWith('Отключить «'), 'the question');
    await inOrder('#pickTitle', ['Отключить', 'ПК Иры', '»?']);
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'Устройство «' + RLO + 'ПК Иры» отключено.', 'info');
    await inOrder('#homeMessage', ['Устройство', 'ПК Иры', 'отключено.']);

    await t.click('#openTariffs');
    await pickerShown(t);
    await inOrder('#pickList .server .muted', ['100', 'ГБ', '·', '3 устр.']);
    await pick(t, 0);
    await t.waitMessage('#homeMessage', 'У тарифа «' + RLO + 'Базовый» не задано ни одного срока.');
    await inOrder('#homeMessage', ['У тарифа', 'Базовый', 'не задано ни одного срока.']);

    await t.click('#openReferral');
    await pickerShown(t);
    await inOrder('#pickMessage', ['Приглашено:', '12', 'заработано', '1 ₽']);
    assert.deepEqual(faults, []);
  } finally {
    await t.close();
  }
});

test('every outside text the page shows whole stands in an isolating element of its own', async () => {
  const servers = [{ index: 0, name: RLO + 'Сервер', transport: RLO + 'tls · ws' }];
  const own = [
    subscription({ tariff_name: RLO + 'Стандарт', device_limit: RLO + '3' }),
    subscription({ id: 8, tariff_name: 'Второй' }),
  ];
  const t = await bench.open({
    signedIn: true,
    subscriptions: { [OWN_LINK]: servers },
    cabinet: (c) => { c.account.subscriptions = own; },
    handlers: { check_update: () => ({ version: RLO + '1.3.0', notes: RLO + 'Быстрее', can_install: true, failed: false }) },
  });
  try {
    await t.homeReady();
    await t.until(() => t.visible('#updateAsk'), 'the update offer');
    // The server sheet opens beneath the dialog.
    await t.eval(() => document.querySelector('#serverPick').click());
    await t.until(() => t.visible('#sheet'), 'server sheet');
    const cases = [
      ['#serverName', RLO + 'Сервер'], ['#serverTransport', RLO + 'tls · ws'],
      ['#serverList .server .line', RLO + 'Сервер'], ['#serverList .server .muted', RLO + 'tls · ws'],
      ['#planName', RLO + 'Стандарт'], ['#devices', RLO + '3'], ['#subPickName', RLO + 'Стандарт'],
      ['#updateTitle', RLO + '1.3.0'], ['#updateNotes', RLO + 'Быстрее'],
    ];
    const found = await t.eval((list) => list.map(([selector]) => {
      const held = document.querySelector(selector).querySelector('bdi');
      return held ? [held.textContent, getComputedStyle(held).unicodeBidi] : null;
    }), cases);
    assert.deepEqual(found, cases.map(([, text]) => [text, 'isolate']));
    assert.equal(await t.text('#updateTitle'), 'Вышла версия ' + RLO + '1.3.0');

    // The version is the dialog's monospace text.
    const version = await t.eval(() => {
      const style = getComputedStyle(document.querySelector('#updateTitle bdi'));
      return [style.fontFamily, style.fontSize, style.color];
    });
    assert.deepEqual(version, ['ui-monospace, "Cascadia Mono", Consolas, monospace', '12px', 'rgb(207, 170, 98)']);

    await t.click('#updateLater');
    await t.page.keyboard.press('Escape');
    await t.page.fill('#promoCode', 'nope');
    t.cabinet.override('POST', 'cabinet/promocode/activate', { status: 400, body: { detail: RLO + 'Нет такого' } });
    await t.click('#promoSubmit');
    await t.waitMessage('#homeMessage', RLO + 'Нет такого');
    assert.equal(await t.eval(() => document.querySelector('#homeMessage bdi').textContent), RLO + 'Нет такого');
  } finally {
    await t.close();
  }
});

test('a huge outside text is shown cut at a character boundary, with an ellipsis', async () => {
  // A name of astral characters makes any odd cut fall inside a pair of UTF-16 units.
  const huge = (unit) => unit.repeat(Math.ceil((1 << 20) / unit.length));
  const serverName = 'S' + huge('😀');
  const planName = huge('Тариф ');
  const deviceName = huge('ПК');
  const notes = huge('Быстрее и стабильнее. ');
  const t = await bench.openHome({
    own: [subscription({ tariff_name: planName })],
    subscriptions: { [OWN_LINK]: [{ index: 0, name: serverName, transport: 'tcp' }] },
    cabinet: (c) => { c.account.devices = { devices: [{ hwid: 'h1', device_model: deviceName }] }; },
    handlers: { check_update: () => ({ version: '1.3.0', notes, can_install: true, failed: false }) },
  });
  try {
    await t.until(() => t.visible('#updateAsk'), 'the update offer');
    // What a row and the dialog lay out at once: a name keeps at least 100 characters and at most
    // 1000, the notes at least 10000 and at most 65536.
    const NAME = [100, 1000];
    const NOTES = [10000, 65536];
    await t.click('#updateLater');
    // Both sheets open, one over the other.
    await t.click('#openDevices');
    await pickerShown(t);
    await t.eval(() => document.querySelector('#serverPick').click());
    await t.until(() => t.visible('#sheet'), 'server sheet');
    const shown = await t.eval(() => Object.fromEntries(
      ['#serverName', '#serverList .server .line', '#planName', '#pickList .server .line', '#updateNotes']
        .map((selector) => [selector, document.querySelector(selector).textContent])));
    const expect = {
      '#serverName': [serverName, NAME], '#serverList .server .line': [serverName, NAME],
      '#planName': [planName, NAME], '#pickList .server .line': [deviceName, NAME], '#updateNotes': [notes, NOTES],
    };
    for (const [selector, [full, [least, most]]] of Object.entries(expect)) {
      const text = shown[selector];
      assert.ok(text.length >= least && text.length <= most + 1, selector + ' is ' + text.length + ' long');
      assert.ok(text.endsWith('…') && full.startsWith(text.slice(0, -1)), selector + ' is the start and an ellipsis');
      assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text),
        selector + ' holds no half of a character');
    }
    // A name that fits is shown whole.
    t.host.subscriptions.set(OWN_LINK, [{ index: 0, name: 'Ж'.repeat(NAME[0]), transport: 'tcp' }]);
    await t.eval(() => document.querySelector('#refresh').click());
    await t.waitText('#serverName', 'Ж'.repeat(NAME[0]));
  } finally {
    await t.close();
  }
});
