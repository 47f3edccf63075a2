// The views. Each view module is fetched and mounted into its section when it
// is first needed: the one on show before the first state is drawn, the
// others right after, so that they do not hold the first state back.
import { $, $$, render } from '../core/dom.js';
import { html } from '../core/html.js';
import { S, onState } from './state.js';

const entries = new Map(); // name -> { importer, promise, view, settled }

// list: [name, () => import(module)] in navigation order.
export function defineViews(main, list) {
  for (const [name, importer] of list) entries.set(name, { importer });
  render(main, html`${list.map(([name]) => html`<section class="view${name === S.view ? ' show' : ''}" id="view-${name}"></section>`)}`);
  markCurrent(S.view);
}

function mount(name, v) {
  const e = entries.get(name);
  const section = $('view-' + name);
  section.classList.toggle('scroll', !!v.scroll);
  section.setAttribute('aria-label', v.title);
  render(section, v.markup);
  if (v.wire) v.wire(section);
  e.view = v;
  settle(e);
  return v;
}

// A view mounted and the state known: it catches up once, then follows every state.
function settle(e) {
  if (e.settled || !e.view || !S.state) return;
  e.settled = true;
  const v = e.view;
  if (v.onState) {
    v.onState(S.state, true);
    onState((st) => v.onState(st, false));
  }
  if (v.init) v.init();
}

export function ensureView(name) {
  const e = entries.get(name);
  if (!e) return Promise.resolve(null);
  if (!e.promise) e.promise = e.importer().then((m) => mount(name, m.default));
  return e.promise;
}

// Views mounted before the first state catch up with it.
export const settleMounted = () => entries.forEach(settle);

// The views not mounted yet are fetched; each catches up as it arrives.
export async function mountAll() {
  // One broken view must not keep the others out.
  const results = await Promise.allSettled([...entries.keys()].map(ensureView));
  for (const r of results) if (r.status === 'rejected') console.error(r.reason);
  S.viewsReady = true;
}

export const eachView = (fn) => entries.forEach((e) => { if (e.settled) fn(e.view); });
export const loadView = (name) => ensureView(name).then((v) => { if (v && v.load) v.load(); });

function markCurrent(name) {
  for (const b of $$('.nav-btn[data-view]')) {
    const on = b.dataset.view === name;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

export function switchView(name) {
  if (!entries.has(name)) return;
  S.view = name;
  markCurrent(name);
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
