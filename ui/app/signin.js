'use strict';

// The sign-in screen (e-mail, Telegram, registration, a forgotten password) and the sign-out.
function signInScreen(state, { enter }) {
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
        else message(authMessage(), scalar(answer.message) ? outside(answer.message, TEXT_LENGTH)
          : 'Подтвердите почту по ссылке из письма, затем войдите.', 'info');
      } else {
        const answer = await api.emailLogin(email, password);
        if (await store.save(answer)) await enter();
        else message(authMessage(), scalar(answer.message) ? outside(answer.message, TEXT_LENGTH) : 'Не удалось войти.');
      }
    } catch (failure) {
      message(authMessage(), failureContent(failure));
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
      message(authMessage(), failureContent(failure));
      return;
    }
    const bot = scalar(request.bot_username);
    if (!bot) {
      message(authMessage(), 'Сервер не вернул имя бота.');
      return;
    }
    invoke('open_url', {
      url: 'https://' + TELEGRAM_HOST + '/' + bot + '?start=webauth_' + (scalar(request.token) ?? ''),
    }).catch(() => {});
    message(authMessage(), 'Подтвердите вход в Telegram — я подожду.', 'info');
    $('#telegramButton').disabled = true;
    const lifetime = Number(scalar(request.expires_in));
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
      message(authMessage(), failureContent(failure));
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

  return { renderAuthMode, authMessage };
}
