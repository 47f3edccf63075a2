'use strict';
// The launcher's page. Everything it shows is re-read from the local server;
// nothing is kept in the browser between loads.

const S = {
  state: null,
  versions: [],
  loadedVersions: false,
  view: 'dashboard',
  resourceWhich: 'mods',
  tune: null,
  settingsInit: undefined,
  taskClosed: undefined,
  stopAsked: false,
};
let msTimer = null;
let lastUpdate = null;
const POLL_MS = 1200;
const CONSOLE_MAX = 3000;
const VERSION_ROWS_MAX = 260;

const $ = (id) => document.getElementById(id);
const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));

// ---------- helpers ----------

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function bytes(n) {
  n = Number(n);
  if (!Number.isFinite(n)) n = 0;
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

function fmtDur(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  if (s < 60) return s + ' 秒';
  if (s < 3600) return Math.floor(s / 60) + ' 分 ' + (s % 60) + ' 秒';
  return Math.floor(s / 3600) + ' 小时 ' + Math.floor((s % 3600) / 60) + ' 分';
}

function fmtTime(ms) {
  if (!ms) return '—';
  const d = new Date(Number(ms));
  if (isNaN(d.getTime())) return '—';
  const p = (x) => String(x).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
}

function typeLabel(type) {
  switch (type) {
    case 'release': return '正式版';
    case 'snapshot': return '快照';
    case 'old_alpha': case 'old_beta': return '远古测试版';
    case 'pending': return '待发布';
    default: return type || '—';
  }
}

// Same rule as the server's, so the name shown is the name the game gets.
function sanitizePlayerName(text) {
  let s = String(text || '').replace(/[^A-Za-z0-9_]/g, '').slice(0, 16);
  if (!s) return 'Player';
  while (s.length < 3) s += s[s.length - 1];
  return s;
}

function setText(id, text) { const el = $(id); if (el) el.textContent = text; }
// Replacing markup only when it changed keeps a button under the pointer alive across polls.
function setHTML(el, html) { if (el && el.__html !== html) { el.innerHTML = html; el.__html = html; } }
function show(el, on) { if (el) el.hidden = !on; }
function row(cells, cls) { return '<div class="tr' + (cls ? ' ' + cls : '') + '">' + cells.map((c) => '<div>' + c + '</div>').join('') + '</div>'; }
function emptyRow(text, cls) { return '<div class="tr empty' + (cls ? ' ' + cls : '') + '"><div>' + esc(text) + '</div></div>'; }
function tag(text, cls) { return '<span class="tag' + (cls ? ' ' + cls : '') + '">' + esc(text) + '</span>'; }
function btn(text, act, data, cls) {
  let attrs = ' data-act="' + act + '"';
  for (const [k, v] of Object.entries(data || {})) attrs += ' data-' + k + '="' + esc(v) + '"';
  return '<button type="button" class="btn sm' + (cls ? ' ' + cls : '') + '"' + attrs + '>' + esc(text) + '</button>';
}

// ---------- requests ----------

async function api(path, options) {
  const opts = Object.assign({}, options || {});
  const headers = {};
  if (!(opts.body instanceof FormData)) headers['Content-Type'] = 'application/json';
  opts.headers = Object.assign(headers, opts.headers || {});
  const res = await fetch(path, opts);
  let out;
  try {
    out = await res.json();
  } catch (e) {
    out = { ok: false, msg: '响应解析失败' };
  }
  if (out === null || typeof out !== 'object') out = { ok: false, msg: '响应解析失败' };
  if (!res.ok && !out.msg) out.msg = 'HTTP ' + res.status;
  return out;
}
const post = (path, body) => api(path, { method: 'POST', body: JSON.stringify(body === undefined ? {} : body) });
// An unreachable local server is a failure like any other for one-shot loads.
async function tryApi(path, options) { try { return await api(path, options); } catch (e) { return { ok: false, msg: String(e && e.message || e) }; } }
async function tryPost(path, body) { try { return await post(path, body); } catch (e) { return { ok: false, msg: String(e && e.message || e) }; } }

// ---------- toasts ----------

function toast(text, kind) {
  const box = document.createElement('div');
  box.className = 'toast' + (kind ? ' ' + kind : '');
  box.textContent = text;
  $('toasts').appendChild(box);
  setTimeout(() => {
    box.classList.add('out');
    setTimeout(() => box.remove(), 320);
  }, 3200);
}

// ---------- views ----------

const viewLoaders = {
  dashboard: () => loadDashboard(),
  versions: () => { if (!S.loadedVersions) loadVersions(false); },
  installed: () => renderInstalled(),
  saves: () => loadSaves(),
  servers: () => loadServers(),
  history: () => loadHistory(),
  featured: () => loadFeatured(),
  resource: () => loadResource(S.resourceWhich),
  loaders: () => loadLoaders(),
  skins: () => loadSkins(),
  crash: () => loadCrash(),
  libs: () => loadLibs(),
};

function switchView(name) {
  if (!$('view-' + name)) return;
  S.view = name;
  $$('.nav-btn[data-view]').forEach((b) => b.classList.toggle('active', b.dataset.view === name));
  $$('.view').forEach((v) => v.classList.toggle('show', v.id === 'view-' + name));
  if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
  const load = viewLoaders[name];
  if (load) load();
}

// ---------- state poll and rendering ----------

async function poll() {
  let st;
  try {
    st = await api('/api/state');
  } catch (e) {
    setText('srvLabel', '本地服务断开');
    $('srvLamp').classList.remove('on');
    return;
  }
  if (st && st.app && typeof st.app === 'object') {
    S.state = st;
    renderState(st);
  }
}

function accountModeText(acc, notice) {
  const mode = acc.mode || '';
  if (mode === 'microsoft') return acc.javaOwned ? '微软正版' : '微软账户 · 未购 Java';
  if (mode === 'online') return notice && notice.online ? '在线' : '离线（凭据待校验）';
  return '离线账户';
}

function renderState(st) {
  const settings = st.settings || {};
  const installed = Array.isArray(st.installed) ? st.installed : [];
  const acc = st.account || {};
  const notice = st.notice || {};

  // 1. figures
  setText('badgeInstalled', String(installed.length));
  setText('vInstalled', String(installed.length));
  setText('vUsage', bytes(st.usage));
  setText('vSource', settings.mirror === 'bmclapi' ? 'BMCLAPI' : '官方');

  // 2. account lines
  const modeText = accountModeText(acc, notice);
  setText('accName', acc.name || '未登录');
  setText('accMode', acc.name ? modeText : '点此登录');
  setText('accAvatar', acc.name ? acc.name.charAt(0).toUpperCase() : '?');
  setText('offCurrent', acc.name ? acc.name + '  ·  ' + (acc.uuid || '') : '未配置');
  if ($('msIdent')) {
    let line;
    if (acc.mode === 'microsoft') {
      line = (acc.gamerTag || acc.name || 'Xbox 用户') + '  ·  ' + (acc.javaOwned ? '已购 Java 版' : '未购买 Java 版（进不了正版服，可离线玩）') + '  ·  XUID ' + (acc.xuid || '—');
    } else if (acc.name) {
      line = '当前为' + modeText + '（' + acc.name + '），不是微软正版';
    } else {
      line = '当前不是微软正版账户';
    }
    setText('msIdent', line);
  }

  // 3. account-server lamp
  $('srvLamp').classList.toggle('on', !!notice.online);
  setText('srvLabel', notice.online ? '账户服务在线' : '账户服务离线');

  // 4. launch bar versions, rebuilt only when the list changes
  const sel = $('lbVersion');
  const ids = installed.map((r) => r.id);
  const key = ids.join(',');
  if (sel.__key !== key) {
    const prev = sel.value;
    sel.__key = key;
    if (!ids.length) {
      sel.innerHTML = '<option value="">暂无已安装版本</option>';
    } else {
      sel.innerHTML = ids.map((id) => '<option value="' + esc(id) + '">' + esc(id) + '</option>').join('');
      sel.value = ids.includes(prev) ? prev : ids.includes(settings.lastVersion) ? settings.lastVersion : ids[0];
    }
    setText('launchSub', sel.value ? '版本 ' + sel.value : '未选择版本');
  }

  // 5. player field
  const pf = $('lbPlayer');
  if (acc.mode === 'microsoft' && acc.javaOwned) {
    pf.value = acc.name || '';
    pf.readOnly = true;
    pf.title = '微软正版账户：玩家名由微软档案决定，不能修改';
  } else if (acc.mode === 'microsoft') {
    pf.readOnly = false;
    pf.title = '未购买 Java 版，将以离线身份启动；购买后可重新校验变正版';
    if (!pf.value) pf.value = sanitizePlayerName(acc.gamerTag || acc.name);
  } else {
    pf.readOnly = false;
    pf.title = '';
    if (!pf.value && acc.name) pf.value = acc.name;
  }

  // 6. game state
  const running = st.running && st.running.running;
  show($('btnStop'), !!running);
  $('btnLaunch').disabled = !!running;
  if (running) setText('launchSub', '正在运行 ' + (st.running.version || ''));
  else if ($('btnLaunch').__wasRunning) setText('launchSub', sel.value ? '版本 ' + sel.value : '未选择版本');
  $('btnLaunch').__wasRunning = !!running;

  // 7-8
  renderTask(st.task);
  renderJava(Array.isArray(st.java) ? st.java : [], settings.javaPath || '');

  // 9. once per page load
  if (!S.settingsInit && st.settings) {
    S.settingsInit = true;
    fillSettings(settings);
    applyTheme(settings.theme || 'dark');
    setText('accSrvAddr', settings.accountUrl || '未配置');
    const app = st.app || {};
    setText('verLine', (app.code || 'TOVRA-2026.11') + (app.version ? ' · v' + app.version : ''));
    const plats = { windows: 'Windows', linux: 'Linux', darwin: 'macOS' };
    const plat = plats[app.platform] || app.platform || '桌面';
    setText('platLine', plat + (app.arch ? ' ' + app.arch : '') + ' · 离线可玩');
  }

  // 10. queued background errors
  if (Array.isArray(st.errors)) st.errors.slice(0, 3).forEach((e) => toast(String(e), 'err'));
}

function renderTask(t) {
  const card = $('taskCard');
  if (!t || (t.status !== 'running' && t.status !== 'pending')) {
    show(card, false);
    // Announce by id: a task that starts and ends between two polls is still announced, once.
    if (t && ['done', 'failed', 'canceled'].includes(t.status) && S.taskClosed !== t.id) {
      S.taskClosed = t.id;
      if (t.status === 'done') toast((t.title || '任务') + ' 完成', 'ok');
      else if (t.status === 'failed') toast((t.title || '任务') + ' 失败：' + (t.error || ''), 'err');
      if (S.view === 'versions') loadVersions(true);
    }
    return;
  }
  S.taskClosed = undefined;
  const p = t.progress || {};
  const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
  show(card, true);
  setText('taskTitle', t.title || '任务');
  setText('taskStage', t.stage || '准备中');
  $('taskBar').style.width = pct.toFixed(1) + '%';
  setText('taskPct', pct.toFixed(1) + '%');
  setText('taskCur', p.current || '—');
  setText('taskSpeed', bytes(p.speed) + '/s');
  setText('taskFiles', (p.fileDone || 0) + '/' + (p.files || 0));
}

// ---------- event stream ----------

function parseData(raw) { try { return JSON.parse(raw); } catch (e) { return undefined; } }

function connectEvents() {
  const es = new EventSource('/api/events');
  es.addEventListener('ready', clearConsole);
  es.addEventListener('log', (e) => {
    const v = parseData(e.data);
    if (typeof v === 'string') appendLog(v);
    else if (v && typeof v === 'object' && 'line' in v) appendLog(String(v.line));
    else appendLog(e.data);
  });
  es.addEventListener('account', () => poll());
  es.addEventListener('notice', () => poll());
  es.addEventListener('game', (e) => {
    const v = parseData(e.data) || {};
    poll();
    // A game ended by "结束进程" exits with the kill's code; that is no crash.
    const stopped = S.stopAsked;
    if (v.running !== undefined) S.stopAsked = false;
    if (v.running === false && v.exitCode !== undefined && Number(v.exitCode) !== 0 && !stopped) {
      toast('游戏异常退出（代码 ' + v.exitCode + '），已生成崩溃报告', 'warn');
      loadCrash();
    }
    if (v.running === false && S.view === 'history') loadHistory();
  });
  es.addEventListener('update', (e) => {
    const v = parseData(e.data) || {};
    if (v.ok === true && v.latest && v.upToDate !== true) onUpdateFound(v);
  });
  return es;
}

// ---------- log console ----------

// Lines are queued and written in one batch per frame: the replay on connect and
// chatty game output would otherwise force a layout per line.
let logQueue = [];
let logFlushPending = false;

function logKind(text) {
  const low = text.toLowerCase();
  if (text.includes('失败') || text.includes('错误') || low.includes('exception') || low.includes('error')) return 'err';
  if (low.includes('warn') || text.includes('警告')) return 'warn';
  return '';
}

function appendLog(line) {
  logQueue.push(String(line));
  if (logQueue.length > CONSOLE_MAX) logQueue = logQueue.slice(-CONSOLE_MAX);
  if (!logFlushPending) {
    logFlushPending = true;
    setTimeout(flushLog, 16);
  }
}

function flushLog() {
  logFlushPending = false;
  const box = $('console');
  const nearEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  const frag = document.createDocumentFragment();
  for (const text of logQueue) {
    const div = document.createElement('div');
    const kind = logKind(text);
    div.className = 'ln' + (kind ? ' ' + kind : '');
    div.textContent = text;
    frag.appendChild(div);
  }
  logQueue = [];
  box.appendChild(frag);
  let extra = box.childElementCount - CONSOLE_MAX;
  while (extra-- > 0) box.removeChild(box.firstElementChild);
  if (nearEnd || S.view === 'logs') {
    box.scrollTop = box.scrollHeight;
    if (S.view === 'logs') $('view-logs').scrollTop = $('view-logs').scrollHeight;
  }
}

function clearConsole() {
  logQueue = [];
  $('console').textContent = '';
}

// ---------- theme ----------

function applyTheme(name) { document.body.dataset.theme = name === 'light' ? 'light' : 'dark'; }

// ---------- update banner and dialog ----------

function onUpdateFound(ev) {
  lastUpdate = ev;
  setText('updVer', '新版本 v' + ev.latest);
  setText('updNotice', String(ev.notice || '').split('\n')[0].slice(0, 60));
  show($('updBanner'), true);
  if (ev.hasDefupdate) openUpdateDialog(ev);
}

function openUpdateDialog(ev) {
  if (!ev) return;
  setText('duTitle', '发现新版本 v' + ev.latest + '（当前 v' + (ev.current || '') + '）');
  setText('duNotice', ev.notice ? String(ev.notice) : '暂无说明');
  setText('duAt', ev.noticeAt ? '发布于 ' + ev.noticeAt : '');
  show($('duAt'), !!ev.noticeAt);
  show($('dlgUpdate'), true);
}

async function applyUpdate() {
  const b = $('duApply');
  b.disabled = true;
  b.textContent = '升级中…';
  try {
    await api('/api/update/check');
    const url = lastUpdate && lastUpdate.defupdateUrl;
    const r = url ? await post('/api/update/apply', { url }) : { ok: false, msg: '未找到增量升级脚本地址，请到官网下载完整安装包' };
    if (r.ok) {
      toast('升级完成，重启程序后生效', 'ok');
      show($('dlgUpdate'), false);
    } else {
      toast(r.msg || '升级失败', 'err');
    }
  } catch (e) {
    toast('升级失败：' + (e && e.message || e), 'err');
  }
  b.disabled = false;
  b.textContent = '立即升级';
}

// ---------- native bridge ----------

function openBridge() {
  const bridge = window.TOVRANative;
  if (bridge && typeof bridge.openGame === 'function') {
    try {
      bridge.openGame();
      toast('正在打开图形适配层…');
    } catch (e) {
      toast('打开失败：' + (e && e.message || e), 'err');
    }
  } else {
    toast('图形适配层只在手机版可用', 'err');
  }
}

// ---------- launch bar ----------

function setLaunchSub(text) { setText('launchSub', text); }

async function launchGame(version) {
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
  setLaunchSub('正在准备运行环境…');
  const check = await tryPost('/api/launch/check', { version });
  if (check.ok && check.ready === false) {
    const missing = Array.isArray(check.missing) ? check.missing : [];
    toast('版本文件不完整，缺少 ' + check.missingCount + ' 个文件：' + missing.slice(0, 10).join('、'), 'err');
    setLaunchSub('版本 ' + version + '（文件不完整）');
    return;
  }
  toast('正在检查 Java 运行环境，缺少会自动下载');
  const r = await tryPost('/api/launch', {
    version, player, width: parseInt(w, 10) || 854, height: parseInt(h, 10) || 480,
    fullscreen: $('lbFull').checked, server: $('lbServer').value,
  });
  if (!r.ok) {
    toast(r.msg || '启动失败', 'err');
    setLaunchSub('版本 ' + version);
    return;
  }
  toast('已启动 ' + version + '（PID ' + r.pid + '）', 'ok');
  poll();
}

async function stopGame() {
  // Set before asking: the exit event may arrive ahead of the reply.
  S.stopAsked = true;
  const r = await tryPost('/api/stop');
  if (r.ok) toast('已结束游戏进程', 'ok');
  else { S.stopAsked = false; toast(r.msg || '无法结束', 'err'); }
  poll();
}

// ---------- dashboard ----------

async function loadDashboard() {
  const st = S.state || {};
  setText('dcInst', (st.settings && st.settings.currentInstance) || '默认');
  setText('dcInstalled', String((st.installed || []).length));
  setText('dcUsage', bytes(st.usage));
  const [saves, hist, mods] = await Promise.all([tryApi('/api/saves'), tryApi('/api/history'), tryApi('/api/resource-files?which=mods')]);
  if (saves.ok && Array.isArray(saves.list)) setText('dcSaves', String(saves.list.length));
  if (hist.ok && Array.isArray(hist.recent)) setText('dcRecent', String(hist.recent.length));
  if (mods.ok && Array.isArray(mods.list)) setText('dcMods', String(mods.list.length));
  loadTune();
}

async function loadTune() {
  const r = await tryApi('/api/jvmtune');
  if (!r.ok || !r.result) return;
  S.tune = r.result;
  const t = r.result;
  if (!t.recommendMB) return;
  setText('tuneFig', t.recommendMB + ' MB');
  setText('tuneReason', (t.cpu || '?') + ' 核 · 物理内存 ' + (t.totalMB || '?') + ' MB · 模组 ' + (t.modCount || 0) + ' 个');
  setText('tuneArgs', (t.args || []).join(' '));
}

async function applyTune() {
  const t = S.tune;
  if (!t || !t.recommendMB) { toast('先做一次推荐'); return; }
  const extra = (t.args || []).filter((a) => !a.startsWith('-Xmx') && !a.startsWith('-Xms')).join(' ');
  const r = await tryPost('/api/settings', { memoryMB: t.recommendMB, extraJvm: extra });
  if (r.ok) { toast('已应用：堆内存 ' + t.recommendMB + ' MB'); poll(); }
  else toast(r.msg || '应用失败');
}

function showCheckOut(lines) {
  const out = $('checkOut');
  out.textContent = lines.join('\n');
  show(out, lines.length > 0);
}

async function runHeal() {
  const b = $('healBtn');
  b.disabled = true;
  b.textContent = '体检中…';
  let r = null;
  try { r = await api('/api/heal'); } catch (e) { toast('体检请求失败', 'err'); }
  b.disabled = false;
  b.textContent = '再体检一次';
  if (!r) return;
  if (!r.ok || !r.report) { toast(r.msg || '体检失败', 'err'); return; }
  const rep = r.report;
  setText('healFig', '检查 ' + (rep.checked || 0) + ' · 修复 ' + (rep.repaired || 0));
  setText('healDetail', '损坏 ' + (rep.damaged || 0) + ' · 失败 ' + (rep.failed || 0));
  const bad = (rep.items || []).filter((i) => i.status !== 'ok');
  showCheckOut(bad.length ? bad.map((i) => '[' + i.status + '] ' + i.file + '  ' + (i.detail || '')) : ['依赖库全部完好，无需修复。']);
  toast('体检完成', 'ok');
}

async function runModGraph() {
  let r;
  try { r = await api('/api/modgraph'); } catch (e) { toast('检查请求失败', 'err'); return; }
  if (!r.ok || !r.report) { toast(r.msg || '检查失败', 'err'); return; }
  const rep = r.report;
  const mods = rep.mods || [], missing = rep.missing || [], conflicts = rep.conflicts || [], cycles = rep.cycles || [];
  setText('mgFig', '模组 ' + mods.length + ' · 缺前置 ' + missing.length);
  setText('mgDetail', '冲突 ' + conflicts.length + ' · 循环依赖 ' + cycles.length);
  const lines = [
    ...missing.map((m) => '缺前置：' + m.mod + ' 需要 ' + m.dependsOn),
    ...conflicts.map((c) => '冲突：' + c.mod + ' × ' + c.breaks),
    ...cycles.map((c) => '循环：' + (c || []).join(' → ')),
  ];
  showCheckOut(lines.length ? lines : ['依赖关系完整，没有发现冲突。']);
}

// ---------- version library ----------

async function loadVersions(force) {
  setHTML($('vTable'), emptyRow('正在获取版本清单…'));
  const r = await tryApi('/api/versions' + (force ? '?force=1' : ''));
  if (!r.ok) {
    setHTML($('vTable'), emptyRow('清单获取失败：' + (r.msg || ''), 'err'));
    return;
  }
  S.versions = Array.isArray(r.versions) ? r.versions : [];
  S.loadedVersions = true;
  setText('vTotal', String(r.total !== undefined ? r.total : S.versions.length));
  renderVersions();
}

function renderVersions() {
  const f = $('vFilter').value;
  const rows = S.versions.filter((v) => f === 'all' || v.type === f).slice(0, VERSION_ROWS_MAX);
  if (!rows.length) { setHTML($('vTable'), emptyRow('没有符合条件的版本')); return; }
  setHTML($('vTable'), rows.map((v) => row([
    '<span class="mono">' + esc(v.id) + '</span>' + (v.latest ? ' ' + tag('最新', 'gold') : ''),
    v.type === 'release' ? tag('正式版', 'ok') : tag(typeLabel(v.type), 'snap'),
    '<span class="mono">' + esc(String(v.releaseTime || '').slice(0, 10)) + '</span>',
    v.installed ? tag('已安装', 'ok') : '<span class="dim">未安装</span>',
    btn('详情', 'detail', { id: v.id }) + (v.installed ? btn('启动', 'launch', { id: v.id }, 'primary') : btn('安装', 'install', { id: v.id }, 'primary')),
  ])).join(''));
}

async function installVersion(id, b) {
  b.disabled = true;
  b.textContent = '安装中';
  const r = await tryPost('/api/install', { id });
  if (!r.ok) {
    toast(r.msg || '启动安装失败', 'err');
    b.disabled = false;
    b.textContent = '安装';
    return;
  }
  toast('已开始安装 ' + id, 'ok');
  poll();
}

async function showVersionDetail(id) {
  setText('dvTitle', '版本 ' + id);
  $('dvBody').textContent = '正在获取详情…';
  show($('dlgVersion'), true);
  const r = await tryApi('/api/version-detail?id=' + encodeURIComponent(id));
  if (!r.ok) {
    $('dvBody').innerHTML = '<div class="err-text">' + esc(r.msg || '获取失败') + '</div>';
    return;
  }
  const items = [
    ['版本 ID', r.id || id],
    ['类型', typeLabel(r.type)],
    ['发布时间', r.releaseTime ? String(r.releaseTime).slice(0, 10) : '—'],
    ['Java 需求', r.javaMajor ? 'Java ' + r.javaMajor : '未声明'],
    ['客户端大小', bytes(r.clientSize)],
    ['依赖库数量', r.libCount || 0],
    ['主类', r.mainClass || '—'],
  ];
  if (r.inheritsFrom) items.push(['继承自', r.inheritsFrom]);
  $('dvBody').innerHTML = '<div class="kv">' + items.map(([k, v]) => '<div class="k">' + esc(k) + '</div><div class="v mono">' + esc(v) + '</div>').join('') + '</div>';
}

// ---------- installed list ----------

function renderInstalled() {
  const list = (S.state && S.state.installed) || [];
  if (!list.length) { setHTML($('instTable'), emptyRow('还没有安装任何版本')); return; }
  setHTML($('instTable'), list.map((v) => row([
    '<span class="mono">' + esc(v.id) + '</span>',
    '<span class="mono">' + esc(bytes(v.sizeJar)) + '</span>',
    '<span class="mono">' + esc(bytes(v.sizeJson)) + '</span>',
    btn('启动', 'launch', { id: v.id }, 'primary'),
  ])).join(''));
}

async function openGameDir() {
  const r = await tryPost('/api/open-dir', { which: 'game' });
  if (r.ok) toast('已打开 ' + (r.dir || ''), 'ok');
}

// ---------- Java ----------

function renderJava(list, current) {
  const sel = $('sJava');
  const key = list.map((j) => j.path).join('|');
  if (sel.__key !== key) {
    sel.__key = key;
    sel.innerHTML = list.length
      ? list.map((j) => '<option value="' + esc(j.path) + '">' + esc('Java ' + (j.major || '?') + '  ·  ' + (j.version || '') + '  ·  ' + (j.source || '')) + '</option>').join('')
      : '<option value="">未检测到 Java，请下载运行时</option>';
    if (list.some((j) => j.path === current)) sel.value = current;
  }
  setText('javaCount', list.length + ' 个');
  setHTML($('javaTable'), list.length ? list.map((j) => row([
    'Java ' + esc(j.major || '?') + ' <span class="dim mono">' + esc(j.version || '') + '</span>',
    esc(j.source || ''),
    '<span class="mono path">' + esc(j.path) + '</span>',
    j.path === current ? tag('当前默认', 'ok') : btn('设为默认', 'java-set', { path: j.path }),
  ])).join('') : emptyRow('未检测到 Java，请点击上方下载运行时'));
}

async function rescanJava() {
  const r = await tryPost('/api/java/scan');
  if (!r.ok) { toast('扫描失败', 'err'); return; }
  const list = Array.isArray(r.list) ? r.list : [];
  $('sJava').__key = undefined;
  renderJava(list, (S.state && S.state.settings && S.state.settings.javaPath) || '');
  toast('已扫描到 ' + list.length + ' 个 Java', 'ok');
}

async function downloadJava(component) {
  const r = await tryPost('/api/java/download', { component });
  if (r.ok) { toast('开始下载 ' + component, 'ok'); poll(); } else toast(r.msg || '下载失败', 'err');
}

async function downloadJavaForVersion() {
  const version = $('lbVersion').value;
  if (!version) { toast('请先在底部选择一个已安装的版本', 'err'); return; }
  const r = await tryPost('/api/java/download-for-version', { version });
  if (r.ok) { toast('开始下载 Java ' + r.major + '（' + r.component + '）', 'ok'); poll(); } else toast(r.msg || '无法获取该版本所需 Java', 'err');
}

async function setJava(path) {
  const r = await tryPost('/api/java/set', { path });
  if (r.ok) { toast('已设为默认 Java', 'ok'); poll(); } else toast(r.msg || '设置失败', 'err');
}

// ---------- settings ----------

function fillSettings(s) {
  $('sGameDir').value = s.gameDir || '';
  $('sMem').value = s.memoryMB || 4096;
  setText('sMemLabel', $('sMem').value + ' MB');
  $('sThreads').value = s.threads || 12;
  setText('sThreadsLabel', $('sThreads').value);
  $('sMirror').value = s.mirror === 'bmclapi' ? 'bmclapi' : 'official';
  $('sTheme').value = s.theme === 'light' ? 'light' : 'dark';
  $('sExtra').value = s.extraJvm || '';
  $('sPerf').value = ['low', 'smooth', 'balanced', 'high'].includes(s.perfProfile) ? s.perfProfile : 'balanced';
  $('sSoft').checked = !!s.softwareRender;
  $('sAccUrl').value = s.accountUrl || '';
  if (s.javaPath && [...$('sJava').options].some((o) => o.value === s.javaPath)) $('sJava').value = s.javaPath;
}

async function saveSettings() {
  const r = await tryPost('/api/settings', {
    gameDir: $('sGameDir').value.trim(),
    memoryMB: parseInt($('sMem').value, 10),
    threads: parseInt($('sThreads').value, 10),
    mirror: $('sMirror').value,
    theme: $('sTheme').value,
    accountUrl: $('sAccUrl').value.trim(),
    javaPath: $('sJava').value,
    extraJvm: $('sExtra').value.trim(),
    perfProfile: $('sPerf').value,
    softwareRender: $('sSoft').checked,
  });
  if (r.ok) { toast('设置已保存', 'ok'); setText('accSrvAddr', $('sAccUrl').value.trim() || '未配置'); poll(); }
  else toast(r.msg || '保存失败', 'err');
}

async function recommendMemory() {
  const r = await tryApi('/api/memory-recommend');
  if (!r.ok) { toast('获取失败', 'err'); return; }
  $('sMem').value = r.recommendMB;
  setText('sMemLabel', $('sMem').value + ' MB');
  setText('sMemNote', '本机物理内存约 ' + (r.totalMB || '?') + ' MB，建议分配 ' + r.recommendMB + ' MB。' + (r.note || ''));
  toast('已按本机内存推荐 ' + r.recommendMB + ' MB', 'ok');
}

async function cleanup() {
  const scan = await tryApi('/api/cleanup/scan');
  if (scan.ok && Array.isArray(scan.items) && scan.items.length) {
    if (!confirm('发现 ' + scan.items.length + ' 项可清理内容，共 ' + bytes(scan.total) + '，确定清理？')) return;
  }
  const r = await tryPost('/api/cleanup');
  if (r.ok) toast('已清理 ' + (r.count || 0) + ' 项，释放 ' + bytes(r.freed), 'ok');
  else toast(r.msg || '清理失败', 'err');
}

async function runSpeedTest(auto) {
  const out = $('speedOut');
  out.textContent = '测速中…';
  const r = auto ? await tryPost('/api/speedtest/auto') : await tryApi('/api/speedtest');
  if (!r.ok) { out.textContent = '测速失败'; return; }
  out.innerHTML = (r.results || []).map((x) => {
    const cur = x.id === r.current;
    return '<div class="speed-row' + (cur ? ' cur' : '') + '"><span>' + esc(x.name) + (cur ? '<b>（当前）</b>' : '') + '</span><span class="mono">' +
      esc(x.ok ? Math.round(Number(x.speed) || 0) + ' KB/s · ' + x.ms + ' ms' : '超时 / 不可达') + '</span></div>';
  }).join('');
  if (auto) {
    $('sMirror').value = r.current === 'bmclapi' ? 'bmclapi' : 'official';
    toast('已切换到最快源：' + (r.current === 'bmclapi' ? 'BMCLAPI' : '官方'), 'ok');
    poll();
  }
}

async function probeAccountServer() {
  const out = $('probeOut');
  out.textContent = '探测中…';
  const r = await tryPost('/api/probe', { url: $('sAccUrl').value.trim() });
  if (r.ok) out.innerHTML = '连通正常，往返 <b class="mono">' + esc(r.ms) + ' ms</b>，注册用户 ' + esc(r.users) + ' 人。';
  else out.textContent = '不可达：' + (r.msg || '') + '（不影响本地下载与启动）';
}

// ---------- instances ----------

async function loadInstances() {
  const r = await tryApi('/api/instances');
  if (!r.ok || !Array.isArray(r.list)) return;
  const sel = $('instSel');
  sel.innerHTML = r.list.map((i) => '<option value="' + esc(i.name) + '">' + esc(i.name) + '</option>').join('');
  const cur = r.list.find((i) => i.current);
  if (cur) sel.value = cur.name;
  sel.__value = sel.value;
}

async function afterInstanceChange() {
  await loadInstances();
  await poll();
  loadVersions(true);
  if (S.view === 'dashboard') loadDashboard();
}

async function switchInstance() {
  const name = $('instSel').value;
  const r = await tryPost('/api/instances/switch', { name });
  if (!r.ok) { toast(r.msg || '切换失败', 'err'); loadInstances(); return; }
  toast('已切换到实例：' + name, 'ok');
  afterInstanceChange();
}

async function createInstance() {
  const name = (prompt('新实例名称：') || '').trim();
  if (!name) return;
  const r = await tryPost('/api/instances/create', { name });
  if (!r.ok) { toast(r.msg || '创建失败', 'err'); return; }
  toast('已创建实例：' + name, 'ok');
  afterInstanceChange();
}

async function deleteInstance() {
  const name = $('instSel').value;
  if (name === '默认') { toast('默认实例不可删除', 'err'); return; }
  if (!confirm('确定删除实例「' + name + '」？仅从列表移除，不删磁盘数据。')) return;
  const r = await tryPost('/api/instances/delete', { name });
  if (!r.ok) { toast(r.msg || '删除失败', 'err'); return; }
  toast('已删除实例：' + name, 'ok');
  afterInstanceChange();
}

// ---------- account (offline) ----------

async function useOffline() {
  const name = $('offName').value.trim();
  if (!name) { toast('请输入玩家名', 'err'); return; }
  const r = await tryPost('/api/account/offline', { name });
  if (!r.ok) { toast(r.msg || '设置失败', 'err'); return; }
  const accName = (r.account && r.account.name) || name;
  toast('已切换到离线账户：' + accName, 'ok');
  if (!$('lbPlayer').readOnly) $('lbPlayer').value = accName;
  poll();
}

// ---------- content views ----------

async function loadSaves() {
  const r = await tryApi('/api/saves');
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  setText('svCount', String(list.length));
  setText('svSize', bytes(list.reduce((a, s) => a + (Number(s.size) || 0), 0)));
  const h = await tryApi('/api/history');
  setText('svPlay', h.ok ? fmtDur(h.totalSeconds) : '—');
  setHTML($('svTable'), list.length ? list.map((s) => row([
    esc(s.name), '<span class="mono">' + esc(bytes(s.size)) + '</span>', '<span class="mono">' + esc(s.mtime) + '</span>',
    btn('备份', 'save-backup', { name: s.name }) + btn('删除', 'save-delete', { name: s.name }, 'danger'),
  ])).join('') : emptyRow('还没有存档，进游戏创建世界后这里会显示'));
}

async function loadServers() {
  const r = await tryApi('/api/servers');
  const list = r.ok && Array.isArray(r.servers) ? r.servers : [];
  setText('srvCount', list.length + ' 个');
  setHTML($('srvTable'), list.length ? list.map((s) => row([
    esc(s.name), '<span class="mono">' + esc(s.address) + '</span>', btn('删除', 'server-delete', { address: s.address }, 'danger'),
  ])).join('') : emptyRow('还没有保存的服务器'));
  const sel = $('lbServer');
  const prev = sel.value;
  sel.innerHTML = '<option value="">单人游戏</option>' + list.map((s) => '<option value="' + esc(s.address) + '">' + esc(s.name + '（' + s.address + '）') + '</option>').join('');
  sel.value = r.last && list.some((s) => s.address === r.last) ? r.last : prev;
  if (sel.selectedIndex < 0) sel.value = '';
}

async function addServer() {
  const name = $('srvName').value.trim(), address = $('srvAddr').value.trim();
  if (!name || !address) { toast('请填写名称和地址', 'err'); return; }
  const r = await tryPost('/api/servers', { name, address });
  if (!r.ok) { toast(r.msg || '添加失败', 'err'); return; }
  toast('已添加', 'ok');
  $('srvName').value = $('srvAddr').value = '';
  loadServers();
}

async function loadHistory() {
  const r = await tryApi('/api/history');
  if (!r.ok) return;
  const list = Array.isArray(r.recent) ? r.recent : [];
  setHTML($('hiTable'), list.length ? list.map((h) => row([
    '<span class="mono">' + esc(h.version) + '</span>', esc(h.player), '<span class="mono">' + esc(fmtTime(h.start)) + '</span>',
    h.end ? esc(fmtDur(h.seconds)) : tag('进行中', 'ok'),
  ])).join('') : emptyRow('还没有游玩记录'));
}

async function loadFeatured() {
  const r = await tryApi('/api/featured');
  const packs = r.ok && Array.isArray(r.packs) ? r.packs : [];
  if (!packs.length) { setHTML($('ftCards'), '<div class="panel err-text">加载失败</div>'); return; }
  setHTML($('ftCards'), packs.map((p) => '<div class="card">' +
    '<div class="card-head"><h3>' + esc(p.name) + '</h3>' + (p.installed ? tag('已安装', 'ok') : tag('未安装')) + '</div>' +
    '<p class="card-desc">' + esc(p.desc || p.description || '') + '　<span class="mono">' + esc('适配 ' + (p.mc || '') + ' · Fabric') + '</span></p>' +
    '<div class="mod-lines">' + (p.mods || []).map((m) => '<div>' + tag(m.role || '', m.role === '主模组' ? 'gold' : '') + ' ' + esc(m.title || m.name || '') + '</div>').join('') + '</div>' +
    (p.installed ? '<button type="button" class="btn sm" disabled>已安装</button>' : btn('一键安装', 'featured-install', { id: p.id }, 'primary')) +
    '</div>').join(''));
}

async function installFeatured(id, b) {
  b.disabled = true;
  b.textContent = '安装中…';
  const r = await tryPost('/api/featured/install', { id });
  if (r.ok) { toast('已安装', 'ok'); loadFeatured(); return; }
  toast(r.msg || '安装失败', 'err');
  b.disabled = false;
  b.textContent = '一键安装';
}

async function importModpack(file) {
  toast('正在解析整合包…', 'ok');
  const fd = new FormData();
  fd.append('file', file);
  const r = await tryApi('/api/modpack/import', { method: 'POST', body: fd });
  if (r.ok) { toast('整合包导入任务已开始，看底部进度', 'ok'); poll(); } else toast(r.msg || '导入失败', 'err');
}

const RES_LABELS = { mods: '模组', resourcepacks: '资源包', shaderpacks: '光影' };

async function loadResource(which) {
  S.resourceWhich = which;
  $$('#resSeg button').forEach((b) => b.classList.toggle('on', b.dataset.which === which));
  const r = await tryApi('/api/resource-files?which=' + encodeURIComponent(which));
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  setHTML($('resTable'), list.length ? list.map((f) => row([
    esc(f.title || f.name), '<span class="mono">' + esc(bytes(f.size)) + '</span>', '<span class="mono">' + esc(f.ext) + '</span>',
    f.enabled ? tag('已启用', 'ok') : '<span class="dim">已禁用</span>',
    btn(f.enabled ? '禁用' : '启用', 'res-toggle', { name: f.name, enabled: f.enabled ? '0' : '1' }) + btn('删除', 'res-delete', { name: f.name }, 'danger'),
  ])).join('') : emptyRow('还没有' + RES_LABELS[which] + '，点右上角上传，或从模组站下载后放入目录'));
}

async function uploadResource(file) {
  const fd = new FormData();
  fd.append('file', file);
  const r = await tryApi('/api/resource-files/upload?which=' + encodeURIComponent(S.resourceWhich), { method: 'POST', body: fd });
  if (r.ok) { toast('已上传 ' + file.name, 'ok'); loadResource(S.resourceWhich); } else toast(r.msg || '上传失败', 'err');
}

async function loadLoaders() {
  const sel = $('ldVersion');
  const ids = ((S.state && S.state.installed) || []).map((v) => v.id);
  const prev = sel.value;
  if (sel.__key !== ids.join(',')) {
    sel.__key = ids.join(',');
    sel.innerHTML = ids.length ? ids.map((id) => '<option value="' + esc(id) + '">' + esc(id) + '</option>').join('') : '<option value="">请先安装原版版本</option>';
    sel.value = ids.includes(prev) ? prev : (ids[0] || '');
  }
  if (!ids.length) {
    const none = emptyRow('请先在版本库安装一个原版版本');
    setHTML($('ldFabric'), none);
    setHTML($('ldQuilt'), none);
    return;
  }
  const mc = sel.value;
  const r = await tryApi('/api/loaders?mc=' + encodeURIComponent(mc));
  for (const [kind, el] of [['fabric', $('ldFabric')], ['quilt', $('ldQuilt')]]) {
    const m = r[kind];
    if (!m || !m.ok) { setHTML(el, emptyRow((m && m.msg) || r.msg || '获取失败', 'err')); continue; }
    const list = (m.list || []).slice(0, 30);
    setHTML(el, list.length ? list.map((l) => row([
      '<span class="mono">' + esc(l.version) + '</span>', l.stable ? tag('稳定', 'ok') : tag('测试'), btn('安装', 'loader-install', { kind, loader: l.version }, 'primary'),
    ])).join('') : emptyRow('该 MC 版本暂无可用加载器'));
  }
}

async function installLoader(kind, loader) {
  const mc = $('ldVersion').value;
  if (!mc) { toast('请先选择原版版本', 'err'); return; }
  const r = await tryPost('/api/loader/install', { kind, mc, loader });
  if (r.ok) { toast('开始安装 ' + kind + ' ' + loader, 'ok'); poll(); } else toast(r.msg || '安装失败', 'err');
}

async function loadSkins() {
  const r = await tryApi('/api/skins');
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  setText('skCount', list.length + ' 个');
  setHTML($('skTable'), list.length ? list.map((s) => row([
    esc(s.name), '<span class="mono">' + esc(bytes(s.size)) + '</span>', s.current ? tag('当前', 'ok') : btn('使用', 'skin-set', { file: s.file }),
  ])).join('') : emptyRow('还没有保存的皮肤'));
  const cur = list.find((s) => s.current) || list[0];
  const cv = $('skCanvas'), ctx = cv.getContext('2d');
  ctx.clearRect(0, 0, cv.width, cv.height);
  if (!cur) { setText('skName', '未选择'); return; }
  setText('skName', cur.name);
  const img = new Image();
  img.onload = () => { ctx.imageSmoothingEnabled = false; ctx.clearRect(0, 0, cv.width, cv.height); ctx.drawImage(img, 0, 0, cv.width, cv.height); };
  img.src = '/api/skins/preview?file=' + encodeURIComponent(cur.file);
}

async function uploadSkin(file) {
  const player = $('lbPlayer').value.trim() || file.name.replace(/\.png$/i, '');
  const fd = new FormData();
  fd.append('file', file);
  const r = await tryApi('/api/skins/upload?player=' + encodeURIComponent(player), { method: 'POST', body: fd });
  if (r.ok) { toast('皮肤已保存：' + r.file, 'ok'); loadSkins(); } else toast(r.msg || '上传失败', 'err');
}

async function loadCrash() {
  const p = $('crPanel');
  const r = await tryApi('/api/crash');
  if (!r.ok) { p.innerHTML = '<div class="err-text">' + esc(r.msg || '获取失败') + '</div>'; return; }
  const fatal = Array.isArray(r.logFatal) ? r.logFatal : [];
  if (!r.found) {
    p.innerHTML = '<h3>暂未发现崩溃报告</h3><p>游戏目录 crash-reports 下还没有崩溃记录。</p>' +
      (fatal.length ? '<p>以下是最新日志中的关键行：</p><pre class="err-text mono">' + esc(fatal.join('\n')) + '</pre>' : '');
    return;
  }
  const c = r.report || {};
  p.innerHTML = '<h3>' + esc(c.title || '游戏崩溃') + '</h3>' +
    '<p>报告文件：<b class="mono">' + esc(c.file) + '</b>　' + esc(c.time) + '</p>' +
    (c.exception ? '<p>异常类型：' + esc(c.exception) + '</p>' : '') +
    (c.missingClass ? '<p>缺失类：' + esc(c.missingClass) + '</p>' : '') +
    (c.advice || []).map((a) => '<div class="advice">' + esc(typeof a === 'string' ? a : (a.text || a.title || JSON.stringify(a))) + '</div>').join('') +
    ((c.stack || []).length ? '<details><summary>查看堆栈</summary><pre class="mono">' + esc(c.stack.join('\n')) + '</pre></details>' : '');
}

async function exportCrash() {
  const r = await tryApi('/api/crash/export');
  if (r.ok) toast('已导出：' + r.name + '（游戏目录）', 'ok'); else toast(r.msg || '导出失败', 'err');
}

async function loadLibs() {
  const r = await tryApi('/api/libs');
  if (!r.ok || !Array.isArray(r.libs)) { setHTML($('libTable'), emptyRow('获取失败', 'err')); return; }
  setHTML($('libTable'), r.libs.length ? r.libs.map((l) => row([
    '<span class="mono">' + esc('tovra_' + l.name) + '</span>', esc(l.file),
    '<span class="mono">' + esc(Number(l.size) < 0 ? '—' : Math.floor((Number(l.size) || 0) / 1024) + ' KB') + '</span>',
    l.ok ? tag('就绪', 'ok') : tag(l.msg || '', 'err'),
  ])).join('') : emptyRow('未找到组件库，请运行 v3.5.4 安装包或执行增量更新。'));
}

// ---------- wiring ----------

// Buttons inside rendered rows carry data-act; one listener serves them all.
const actions = {
  detail: (d) => showVersionDetail(d.id),
  launch: (d) => launchGame(d.id),
  install: (d, b) => installVersion(d.id, b),
  'java-set': (d) => setJava(d.path),
  'save-backup': async (d) => { const r = await tryPost('/api/saves/backup', { name: d.name }); if (r.ok) toast('已备份 ' + d.name, 'ok'); else toast(r.msg || '备份失败', 'err'); },
  'save-delete': async (d) => {
    if (!confirm('确定删除存档「' + d.name + '」？此操作不可恢复，建议先备份。')) return;
    const r = await tryPost('/api/saves/delete', { name: d.name });
    if (r.ok) { toast('已删除', 'ok'); loadSaves(); } else toast(r.msg || '删除失败', 'err');
  },
  'server-delete': async (d) => { const r = await tryPost('/api/servers/delete', { address: d.address }); if (r.ok) { toast('已删除', 'ok'); loadServers(); } },
  'featured-install': (d, b) => installFeatured(d.id, b),
  'res-toggle': async (d) => {
    const r = await tryPost('/api/resource-files/toggle', { which: S.resourceWhich, name: d.name, enabled: d.enabled === '1' });
    if (r.ok) loadResource(S.resourceWhich); else toast(r.msg || '操作失败', 'err');
  },
  'res-delete': async (d) => {
    if (!confirm('确定删除「' + d.name + '」？')) return;
    const r = await tryPost('/api/resource-files/delete', { which: S.resourceWhich, name: d.name });
    if (r.ok) { toast('已删除', 'ok'); loadResource(S.resourceWhich); } else toast(r.msg || '删除失败', 'err');
  },
  'loader-install': (d) => installLoader(d.kind, d.loader),
  'skin-set': async (d) => { const r = await tryPost('/api/skins/set', { file: d.file }); if (r.ok) { toast('已切换皮肤', 'ok'); loadSkins(); } },
};

function on(id, ev, fn) { const el = $(id); if (el) el.addEventListener(ev, fn); }

function pickFile(inputId, handler) {
  const input = $(inputId);
  input.addEventListener('change', () => {
    const f = input.files && input.files[0];
    input.value = '';
    if (f) handler(f);
  });
  return () => input.click();
}

function wire() {
  document.addEventListener('click', (e) => {
    const nav = e.target.closest('[data-view].nav-btn');
    if (nav) { switchView(nav.dataset.view); return; }
    const q = e.target.closest('[data-nav]');
    if (q) { switchView(q.dataset.nav); return; }
    const a = e.target.closest('[data-act]');
    if (a && actions[a.dataset.act]) { actions[a.dataset.act](a.dataset, a); return; }
    const comp = e.target.closest('[data-component]');
    if (comp) { downloadJava(comp.dataset.component); return; }
    if (e.target.closest('[data-java-for-version]')) { downloadJavaForVersion(); return; }
    const rl = e.target.closest('[data-reload]');
    if (rl && viewLoaders[rl.dataset.reload]) { viewLoaders[rl.dataset.reload](); return; }
    const op = e.target.closest('[data-open]');
    if (op) tryPost('/api/open-dir', { which: op.dataset.open });
  });
  on('accChip', 'click', () => switchView('account'));
  on('navBridge', 'click', openBridge);
  on('updDetail', 'click', () => openUpdateDialog(lastUpdate));
  on('updClose', 'click', () => show($('updBanner'), false));
  on('duApply', 'click', applyUpdate);
  on('duLater', 'click', () => { show($('dlgUpdate'), false); show($('updBanner'), false); });
  on('dvClose', 'click', () => show($('dlgVersion'), false));
  on('dlgVersion', 'click', (e) => { if (e.target === $('dlgVersion')) show($('dlgVersion'), false); });
  on('taskCancel', 'click', async (e) => { e.preventDefault(); await tryPost('/api/task/cancel'); toast('已请求取消'); });
  on('btnLaunch', 'click', () => launchGame());
  on('btnStop', 'click', stopGame);
  on('lbServer', 'change', () => tryPost('/api/servers/last', { address: $('lbServer').value }));
  on('dbLaunch', 'click', () => launchGame());
  on('tuneReload', 'click', loadTune);
  on('tuneApply', 'click', applyTune);
  on('healBtn', 'click', runHeal);
  on('mgBtn', 'click', runModGraph);
  on('vFilter', 'change', renderVersions);
  on('vRefresh', 'click', () => loadVersions(true));
  on('btnOpenGame', 'click', openGameDir);
  on('javaRescan', 'click', rescanJava);
  on('sJavaScan', 'click', rescanJava);
  on('btnSaveSettings', 'click', saveSettings);
  on('sOpenGame', 'click', () => tryPost('/api/open-dir', { which: 'game' }));
  on('sMem', 'input', () => setText('sMemLabel', $('sMem').value + ' MB'));
  on('sThreads', 'input', () => setText('sThreadsLabel', $('sThreads').value));
  on('sMemRec', 'click', recommendMemory);
  on('sClean', 'click', cleanup);
  on('sSpeed', 'click', () => runSpeedTest(false));
  on('sSpeedAuto', 'click', () => runSpeedTest(true));
  on('sTheme', 'change', () => applyTheme($('sTheme').value));
  on('sProbe', 'click', probeAccountServer);
  on('btnClear', 'click', clearConsole);
  on('instSel', 'change', switchInstance);
  on('instNew', 'click', createInstance);
  on('instDel', 'click', deleteInstance);
  on('offUse', 'click', useOffline);
  on('srvAdd', 'click', addServer);
  on('resOpen', 'click', () => tryPost('/api/open-dir', { which: S.resourceWhich }));
  on('ldVersion', 'change', loadLoaders);
  $$('#resSeg button').forEach((b) => b.addEventListener('click', () => loadResource(b.dataset.which)));
  on('mpImport', 'click', pickFile('mpFile', importModpack));
  on('resUpload', 'click', pickFile('resFile', uploadResource));
  on('skUpload', 'click', pickFile('skFile', uploadSkin));
}

// The frame (top bar, navigation, launch bar) paints first; the views, most of
// the page's markup, are built from their template right after that paint.
// Hidden pages get no animation frames, hence the timer beside it.
function afterFirstPaint() {
  return new Promise((done) => {
    const go = () => setTimeout(done, 0);
    requestAnimationFrame(go);
    setTimeout(go, 100);
  });
}

function buildViews() {
  const t = $('views');
  if (t) t.replaceWith(t.content);
}

async function start() {
  await afterFirstPaint();
  buildViews();
  wire();
  await poll();
  performance.mark('tovra-first-state');
  connectEvents();
  setInterval(poll, POLL_MS);
  loadVersions(false);
  loadServers();
  loadInstances();
  loadDashboard();
  const acc = S.state && S.state.account;
  if (acc && acc.name) {
    if (!$('lbPlayer').value) $('lbPlayer').value = acc.name;
    $('offName').value = acc.name;
  }
  const frag = decodeURIComponent(location.hash.slice(1));
  if (frag && $('view-' + frag)) switchView(frag);
  $('lbVersion').addEventListener('change', () => setLaunchSub($('lbVersion').value ? '版本 ' + $('lbVersion').value : '未选择版本'));
}

start();
