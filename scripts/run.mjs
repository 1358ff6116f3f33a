// The run command's part on a virtual display or in the demo: starts the program under
// WebKitWebDriver (the automation the program tests use), saves a screenshot once the page has
// painted, and keeps the program running until Ctrl-C (the run command hands it on as SIGINT),
// when it quits it gracefully.
//   node scripts/run.mjs window   the program as it is; the screenshot shows its first screen
//   node scripts/run.mjs demo     inside the program tests' harness: the demo world, signed in and
//                                 connected before the screenshot
// Expects LV_PROGRAM, LV_TEST_ROOT (where the exit records go) and LV_ARTIFACTS (the screenshot);
// writes its pid to LV_RUN_PID_FILE, where the run command looks for whom to hand a Ctrl-C.
import fs from 'node:fs';
import path from 'node:path';

import { DEMO_LOGIN, DEMO_PASSWORD, signInAndConnect, startDemoWorld } from '../tests/support/demo-world.mjs';
import { cleanupAll, launch, readLog, systemProxyPort, ui, waitPainted } from '../tests/support/world.mjs';

const mode = process.argv[2];
if (mode !== 'window' && mode !== 'demo') {
  console.error('usage: run.mjs window|demo');
  process.exit(2);
}

let app = null;
let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  if (app && app.ended() === null) {
    console.log('run: quitting the program');
    // The program's own graceful quit, as a Ctrl-C in its terminal starts it; its watchdog ends
    // the quit after 25 s, so a program still there well after that is killed by the clean-up.
    try {
      if (!(app.pid > 0)) throw new Error('its pid is not known');
      process.kill(app.pid, 'SIGINT');
      await app.waitEnd(40000);
    } catch (e) {
      console.error(`run: the program did not quit: ${e.message}`);
      code = 1;
    }
  }
  await cleanupAll();
  process.exit(code);
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => stop(0));
if (process.env.LV_RUN_PID_FILE) fs.writeFileSync(process.env.LV_RUN_PID_FILE, `${process.pid}\n`);

try {
  const world = mode === 'demo' ? await startDemoWorld() : null;
  // The program trusts the demo world's CA, as the tests' programs do.
  app = await launch(world ? { SSL_CERT_FILE: world.pki.ca } : {});
  if (world) {
    await signInAndConnect(app, world);
  } else {
    await waitPainted(app.s);
  }
  const shot = await ui(app.s).screenshot('screenshot.png');
  console.log(`run: screenshot saved to ${path.resolve(shot)}`);
  if (world) {
    const port = systemProxyPort();
    console.log(`run: demo account: login ${DEMO_LOGIN}, password ${DEMO_PASSWORD} (cabinet ${world.cabinet.base})`);
    console.log('run: signed in and connected (system proxy); the system proxy names 127.0.0.1:' + port);
    // --noproxy '': a NO_PROXY naming 127.0.0.1 would otherwise send the request past the proxy.
    console.log(`run: try it: curl --noproxy '' -x http://127.0.0.1:${port} ${world.pageUrl}`);
    console.log(`run: the remote core logs what it carries to ${world.remote.accessLogFile}`);
  }
  console.log('run: the program keeps running (Ctrl-C ends it)');
} catch (e) {
  console.error(`run: ${e.stack || e}\n--- app.log ---\n${readLog()}`);
  await stop(1);
}
// Until Ctrl-C, or until the program ends by itself (the tray's "Выход").
const watch = setInterval(() => {
  if (app.ended() !== null && !stopping) {
    clearInterval(watch);
    console.log(`run: the program ended with ${app.ended()}`);
    stop(0);
  }
}, 500);
