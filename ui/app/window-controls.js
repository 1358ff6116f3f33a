'use strict';

// The drawn title bar's two buttons, the exit dialog, Escape and backdrop clicks, and the tray's commands.
// win: the shell's handle of this window.
function windowControls(state, win, { connect, disconnectNow }) {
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

  listen('close-requested', () => askBeforeExit());
  listen('tray', (event) => { onTray(event && event.payload); });
}
