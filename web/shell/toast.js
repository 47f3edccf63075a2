// Toasts: text only, never markup. The area is a polite live region; an error
// is an alert of its own and stays until it is dismissed, the others go by
// themselves.
import { $ } from '../core/dom.js';

const SHOWN_MS = 3200;
const ERRORS_KEPT = 4; // errors on show at once; the oldest makes room

function dismiss(box) {
  box.classList.add('out');
  setTimeout(() => box.remove(), 320);
}

export function toast(text, kind) {
  const area = $('toasts');
  const box = document.createElement('div');
  box.className = 'toast' + (kind ? ' ' + kind : '');
  box.textContent = text;
  if (kind === 'err') {
    box.setAttribute('role', 'alert');
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'toast-close';
    close.setAttribute('aria-label', '关闭');
    close.addEventListener('click', () => dismiss(box));
    box.appendChild(close);
    const errors = area.querySelectorAll('.toast.err:not(.out)');
    for (let i = 0; i <= errors.length - ERRORS_KEPT; i++) dismiss(errors[i]);
  } else {
    setTimeout(() => dismiss(box), SHOWN_MS);
  }
  area.appendChild(box);
}
