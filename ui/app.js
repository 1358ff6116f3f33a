'use strict';

/* ---------- shared page helpers ---------- */

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));

const state = {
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

const win = shell.window;

// Failures reach the page as plain texts; anything else thrown is turned into one.
function textOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

function message(node, text, type = 'err') {
  const shown = text === undefined || text === null ? '' : String(text);
  node.className = 'msg ' + type;
  node.textContent = shown;
  if (shown === '') node.classList.add('hidden');
}

const moneyFormat = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 0, maximumFractionDigits: 2 });

function money(kopeks) {
  const amount = Number(kopeks);
  return moneyFormat.format(Number.isFinite(amount) ? amount / 100 : 0) + ' ₽';
}

function escape(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function plural(count, one, few, many) {
  const n = Math.abs(count) % 100;
  const d = n % 10;
  if (n >= 11 && n <= 19) return many;
  if (d >= 2 && d <= 4) return few;
  if (d === 1) return one;
  return many;
}

function daysUntil(endDate) {
  if (endDate === undefined || endDate === null || endDate === '') return null;
  const at = Date.parse(String(endDate));
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - Date.now()) / 86400000));
}

function present(value) {
  return value !== undefined && value !== null;
}

function show(node, visible) {
  node.classList.toggle('hidden', !visible);
}

// Builds an element whose texts are set as text, never parsed as markup.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/* ---------- window buttons, exit dialog, Escape, backdrops, tray ---------- */

// Failures of the window calls show nothing.
const quietly = (call) => Promise.resolve().then(call).catch(() => {});

$('#minimize').addEventListener('click', () => { quietly(() => win.minimize()); });
$('#close').addEventListener('click', () => { quietly(() => win.close()); });

function askBeforeExit() {
  $('#exitHint').textContent = state.connected
    ? '«Свернуть» — VPN продолжит работать, приложение останется в трее. '
      + '«Выйти» — соединение разорвётся, процессы закроются, порты освободятся.'
    : '«Свернуть» — приложение останется в трее и откроется по значку. '
      + '«Выйти» — закроется полностью, вместе со своими процессами.';
  show($('#exitAsk'), true);
  $('#exitHide').focus();
}

function closeAsk() {
  show($('#exitAsk'), false);
}

$('#exitCancel').addEventListener('click', closeAsk);
$('#exitHide').addEventListener('click', () => {
  closeAsk();
  quietly(() => win.hide());
});
$('#exitQuit').addEventListener('click', () => {
  $('#exitQuit').disabled = true;
  $('#exitHide').disabled = true;
  $('#exitCancel').disabled = true;
  $('#exitHint').textContent = 'Отключаюсь и закрываю процессы…';
  invoke('quit_app').catch(() => {});
});

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  if (!$('#exitAsk').classList.contains('hidden')) closeAsk();
  else if (!$('#pickSheet').classList.contains('hidden')) show($('#pickSheet'), false);
  else if (!$('#sheet').classList.contains('hidden')) show($('#sheet'), false);
});

$('#exitAsk').addEventListener('click', (event) => {
  if (event.target === event.currentTarget) closeAsk();
});
for (const id of ['#pickSheet', '#sheet']) {
  $(id).addEventListener('click', (event) => {
    if (event.target === event.currentTarget) show(event.currentTarget, false);
  });
}

async function onTray(payload) {
  if (payload === 'connect' && !state.connected && !state.busy) await connect();
  else if (payload === 'disconnect' && state.connected && !state.busy) await disconnectNow().catch(() => {});
}

function listen(event, handler) {
  Promise.resolve()
    .then(() => shell.listen(event, handler))
    .catch(() => {});
}

listen('close-requested', () => askBeforeExit());
listen('tray', (event) => { onTray(event && event.payload); });

/* ---------- sign-in and sign-out ---------- */

let registerMode = false;
let polling = false;
const TELEGRAM_HOST = 't.me';
const authMessage = () => $('#authMessage');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function renderAuthMode() {
  $('#authTitle').textContent = registerMode ? 'Регистрация' : 'Вход';
  $('#emailSubmit').textContent = registerMode ? 'Зарегистрироваться' : 'Войти';
  $('#toggleRegister').textContent = registerMode ? 'Уже есть аккаунт? Войти' : 'Нет аккаунта? Регистрация';
  show($('#referralField'), registerMode);
  show($('#forgot'), !registerMode);
}

$('#toggleRegister').addEventListener('click', () => {
  registerMode = !registerMode;
  renderAuthMode();
  message(authMessage(), '');
});

