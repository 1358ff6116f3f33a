'use strict';

// The rows of the two sheets (servers, and the picker of plans, periods, devices and subscriptions).

function pickRow(selected, title, subtitle, right) {
  const row = el('button', 'server');
  row.type = 'button';
  row.setAttribute('aria-selected', selected ? 'true' : 'false');
  const text = el('span', 'pick-text');
  text.append(el('span', 'line', title), el('span', 'line tiny muted', subtitle));
  row.append(text);
  if (right !== undefined) row.append(el('span', 'right', right));
  return row;
}

// A list up to this long is built whole. A longer one holds only the rows in view and a few on
// either side, moved as its panel scrolls, so that a list of any length costs about a screenful.
const WHOLE_LIST_ROWS = 200;
const ROWS_BEYOND_VIEW = 8;
const SCREENFUL_ROWS = 32;
// Layout engines cap a box near 33.5 million pixels; a list that would be taller is scrolled in proportion.
const TALLEST_LIST_PX = 15000000;

const rowWindows = new WeakMap();

// Fills list, inside its scrolling panel, with count rows. rowAt(position) gives a row's parts
// ({ selected, title, subtitle, right }); a click on a row runs onPick(position). The panel must be shown.
function fillRows(panel, list, count, rowAt, onPick) {
  const previous = rowWindows.get(list);
  if (previous) previous.stop();
  rowWindows.delete(list);
  list.replaceChildren();
  list.style.paddingTop = '';
  list.style.paddingBottom = '';
  panel.style.overflowAnchor = '';
  const build = (position) => {
    const parts = rowAt(position);
    const row = pickRow(parts.selected, parts.title, parts.subtitle, parts.right);
    row.addEventListener('click', () => onPick(position));
    return row;
  };
  if (count <= WHOLE_LIST_ROWS) {
    for (let position = 0; position < count; position++) list.append(build(position));
    return;
  }

  // Every row gets the height of one with all its parts, so that a row's place follows from its position.
  const probe = pickRow(false, 'Ág', 'Ág', 'Ág');
  list.append(probe);
  const height = probe.getBoundingClientRect().height;
  probe.remove();
  const gap = parseFloat(getComputedStyle(list).rowGap) || 0;
  const pitch = height + gap;
  const full = count * pitch - gap;
  const tall = Math.min(full, TALLEST_LIST_PX);
  const rows = new Map(); // position -> its row in the document
  const positions = new WeakMap(); // and back
  let from = 0;
  let to = 0;

  // focus: the position of a row that has just taken the focus; the rows beyond it are made at once,
  // so that the next Tab finds one before the panel's scroll has been seen.
  function render(focus) {
    const view = panel.clientHeight;
    const listTop = list.getBoundingClientRect().top - panel.getBoundingClientRect().top - panel.clientTop
      + panel.scrollTop;
    // y: the view's top within the list as laid out; offset: the same place within the full list.
    const y = Math.min(Math.max(panel.scrollTop - listTop, 0), Math.max(tall - view, 0));
    const offset = tall > view ? (y * (full - view)) / (tall - view) : 0;
    let first = Math.max(0, Math.floor(offset / pitch) - ROWS_BEYOND_VIEW);
    let end = Math.min(count, Math.ceil((offset + view) / pitch) + ROWS_BEYOND_VIEW);
    if (focus !== undefined && focus >= first - SCREENFUL_ROWS && focus < end + SCREENFUL_ROWS) {
      first = Math.max(0, Math.min(first, focus - ROWS_BEYOND_VIEW));
      end = Math.min(count, Math.max(end, focus + ROWS_BEYOND_VIEW + 1));
    }
    let top = y - offset + first * pitch;
    // Scrolled in proportion, the rows beyond the view may reach past the list's ends: they go.
    if (top < 0) {
      const skip = Math.ceil(-top / pitch);
      first += skip;
      top += skip * pitch;
    }
    const extent = (rowCount) => (rowCount > 0 ? rowCount * pitch - gap : 0);
    while (end > first && tall - top - extent(end - first) < 0) end--;

    const keptFrom = Math.max(first, from);
    const kept = keptFrom < Math.min(end, to);
    for (const [position, row] of rows) {
      if (position < first || position >= end) {
        row.remove();
        rows.delete(position);
      }
    }
    const firstKept = kept ? rows.get(keptFrom) : null;
    for (let position = first; position < end; position++) {
      if (rows.has(position)) continue;
      const row = build(position);
      row.style.height = height + 'px';
      rows.set(position, row);
      positions.set(row, position);
      if (firstKept && position < keptFrom) list.insertBefore(row, firstKept);
      else list.append(row);
    }
    from = first;
    to = end;
    list.style.paddingTop = top + 'px';
    list.style.paddingBottom = Math.max(0, tall - top - extent(end - first)) + 'px';
  }

  // The rows are placed from the scroll position; the engine's own scroll anchoring would move it back.
  panel.style.overflowAnchor = 'none';
  const onScroll = () => render();
  const onFocus = (event) => {
    const row = event.target.closest('.server');
    if (positions.has(row)) render(positions.get(row));
  };
  panel.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', onScroll);
  list.addEventListener('focusin', onFocus);
  rowWindows.set(list, {
    stop() {
      panel.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onScroll);
      list.removeEventListener('focusin', onFocus);
    },
  });
  // The panel grows with its list: at its full height first, so that the first rows fill the view.
  list.style.paddingBottom = tall + 'px';
  render();
}

// The picker sheet: a title, a note above the rows, and items of { title, subtitle, right, selected },
// each text a content as setContent takes it (outside texts marked by outside()).
function openPicker(title, items, onPick, note) {
  setContent($('#pickTitle'), title);
  message($('#pickMessage'), note || '', 'info');
  show($('#pickSheet'), true);
  const list = $('#pickList');
  fillRows($('#pickSheet .panel'), list, items.length, (position) => {
    const item = items[position];
    return {
      selected: item.selected, title: present(item.title) ? item.title : '',
      subtitle: present(item.subtitle) ? item.subtitle : '', right: item.right ? item.right : undefined,
    };
  }, async (position) => {
    show($('#pickSheet'), false);
    await onPick(position);
  });
  if (items.length === 0) list.append(el('p', 'tiny muted empty', 'Вариантов нет.'));
}
