// The window CPU benchmark's hand on the program: started inside the program tests' harness (its own
// display, session bus, HOME and stand-in state), it starts the program under the driver, waits for
// its page to paint, tells its process id ("pid N"), then takes "hide" and "show" a line each from
// standard input and answers "ok" once the window has done it. The program ends with the input.
import readline from 'node:readline';

import { cleanupAll, launch, waitPainted } from '../tests/support/world.mjs';

const app = await launch();
try {
  await waitPainted(app.s);
  console.log(`pid ${app.pid}`);
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line !== 'hide' && line !== 'show') continue;
    // The page's own window calls, as its close dialog and the tray's "Открыть" make them.
    await app.s.page(`async () => { await shell.window.${line}(); }`);
    const visible = await app.s.page('async () => shell.window.isVisible()');
    if (visible !== (line === 'show')) throw new Error(`the window is ${visible ? 'shown' : 'hidden'} after ${line}`);
    console.log('ok');
  }
} catch (e) {
  console.log(`failed ${String(e.message || e).split('\n')[0]}`);
}
await cleanupAll();
process.exit(0);