$('#emailForm').addEventListener('submit', async (event) => {
  event.preventDefault();
  const email = $('#email').value.trim();
  const password = $('#password').value;
  message(authMessage(), '');
  $('#emailSubmit').disabled = true;
  try {
    if (registerMode) {
      const answer = await api.emailRegister(email, password, $('#referral').value.trim());
      if (await store.save(answer)) await enter();
      else message(authMessage(), answer.message || 'Подтвердите почту по ссылке из письма, затем войдите.', 'info');
    } else {
      const answer = await api.emailLogin(email, password);
      if (await store.save(answer)) await enter();
      else message(authMessage(), answer.message || 'Не удалось войти.');
    }
  } catch (failure) {
    message(authMessage(), textOf(failure));
  } finally {
    $('#emailSubmit').disabled = false;
  }
});

$('#forgot').addEventListener('click', async () => {
  const email = $('#email').value.trim();
  if (!email.includes('@')) {
    message(authMessage(), 'Введите почту, на которую зарегистрирован аккаунт.');
    return;
  }
  try {
    await api.forgotPassword(email);
  } catch (_) {
    // the same answer in every case: the screen must not tell whether the account exists
  }
  message(authMessage(), 'Если такая почта у нас есть, письмо уже отправлено.', 'info');
});

async function telegramSignIn() {
  let request;
  try {
    request = await api.deepLinkRequest();
  } catch (failure) {
    message(authMessage(), textOf(failure));
    return;
  }
  if (!request.bot_username) {
    message(authMessage(), 'Сервер не вернул имя бота.');
    return;
  }
  invoke('open_url', {
    url: 'https://' + TELEGRAM_HOST + '/' + request.bot_username + '?start=webauth_' + request.token,
  }).catch(() => {});
  message(authMessage(), 'Подтвердите вход в Telegram — я подожду.', 'info');
  $('#telegramButton').disabled = true;
  const lifetime = Number(request.expires_in);
  const deadline = Date.now() + (Number.isFinite(lifetime) && lifetime > 0 ? lifetime : 300) * 1000;
  while (Date.now() < deadline) {
    await sleep(2000);
    let answer;
    try {
      answer = await api.deepLinkPoll(request.token);
    } catch (_) {
      continue;
    }
    const status = Number(answer.status);
    if (status === 200) {
      let signIn = null;
      try {
        signIn = JSON.parse(answer.body);
      } catch (_) {
        signIn = null;
      }
      if (await store.save(signIn)) await enter();
      else message(authMessage(), 'Сервер вернул пустой ответ.');
      return;
    }
    if (status === 410) {
      message(authMessage(), 'Время авторизации истекло, попробуйте ещё раз.');
      return;
    }
  }
  message(authMessage(), 'Время авторизации истекло, попробуйте ещё раз.');
}

$('#telegramButton').addEventListener('click', async () => {
  if (polling) return;
  polling = true;
  message(authMessage(), '');
  try {
    await telegramSignIn();
  } catch (failure) {
    message(authMessage(), textOf(failure));
  } finally {
    polling = false;
    $('#telegramButton').disabled = false;
  }
});

$('#logout').addEventListener('click', async () => {
  try {
    await invoke('disconnect');
    if (!state.guestMode && store.refresh) await api.logout(store.refresh);
  } catch (_) {
    // the local sign-out goes on whatever the back end or the cabinet said
  }
  // A refusal of the protected storage must not stop the reload: the cabinet has been told already.
  try {
    if (state.guestMode) await store.clearGuest();
    else await store.clear();
  } catch (_) {
    // ignored, as every failure of the sign-out
  }
  location.reload();
});

/* ---------- rows of the sheets ---------- */

function pickRow(selected, title, subtitle, right) {
  const row = el('button', 'server');
  row.type = 'button';
  row.setAttribute('aria-selected', selected ? 'true' : 'false');
  const text = el('span', 'pick-text');
  text.append(el('span', 'line', title), el('span', 'line tiny muted', subtitle));
  row.append(text);
  if (right !== undefined) row.append(el('span', 'right', right));
  return row;
}

// A list up to this long is built whole. A longer one holds only the rows in view and a few on
// either side, moved as its panel scrolls, so that a list of any length costs about a screenful.
const WHOLE_LIST_ROWS = 200;
const ROWS_BEYOND_VIEW = 8;
const SCREENFUL_ROWS = 32;
// Layout engines cap a box near 33.5 million pixels; a list that would be taller is scrolled in proportion.
const TALLEST_LIST_PX = 15000000;

const rowWindows = new WeakMap();

