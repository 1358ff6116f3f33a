'use strict';

// Small helpers every screen uses. None of them keeps or reads the page's state.

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));

// Failures reach the page as plain texts; anything else thrown is turned into one.
function textOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

function message(node, text, type = 'err') {
  const shown = text === undefined || text === null ? '' : String(text);
  node.className = 'msg ' + type;
  node.textContent = shown;
  if (shown === '') node.classList.add('hidden');
}

const moneyFormat = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 0, maximumFractionDigits: 2 });

function money(kopeks) {
  const amount = Number(kopeks);
  return moneyFormat.format(Number.isFinite(amount) ? amount / 100 : 0) + ' ₽';
}

function escape(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function plural(count, one, few, many) {
  const n = Math.abs(count) % 100;
  const d = n % 10;
  if (n >= 11 && n <= 19) return many;
  if (d >= 2 && d <= 4) return few;
  if (d === 1) return one;
  return many;
}

function daysUntil(endDate) {
  if (endDate === undefined || endDate === null || endDate === '') return null;
  const at = Date.parse(String(endDate));
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - Date.now()) / 86400000));
}

function present(value) {
  return value !== undefined && value !== null;
}

function show(node, visible) {
  node.classList.toggle('hidden', !visible);
}

// Builds an element whose texts are set as text, never parsed as markup.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A back-end event's handler; a refused registration leaves the page working without it.
function listen(event, handler) {
  Promise.resolve()
    .then(() => shell.listen(event, handler))
    .catch(() => {});
}
