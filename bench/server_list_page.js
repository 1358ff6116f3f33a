'use strict';
// What a long server list costs the page: the time from a press on the server row to the first
// painted frame of the sheet, the rows in the document, and the page's JavaScript heap after a
// collection. Not a test (it drives the page test bench, Chromium): run it by hand, e.g.
//   taskset -c 2-7 node bench/server_list_page.js 100000 1000000
// Each count gets a fresh page of its own; the list goes through the bench's fake back end.

const fs = require('node:fs');
const { Bench, OWN_LINK } = require('../tests/page/harness');

function servers(count) {
  const list = new Array(count);
  for (let i = 0; i < count; i++) list[i] = { index: i, name: 'Сервер ' + i, transport: i % 2 ? 'tls · ws' : 'tcp' };
  return list;
}

// The resident memory of the browser's renderer processes, in megabytes (Linux /proc).
async function rendererMegabytes(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let kilobytes = 0;
  for (const info of processInfo.filter((p) => p.type === 'renderer')) {
    const status = fs.readFileSync('/proc/' + info.id + '/status', 'utf8');
    kilobytes += Number(/VmRSS:\s+([0-9]+)/.exec(status)[1]);
  }
  return kilobytes / 1024;
}

async function heapMegabytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / 1048576;
}

async function measure(bench, count) {
  const loadStart = Date.now();
  const t = await bench.openHome({ subscriptions: { [OWN_LINK]: servers(count) }, readyTimeout: 600000 });
  try {
    const loaded = Date.now() - loadStart;
    const cdp = await t.context.newCDPSession(t.page);
    const before = await heapMegabytes(cdp);
    const opened = await t.eval(async () => {
      const start = performance.now();
      document.querySelector('#serverPick').click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { ms: performance.now() - start, rows: document.querySelectorAll('#serverList .server').length };
    });
    const after = await heapMegabytes(cdp);
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const nodes = metrics.find((m) => m.name === 'Nodes').value;
    const resident = await rendererMegabytes(bench.browser);
    const scrolled = await t.eval(async () => {
      const panel = document.querySelector('#sheet .panel');
      const start = performance.now();
      panel.scrollTop = panel.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const rows = document.querySelectorAll('#serverList .server');
      return { ms: performance.now() - start, last: rows[rows.length - 1].querySelector('.line').textContent };
    });
    console.log([
      'servers ' + count,
      'page ready (load + answer) ' + loaded + ' ms',
      'sheet to first frame ' + opened.ms.toFixed(1) + ' ms',
      'rows in the document ' + opened.rows + ', nodes ' + nodes,
      'JS heap before the sheet ' + before.toFixed(1) + ' MB, with it open ' + after.toFixed(1) + ' MB',
      'renderer processes resident with the sheet open ' + resident.toFixed(0) + ' MB',
      'scroll to the end ' + scrolled.ms.toFixed(1) + ' ms (last row: ' + scrolled.last + ')',
    ].join('\n  '));
  } finally {
    await t.close();
  }
}

(async () => {
  const counts = process.argv.slice(2).map(Number).filter((n) => Number.isInteger(n) && n > 0);
  const bench = await new Bench().start();
  try {
    for (const count of counts.length ? counts : [100000, 1000000]) await measure(bench, count);
  } finally {
    await bench.stop();
  }
})();