// Fills list, inside its scrolling panel, with count rows. rowAt(position) gives a row's parts
// ({ selected, title, subtitle, right }); a click on a row runs onPick(position). The panel must be shown.
function fillRows(panel, list, count, rowAt, onPick) {
  const previous = rowWindows.get(list);
  if (previous) previous.stop();
  rowWindows.delete(list);
  list.replaceChildren();
  list.style.paddingTop = '';
  list.style.paddingBottom = '';
  panel.style.overflowAnchor = '';
  const build = (position) => {
    const parts = rowAt(position);
    const row = pickRow(parts.selected, parts.title, parts.subtitle, parts.right);
    row.addEventListener('click', () => onPick(position));
    return row;
  };
  if (count <= WHOLE_LIST_ROWS) {
    for (let position = 0; position < count; position++) list.append(build(position));
    return;
  }

  // Every row gets the height of one with all its parts, so that a row's place follows from its position.
  const probe = pickRow(false, 'Ág', 'Ág', 'Ág');
  list.append(probe);
  const height = probe.getBoundingClientRect().height;
  probe.remove();
  const gap = parseFloat(getComputedStyle(list).rowGap) || 0;
  const pitch = height + gap;
  const full = count * pitch - gap;
  const tall = Math.min(full, TALLEST_LIST_PX);
  const rows = new Map(); // position -> its row in the document
  const positions = new WeakMap(); // and back
  let from = 0;
  let to = 0;

  // focus: the position of a row that has just taken the focus; the rows beyond it are made at once,
  // so that the next Tab finds one before the panel's scroll has been seen.
  function render(focus) {
    const view = panel.clientHeight;
    const listTop = list.getBoundingClientRect().top - panel.getBoundingClientRect().top - panel.clientTop
      + panel.scrollTop;
    // y: the view's top within the list as laid out; offset: the same place within the full list.
    const y = Math.min(Math.max(panel.scrollTop - listTop, 0), Math.max(tall - view, 0));
    const offset = tall > view ? (y * (full - view)) / (tall - view) : 0;
    let first = Math.max(0, Math.floor(offset / pitch) - ROWS_BEYOND_VIEW);
    let end = Math.min(count, Math.ceil((offset + view) / pitch) + ROWS_BEYOND_VIEW);
    if (focus !== undefined && focus >= first - SCREENFUL_ROWS && focus < end + SCREENFUL_ROWS) {
      first = Math.max(0, Math.min(first, focus - ROWS_BEYOND_VIEW));
      end = Math.min(count, Math.max(end, focus + ROWS_BEYOND_VIEW + 1));
    }
    let top = y - offset + first * pitch;
    // Scrolled in proportion, the rows beyond the view may reach past the list's ends: they go.
    if (top < 0) {
      const skip = Math.ceil(-top / pitch);
      first += skip;
      top += skip * pitch;
    }
    const extent = (rowCount) => (rowCount > 0 ? rowCount * pitch - gap : 0);
    while (end > first && tall - top - extent(end - first) < 0) end--;

    const keptFrom = Math.max(first, from);
    const kept = keptFrom < Math.min(end, to);
    for (const [position, row] of rows) {
      if (position < first || position >= end) {
        row.remove();
        rows.delete(position);
      }
    }
    const firstKept = kept ? rows.get(keptFrom) : null;
    for (let position = first; position < end; position++) {
      if (rows.has(position)) continue;
      const row = build(position);
      row.style.height = height + 'px';
      rows.set(position, row);
      positions.set(row, position);
      if (firstKept && position < keptFrom) list.insertBefore(row, firstKept);
      else list.append(row);
    }
    from = first;
    to = end;
    list.style.paddingTop = top + 'px';
    list.style.paddingBottom = Math.max(0, tall - top - extent(end - first)) + 'px';
  }

  // The rows are placed from the scroll position; the engine's own scroll anchoring would move it back.
  panel.style.overflowAnchor = 'none';
  const onScroll = () => render();
  const onFocus = (event) => {
    const row = event.target.closest('.server');
    if (positions.has(row)) render(positions.get(row));
  };
  panel.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', onScroll);
  list.addEventListener('focusin', onFocus);
  rowWindows.set(list, {
    stop() {
      panel.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onScroll);
      list.removeEventListener('focusin', onFocus);
    },
  });
  // The panel grows with its list: at its full height first, so that the first rows fill the view.
  list.style.paddingBottom = tall + 'px';
  render();
}

/* ---------- subscriptions and server choice ---------- */

function isActive(sub) {
  if (!sub || typeof sub !== 'object') return false;
  const status = String(sub.status === undefined || sub.status === null ? '' : sub.status).toLowerCase();
  return status === 'active' || status === 'trial' || sub.is_active === true;
}

function subTitle(sub) {
  if (sub.tariff_name) return String(sub.tariff_name);
  if (sub.is_trial === true) return 'Пробная подписка';
  return 'Подписка №' + (present(sub.id) ? sub.id : '—');
}

async function enter() {
  show($('#auth'), false);
  show($('#home'), true);
  state.guestMode = !store.loggedIn && store.guestSubscription !== '';
  state.usingSharedSubscription = state.guestMode;
  renderMode();
  renderAccessMode();
  await loadSubscription();
}

async function loadSubscription() {
  try {
    await loadSubscriptionSteps();
  } catch (failure) {
    message($('#homeMessage'), textOf(failure));
  }
}

