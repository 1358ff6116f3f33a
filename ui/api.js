'use strict';

// The cabinet site serves the web cabinet's pages and, under /api, forwards calls to the account cabinet.
const CABINET_HOST = 'lk.lumenvault.app';
const CABINET_SITE = 'https://' + CABINET_HOST;
const DEFAULT_BASE = CABINET_SITE + '/api';

const NO_CONNECTION = 'нет соединения с сервером. Проверьте интернет.';

// Calls one back-end command. A failed command rejects with its failure text itself.
function invoke(name, args) {
  return args === undefined ? shell.invoke(name) : shell.invoke(name, args);
}

// Names under which the protected storage keeps what must not sit in local storage.
const SECRET_KEYS = { access: 'access_token', refresh: 'refresh_token', guest: 'guest_subscription' };
// Where earlier versions kept the same values in plain local storage.
const LEGACY_KEYS = { access: 'lv_access', refresh: 'lv_refresh', guest: 'lv_guest_subscription' };

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : '';
}

// The cabinet's answers may be of any shape. A field the page shows, counts with or sends is taken
// only when it is a string or a number; anything else (an object, whose conversion to a text or a
// number may throw, a list, true) counts as absent.
function scalar(value) {
  return typeof value === 'string' || typeof value === 'number' ? value : undefined;
}

// The records of an answer's list: an entry that is no object (null, a number, a text, a list) is skipped.
function records(list) {
  return Array.isArray(list)
    ? list.filter((entry) => entry !== null && typeof entry === 'object' && !Array.isArray(entry)) : [];
}

const store = (() => {
  // Filled once from the protected storage by load(); every read of the page sees these copies.
  const held = { access: '', refresh: '', guest: '' };
  // A value written while the load was still reading (a sign-in at once after start, with the
  // protected storage slow to answer) is newer than what the load read: the load leaves it be.
  const written = { access: false, refresh: false, guest: false };

  async function loadOne(kind) {
    let value = '';
    let readable = true;
    try {
      value = nonEmptyText(await shell.secrets.get(SECRET_KEYS[kind]));
    } catch (_) {
      readable = false;
    }
    const legacy = localStorage.getItem(LEGACY_KEYS[kind]);
    if (legacy !== null) {
      if (!value && legacy && !written[kind]) {
        value = legacy;
        try {
          await shell.secrets.set(SECRET_KEYS[kind], legacy);
        } catch (_) {
          readable = false;
        }
      }
      // The old copy goes only once the protected storage holds the value, so nothing is lost.
      if (readable) localStorage.removeItem(LEGACY_KEYS[kind]);
    }
    if (!written[kind]) held[kind] = value;
  }

  async function write(kind, value) {
    written[kind] = true;
    held[kind] = value;
    if (value) await shell.secrets.set(SECRET_KEYS[kind], value);
    else await shell.secrets.delete(SECRET_KEYS[kind]);
  }

  let loading = null;

  return {
    load() {
      if (!loading) loading = Promise.all(['access', 'refresh', 'guest'].map(loadOne)).then(() => undefined);
      return loading;
    },
    get base() {
      const base = localStorage.getItem('lv_base');
      return base ? base : DEFAULT_BASE;
    },
    get access() { return held.access || null; },
    get refresh() { return held.refresh || null; },
    get expiresAt() {
      const raw = localStorage.getItem('lv_expires');
      if (raw === null || raw === '') return 0;
      const at = Number(raw);
      return Number.isFinite(at) ? at : 0;
    },
    get loggedIn() { return held.refresh !== ''; },
    get guestSubscription() { return held.guest; },
    setGuestSubscription(link) {
      return write('guest', nonEmptyText(link));
    },
    get updateHidden() { return localStorage.getItem('lv_update_hidden') || ''; },
    set updateHidden(version) { localStorage.setItem('lv_update_hidden', String(version)); },

    async save(answer) {
      if (!answer || typeof answer !== 'object' || !nonEmptyText(answer.access_token)) return false;
      const lifetime = Number(scalar(answer.expires_in));
      localStorage.setItem('lv_expires',
        Number.isFinite(lifetime) && lifetime > 0 ? String(Date.now() + lifetime * 1000) : '0');
      const writes = [write('access', answer.access_token)];
      if (nonEmptyText(answer.refresh_token)) writes.push(write('refresh', answer.refresh_token));
      await Promise.all(writes);
      return true;
    },
    async clear() {
      localStorage.removeItem('lv_expires');
      localStorage.removeItem('lv_subscription');
      localStorage.removeItem(LEGACY_KEYS.access);
      localStorage.removeItem(LEGACY_KEYS.refresh);
      await Promise.all([write('access', ''), write('refresh', '')]);
    },
    async clearGuest() {
      localStorage.removeItem(LEGACY_KEYS.guest);
      await write('guest', '');
    },
  };
})();

// Calls that never carry a token, and whose 401 is never followed by a refresh.
const AUTH_FREE = ['cabinet/auth/deeplink', 'cabinet/auth/email', 'cabinet/auth/password', 'cabinet/auth/refresh'];

function isAuthFree(url) {
  return AUTH_FREE.some((path) => url.includes('/' + path));
}

function isOk(status) {
  return status >= 200 && status <= 299;
}

function sendHttp(url, method, body, token) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  return invoke('http', {
    request: { method, url, headers, body: body === undefined ? null : JSON.stringify(body) },
  });
}

