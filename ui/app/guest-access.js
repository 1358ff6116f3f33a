'use strict';

// Guest access: a shared subscription link, typed or read from a QR image, in place of an account.
// The form and its messages are the sign-in screen's; a stored link leads to the home screen.
function guestAccessScreen(state, {
  authMessage, renderMode, disconnectNow, fetchServers, applyServers, renderAccessMode, renderSubscription,
  renderSubSwitcher,
}) {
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
        message(authMessage(), ['Не удалось загрузить подписку: ', failureContent(failure)]);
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
      message(authMessage(), failureContent(failure));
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
      message(authMessage(), failureContent(failure));
    } finally {
      $('#guestQrButton').disabled = false;
    }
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
}