async function loadSubscriptionSteps() {
  const home = $('#homeMessage');
  message(home, '');
  const shared = store.guestSubscription;
  state.guestMode = !store.loggedIn && shared !== '';
  state.usingSharedSubscription = state.guestMode;
  renderAccessMode();

  if (state.guestMode) {
    state.subscription = null;
    state.subscriptions = [];
    state.subIndex = 0;
    renderSubscription();
    renderSubSwitcher();
    await loadServers(shared);
    return;
  }

  loadBalance();
  let ownLink = '';
  let accountFailure = null;
  try {
    const answer = await api.subscriptions();
    const list = Array.isArray(answer.subscriptions) ? answer.subscriptions : [];
    state.subscriptions = list;
    if (state.subIndex >= list.length) state.subIndex = 0;
    if (!list.some(isActive)) state.subIndex = 0;
    else if (!isActive(list[state.subIndex])) state.subIndex = list.findIndex(isActive);
    let current = list[state.subIndex] || null;
    if (!current) {
      const single = await api.subscription().catch(() => null);
      if (single && typeof single === 'object'
          && ((present(single.id) && single.id !== 0 && single.id !== '') || nonEmptyText(single.subscription_url))) {
        current = single;
        state.subscriptions = [single];
        state.subIndex = 0;
      }
    }
    state.subscription = current;
    ownLink = current ? nonEmptyText(current.subscription_url) : '';
    if (!ownLink) {
      const link = await api.connectionLink().catch(() => null);
      ownLink = link && typeof link === 'object' ? nonEmptyText(link.subscription_url) : '';
    }
  } catch (failure) {
    accountFailure = failure;
    state.subscription = null;
    state.subscriptions = [];
    state.subIndex = 0;
    ownLink = '';
  }

  const link = ownLink || shared;
  state.usingSharedSubscription = shared !== '' && link === shared;
  renderAccessMode();
  renderSubscription();
  renderSubSwitcher();

  if (!link) {
    message(home, accountFailure !== null ? textOf(accountFailure) : 'Подписки нет. Оформите тариф в личном кабинете.');
    $('#serverName').textContent = 'Нет подписки';
    return;
  }
  const loaded = await loadServers(link);
  if (loaded && ownLink && shared !== '' && ownLink !== shared) {
    // The account's own subscription works, so this computer stops taking a place in the owner's plan.
    await store.clearGuest();
    state.usingSharedSubscription = false;
    renderAccessMode();
  } else if (loaded && state.usingSharedSubscription && store.loggedIn) {
    message(home, 'Пока у аккаунта нет своей подписки, используется гостевой доступ.', 'info');
  }
}

function renderAccessMode() {
  for (const node of $$('.account-only')) show(node, !state.guestMode);
  $('#logout').textContent = state.guestMode ? 'Отключить гостевой доступ' : 'Выйти из аккаунта';
  show($('#guestAccessCard'), state.guestMode || state.usingSharedSubscription);
  show($('#guestAccountLogin'), state.guestMode);
  $('#guestAccessText').textContent = state.guestMode
    ? 'Серверы получены по ссылке владельца. Кабинет, покупки и устройства недоступны.'
    : 'Общая ссылка работает как запасная, пока у аккаунта нет своей подписки.';
}

function renderSubscription() {
  const bar = $('#trafficBar');
  const fill = bar.firstElementChild;
  const set = (id, text) => { $(id).textContent = text; };
  if (state.usingSharedSubscription) {
    set('#planName', 'Гостевая подписка');
    set('#planState', 'Активна по ссылке владельца');
    set('#days', '—');
    set('#daysWord', '');
    set('#traffic', 'Данные доступны владельцу');
    show(bar, false);
    set('#devices', '—');
    return;
  }
  const sub = state.subscription;
  if (!sub) {
    set('#planName', 'Подписки нет');
    set('#planState', '');
    set('#days', '—');
    set('#daysWord', '');
    set('#traffic', '—');
    show(bar, false);
    set('#devices', '—');
    return;
  }
  set('#planName', sub.tariff_name ? String(sub.tariff_name) : sub.is_trial === true ? 'Пробная подписка' : 'Подписка');
  set('#planState', isActive(sub) ? 'Активна' : 'Неактивна');
  const days = present(sub.days_left) ? Number(sub.days_left) : daysUntil(sub.end_date);
  if (days === null || Number.isNaN(days)) {
    set('#days', '—');
    set('#daysWord', '');
  } else {
    set('#days', String(days));
    set('#daysWord', plural(days, 'день', 'дня', 'дней') + ' осталось');
  }
  const used = present(sub.traffic_used_gb) ? Number(sub.traffic_used_gb) || 0 : 0;
  const limit = Number(sub.traffic_limit_gb);
  const unlimited = !present(sub.traffic_limit_gb) || !limit;
  if (unlimited) {
    set('#traffic', used.toFixed(1) + ' ГБ · безлимит');
    show(bar, false);
    fill.style.width = '0%';
  } else {
    set('#traffic', used.toFixed(1) + ' из ' + limit.toFixed(0) + ' ГБ');
    show(bar, true);
    fill.style.width = Math.round(Math.min(1, used / limit) * 100) + '%';
  }
  set('#devices', present(sub.device_limit) ? String(sub.device_limit) : '—');
}

