// 模组与资源: mods, resource packs and shader packs of the current instance.
import { html } from '../core/html.js';
import { inside, $$, render, table, row, emptyRow, tag, btn, mono, delegate, pickFile } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { tryApi, tryPost, notOpen } from '../core/api.js';
import { poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { selectedGame } from '../shell/launchbar.js';

const LABELS = { mods: '模组', resourcepacks: '资源包', shaderpacks: '光影' };

const markup = html`
<div class="view-head"><h2>模组与资源</h2>
  <div class="head-btns">
    <div class="seg" id="resSeg" role="group" aria-label="文件夹"><button type="button" data-which="mods" class="on" aria-pressed="true">模组</button><button type="button" data-which="resourcepacks" aria-pressed="false">资源包</button><button type="button" data-which="shaderpacks" aria-pressed="false">光影</button></div>
    <button class="btn" id="resCheck" type="button">检查更新</button>
    <button class="btn" id="resUpdateAll" type="button">全部更新</button>
    <button class="btn" id="resOpen" type="button">打开目录</button>
    <button class="btn primary" id="resUpload" type="button">上传文件</button><input type="file" id="resFile" hidden>
  </div>
</div>
<div class="panel" id="resUpdates" hidden></div>
${table({ label: '模组与资源', cols: ['名称', '大小', '类型', '状态', '操作'], body: 'resTable' })}`;

let $; // this view's elements, looked up inside its section
let which = 'mods'; // the folder on show

async function loadResource(folder) {
  if (folder !== which) $('resUpdates').hidden = true;
  which = folder;
  for (const b of $$('button', $('resSeg'))) {
    b.classList.toggle('on', b.dataset.which === folder);
    b.setAttribute('aria-pressed', String(b.dataset.which === folder));
  }
  const r = await tryApi('/api/resource-files?which=' + encodeURIComponent(folder));
  if (notOpen(r)) { render($('resTable'), emptyRow(r.msg)); return; }
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  render($('resTable'), list.length ? html`${list.map((f) => row([
    f.title || f.name, mono(bytes(f.size)), mono(f.ext),
    f.enabled ? tag('已启用', 'ok') : html`<span class="dim">已禁用</span>`,
    html`${btn(f.enabled ? '禁用' : '启用', 'toggle', { name: f.name, enabled: f.enabled ? '0' : '1' })}${btn('删除', 'delete', { name: f.name }, 'danger')}`,
  ]))}` : emptyRow('还没有' + LABELS[folder] + '，点右上角上传，或从模组站下载后放入目录'));
}
const reload = () => loadResource(which);

async function upload(file) {
  const fd = new FormData();
  fd.append('file', file);
  const r = await tryApi('/api/resource-files/upload?which=' + encodeURIComponent(which), { method: 'POST', body: fd });
  if (r.ok) { toast('已上传 ' + file.name, 'ok'); reload(); } else toast(r.msg || '上传失败', 'err');
}

async function toggle(d) {
  const r = await tryPost('/api/resource-files/toggle', { which, name: d.name, enabled: d.enabled === '1' });
  if (r.ok) reload(); else toast(r.msg || '操作失败', 'err');
}

async function remove(d) {
  if (!confirm('确定删除「' + d.name + '」？')) return;
  const r = await tryPost('/api/resource-files/delete', { which, name: d.name });
  if (r.ok) { toast('已删除', 'ok'); reload(); } else toast(r.msg || '删除失败', 'err');
}

// Updates from Modrinth for the launch bar's game version and loader.
const gameQuery = () => { const g = selectedGame(); return '&mc=' + encodeURIComponent(g.mc) + '&loader=' + encodeURIComponent(which === 'mods' ? g.loader : ''); };

const updateRow = (u) => html`<label class="check"><input type="checkbox" data-file="${u.file}" checked><span>${u.title || u.file}<span class="dim mono"> ${u.from} → ${u.to} · ${bytes(u.size)}</span></span></label>`;

async function checkUpdates() {
  const box = $('resUpdates');
  box.hidden = false;
  render(box, html`<div class="dim">正在向 Modrinth 检查更新…</div>`);
  const r = await tryApi('/api/mods/updates?which=' + encodeURIComponent(which) + gameQuery());
  if (!r.ok) { render(box, html`<div class="err-text">${r.msg || '检查更新失败'}</div>`); return; }
  const updates = Array.isArray(r.updates) ? r.updates : [];
  const unknown = Array.isArray(r.unknown) ? r.unknown : [];
  const note = unknown.length ? html`<p class="hint">${unknown.length} 个文件不是从 Modrinth 获取的，无法检查：${unknown.slice(0, 5).join('、')}${unknown.length > 5 ? ' 等' : ''}</p>` : '';
  if (!updates.length) { render(box, html`<div class="panel-head"><h3>检查更新</h3></div><div class="dim">全部都是最新版本</div>${note}`); return; }
  render(box, html`<div class="panel-head"><h3>${updates.length} 个可更新</h3><button class="btn sm primary" data-act="update-chosen" type="button">更新所选</button></div><div class="upd-list">${updates.map(updateRow)}</div>${note}`);
}

async function startUpdate(body) {
  const g = selectedGame();
  const r = await tryPost('/api/mods/update', Object.assign({ which, mc: g.mc, loader: which === 'mods' ? g.loader : '' }, body));
  if (!r.ok) { toast(r.msg || '无法开始更新', 'err'); return; }
  $('resUpdates').hidden = true;
  toast('更新任务已开始，看底部进度', 'ok');
  poll();
}

function updateChosen() {
  const files = [...$('resUpdates').querySelectorAll('input[type=checkbox][data-file]')].filter((c) => c.checked).map((c) => c.dataset.file);
  if (!files.length) { toast('请先勾选要更新的文件', 'warn'); return; }
  startUpdate({ files });
}

function updateAll() {
  if (!confirm('将当前文件夹中所有可更新的文件更新到最新版本？旧文件在新文件就位后删除。')) return;
  startUpdate({ all: true });
}

export default {
  name: 'resource',
  title: '模组与资源',
  markup,
  wire(root) {
    $ = inside(root);
    for (const b of $$('button', $('resSeg'))) b.addEventListener('click', () => loadResource(b.dataset.which));
    $('resOpen').addEventListener('click', () => tryPost('/api/open-dir', { which }));
    $('resUpload').addEventListener('click', pickFile($('resFile'), upload));
    $('resCheck').addEventListener('click', checkUpdates);
    $('resUpdateAll').addEventListener('click', updateAll);
    delegate(root, { toggle, delete: remove, 'update-chosen': updateChosen });
  },
  load: reload,
  // Installs and updates change the folder.
  onTaskEnd(t) { if (t.kind === 'mods') reload(); },
};
