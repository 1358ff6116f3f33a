'use strict';

// The page's start: the page-wide record, the screens wired to it and to each other, then the start-up.
// The record is handed to each screen that reads or writes it; no screen reaches it as a global.

function createState() {
  return {
    servers: [],
    selected: 0,
    tun: localStorage.getItem('lv_tun') === '1',
    subscription: null,
    subscriptions: [],
    subIndex: 0,
    balanceKopeks: null,
    busy: false,
    connected: false,
    guestMode: false,
    usingSharedSubscription: false,
  };
}

// The start-up's two operations, kept under their names in the page's global scope.
const { enter, checkUpdate } = (() => {
  const state = createState();
  const win = shell.window;

  const connection = connectionScreen(state);
  windowControls(state, win, connection);
  // The subscription load starts the balance request, and a purchase loads the subscription again.
  const subscriptions = subscriptionScreen(state, { ...connection, loadBalance: () => plans.loadBalance() });
  const plans = plansScreen(state, subscriptions);
  const signIn = signInScreen(state, subscriptions);
  guestAccessScreen(state, { ...signIn, ...connection, ...subscriptions });
  accountScreen(state, subscriptions);
  const update = updateDialog();

  signIn.renderAuthMode();
  return { enter: subscriptions.enter, checkUpdate: update.checkUpdate };
})();

(async function startUp() {
  try {
    await store.load();
  } catch (_) {
    // an unreadable protected storage leaves the page signed out
  }
  if (store.loggedIn || store.guestSubscription !== '') await enter();
  checkUpdate();
  setInterval(checkUpdate, UPDATE_EVERY);
})();