function renderSubSwitcher() {
  const many = state.subscriptions.length > 1;
  show($('#subSwitcher'), many);
  if (!many) return;
  const current = state.subscriptions[state.subIndex];
  $('#subPickName').textContent = current ? subTitle(current) : '—';
  $('#subPickHint').textContent = 'подписок: ' + state.subscriptions.length + ' · нажмите, чтобы переключить';
}

$('#subPick').addEventListener('click', () => {
  const items = state.subscriptions.map((sub, position) => {
    let subtitle = 'неактивна';
    if (isActive(sub)) {
      const days = daysUntil(sub.end_date);
      subtitle = days === null ? 'активна' : 'активна · ' + days + ' дн.';
    }
    return { title: subTitle(sub), subtitle, selected: position === state.subIndex };
  });
  openPicker('Ваши подписки', items, async (position) => {
    if (position === state.subIndex) return;
    state.subIndex = position;
    if (state.connected) {
      try {
        await disconnectNow();
      } catch (_) {
        return;
      }
    }
    await loadSubscription();
  });
});

function openPicker(title, items, onPick, note) {
  $('#pickTitle').textContent = title;
  message($('#pickMessage'), note || '', 'info');
  show($('#pickSheet'), true);
  const list = $('#pickList');
  fillRows($('#pickSheet .panel'), list, items.length, (position) => {
    const item = items[position];
    return {
      selected: item.selected, title: present(item.title) ? String(item.title) : '',
      subtitle: present(item.subtitle) ? String(item.subtitle) : '', right: item.right ? String(item.right) : undefined,
    };
  }, async (position) => {
    show($('#pickSheet'), false);
    await onPick(position);
  });
  if (items.length === 0) list.append(el('p', 'tiny muted empty', 'Вариантов нет.'));
}

function deviceId() {
  let id = localStorage.getItem('lv_hwid');
  if (!id) {
    id = window.crypto && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : 'win-' + Math.random().toString(36).slice(2) + Date.now().toString(36);
    localStorage.setItem('lv_hwid', id);
  }
  return id;
}

function fetchServers(url) {
  return invoke('load_subscription', { url, hwid: deviceId() });
}

async function loadServers(url) {
  try {
    applyServers(await fetchServers(url));
    return true;
  } catch (failure) {
    $('#serverName').textContent = 'Серверы не загрузились';
    message($('#homeMessage'), textOf(failure));
    return false;
  }
}

function applyServers(servers) {
  state.servers = Array.isArray(servers) ? servers : [];
  const saved = Number(localStorage.getItem('lv_server'));
  state.selected = Number.isInteger(saved) && saved >= 0 && saved < state.servers.length ? saved : 0;
  renderServer();
}

function renderServer() {
  const server = state.servers[state.selected];
  $('#serverName').textContent = server ? String(server.name) : 'Сервер не выбран';
  $('#serverTransport').textContent = server ? String(server.transport) : '';
}

$('#serverPick').addEventListener('click', () => {
  show($('#sheet'), true);
  fillRows($('#sheet .panel'), $('#serverList'), state.servers.length, (position) => {
    const server = state.servers[position];
    return { selected: position === state.selected, title: String(server.name), subtitle: String(server.transport) };
  }, (position) => {
    state.selected = position;
    localStorage.setItem('lv_server', String(position));
    renderServer();
    show($('#sheet'), false);
    if (state.connected) connect();
  });
});

$('#guestAccountLogin').addEventListener('click', async () => {
  if (state.connected) {
    try {
      await disconnectNow();
    } catch (_) {
      return;
    }
  }
  show($('#home'), false);
  show($('#auth'), true);
  message(authMessage(), 'Гостевая подписка сохранена. Войдите в свой аккаунт.', 'info');
});

$('#refresh').addEventListener('click', () => { loadSubscription(); });
$('#openCabinet').addEventListener('click', () => {
  invoke('open_url', { url: CABINET_SITE + '/cabinet.html' }).catch(() => {});
});

/* ---------- mode and connection ---------- */

function renderMode() {
  for (const button of $$('#modes button')) {
    button.setAttribute('aria-selected', (button.dataset.mode === 'tun') === state.tun ? 'true' : 'false');
  }
  $('#modeHint').textContent = state.tun
    ? 'Перехватывает трафик всех программ. Нужен запуск от имени администратора.'
    : 'Без прав администратора. Браузеры и большинство программ.';
}

