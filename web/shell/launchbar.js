// The launch bar: installed versions, the account that plays, player name,
// window, server, and the launch and stop buttons.
import { html } from '../core/html.js';
import { $, setText, show, render } from '../core/dom.js';
import { sanitizePlayerName } from '../core/format.js';
import { tryPost } from '../core/api.js';
import { S, poll } from './state.js';
import { toast } from './toast.js';
import { accountKind } from './frame.js';

const DEFAULT_INSTANCE = '默认';
const label = (a) => a.name + ' · ' + accountKind(a);

// The account drop-down: the current instance's own choice, or the current
// account (the default instance always plays with that one).
function renderAccountChoice(st) {
  const settings = st.settings || {};
  const accounts = st.accounts || {};
  const list = Array.isArray(accounts.list) ? accounts.list : [];
  const instance = settings.currentInstance || DEFAULT_INSTANCE;
  const record = (Array.isArray(settings.instances) ? settings.instances : []).find((i) => i.name === instance);
  const current = list.find((a) => a.id === accounts.current);
  const sel = $('lbAccount');
  const key = instance + '|' + (current ? label(current) : '') + '|' + list.map((a) => a.id + label(a)).join(',');
  if (sel.__key !== key) {
    sel.__key = key;
    render(sel, html`<option value="">${current ? '当前账户（' + label(current) + '）' : '当前账户（未登录）'}</option>${record ? list.map((a) => html`<option value="${a.id}">${label(a)}</option>`) : ''}`);
  }
  const chosen = record && record.account && list.some((a) => a.id === record.account) ? record.account : '';
  if (document.activeElement !== sel) sel.value = chosen;
  sel.disabled = !record;
  const play = accounts.play;
  sel.title = record ? (play ? '将以 ' + label(play) + ' 进入游戏' : '未登录：以玩家名离线进入') : '默认实例使用当前账户';
}

let stopAsked = false; // the stop button was pressed; the game's exit is no crash

const versionSub = () => ($('lbVersion').value ? '版本 ' + $('lbVersion').value : '未选择版本');

export function renderLaunchBar(st) {
  const settings = st.settings || {};
  const installed = Array.isArray(st.installed) ? st.installed : [];
  const acc = st.account || {};

  // Rebuilt only when the list changes, so a poll leaves an open drop-down alone.
  const sel = $('lbVersion');
  const ids = installed.map((r) => r.id);
  const key = ids.join(',');
  if (sel.__key !== key) {
    const prev = sel.value;
    sel.__key = key;
    if (!ids.length) {
      render(sel, html`<option value="">暂无已安装版本</option>`);
    } else {
      render(sel, html`${ids.map((id) => html`<option value="${id}">${id}</option>`)}`);
      sel.value = ids.includes(prev) ? prev : ids.includes(settings.lastVersion) ? settings.lastVersion : ids[0];
    }
    setText($('launchSub'), versionSub());
  }
  // A new instance starts without versions: say so where they are chosen.
  show($('lbEmpty'), !ids.length);

  renderAccountChoice(st);
  // The account that plays (the instance's own, else the current one) decides
  // the name when it brings its own profile.
  const who = (st.accounts && st.accounts.play) || acc;
  const pf = $('lbPlayer');
  const wasFixed = pf.readOnly;
  if (who.mode === 'microsoft' && who.javaOwned) {
    pf.value = who.name || '';
    pf.readOnly = true;
    pf.title = '微软正版账户：玩家名由微软档案决定，不能修改';
  } else if (who.mode === 'yggdrasil') {
    pf.value = who.name || '';
    pf.readOnly = true;
    pf.title = '外置登录账户：玩家名由皮肤站的角色决定';
  } else {
    if (wasFixed) pf.value = '';
    pf.readOnly = false;
    if (who.mode === 'microsoft') {
      pf.title = '未购买 Java 版，将以离线身份启动；购买后可重新校验变正版';
      if (!pf.value) pf.value = sanitizePlayerName(acc.gamerTag || acc.name);
    } else {
      pf.title = '';
      if (!pf.value && acc.name) pf.value = acc.name;
    }
  }

  const running = st.running && st.running.running;
  const launch = $('btnLaunch');
  show($('btnStop'), !!running);
  launch.disabled = !!running;
  if (running) setText($('launchSub'), '正在运行 ' + (st.running.version || ''));
  else if (launch.__wasRunning) setText($('launchSub'), versionSub());
  launch.__wasRunning = !!running;
}

