// The start sequence: builds the views, wires the frame, polls the state and
// opens the event stream. Loaded by app.js once the frame has painted.
import { $ } from '../core/dom.js';
import { S, poll, onState, onLost } from './state.js';
import { toast } from './toast.js';
import { buildViews, switchView, wireNavigation } from './router.js';
import { renderFrame, showErrors, showLost } from './frame.js';
import { renderLaunchBar, wireLaunchBar } from './launchbar.js';
import { renderTask, wireTaskCard } from './task.js';
import { connectEvents } from './events.js';
import { wireUpdate } from './update.js';
import { loadInstances, wireInstances } from './instances.js';
import dashboard from '../views/dashboard.js';
import versions, { loadVersions } from '../views/versions.js';
import installed from '../views/installed.js';
import saves from '../views/saves.js';
import servers, { loadServers } from '../views/servers.js';
import history from '../views/history.js';
import featured from '../views/featured.js';
import resource from '../views/resource.js';
import loaders from '../views/loaders.js';
import skins from '../views/skins.js';
import crash from '../views/crash.js';
import libs from '../views/libs.js';
import java from '../views/java.js';
import account from '../views/account.js';
import settings from '../views/settings.js';
import logs from '../views/logs.js';

const VIEWS = [dashboard, versions, installed, saves, servers, history, featured, resource, loaders, skins, crash, libs, java, account, settings, logs];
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
  buildViews($('main'), VIEWS);
  wireNavigation();
  wireLaunchBar();
  wireTaskCard();
  wireUpdate();
  wireInstances();
  $('accChip').addEventListener('click', () => switchView('account'));
  $('navBridge').addEventListener('click', openBridge);

  onState(renderFrame);
  onState(renderLaunchBar);
  onState((st) => renderTask(st.task));
  for (const v of VIEWS) if (v.onState) onState(v.onState);
  onState(showErrors);
  onLost(showLost);

  await poll(firstState);
  performance.mark('tovra-first-state');
  connectEvents();
  setInterval(poll, POLL_MS);
  loadVersions(false);
  loadServers();
  loadInstances();
  dashboard.load();
  const acc = S.state && S.state.account;
  if (acc && acc.name) {
    if (!$('lbPlayer').value) $('lbPlayer').value = acc.name;
    $('offName').value = acc.name;
  }
  const frag = decodeURIComponent(location.hash.slice(1));
  if (frag) switchView(frag);
}

