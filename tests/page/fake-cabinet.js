'use strict';
// A stand-in for the account cabinet's web API on 127.0.0.1: sign-in with rotating refresh tokens,
// the subscription, plan, balance, device, promo and referral calls, a request log and scenario controls.

const http = require('node:http');
const crypto = require('node:crypto');

const PREFIX = '/api/';

function token(kind) {
  return kind + '-' + crypto.randomBytes(6).toString('hex');
}

class FakeCabinet {
  constructor() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    this.reset();
  }

  reset() {
    this.log = [];
    this.users = new Map([['user@example.test', 'secret1']]);
    this.accessTtl = 3600; // seconds, as sent in expires_in and enforced here
    this.access = new Map(); // access token -> { email, expiresAt }
    this.refresh = new Map(); // refresh token -> email; a used one is removed
    this.telegram = new Map(); // sign-in token -> 'pending' | 'confirmed' | 'expired'
    this.telegramAnswer = { bot_username: 'lumen_test_bot', expires_in: 300 };
    this.overrides = [];
    this.account = {
      subscriptions: [],
      subscription: {},
      connectionLink: {},
      balance: { balance_kopeks: 50000 },
      tariffs: { tariffs: [] },
      renewal: { periods: {} },
      devices: { devices: [] },
      referral: { referral_link: 'https://t.me/lumen_test_bot?start=ref1', invited_count: 2, earned_kopeks: 15000 },
    };
    this.promo = new Map([['WELCOME', { message: 'Начислено 7 дней.' }]]);
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = 'http://127.0.0.1:' + this.server.address().port;
    this.base = this.origin + '/api';
    return this;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  // Answers the next matching call (or every one, with times: Infinity) with a fixed reply.
  // reply: { status, body (value sent as JSON, or text when raw), raw, delay, hang }
  override(method, path, reply, times = 1) {
    this.overrides.push({ method, path, reply, times });
  }

  calls(method, path) {
    return this.log.filter((entry) => (!method || entry.method === method) && (!path || entry.path === path));
  }

  issue(email) {
    const access = token('acc');
    const refresh = token('ref');
    this.access.set(access, { email, expiresAt: Date.now() + this.accessTtl * 1000 });
    this.refresh.set(refresh, email);
    return { access_token: access, refresh_token: refresh, expires_in: this.accessTtl, token_type: 'bearer' };
  }

  // Tokens as a signed-in page would hold them, for tests that start signed in.
  signedIn(email = 'user@example.test') {
    return this.issue(email);
  }

  confirmTelegram(signInToken) {
    this.telegram.set(signInToken, 'confirmed');
  }

  handle(req, res) {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { raw += chunk; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const path = url.pathname.startsWith(PREFIX) ? url.pathname.slice(PREFIX.length) : url.pathname;
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch (_) {
        body = raw;
      }
      const entry = { method: req.method, path, query: url.search, headers: req.headers, raw, body };
      this.log.push(entry);
      const override = this.overrides.find((o) => o.times > 0 && o.method === req.method && o.path === path);
      if (override) {
        override.times -= 1;
        const reply = override.reply;
        if (reply.hang) return;
        const send = () => this.send(res, reply.status ?? 200, reply.body, reply.raw);
        if (reply.delay) setTimeout(send, reply.delay);
        else send();
        return;
      }
      const [status, answer] = this.route(req.method, path, url, body, req.headers);
      this.send(res, status, answer);
    });
  }

  send(res, status, body, raw) {
    const text = raw ? String(body ?? '') : body === undefined ? '' : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(text);
  }

  authorised(headers) {
    const header = headers.authorization || '';
    if (!header.startsWith('Bearer ')) return null;
    const held = this.access.get(header.slice(7));
    if (!held || held.expiresAt < Date.now()) return null;
    return held.email;
  }

  route(method, path, url, body, headers) {
    const b = body && typeof body === 'object' ? body : {};
    const key = method + ' ' + path;
    switch (key) {
      case 'POST cabinet/auth/email/login': {
        if (this.users.get(b.email) === b.password) return [200, this.issue(b.email)];
        return [401, {}];
      }
      case 'POST cabinet/auth/email/register/standalone': {
        if (this.users.has(b.email)) return [400, { detail: 'Пользователь уже существует' }];
        this.users.set(b.email, b.password);
        return [200, this.issue(b.email)];
      }
      case 'POST cabinet/auth/password/forgot':
        return [200, { ok: true }];
      case 'POST cabinet/auth/deeplink/request': {
        const signIn = token('tg');
        this.telegram.set(signIn, 'pending');
        return [200, { ...this.telegramAnswer, token: signIn }];
      }
      case 'POST cabinet/auth/deeplink/poll': {
        const stateOf = this.telegram.get(b.token);
        if (stateOf === 'confirmed') {
          this.telegram.delete(b.token);
          return [200, this.issue('tg@example.test')];
        }
        if (stateOf === 'pending') return [202, { status: 'pending' }];
        return [410, { detail: 'expired' }];
      }
      case 'POST cabinet/auth/refresh': {
        const email = this.refresh.get(b.refresh_token);
        if (!email) return [401, { detail: 'refresh token revoked' }];
        this.refresh.delete(b.refresh_token);
        return [200, this.issue(email)];
      }
      default:
        break;
    }
    const email = this.authorised(headers);
    if (!email) return [401, {}];
    const a = this.account;
    switch (key) {
      case 'POST cabinet/auth/logout':
        this.refresh.delete(b.refresh_token);
        return [200, {}];
      case 'GET cabinet/subscriptions':
        return [200, { subscriptions: a.subscriptions }];
      case 'GET cabinet/subscription':
        return [200, a.subscription];
      case 'GET cabinet/subscription/connection-link':
        return [200, a.connectionLink];
      case 'GET cabinet/subscription/purchase-options':
        return [200, a.tariffs];
      case 'POST cabinet/subscription/purchase-tariff':
        return [200, { ok: true }];
      case 'GET cabinet/subscription/renewal-options':
        return [200, a.renewal];
      case 'POST cabinet/subscription/renew':
        return [200, { ok: true }];
      case 'GET cabinet/balance':
        return [200, a.balance];
      case 'GET cabinet/subscription/devices':
        return [200, a.devices];
      case 'POST cabinet/promocode/activate': {
        const found = this.promo.get(b.code);
        return found ? [200, found] : [400, { detail: 'Промокод не найден' }];
      }
      case 'GET cabinet/referral':
        return [200, a.referral];
      default:
        if (method === 'DELETE' && path.startsWith('cabinet/subscription/devices/')) return [200, { ok: true }];
        return [404, { detail: 'Not Found' }];
    }
  }
}

module.exports = { FakeCabinet };
