// 模组下载: search Modrinth for mods, resource packs and shaders that fit the
// launch bar's version, look at a project's versions, and install one with
// the dependencies its plan brings (optional ones by choice).
import { html } from '../core/html.js';
import { inside, setText, render, tag, btn, mono, delegate } from '../core/dom.js';
import { bytes, count } from '../core/format.js';
import { tryApi, tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { openDialog, closeDialog } from '../shell/dialog.js';
import { selectedGame } from '../shell/launchbar.js';

const PAGE = 20;
const FOLDERS = { mod: 'mods', resourcepack: 'resourcepacks', shader: 'shaderpacks' };
const CHANNELS = { release: ['正式版', 'ok'], beta: ['Beta', 'snap'], alpha: ['Alpha', 'err'] };
const LINKS = { source: '源代码', issues: '问题反馈', wiki: '说明文档', discord: 'Discord' };

// A dialog of this view: its title and body are <prefix>Title and <prefix>Body.
const dialog = (id, prefix, title, buttons) => html`<div class="dialog" id="${id}" hidden><div class="dialog-card wide" role="dialog" aria-modal="true" aria-labelledby="${prefix + 'Title'}"><div class="dialog-title" id="${prefix + 'Title'}">${title}</div><div class="dialog-body" id="${prefix + 'Body'}"></div><div class="dialog-btns">${buttons}</div></div></div>`;

const markup = html`
<div class="view-head"><div><h2>模组下载</h2><p class="sub">从 Modrinth 查找模组、资源包和光影；默认按启动栏所选版本与加载器筛选。</p></div></div>
<form class="ms-bar" id="msForm" role="search">
  <input id="msQuery" type="search" placeholder="搜索 Modrinth，例如 sodium、地图、光影" aria-label="搜索内容">
  <select id="msType" aria-label="类型"><option value="mod">模组</option><option value="resourcepack">资源包</option><option value="shader">光影</option></select>
  <input id="msMc" class="mono" placeholder="任意游戏版本" aria-label="游戏版本">
  <select id="msLoader" aria-label="加载器"><option value="">任意加载器</option><option value="fabric">Fabric</option><option value="quilt">Quilt</option><option value="forge">Forge</option><option value="neoforge">NeoForge</option></select>
  <select id="msSort" aria-label="排序"><option value="relevance">相关度</option><option value="downloads">下载量</option><option value="follows">关注数</option><option value="newest">最新发布</option><option value="updated">最近更新</option></select>
  <button class="btn primary" id="msGo" type="submit">搜索</button>
</form>
<div class="view-scroll">
  <div class="ms-results" id="msResults"></div>
  <div class="ms-pager" id="msPager" hidden><button class="btn sm" id="msPrev" type="button">上一页</button><span class="dim" id="msPage"></span><button class="btn sm" id="msNext" type="button">下一页</button></div>
</div>
${dialog('msProject', 'mp', '项目', html`<button class="btn" id="mpClose" type="button" data-autofocus>关闭</button>`)}
${dialog('msPlan', 'pl', '安装', html`<button class="btn" id="plCancel" type="button">取消</button><button class="btn primary" id="plConfirm" type="button" disabled>确认安装</button>`)}`;

let $; // this view's elements, looked up inside its section
let offset = 0;
let total = 0;
let asked = 0; // the latest search; a late reply to an earlier one is dropped
let edited = false; // the player chose a game version or loader: the launch bar no longer sets them
let plan = null; // the plan on show
let shown = ''; // the search whose results are on show

// The filter as chosen, the game and loader following the launch bar until the player changes them.
function followLaunchBar() {
  if (edited) return;
  const g = selectedGame();
  $('msMc').value = g.mc;
  $('msLoader').value = $('msType').value === 'mod' ? g.loader : '';
}

function filter() {
  return { type: $('msType').value, mc: $('msMc').value.trim(), loader: $('msLoader').value };
}
const filterQuery = (f) => '&mc=' + encodeURIComponent(f.mc) + '&loader=' + encodeURIComponent(f.loader);

// Icons come through the launcher, which fetches only from Modrinth's file host.
const icon = (url) => (url
  ? html`<img class="ms-icon" alt="" loading="lazy" src="${'/api/mods/icon?url=' + encodeURIComponent(url)}">`
  : html`<span class="ms-icon none"></span>`);

const card = (h) => html`<div class="ms-card" data-id="${h.id}">
  ${icon(h.icon)}
  <div class="ms-main">
    <div class="ms-head"><button type="button" class="ms-title" data-act="open" data-id="${h.id}">${h.title || h.slug || h.id}</button>${h.installed && tag('已安装', 'ok')}</div>
    <div class="ms-meta dim">${h.author ? 'by ' + h.author : ''} · 下载 ${count(h.downloads)}</div>
    <p class="card-desc">${h.description || ''}</p>
    <div class="ms-tags">${(h.categories || []).slice(0, 6).map((c) => tag(c))}</div>
  </div>
  <div class="ms-act">${btn('查看', 'open', { id: h.id }, 'primary')}</div>
</div>`;

function searchPath(from) {
  const f = filter();
  return '/api/mods/search?q=' + encodeURIComponent($('msQuery').value.trim()) + '&type=' + f.type +
    filterQuery(f) + '&sort=' + $('msSort').value + '&offset=' + from + '&limit=' + PAGE;
}

async function search(from) {
  offset = Math.max(0, from || 0);
  const q = searchPath(offset);
  const seq = ++asked;
  shown = q;
  render($('msResults'), html`<div class="panel dim">正在搜索…</div>`);
  const r = await tryApi(q);
  if (seq !== asked) return;
  if (!r.ok) {
    shown = '';
    render($('msResults'), html`<div class="panel err-text">${r.msg || '搜索失败'}</div>`);
    $('msPager').hidden = true;
    return;
  }
  const hits = Array.isArray(r.hits) ? r.hits : [];
  total = Number(r.total) || 0;
  render($('msResults'), hits.length ? html`${hits.map(card)}` : html`<div class="panel dim">没有找到符合条件的内容，换个关键词或放宽版本与加载器试试</div>`);
  const pages = Math.max(1, Math.ceil(total / PAGE));
  setText($('msPage'), '第 ' + (Math.floor(offset / PAGE) + 1) + ' / ' + pages + ' 页 · 共 ' + total + ' 个');
  $('msPrev').disabled = offset === 0;
  $('msNext').disabled = offset + PAGE >= total;
  $('msPager').hidden = !hits.length;
}

const versionRow = (v) => {
  const [label, cls] = CHANNELS[v.type] || [v.type || '—', ''];
  return html`<div class="tr" role="row"><div role="cell">${v.name || v.number}<div class="dim mono">${v.number}</div></div><div role="cell">${tag(label, cls)}</div><div role="cell" class="mono">${(v.mc || []).slice(0, 3).join(', ')}</div><div role="cell" class="mono">${String(v.date || '').slice(0, 10)}</div><div role="cell" class="mono">${v.file ? bytes(v.file.size) : '—'}</div><div role="cell">${v.file ? btn('安装', 'plan', { version: v.id }, 'primary') : html`<span class="dim">无文件</span>`}</div></div>`;
};

async function openProject(id) {
  const box = $('msProject');
  const inDialog = inside(box);
  setText(inDialog('mpTitle'), '项目');
  render(inDialog('mpBody'), html`<div class="dim">正在获取项目信息…</div>`);
  openDialog(box);
  const f = filter();
  const r = await tryApi('/api/mods/project?id=' + encodeURIComponent(id) + filterQuery(f));
  if (!r.ok) { render(inDialog('mpBody'), html`<div class="err-text">${r.msg || '获取失败'}</div>`); return; }
  const p = r.project || {};
  const versions = Array.isArray(r.versions) ? r.versions : [];
  const links = Object.entries(p.links || {}).filter(([k]) => LINKS[k]);
  setText(inDialog('mpTitle'), p.title || id);
  const scope = [f.mc || '任意游戏版本', f.loader || '任意加载器'].join(' · ');
  render(inDialog('mpBody'), html`<div class="ms-project">${icon(p.icon)}<div><p class="card-desc">${p.description || ''}</p>${links.length ? html`<div class="ms-links">${links.map(([k, url]) => html`<a href="${url}" target="_blank" rel="noopener noreferrer">${LINKS[k]}</a>`)}</div>` : ''}</div></div>
    <h4>版本（${scope}）</h4>
    ${versions.length ? html`<div class="tbl ms-versions" role="table" aria-label="版本"><div class="tr th" role="row"><div role="columnheader">版本</div><div role="columnheader">类型</div><div role="columnheader">游戏版本</div><div role="columnheader">发布</div><div role="columnheader">大小</div><div role="columnheader">操作</div></div><div class="tbody" role="rowgroup">${versions.map(versionRow)}</div></div>` : html`<div class="dim">没有适配 ${scope} 的版本</div>`}`);
}

const planItem = (i, first) => html`<label class="plan-item check">
  <input type="checkbox" data-version="${i.version}" ${i.required ? html`checked disabled` : ''}>
  <span>${i.title}<span class="dim mono"> ${i.file} · ${bytes(i.size)}</span></span>
  ${first ? tag('所选版本', 'gold') : i.required ? tag('必需前置') : tag('可选')}
  ${!first && i.because ? html`<span class="dim">（${i.because} 需要）</span>` : ''}
</label>`;

async function showPlan(version) {
  const box = $('msPlan');
  const inDialog = inside(box);
  const f = filter();
  plan = null;
  inDialog('plConfirm').disabled = true;
  render(inDialog('plBody'), html`<div class="dim">正在计算需要安装的文件…</div>`);
  openDialog(box);
  const r = await tryPost('/api/mods/plan', { version, which: FOLDERS[f.type], mc: f.mc, loader: f.loader });
  if (!r.ok) { render(inDialog('plBody'), html`<div class="err-text">${r.msg || '无法安装'}</div>`); return; }
  plan = { which: FOLDERS[f.type], items: Array.isArray(r.items) ? r.items : [] };
  const missing = Array.isArray(r.missing) ? r.missing : [];
  const conflicts = Array.isArray(r.conflicts) ? r.conflicts : [];
  setText(inDialog('plTitle'), '安装 ' + ((plan.items[0] && plan.items[0].title) || ''));
  render(inDialog('plBody'), html`<div class="plan-list">${plan.items.map((i, n) => planItem(i, n === 0))}</div>
    ${missing.length ? html`<div class="advice">找不到适配的前置模组：${missing.map((m) => html`<div>${m.title}（${m.because} 需要）</div>`)}</div>` : ''}
    ${conflicts.length ? html`<div class="advice err-text">与实例中已有的模组不兼容：${conflicts.map((c) => html`<div>${c.title}（${c.with} 声明不兼容）</div>`)}</div>` : ''}
    <p class="hint">文件会校验 SHA-512 后放入当前实例的 ${plan.which} 文件夹。</p>`);
  inDialog('plConfirm').disabled = !plan.items.length;
}

async function confirmPlan() {
  if (!plan) return;
  const box = $('msPlan');
  const chosen = [...box.querySelectorAll('input[type=checkbox][data-version]')].filter((c) => c.checked).map((c) => c.dataset.version);
  const r = await tryPost('/api/mods/install', { versions: chosen, which: plan.which });
  if (!r.ok) { toast(r.msg || '无法开始安装', 'err'); return; }
  closeDialog(box);
  closeDialog($('msProject'));
  toast('已开始安装 ' + chosen.length + ' 个文件，看底部进度', 'ok');
  poll();
}

function wireDialog(box, closeId) {
  inside(box)(closeId).addEventListener('click', () => closeDialog(box));
  box.addEventListener('click', (e) => { if (e.target === box) closeDialog(box); });
}

export default {
  name: 'modstore',
  title: '模组下载',
  markup,
  wire(root) {
    $ = inside(root);
    // An icon the file host cannot give leaves an empty square.
    root.addEventListener('error', (e) => { if (e.target.matches && e.target.matches('img.ms-icon')) e.target.classList.add('none'); }, true);
    $('msForm').addEventListener('submit', (e) => { e.preventDefault(); search(0); });
    $('msType').addEventListener('change', () => {
      if ($('msType').value !== 'mod') $('msLoader').value = '';
      else if (!edited) followLaunchBar();
      search(0);
    });
    for (const id of ['msMc', 'msLoader']) $(id).addEventListener('change', () => { edited = true; search(0); });
    $('msSort').addEventListener('change', () => search(0));
    $('msPrev').addEventListener('click', () => search(offset - PAGE));
    $('msNext').addEventListener('click', () => search(offset + PAGE));
    wireDialog($('msProject'), 'mpClose');
    wireDialog($('msPlan'), 'plCancel');
    $('plConfirm').addEventListener('click', confirmPlan);
    delegate(root, { open: (d) => openProject(d.id), plan: (d) => showPlan(d.version) });
  },
  // On every visit the filter follows the launch bar; the same search is not asked again.
  load() {
    followLaunchBar();
    if (searchPath(offset) !== shown) search(0);
  },
  // An install ends: the "已安装" marks follow.
  onTaskEnd(t) { if (t.kind === 'mods' && S.view === 'modstore') search(offset); },
  onInstanceChange() { if (S.view === 'modstore') search(0); },
};