for (const button of $$('#modes button')) {
  button.addEventListener('click', () => {
    if (state.busy || state.connected) return;
    state.tun = button.dataset.mode === 'tun';
    localStorage.setItem('lv_tun', state.tun ? '1' : '0');
    renderMode();
  });
}

function setBusy(busy, text) {
  state.busy = busy;
  document.body.classList.toggle('busy', busy);
  document.body.classList.toggle('connected', state.connected && !busy);
  $('#power').disabled = busy;
  if (busy) $('#stateText').textContent = text;
  else if (state.connected) {
    $('#stateText').textContent = state.tun ? 'Подключено · весь трафик' : 'Подключено · системный прокси';
  } else $('#stateText').textContent = 'Нажмите для подключения';
}

function offerElevation() {
  const restart = el('button', 'small', 'Перезапустить от администратора');
  restart.type = 'button';
  restart.addEventListener('click', () => { invoke('restart_elevated').catch(() => {}); });
  $('#homeMessage').append(document.createElement('br'), restart);
}

async function connect() {
  const home = $('#homeMessage');
  if (state.servers.length === 0) {
    message(home, 'Дождитесь загрузки подписки.');
    return;
  }
  message(home, '');
  setBusy(true, state.tun ? 'Поднимаю туннель…' : 'Подключение…');
  try {
    await invoke('connect', { index: state.selected, tun: state.tun });
    state.connected = true;
  } catch (failure) {
    state.connected = false;
    const text = textOf(failure);
    message(home, text);
    if (text.includes('администратор')) offerElevation();
  }
  setBusy(false);
}

async function disconnectNow() {
  setBusy(true, 'Отключение…');
  try {
    await invoke('disconnect');
  } finally {
    state.connected = false;
    setBusy(false);
  }
}

$('#power').addEventListener('click', async () => {
  if (state.busy) return;
  if (state.connected) await disconnectNow().catch(() => {});
  else await connect();
});

/* ---------- guest access ---------- */

async function activateGuestSubscription(rawLink) {
  const url = GuestAccess.parseSharedSubscription(rawLink);
  if (url === null) {
    message(authMessage(), 'Ссылка не распознана. Нужна ссылка на подписку по https или QR из приложения владельца.');
    return;
  }
  $('#guestSubmit').disabled = true;
  $('#guestQrButton').disabled = true;
  message(authMessage(), 'Проверяю подписку…', 'info');
  try {
    let servers;
    try {
      servers = await fetchServers(url);
    } catch (failure) {
      message(authMessage(), 'Не удалось загрузить подписку: ' + textOf(failure));
      return;
    }
    await store.setGuestSubscription(url);
    state.guestMode = !store.loggedIn;
    state.usingSharedSubscription = true;
    state.subscription = null;
    state.subscriptions = [];
    state.subIndex = 0;
    show($('#auth'), false);
    show($('#home'), true);
    renderMode();
    renderAccessMode();
    renderSubscription();
    renderSubSwitcher();
    applyServers(servers);
    message($('#homeMessage'), 'Гостевая подписка подключена.', 'info');
  } catch (failure) {
    message(authMessage(), textOf(failure));
  } finally {
    $('#guestSubmit').disabled = false;
    $('#guestQrButton').disabled = false;
  }
}

$('#guestForm').addEventListener('submit', (event) => {
  event.preventDefault();
  message(authMessage(), '');
  activateGuestSubscription($('#guestLink').value);
});

$('#guestQrButton').addEventListener('click', () => {
  $('#guestQrFile').value = '';
  $('#guestQrFile').click();
});

$('#guestQrFile').addEventListener('change', async () => {
  const file = $('#guestQrFile').files[0];
  if (!file) return;
  $('#guestQrButton').disabled = true;
  message(authMessage(), 'Читаю QR-код…', 'info');
  try {
    const text = await GuestAccess.decodeQrFile(file);
    $('#guestLink').value = text;
    await activateGuestSubscription(text);
  } catch (failure) {
    message(authMessage(), textOf(failure));
  } finally {
    $('#guestQrButton').disabled = false;
  }
});

/* ---------- plans, balance and renewal ---------- */

async function loadBalance() {
  try {
    const answer = await api.balance();
    let balance = null;
    if (present(answer.balance_kopeks)) balance = answer.balance_kopeks;
    else if (present(answer.balance)) balance = answer.balance;
    state.balanceKopeks = balance;
    $('#balanceValue').textContent = balance === null ? '—' : money(balance);
  } catch (_) {
    $('#balanceValue').textContent = '—';
  }
}

$('#topup').addEventListener('click', () => {
  invoke('open_url', { url: CABINET_SITE + '/cabinet.html#balance' }).catch(() => {});
});

