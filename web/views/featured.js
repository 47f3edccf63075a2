// 精选模组: the built-in mod bundles, and modpack import.
import { html } from '../core/html.js';
import { inside, render, tag, btn, delegate, pickFile } from '../core/dom.js';
import { tryApi, tryPost, notOpen } from '../core/api.js';
import { poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';

const markup = html`
<div class="view-head"><div><h2>精选模组</h2><p class="sub">内置四套适配 26.3 · Fabric 的模组组合，离线一键安装；也可以导入 .mrpack 与 CurseForge 整合包。</p></div>
  <div class="head-btns"><button class="btn primary" id="mpImport" type="button">导入整合包</button><button class="btn" data-act="reload" type="button">刷新状态</button><input type="file" id="mpFile" accept=".zip,.mrpack" hidden></div>
</div>
<div class="view-scroll"><div class="cards" id="ftCards"></div></div>`;

let $; // this view's elements, looked up inside its section

const card = (p) => html`<div class="card"><div class="card-head"><h3>${p.name}</h3>${p.installed ? tag('已安装', 'ok') : tag('未安装')}</div><p class="card-desc">${p.desc || p.description || ''}　<span class="mono">${'适配 ' + (p.mc || '') + ' · Fabric'}</span></p><div class="mod-lines">${(p.mods || []).map((m) => html`<div>${tag(m.role || '', m.role === '主模组' ? 'gold' : '')} ${m.title || m.name || ''}</div>`)}</div>${p.installed ? html`<button type="button" class="btn sm" disabled>已安装</button>` : btn('一键安装', 'install', { id: p.id }, 'primary')}</div>`;

async function load() {
  const r = await tryApi('/api/featured');
  const packs = r.ok && Array.isArray(r.packs) ? r.packs : [];
  if (!packs.length) { render($('ftCards'), html`<div class="panel err-text">${notOpen(r) ? r.msg : '加载失败'}</div>`); return; }
  render($('ftCards'), html`${packs.map(card)}`);
}

async function install(id, b) {
  b.disabled = true;
  b.textContent = '安装中…';
  const r = await tryPost('/api/featured/install', { id });
  if (r.ok) { toast('已安装', 'ok'); load(); return; }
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

export default {
  name: 'featured',
  title: '精选模组',
  markup,
  wire(root) {
    $ = inside(root);
    $('mpImport').addEventListener('click', pickFile($('mpFile'), importModpack));
    delegate(root, { reload: load, install: (d, b) => install(d.id, b) });
  },
  load,
};
