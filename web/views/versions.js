// 版本库: the game version list with its filter, installs and the detail dialog.
import { html } from '../core/html.js';
import { inside, setText, render, table, row, emptyRow, tag, btn, mono, delegate } from '../core/dom.js';
import { bytes, typeLabel } from '../core/format.js';
import { tryApi, tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { launchGame } from '../shell/launchbar.js';
import { openDialog, closeDialog } from '../shell/dialog.js';
import { checkVersions, incomplete, onHealthChange, repairVersion } from '../shell/health.js';

const VERSION_ROWS_MAX = 260;

const markup = html`
<div class="view-head"><h2>版本库</h2>
  <div class="head-btns">
    <select id="vFilter" aria-label="类型"><option value="release">正式版</option><option value="all">全部</option><option value="snapshot">快照</option></select>
    <button class="btn" id="vRefresh" type="button">刷新清单</button>
  </div>
</div>
<div class="figs four">
  <div class="fig"><div class="fig-label">可用版本</div><div class="fig-val" id="vTotal">—</div></div>
  <div class="fig"><div class="fig-label">已安装</div><div class="fig-val" id="vInstalled">0</div></div>
  <div class="fig"><div class="fig-label">占用空间</div><div class="fig-val" id="vUsage">0 B</div></div>
  <div class="fig"><div class="fig-label">下载源</div><div class="fig-val" id="vSource">官方</div></div>
</div>
${table({ label: '版本库', cols: ['版本', '类型', '发布时间', '状态', '操作'], body: 'vTable' })}`;

let $; // this view's elements, looked up inside its section
let versions = []; // the list as last fetched
let loaded = false; // fetched once at least
// The detail dialog is the frame's (index.html); its parts are looked up inside it.
const dialog = document.getElementById('dlgVersion');
const inDialog = inside(dialog);

// A load already under way serves a second unforced one.
let loading = null;
function loadVersions(force) {
  if (!force && loading) return loading;
  loading = fetchVersions(force).finally(() => { loading = null; });
  return loading;
}

async function fetchVersions(force) {
  render($('vTable'), emptyRow('正在获取版本清单…'));
  const r = await tryApi('/api/versions' + (force ? '?force=1' : ''));
  if (!r.ok) {
    render($('vTable'), emptyRow('清单获取失败：' + (r.msg || ''), 'err'));
    return;
  }
  versions = Array.isArray(r.versions) ? r.versions : [];
  loaded = true;
  setText($('vTotal'), String(r.total !== undefined ? r.total : versions.length));
  renderVersions();
  checkInstalled();
}

const checkInstalled = () => checkVersions(versions.filter((v) => v.installed).map((v) => v.id));

// An installed version that lacks files says so and offers the repair.
function stateCell(v) {
  if (!v.installed) return html`<span class="dim">未安装</span>`;
  const miss = incomplete(v.id);
  return miss ? html`<span class="tag err" title="${'缺少 ' + miss.count + ' 个文件'}">文件不完整</span>` : tag('已安装', 'ok');
}
function actionCell(v) {
  const act = !v.installed ? btn('安装', 'install', { id: v.id }, 'primary')
    : incomplete(v.id) ? btn('修复', 'repair', { id: v.id }, 'primary')
      : btn('启动', 'launch', { id: v.id }, 'primary');
  return html`${btn('详情', 'detail', { id: v.id })}${act}`;
}

function renderVersions() {
  if (!loaded) return;
  const f = $('vFilter').value;
  const rows = versions.filter((v) => f === 'all' || v.type === f).slice(0, VERSION_ROWS_MAX);
  if (!rows.length) { render($('vTable'), emptyRow('没有符合条件的版本')); return; }
  render($('vTable'), html`${rows.map((v) => row([
    html`${mono(v.id)}${v.latest && html` ${tag('最新', 'gold')}`}`,
    v.type === 'release' ? tag('正式版', 'ok') : tag(typeLabel(v.type), 'snap'),
    mono(String(v.releaseTime || '').slice(0, 10)),
    stateCell(v),
    actionCell(v),
  ]))}`);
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
  setText(inDialog('dvTitle'), '版本 ' + id);
  setText(inDialog('dvBody'), '正在获取详情…');
  openDialog(dialog);
  const r = await tryApi('/api/version-detail?id=' + encodeURIComponent(id));
  if (!r.ok) {
    render(inDialog('dvBody'), html`<div class="err-text">${r.msg || '获取失败'}</div>`);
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
  render(inDialog('dvBody'), html`<div class="kv">${items.map(([k, v]) => html`<div class="k">${k}</div><div class="v mono">${v}</div>`)}</div>`);
}

export default {
  name: 'versions',
  title: '版本库',
  markup,
  wire(root) {
    $ = inside(root);
    $('vFilter').addEventListener('change', renderVersions);
    $('vRefresh').addEventListener('click', () => loadVersions(true));
    delegate(root, {
      detail: (d) => showVersionDetail(d.id),
      launch: (d) => launchGame(d.id),
      install: (d, b) => installVersion(d.id, b),
      repair: (d, b) => repairVersion(d.id, b),
    });
    // The detail dialog belongs to this view; it closes with its button or a
    // click on the backdrop outside the card.
    inDialog('dvClose').addEventListener('click', () => closeDialog(dialog));
    dialog.addEventListener('click', (e) => { if (e.target === dialog) closeDialog(dialog); });
    onHealthChange(renderVersions);
  },
  // The list is fetched at start and then only when forced; the files of
  // installed versions are looked at on every visit.
  init() { if (!loaded) loadVersions(false); },
  load() { if (!loaded) loadVersions(false); else checkInstalled(); },
  onState(st) {
    const installed = Array.isArray(st.installed) ? st.installed : [];
    setText($('vInstalled'), String(installed.length));
    setText($('vUsage'), bytes(st.usage));
    setText($('vSource'), st.settings && st.settings.mirror === 'bmclapi' ? 'BMCLAPI' : '官方');
  },
  // New installs appear once their task ends.
  onTaskEnd() { if (S.view === 'versions') loadVersions(true); },
  onInstanceChange() { loadVersions(true); },
};