function tariffTitle(tariff) {
  return tariff.name ? String(tariff.name) : 'Тариф №' + tariff.id;
}

function tariffHint(tariff) {
  const parts = [];
  if (Object.prototype.hasOwnProperty.call(tariff, 'traffic_limit_gb') && tariff.traffic_limit_gb !== undefined) {
    const limit = tariff.traffic_limit_gb;
    if (limit === 0 || limit === null) parts.push('трафик без ограничений');
    else if (limit !== '' && limit !== false) parts.push(limit + ' ГБ');
  }
  const devices = tariff.device_limit;
  if (present(devices) && devices !== '' && devices !== 0) parts.push(devices + ' устр.');
  return parts.join(' · ');
}

function periodsOf(item) {
  let periods = {};
  for (const key of ['periods', 'period_prices', 'prices']) {
    const value = item && item[key];
    if (value && typeof value === 'object') {
      periods = value;
      break;
    }
  }
  return Object.entries(periods)
    .map(([days, price]) => ({ days: Number(days), price: Number(price) }))
    .filter((period) => Number.isFinite(period.days) && period.days > 0)
    .sort((a, b) => a.days - b.days);
}

function balanceNote() {
  return present(state.balanceKopeks) ? 'На балансе ' + money(state.balanceKopeks) : undefined;
}

function periodItems(periods) {
  const known = present(state.balanceKopeks);
  return periods.map((period) => ({
    title: period.days + ' ' + plural(period.days, 'день', 'дня', 'дней'),
    subtitle: known && period.price > Number(state.balanceKopeks) ? 'не хватает на балансе' : 'спишется с баланса',
    right: money(period.price),
  }));
}

async function buy(action, successText) {
  const home = $('#homeMessage');
  message(home, 'Отправляю…', 'info');
  try {
    await action();
  } catch (failure) {
    message(home, textOf(failure));
    return;
  }
  await loadSubscription();
  message(home, successText, 'info');
}

function pickPeriod(tariff) {
  const periods = periodsOf(tariff);
  if (periods.length === 0) {
    message($('#homeMessage'), 'У тарифа «' + tariffTitle(tariff) + '» не задано ни одного срока.');
    return;
  }
  openPicker('Срок · ' + tariffTitle(tariff), periodItems(periods), (position) =>
    buy(() => api.purchaseTariff(tariff.id, periods[position].days), 'Тариф изменён.'), balanceNote());
}

$('#openTariffs').addEventListener('click', async () => {
  let answer;
  try {
    answer = await api.purchaseOptions();
  } catch (failure) {
    message($('#homeMessage'), textOf(failure));
    return;
  }
  const plans = Array.isArray(answer.tariffs) ? answer.tariffs : Array.isArray(answer.items) ? answer.items : [];
  if (plans.length === 0) {
    message($('#homeMessage'), 'Сменить тариф сейчас не на что. Возможны ограничения: понижение тарифа может быть '
      + 'выключено, а тарифы, на которые подписка уже есть, не предлагаются.');
    return;
  }
  const items = plans.map((plan) => ({ title: tariffTitle(plan), subtitle: tariffHint(plan) }));
  openPicker('Выберите тариф', items, (position) => pickPeriod(plans[position]), balanceNote());
});

$('#renewButton').addEventListener('click', async () => {
  let answer;
  try {
    answer = await api.renewalOptions();
  } catch (failure) {
    message($('#homeMessage'), textOf(failure));
    return;
  }
  const periods = periodsOf(answer);
  if (periods.length === 0) {
    message($('#homeMessage'), 'Продлевать нечего: сроков для текущего тарифа не предлагается.');
    return;
  }
  openPicker('На сколько продлить', periodItems(periods), (position) =>
    buy(() => api.renew(periods[position].days), 'Подписка продлена.'), balanceNote());
});

/* ---------- devices, promo codes and referrals ---------- */

function firstOf(...values) {
  return values.find((value) => present(value) && value !== '');
}

async function confirmRemoveDevice(device) {
  const home = $('#homeMessage');
  const id = firstOf(device.hwid, device.id);
  const name = firstOf(device.device_model, device.name) ?? 'устройство';
  if (id === undefined) {
    message(home, 'У этого устройства нет опознавателя — отключить его можно только в кабинете.');
    return;
  }
  const choices = [
    { title: 'Отключить', subtitle: 'освободит место в лимите тарифа' },
    { title: 'Отмена', subtitle: 'оставить как есть' },
  ];
  openPicker('Отключить «' + name + '»?', choices, async (position) => {
    if (position !== 0) return;
    message(home, 'Отключаю…', 'info');
    try {
      await api.removeDevice(id);
    } catch (failure) {
      message(home, textOf(failure));
      return;
    }
    await loadSubscription();
    message(home, 'Устройство «' + name + '» отключено.', 'info');
  });
}

