// The log console of the logs view. Lines are queued and written in one batch
// per frame: the replay on connect and chatty game output would otherwise
// force a layout per line.
import { S } from './state.js';

const CONSOLE_MAX = 3000;
let queue = [];
let flushPending = false;
let box = null; // the console element, once the logs view is mounted
let view = null; // the logs view's section, which scrolls

export function attachConsole(el, section) {
  box = el;
  view = section;
  if (queue.length) flush();
}

function logKind(text) {
  const low = text.toLowerCase();
  if (text.includes('失败') || text.includes('错误') || low.includes('exception') || low.includes('error')) return 'err';
  if (low.includes('warn') || text.includes('警告')) return 'warn';
  return '';
}

export function appendLog(line) {
  queue.push(String(line));
  if (queue.length > CONSOLE_MAX) queue = queue.slice(-CONSOLE_MAX);
  if (!flushPending) {
    flushPending = true;
    setTimeout(flush, 16);
  }
}

function flush() {
  flushPending = false;
  if (!box) return;
  const nearEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  const frag = document.createDocumentFragment();
  for (const text of queue) {
    const div = document.createElement('div');
    const kind = logKind(text);
    div.className = 'ln' + (kind ? ' ' + kind : '');
    div.textContent = text;
    frag.appendChild(div);
  }
  queue = [];
  box.appendChild(frag);
  let extra = box.childElementCount - CONSOLE_MAX;
  while (extra-- > 0) box.removeChild(box.firstElementChild);
  if (nearEnd || S.view === 'logs') {
    box.scrollTop = box.scrollHeight;
    if (S.view === 'logs') view.scrollTop = view.scrollHeight;
  }
}

export function clearConsole() {
  queue = [];
  if (box) box.textContent = '';
}
