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

// Texts from outside the page (the cabinet, the subscription, the update server, the back end's
// failures) may be of any length and may hold direction controls. Each is cut before it reaches the
// layout, to what its place can show, and set apart from the page's own words around it, so that a
// right-to-left override in a name cannot turn a sentence of the page around.
const NAME_LENGTH = 200; // one line: a name, a plan, a device, a version
const TEXT_LENGTH = 20000; // a paragraph: release notes, a cabinet's or the back end's message

// The text, at most limit UTF-16 units of it and an ellipsis; never cut inside a surrogate pair. A value
// that is no string or number shows as empty.
function cutText(value, limit) {
  const shown = scalar(value);
  const text = shown === undefined ? '' : String(shown);
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end) + '…';
}

class OutsideText {
  constructor(text) { this.text = text; }
}

// Marks a text as one from outside: shown cut to limit, inside an isolating element of its own.
function outside(value, limit = NAME_LENGTH) {
  return new OutsideText(cutText(value, limit));
}

// What the page shows in an element: its own text, an outside() text, or a list of them, nested
// lists included (a sentence built around outside parts). Every part is set as text, never as markup.
function contentNodes(content, into = []) {
  if (content === undefined || content === null) return into;
  if (Array.isArray(content)) {
    for (const part of content) contentNodes(part, into);
  } else if (content instanceof OutsideText) {
    const isolated = document.createElement('bdi');
    isolated.textContent = content.text;
    into.push(isolated);
  } else {
    into.push(String(content));
  }
  return into;
}

function setContent(node, content) {
  node.replaceChildren(...contentNodes(content));
}

// The parts that are present, with separator between them, as one content.
function joinContent(parts, separator) {
  return parts.flatMap((part, position) => (position === 0 ? [part] : [separator, part]));
}

function message(node, content, type = 'err') {
  node.className = 'msg ' + type;
  setContent(node, content);
  if (node.textContent === '') node.classList.add('hidden');
}

// A failure's text as the page shows it: it may carry a cabinet's or a system's words.
function failureContent(failure) {
  return outside(textOf(failure), TEXT_LENGTH);
}

const moneyFormat = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 0, maximumFractionDigits: 2 });

function money(kopeks) {
  const amount = Number(scalar(kopeks));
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
  const text = scalar(endDate);
  if (text === undefined || text === '') return null;
  const at = Date.parse(String(text));
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - Date.now()) / 86400000));
}

function present(value) {
  return value !== undefined && value !== null;
}

function show(node, visible) {
  node.classList.toggle('hidden', !visible);
}

// Builds an element whose content (as setContent takes it) is set as text, never parsed as markup.
function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) setContent(node, content);
  return node;
}

// A back-end event's handler; a refused registration leaves the page working without it.
function listen(event, handler) {
  Promise.resolve()
    .then(() => shell.listen(event, handler))
    .catch(() => {});
}
