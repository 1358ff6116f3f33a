// The demo world on 127.0.0.1, for someone who has no provider: the fake account cabinet with one
// account, a subscription server over HTTPS (the world's own CA), a second real core as the remote
// VPN server and a web page to fetch through it. The run command's demo and its test stand on it.
import { FakeCabinet } from '../page/fake-cabinet.js';
import { makePki, onCleanup, startRemoteCore, startServer, ui } from './world.mjs';

export const DEMO_LOGIN = 'demo@lumenvault.test';
export const DEMO_PASSWORD = 'demo12345';
export const DEMO_SERVER = 'Демо · Локальный';

export async function startDemoWorld() {
  const pki = makePki();
  const remote = await startRemoteCore();
  const marker = 'Lumenvault demo: this page came through the remote core.';
  const site = await startServer({ routes: { 'GET /': { headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: `${marker}\n` } } });
  // The provider's form: base64 of the JSON list of whole client configurations.
  const servers = [remote.server(DEMO_SERVER), remote.server('Демо · Запасной')];
  const sub = await startServer({
    pki,
    routes: { 'GET /sub/demo': { headers: { 'Content-Type': 'text/plain' }, body: Buffer.from(JSON.stringify(servers)).toString('base64') } },
  });
  const cabinet = await new FakeCabinet().start();
  onCleanup(() => cabinet.stop());
  cabinet.users = new Map([[DEMO_LOGIN, DEMO_PASSWORD]]);
  const record = {
    id: 1, status: 'active', is_active: true, is_trial: false, tariff_name: 'Демо', days_left: 30,
    end_date: new Date(Date.now() + 30 * 86400000).toISOString(), traffic_used_gb: 0, traffic_limit_gb: 100,
    device_limit: 3, subscription_url: `${sub.origin}/sub/demo`,
  };
  cabinet.account.subscriptions = [record];
  cabinet.account.subscription = record;
  cabinet.account.balance = { balance_kopeks: 50000 };
  return { pki, remote, site, sub, cabinet, marker, pageUrl: `${site.origin}/` };
}

// Points the page at the demo cabinet (its own `lv_base` setting), signs in with the demo account
// and connects in system-proxy mode, as a user would.
export async function signInAndConnect(app, world) {
  const page = ui(app.s);
  await page.waitVisible('#auth', 60000);
  await app.s.execute('localStorage.setItem(\'lv_base\', arguments[0]); return null', [world.cabinet.base]);
  await page.type('#email', DEMO_LOGIN);
  await page.type('#password', DEMO_PASSWORD);
  await page.click('#emailSubmit');
  await page.waitVisible('#home');
  // The home screen's message says why no server came (a cabinet call that failed, say).
  await page.waitText('#serverName', DEMO_SERVER).catch(async (e) => {
    throw new Error(`${e.message}; the home message reads ${JSON.stringify(await page.text('#homeMessage'))}`);
  });
  await page.click('#power');
  await page.waitText('#stateText', 'Подключено · системный прокси', 30000);
  return page;
}
