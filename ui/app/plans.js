'use strict';

// The balance, the change of plan and the renewal.
function plansScreen(state, { loadSubscription }) {
  async function loadBalance() {
    try {
      const answer = await api.balance();
      let balance = null;
      if (present(scalar(answer.balance_kopeks))) balance = answer.balance_kopeks;
      else if (present(scalar(answer.balance))) balance = answer.balance;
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
    return scalar(tariff.name) ? outside(tariff.name) : ['Тариф №', outside(tariff.id)];
  }

  function tariffHint(tariff) {
    const parts = [];
    if (Object.prototype.hasOwnProperty.call(tariff, 'traffic_limit_gb') && tariff.traffic_limit_gb !== undefined) {
      const limit = tariff.traffic_limit_gb;
      if (limit === 0 || limit === null) parts.push('трафик без ограничений');
      else if (present(scalar(limit)) && limit !== '') parts.push([outside(limit), ' ГБ']);
    }
    const devices = scalar(tariff.device_limit);
    if (present(devices) && devices !== '' && devices !== 0) parts.push([outside(devices), ' устр.']);
    return joinContent(parts, ' · ');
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
      .map(([days, price]) => ({ days: Number(days), price: Number(scalar(price)) }))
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
      message(home, failureContent(failure));
      return;
    }
    await loadSubscription();
    message(home, successText, 'info');
  }

  function pickPeriod(tariff) {
    const periods = periodsOf(tariff);
    if (periods.length === 0) {
      message($('#homeMessage'), ['У тарифа «', tariffTitle(tariff), '» не задано ни одного срока.']);
      return;
    }
    openPicker(['Срок · ', tariffTitle(tariff)], periodItems(periods), (position) =>
      buy(() => api.purchaseTariff(tariff.id, periods[position].days), 'Тариф изменён.'), balanceNote());
  }

  $('#openTariffs').addEventListener('click', async () => {
    let answer;
    try {
      answer = await api.purchaseOptions();
    } catch (failure) {
      message($('#homeMessage'), failureContent(failure));
      return;
    }
    const plans = records(Array.isArray(answer.tariffs) ? answer.tariffs : answer.items);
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
      message($('#homeMessage'), failureContent(failure));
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

  return { loadBalance };
}
