'use strict';

// The home screen's subscription card, the switcher between subscriptions and the server choice.
function subscriptionScreen(state, { renderMode, connect, disconnectNow, loadBalance }) {
  function isActive(sub) {
    if (!sub || typeof sub !== 'object') return false;
    const status = String(scalar(sub.status) ?? '').toLowerCase();
    return status === 'active' || status === 'trial' || sub.is_active === true;
  }

  function subTitle(sub) {
    if (scalar(sub.tariff_name)) return outside(sub.tariff_name);
    if (sub.is_trial === true) return 'Пробная подписка';
    return ['Подписка №', present(sub.id) ? outside(sub.id) : '—'];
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
      message($('#homeMessage'), failureContent(failure));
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
      const list = records(answer.subscriptions);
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
      message(home, accountFailure !== null ? failureContent(accountFailure) : 'Подписки нет. Оформите тариф в личном кабинете.');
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
    const set = (id, content) => { setContent($(id), content); };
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
    set('#planName', scalar(sub.tariff_name) ? outside(sub.tariff_name) : sub.is_trial === true ? 'Пробная подписка' : 'Подписка');
    set('#planState', isActive(sub) ? 'Активна' : 'Неактивна');
    const days = present(sub.days_left) ? Number(scalar(sub.days_left)) : daysUntil(sub.end_date);
    if (days === null || Number.isNaN(days)) {
      set('#days', '—');
      set('#daysWord', '');
    } else {
      set('#days', String(days));
      set('#daysWord', plural(days, 'день', 'дня', 'дней') + ' осталось');
    }
    const used = present(sub.traffic_used_gb) ? Number(scalar(sub.traffic_used_gb)) || 0 : 0;
    const limit = Number(scalar(sub.traffic_limit_gb));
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
    set('#devices', present(sub.device_limit) ? outside(sub.device_limit) : '—');
  }

  function renderSubSwitcher() {
    const many = state.subscriptions.length > 1;
    show($('#subSwitcher'), many);
    if (!many) return;
    const current = state.subscriptions[state.subIndex];
    setContent($('#subPickName'), current ? subTitle(current) : '—');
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
      message($('#homeMessage'), failureContent(failure));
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
    setContent($('#serverName'), server ? outside(server.name) : 'Сервер не выбран');
    setContent($('#serverTransport'), server ? outside(server.transport) : '');
  }

  $('#serverPick').addEventListener('click', () => {
    show($('#sheet'), true);
    fillRows($('#sheet .panel'), $('#serverList'), state.servers.length, (position) => {
      const server = state.servers[position];
      return { selected: position === state.selected, title: outside(server.name), subtitle: outside(server.transport) };
    }, (position) => {
      state.selected = position;
      localStorage.setItem('lv_server', String(position));
      renderServer();
      show($('#sheet'), false);
      if (state.connected) connect();
    });
  });

  $('#refresh').addEventListener('click', () => { loadSubscription(); });
  $('#openCabinet').addEventListener('click', () => {
    invoke('open_url', { url: CABINET_SITE + '/cabinet.html' }).catch(() => {});
  });

  return { enter, loadSubscription, renderAccessMode, renderSubscription, renderSubSwitcher, fetchServers, applyServers };
}
