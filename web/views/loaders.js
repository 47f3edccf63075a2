// 加载器: Fabric, Quilt, Forge and NeoForge versions for an installed game version.
import { html } from '../core/html.js';
import { inside, render, table, row, emptyRow, tag, btn, mono, delegate } from '../core/dom.js';
import { tryApi, tryPost, notOpen } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';

const panel = (name, note, body) => html`<div class="panel"><div class="panel-head"><h3>${name}</h3><span class="tag">${note}</span></div>${table({ label: name, cols: ['版本', '状态', '操作'], body, cls: 'c3 flat' })}</div>`;

const markup = html`
<div class="view-head"><h2>加载器</h2><div class="head-btns"><select id="ldVersion" aria-label="原版版本"></select><button class="btn" data-act="reload" type="button">刷新</button></div></div>
<div class="view-scroll">
  <div class="two-col">
    ${panel('Fabric', '轻量模组加载器', 'ldFabric')}
    ${panel('Quilt', 'Fabric 兼容分支', 'ldQuilt')}
  </div>
  <div class="two-col">
    ${panel('Forge', '经典模组加载器', 'ldForge')}
    ${panel('NeoForge', 'Forge 的新分支', 'ldNeoForge')}
  </div>
</div>`;

// Each kind's table, in the order of the reply.
const KINDS = [['fabric', 'ldFabric'], ['quilt', 'ldQuilt'], ['forge', 'ldForge'], ['neoforge', 'ldNeoForge']];

let $; // this view's elements, looked up inside its section
let asked = 0; // the latest request; an earlier reply that arrives late is dropped

async function load() {
  const sel = $('ldVersion');
  const ids = ((S.state && S.state.installed) || []).map((v) => v.id);
  if (sel.__key !== ids.join(',')) {
    const prev = sel.value;
    sel.__key = ids.join(',');
    render(sel, ids.length ? html`${ids.map((id) => html`<option value="${id}">${id}</option>`)}` : html`<option value="">请先安装原版版本</option>`);
    sel.value = ids.includes(prev) ? prev : (ids[0] || '');
  }
  const seq = ++asked;
  if (!ids.length) {
    for (const [, id] of KINDS) render($(id), emptyRow('请先在版本库安装一个原版版本'));
    return;
  }
  const r = await tryApi('/api/loaders?mc=' + encodeURIComponent(sel.value));
  if (seq !== asked) return;
  if (notOpen(r)) {
    for (const [, id] of KINDS) render($(id), emptyRow(r.msg));
    return;
  }
  for (const [kind, id] of KINDS) {
    const el = $(id);
    const m = r[kind];
    if (!m || !m.ok) { render(el, emptyRow((m && m.msg) || '获取失败', 'err')); continue; }
    const list = (Array.isArray(m.list) ? m.list : []).slice(0, 30);
    render(el, list.length ? html`${list.map((l) => row([
      mono(l.version), l.stable ? tag('稳定', 'ok') : tag('测试'), btn('安装', 'install', { kind, loader: l.version }, 'primary'),
    ]))}` : emptyRow('该 MC 版本暂无可用加载器'));
  }
}

async function install(d) {
  const mc = $('ldVersion').value;
  if (!mc) { toast('请先选择原版版本', 'err'); return; }
  const r = await tryPost('/api/loader/install', { kind: d.kind, mc, loader: d.loader });
  if (r.ok) { toast('开始安装 ' + d.kind + ' ' + d.loader, 'ok'); poll(); } else toast(r.msg || '安装失败', 'err');
}

export default {
  name: 'loaders',
  title: '加载器',
  markup,
  wire(root) {
    $ = inside(root);
    $('ldVersion').addEventListener('change', load);
    delegate(root, { reload: load, install });
  },
  load,
};
