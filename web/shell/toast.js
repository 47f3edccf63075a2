// Toasts: text only, never markup; the area is a live region, so they are read out.
import { $ } from '../core/dom.js';

export function toast(text, kind) {
  const box = document.createElement('div');
  box.className = 'toast' + (kind ? ' ' + kind : '');
  box.textContent = text;
  $('toasts').appendChild(box);
  setTimeout(() => {
    box.classList.add('out');
    setTimeout(() => box.remove(), 320);
  }, 3200);
}
