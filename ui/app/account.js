'use strict';

// The account's devices, promo codes and referrals.
function accountScreen(state, { loadSubscription }) {
  function firstOf(...values) {
    return values.map(scalar).find((value) => value !== undefined && value !== '');
  }

  async function confirmRemoveDevice(device) {
    const home = $('#homeMessage');
    const id = firstOf(device.hwid, device.id);
    const given = firstOf(device.device_model, device.name);
    const name = given === undefined ? 'устройство' : outside(given);
    if (id === undefined) {
      message(home, 'У этого устройства нет опознавателя — отключить его можно только в кабинете.');
      return;
    }
    const choices = [
      { title: 'Отключить', subtitle: 'освободит место в лимите тарифа' },
      { title: 'Отмена', subtitle: 'оставить как есть' },
    ];
    openPicker(['Отключить «', name, '»?'], choices, async (position) => {
      if (position !== 0) return;
      message(home, 'Отключаю…', 'info');
      try {
        await api.removeDevice(id);
      } catch (failure) {
        message(home, failureContent(failure));
        return;
      }
      await loadSubscription();
      message(home, ['Устройство «', name, '» отключено.'], 'info');
    });
  }

  $('#openDevices').addEventListener('click', async () => {
    const sub = state.subscription;
    let answer;
    try {
      answer = await api.devices(sub ? scalar(sub.id) : undefined);
    } catch (failure) {
      message($('#homeMessage'), failureContent(failure));
      return;
    }
    const devices = records(Array.isArray(answer.devices) ? answer.devices : answer.items);
    const items = devices.map((device) => {
      const details = [firstOf(device.platform, device.device_os), firstOf(device.last_seen_at, device.updated_at)]
        .filter((part) => part !== undefined).map((part) => outside(part));
      const title = firstOf(device.device_model, device.name, device.hwid);
      return {
        title: title === undefined ? 'Устройство' : outside(title),
        subtitle: details.length ? joinContent(details, ' · ') : 'нажмите, чтобы отключить',
      };
    });
    const limit = sub ? scalar(sub.device_limit) : undefined;
    const note = present(limit) && limit !== 0 && limit !== ''
      ? ['Занято ', String(devices.length), ' из ', outside(limit)] : undefined;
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
      message(home, scalar(answer.message) ? outside(answer.message, TEXT_LENGTH) : 'Промокод применён.', 'info');
    } catch (failure) {
      message(home, failureContent(failure));
    } finally {
      $('#promoSubmit').disabled = false;
    }
  });

  $('#openReferral').addEventListener('click', async () => {
    let answer;
    try {
      answer = await api.referral();
    } catch (failure) {
      message($('#homeMessage'), failureContent(failure));
      return;
    }
    const link = nonEmptyText(answer.referral_link) || nonEmptyText(answer.link);
    const invited = present(scalar(answer.invited_count)) ? answer.invited_count
      : present(scalar(answer.total_invited)) ? answer.total_invited : 0;
    const earned = present(scalar(answer.earned_kopeks)) ? answer.earned_kopeks : answer.total_earned_kopeks;
    const note = ['Приглашено: ', outside(invited)];
    if (earned !== undefined) note.push(' · заработано ' + money(earned));
    const items = [{ title: link ? outside(link) : 'Ссылки пока нет', subtitle: 'нажмите, чтобы открыть в Telegram' }];
    openPicker('Приглашайте друзей', items, () => {
      if (link) invoke('open_url', { url: link }).catch(() => {});
    }, note);
  });
}
