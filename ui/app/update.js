'use strict';

// The update dialog: offers a newer version, installs it on request and shows the download's progress.

// How often the page asks again after its first check at start-up.
const UPDATE_EVERY = 6 * 60 * 60 * 1000;

function megabytes(bytes) {
  // One decimal with a full stop whatever the locale; a tie goes up.
  const tenths = Math.floor((Number(bytes) * 10) / 1048576 + 0.5);
  return (tenths / 10).toFixed(1) + ' МБ';
}

function updateDialog() {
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
    setContent($('#updateTitle'), ['Вышла версия ', outside(version)]);
    const notes = nonEmptyText(answer.notes);
    setContent($('#updateNotes'), notes ? outside(notes, TEXT_LENGTH) : 'Приложение скачает и поставит обновление само.');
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
      setContent($('#updateNotes'), failureContent(failure));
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

  return { checkUpdate };
}
