'use strict';

// The mode switch and the power button: connecting and disconnecting.
function connectionScreen(state) {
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
      message(home, outside(text, TEXT_LENGTH));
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

  return { renderMode, connect, disconnectNow };
}
