// The views: built from their modules' markup, switched by the navigation.
import { html } from '../core/html.js';
import { $, $$, render } from '../core/dom.js';
import { S } from './state.js';

const views = new Map();

export function buildViews(main, list) {
  for (const v of list) views.set(v.name, v);
  render(main, html`${list.map((v) => html`<section class="view${v.scroll ? ' scroll' : ''}${v.name === S.view ? ' show' : ''}" id="view-${v.name}" aria-label="${v.title}">${v.markup}</section>`)}`);
  for (const v of list) if (v.wire) v.wire($('view-' + v.name));
}

export const eachView = (fn) => views.forEach(fn);
export const loadView = (name) => { const v = views.get(name); if (v && v.load) v.load(); };

export function switchView(name) {
  if (!views.has(name)) return;
  S.view = name;
  for (const b of $$('.nav-btn[data-view]')) {
    const on = b.dataset.view === name;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const v of $$('.view')) v.classList.toggle('show', v.id === 'view-' + name);
  if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
  loadView(name);
}

// Navigation entries and buttons with data-nav (the dashboard's quick
// actions, the launch bar's way to the library) switch views.
export function wireNavigation() {
  document.addEventListener('click', (e) => {
    const nav = e.target.closest('.nav-btn[data-view], [data-nav]');
    if (nav) switchView(nav.dataset.view || nav.dataset.nav);
  });
}