export async function launchGame(version) {
  const sel = $('lbVersion');
  if (version) {
    if (![...sel.options].some((o) => o.value === version)) {
      const o = document.createElement('option');
      o.value = o.textContent = version;
      sel.appendChild(o);
    }
    sel.value = version;
  }
  version = version || sel.value;
  if (!version) { toast('请先选择已安装的版本', 'err'); return; }
  const [w, h] = ($('lbWin').value || '854x480').split('x');
  const typed = $('lbPlayer').value.trim();
  const player = sanitizePlayerName(typed);
  if (player !== typed) {
    toast('玩家名已自动调整为合法形式：' + player, 'warn');
    $('lbPlayer').value = player;
  }
  setText($('launchSub'), '正在准备运行环境…');
  const check = await tryPost('/api/launch/check', { version });
  if (check.ok && check.ready === false) {
    const missing = Array.isArray(check.missing) ? check.missing : [];
    toast('版本文件不完整，缺少 ' + check.missingCount + ' 个文件：' + missing.slice(0, 10).join('、'), 'err');
    setText($('launchSub'), '版本 ' + version + '（文件不完整）');
    return;
  }
  toast('正在检查 Java 运行环境，缺少会自动下载');
  const r = await tryPost('/api/launch', {
    version, player, width: parseInt(w, 10) || 854, height: parseInt(h, 10) || 480,
    fullscreen: $('lbFull').checked, server: $('lbServer').value,
  });
  if (!r.ok) {
    toast(r.msg || '启动失败', 'err');
    setText($('launchSub'), '版本 ' + version);
    return;
  }
  toast('已启动 ' + version + '（PID ' + r.pid + '）', 'ok');
  poll();
}

async function stopGame() {
  // Set before asking: the exit event may arrive ahead of the reply.
  stopAsked = true;
  const r = await tryPost('/api/stop');
  if (r.ok) toast('已结束游戏进程', 'ok');
  else { stopAsked = false; toast(r.msg || '无法结束', 'err'); }
  poll();
}

// Whether a game event is about a game the player stopped here; an event that
// says whether the game runs settles the question.
export function stoppedHere(ev) {
  const asked = stopAsked;
  if (ev.running !== undefined) stopAsked = false;
  return asked;
}

export const selectedVersion = () => $('lbVersion').value;
// The game version and loader of the version chosen here (both '' when none):
// what content from outside is chosen for.
export function selectedGame() {
  const row = ((S.state && S.state.installed) || []).find((r) => r.id === $('lbVersion').value) || {};
  return { mc: row.mc || '', loader: row.loader || '' };
}
export const playerName = () => $('lbPlayer').value.trim();
// A name chosen elsewhere (the offline account) goes into the field, unless
// the account fixes it.
export function offerPlayerName(name) {
  if (!$('lbPlayer').readOnly) $('lbPlayer').value = name;
}

// The servers view feeds the server drop-down.
export function setServerOptions(list, last) {
  const sel = $('lbServer');
  const prev = sel.value;
  render(sel, html`<option value="">单人游戏</option>${list.map((s) => html`<option value="${s.address}">${s.name + '（' + s.address + '）'}</option>`)}`);
  sel.value = last && list.some((s) => s.address === last) ? last : prev;
  if (sel.selectedIndex < 0) sel.value = '';
}

async function chooseAccount() {
  const sel = $('lbAccount');
  const name = (S.state && S.state.settings && S.state.settings.currentInstance) || '';
  const r = await tryPost('/api/instances/account', { name, account: sel.value });
  if (!r.ok) { toast(r.msg || '设置失败', 'err'); poll(); return; }
  toast(sel.value ? '该实例将使用：' + sel.options[sel.selectedIndex].textContent : '该实例将使用当前账户', 'ok');
  poll();
}

export function wireLaunchBar() {
  $('lbAccount').addEventListener('change', chooseAccount);
  $('btnLaunch').addEventListener('click', () => launchGame());
  $('btnStop').addEventListener('click', stopGame);
  $('lbServer').addEventListener('change', () => tryPost('/api/servers/last', { address: $('lbServer').value }));
  $('lbVersion').addEventListener('change', () => setText($('launchSub'), versionSub()));
}