// One refresh at a time: the cabinet replaces the refresh token at every refresh, so a second
// refresh racing with the same token would sign the user out.
let refreshing = null;

function refreshTokens() {
  if (refreshing) return refreshing;
  const refreshToken = store.refresh;
  if (!refreshToken) return Promise.resolve(null);
  const run = (async () => {
    let answer;
    try {
      answer = await invoke('http', {
        request: {
          method: 'POST',
          url: store.base + '/cabinet/auth/refresh',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ refresh_token: refreshToken }),
        },
      });
    } catch (_) {
      return store.access;
    }
    const status = Number(answer && answer.status);
    if (isOk(status)) {
      let data;
      try {
        data = JSON.parse(answer.body);
      } catch (_) {
        return store.access;
      }
      return (await store.save(data)) ? store.access : null;
    }
    if (status >= 400 && status <= 499) await store.clear();
    return null;
  })();
  refreshing = run;
  const release = () => setTimeout(() => {
    if (refreshing === run) refreshing = null;
  }, 0);
  run.then(release, release);
  return run;
}

async function validToken() {
  const access = store.access;
  if (!access) return null;
  const expiresAt = store.expiresAt;
  if (expiresAt > 0 && Date.now() > expiresAt - 30000) return refreshTokens();
  return access;
}

function messageForStatus(status, cabinetMessage) {
  if (cabinetMessage) return cabinetMessage;
  if (status === 400 || status === 422) return 'Неверные данные. Проверьте введённые значения.';
  if (status === 401) return 'Неверный логин или пароль.';
  if (status === 403) return 'Доступ запрещён.';
  if (status === 404) return 'Сервис не найден.';
  if (status === 429) return 'Слишком много попыток. Подождите немного.';
  if (status >= 500) return 'Сервер временно недоступен.';
  return 'Ошибка сервера (' + status + ').';
}

function extractMessage(body) {
  let value;
  try {
    value = JSON.parse(body);
  } catch (_) {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  for (const key of ['detail', 'message', 'error']) {
    if (!Object.prototype.hasOwnProperty.call(value, key) || value[key] === null) continue;
    const found = value[key];
    if (typeof found === 'string') return found;
    if (Array.isArray(found) && found[0] && typeof found[0] === 'object' && typeof found[0].msg === 'string') {
      return found[0].msg;
    }
    return null;
  }
  return null;
}

function readJsonBody(body) {
  if (typeof body !== 'string' || body === '') return {};
  try {
    const value = JSON.parse(body);
    return value === null || typeof value !== 'object' ? {} : value;
  } catch (_) {
    return {};
  }
}

async function request(path, options = {}) {
  const method = options.method || 'GET';
  const body = options.body;
  const url = store.base + '/' + path;
  const needsToken = !isAuthFree(url);
  let answer = await sendHttp(url, method, body, needsToken ? await validToken() : null);
  if (Number(answer.status) === 401 && needsToken && store.refresh) {
    const token = await refreshTokens();
    if (token) answer = await sendHttp(url, method, body, token);
  }
  if (options.raw) return answer;
  const status = Number(answer.status);
  if (isOk(status)) return readJsonBody(answer.body);
  throw messageForStatus(status, extractMessage(answer.body));
}

function hasId(id) {
  return id !== undefined && id !== null && id !== '' && id !== 0;
}

const api = {
  deepLinkRequest: () => request('cabinet/auth/deeplink/request', { method: 'POST', body: {} }),
  deepLinkPoll: (token) => request('cabinet/auth/deeplink/poll', { method: 'POST', body: { token }, raw: true }),
  emailLogin: (email, password) => request('cabinet/auth/email/login', { method: 'POST', body: { email, password } }),
  emailRegister: (email, password, referralCode) => {
    const body = { email, password, language: 'ru' };
    if (referralCode) body.referral_code = referralCode;
    return request('cabinet/auth/email/register/standalone', { method: 'POST', body });
  },
  forgotPassword: (email) => request('cabinet/auth/password/forgot', { method: 'POST', body: { email } }),
  logout: (refreshToken) => request('cabinet/auth/logout', { method: 'POST', body: { refresh_token: refreshToken } }),
  subscriptions: () => request('cabinet/subscriptions'),
  subscription: () => request('cabinet/subscription'),
  connectionLink: () => request('cabinet/subscription/connection-link'),
  purchaseOptions: () => request('cabinet/subscription/purchase-options'),
  purchaseTariff: (tariffId, periodDays) => request('cabinet/subscription/purchase-tariff',
    { method: 'POST', body: { tariff_id: tariffId, period_days: periodDays } }),
  renewalOptions: () => request('cabinet/subscription/renewal-options'),
  renew: (periodDays) => request('cabinet/subscription/renew', { method: 'POST', body: { period_days: periodDays } }),
  balance: () => request('cabinet/balance'),
  // The id comes from the cabinet's answer; encoding keeps it to the one query value.
  devices: (subscriptionId) => request('cabinet/subscription/devices' +
    (hasId(subscriptionId) ? '?subscription_id=' + encodeURIComponent(subscriptionId) : '')),
  removeDevice: (hwid) => request('cabinet/subscription/devices/' + encodeURIComponent(hwid), { method: 'DELETE' }),
  activatePromo: (code) => request('cabinet/promocode/activate', { method: 'POST', body: { code } }),
  referral: () => request('cabinet/referral'),
};
