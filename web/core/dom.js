// Small DOM helpers and the markup pieces the views share.
import { html, isMarkup } from './html.js';

// The frame's own elements, from index.html: the top bar, the navigation,
// the launch bar, the task card, the dialogs and the toasts. Views do not use
// it: each looks its elements up inside its own section (inside()), so every
// view is an id namespace of its own.
export const $ = (id) => document.getElementById(id);
export const inside = (root) => (id) => root.querySelector('#' + id);
export const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

export function setText(el, text) { el.textContent = text; }
export function show(el, on) { if (el) el.hidden = !on; }

// How to find a control again in markup written anew: its id, else its tag
// and data attributes (a row's buttons differ by those), and its place as a
// tie-break between equals.
function findAgain(el, root) {
  if (el.id) return () => root.querySelector('#' + CSS.escape(el.id));
  const sel = el.localName + [...el.attributes].filter((a) => a.name.startsWith('data-'))
    .map((a) => '[' + a.name + '="' + CSS.escape(a.value) + '"]').join('');
  const nth = $$(sel, root).indexOf(el);
  return () => { const all = $$(sel, root); return all[nth] || all[0] || null; };
}

// The only place markup enters the page, and only as html`` markup. Unchanged
// markup is not replaced, so a button under the pointer survives a poll; the
// first child tells whether anything else wrote into the element meanwhile.
// A control that had the focus keeps it in the new markup, with its caret.
export function render(el, markup) {
  if (!isMarkup(markup)) throw new TypeError('render takes html`` markup');
  const text = String(markup);
  if (!el || (el.__html === text && el.__first === el.firstChild)) return;
  const focused = document.activeElement;
  const again = focused && focused !== el && el.contains(focused) ? findAgain(focused, el) : null;
  const caret = again && typeof focused.selectionStart === 'number' ? [focused.selectionStart, focused.selectionEnd, focused.selectionDirection] : null;
  el.innerHTML = text;
  el.__html = text;
  el.__first = el.firstChild;
  const next = again && again();
  if (!next) return;
  next.focus({ preventScroll: true });
  if (caret && typeof next.selectionStart === 'number') next.setSelectionRange(...caret);
}

// Lists are grids of divs; the roles make them tables to assistive technology.
export function table({ label, cols, body, cls }) {
  return html`<div class="tbl${cls ? ' ' + cls : ''}" role="table" aria-label="${label}"><div class="tr th" role="row">${cols.map((c) => html`<div role="columnheader">${c}</div>`)}</div><div class="tbody" id="${body}" role="rowgroup"></div></div>`;
}
export const row = (cells, cls) => html`<div class="tr${cls ? ' ' + cls : ''}" role="row">${cells.map((c) => html`<div role="cell">${c}</div>`)}</div>`;
export const emptyRow = (text, cls) => html`<div class="tr empty${cls ? ' ' + cls : ''}" role="row"><div role="cell">${text}</div></div>`;
export const tag = (text, cls) => html`<span class="tag${cls ? ' ' + cls : ''}">${text}</span>`;
export const mono = (text) => html`<span class="mono">${text}</span>`;

export function btn(text, act, data, cls) {
  const attrs = Object.entries(data || {}).map(([k, v]) => html` data-${k}="${v}"`);
  return html`<button type="button" class="btn sm${cls ? ' ' + cls : ''}" data-act="${act}"${attrs}>${text}</button>`;
}

// Buttons inside a view carry data-act; one listener on the view serves them.
export function delegate(root, actions) {
  root.addEventListener('click', (e) => {
    const a = e.target.closest('[data-act]');
    if (a && root.contains(a) && actions[a.dataset.act]) actions[a.dataset.act](a.dataset, a);
  });
}

// A hidden file chooser: the chosen file goes to the handler, and the chooser
// is reset so that the same file can be chosen again.
export function pickFile(input, handler) {
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    input.value = '';
    if (f) handler(f);
  });
  return () => input.click();
}
