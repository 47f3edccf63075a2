// The start sequence: builds the views, wires the frame, polls the state and
// opens the event stream. Loaded by app.js once the frame has painted.
import { $ } from '../core/dom.js';
import { S, poll, onState, onLost } from './state.js';
import { toast } from './toast.js';
import { defineViews, ensureView, settleMounted, mountAll, switchView, wireNavigation } from './router.js';
import { renderFrame, showErrors, showLost } from './frame.js';
import { renderLaunchBar, wireLaunchBar } from './launchbar.js';
import { renderTask, wireTaskCard } from './task.js';

// In navigation order. Literal paths, so that each is a module of its own.
const VIEWS = [
  ['dashboard', () => import('../views/dashboard.js')],
  ['versions', () => import('../views/versions.js')],
  ['installed', () => import('../views/installed.js')],
  ['saves', () => import('../views/saves.js')],
  ['servers', () => import('../views/servers.js')],
  ['history', () => import('../views/history.js')],
  ['featured', () => import('../views/featured.js')],
  ['modstore', () => import('../views/modstore.js')],
  ['resource', () => import('../views/resource.js')],
  ['loaders', () => import('../views/loaders.js')],
  ['skins', () => import('../views/skins.js')],
  ['crash', () => import('../views/crash.js')],
  ['libs', () => import('../views/libs.js')],
  ['java', () => import('../views/java.js')],
  ['account', () => import('../views/account.js')],
  ['settings', () => import('../views/settings.js')],
  ['logs', () => import('../views/logs.js')],
];
const POLL_MS = 1200;

// The one page-wide record, for a host shell that embeds the page and for the browser tests.
window.S = S;

// The native bridge exists only where a mobile shell embeds the page.
function openBridge() {
  const bridge = window.TOVRANative;
  if (bridge && typeof bridge.openGame === 'function') {
    try {
      bridge.openGame();
      toast('正在打开图形适配层…');
    } catch (e) {
      toast('打开失败：' + ((e && e.message) || e), 'err');
    }
  } else {
    toast('图形适配层只在手机版可用', 'err');
  }
}

// firstState: the request for the state that app.js sent while the frame painted.
export async function start(firstState) {
  const frag = decodeURIComponent(location.hash.slice(1));
  if (VIEWS.some(([name]) => name === frag)) S.view = frag;
  defineViews($('main'), VIEWS);
  wireNavigation();
  wireLaunchBar();
  wireTaskCard();
  $('accChip').addEventListener('click', () => switchView('account'));
  $('navBridge').addEventListener('click', openBridge);

  onState(renderFrame);
  onState(renderLaunchBar);
  onState((st) => renderTask(st.task));
  onState(showErrors);
  onLost(showLost);

  await Promise.all([ensureView(S.view), poll(firstState)]);
  settleMounted();
  performance.mark('tovra-first-state');
  setInterval(poll, POLL_MS);
  if (S.view !== 'dashboard') switchView(S.view);
  // What the first state does not need follows it: the instance list, the
  // event stream (once the console it writes to is mounted), the update
  // banner, and the other views, each of which runs its own start (the
  // version list, the saved servers, the dashboard figures, the offline name)
  // as it is mounted.
  const [instances, events, update] = await Promise.all([import('./instances.js'), import('./events.js'), import('./update.js')]);
  instances.wireInstances();
  instances.loadInstances();
  update.wireUpdate();
  ensureView('logs').then(events.connectEvents);
  await mountAll();
}