$('#openDevices').addEventListener('click', async () => {
  const sub = state.subscription;
  let answer;
  try {
    answer = await api.devices(sub ? sub.id : undefined);
  } catch (failure) {
    message($('#homeMessage'), textOf(failure));
    return;
  }
  const devices = Array.isArray(answer.devices) ? answer.devices : Array.isArray(answer.items) ? answer.items : [];
  const items = devices.map((device) => {
    const details = [firstOf(device.platform, device.device_os), firstOf(device.last_seen_at, device.updated_at)]
      .filter((part) => part !== undefined);
    return {
      title: firstOf(device.device_model, device.name, device.hwid) ?? 'Устройство',
      subtitle: details.length ? details.join(' · ') : 'нажмите, чтобы отключить',
    };
  });
  const limit = sub ? sub.device_limit : undefined;
  const note = present(limit) && limit !== 0 && limit !== '' ? 'Занято ' + devices.length + ' из ' + limit : undefined;
  openPicker('Подключённые устройства', items, (position) => confirmRemoveDevice(devices[position]), note);
});

$('#promoForm').addEventListener('submit', async (event) => {
  event.preventDefault();
  const code = $('#promoCode').value.trim();
  if (code === '') return;
  const home = $('#homeMessage');
  $('#promoSubmit').disabled = true;
  message(home, 'Проверяю промокод…', 'info');
  try {
    const answer = await api.activatePromo(code);
    $('#promoCode').value = '';
    await loadSubscription();
    message(home, answer.message || 'Промокод применён.', 'info');
  } catch (failure) {
    message(home, textOf(failure));
  } finally {
    $('#promoSubmit').disabled = false;
  }
});

$('#openReferral').addEventListener('click', async () => {
  let answer;
  try {
    answer = await api.referral();
  } catch (failure) {
    message($('#homeMessage'), textOf(failure));
    return;
  }
  const link = nonEmptyText(answer.referral_link) || nonEmptyText(answer.link);
  const invited = present(answer.invited_count) ? answer.invited_count
    : present(answer.total_invited) ? answer.total_invited : 0;
  const earned = present(answer.earned_kopeks) ? answer.earned_kopeks : answer.total_earned_kopeks;
  let note = 'Приглашено: ' + invited;
  if (earned !== undefined) note += ' · заработано ' + money(earned);
  const items = [{ title: link || 'Ссылки пока нет', subtitle: 'нажмите, чтобы открыть в Telegram' }];
  openPicker('Приглашайте друзей', items, () => {
    if (link) invoke('open_url', { url: link }).catch(() => {});
  }, note);
});

/* ---------- update dialog ---------- */

const UPDATE_EVERY = 6 * 60 * 60 * 1000;

function megabytes(bytes) {
  // One decimal with a full stop whatever the locale; a tie goes up.
  const tenths = Math.floor((Number(bytes) * 10) / 1048576 + 0.5);
  return (tenths / 10).toFixed(1) + ' МБ';
}

async function checkUpdate() {
  let answer;
  try {
    answer = await invoke('check_update');
  } catch (_) {
    return;
  }
  if (!answer || typeof answer !== 'object' || answer.failed === true) return;
  const version = answer.version;
  if (typeof version !== 'string' || version === '') return;
  if (store.updateHidden === version) return;
  $('#updateTitle').textContent = 'Вышла версия ' + version;
  $('#updateNotes').textContent = nonEmptyText(answer.notes) || 'Приложение скачает и поставит обновление само.';
  const install = $('#updateNow');
  const later = $('#updateLater');
  install.onclick = () => startUpdate(install, later);
  later.onclick = () => {
    store.updateHidden = version;
    show($('#updateAsk'), false);
  };
  show($('#updateAsk'), true);
}

async function startUpdate(install, later) {
  install.disabled = true;
  later.disabled = true;
  install.textContent = 'Обновляю…';
  show($('#updateBar'), true);
  show($('#updateProgress'), true);
  try {
    await invoke('install_update');
  } catch (failure) {
    install.disabled = false;
    later.disabled = false;
    install.textContent = 'Повторить';
    show($('#updateBar'), false);
    show($('#updateProgress'), false);
    $('#updateNotes').textContent = textOf(failure);
  }
}

listen('update-progress', (event) => {
  const progress = (event && event.payload) || {};
  const downloaded = Number(progress.downloaded) || 0;
  const total = Number(progress.total) || 0;
  $('#updateProgress').textContent = total !== 0
    ? megabytes(downloaded) + ' из ' + megabytes(total)
    : megabytes(downloaded);
  if (total !== 0) $('#updateFill').style.width = Math.min(100, (downloaded / total) * 100) + '%';
});

/* ---------- start-up ---------- */

renderAuthMode();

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
