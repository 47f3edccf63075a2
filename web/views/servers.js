// 服务器: saved servers; the same list fills the launch bar's server drop-down.
import { html } from '../core/html.js';
import { inside, setText, render, table, row, emptyRow, btn, mono, delegate } from '../core/dom.js';
import { tryApi, tryPost } from '../core/api.js';
import { toast } from '../shell/toast.js';
import { setServerOptions } from '../shell/launchbar.js';

const markup = html`
<div class="view-head"><h2>服务器</h2></div>
<div class="panel">
  <div class="panel-head"><h3>添加服务器</h3></div>
  <div class="form-row">
    <label>名称<input id="srvName" placeholder="例如：我的服务器"></label>
    <label>地址<input id="srvAddr" class="mono" placeholder="play.example.com:25565"></label>
    <button class="btn primary" id="srvAdd" type="button">添加</button>
  </div>
</div>
<div class="panel grow">
  <div class="panel-head"><h3>已保存的服务器</h3><span class="tag" id="srvCount">0 个</span></div>
  ${table({ label: '已保存的服务器', cols: ['名称', '地址', '操作'], body: 'srvTable', cls: 'c3' })}
</div>`;

let $; // this view's elements, looked up inside its section

async function loadServers() {
  const r = await tryApi('/api/servers');
  const list = r.ok && Array.isArray(r.servers) ? r.servers : [];
  setText($('srvCount'), list.length + ' 个');
  render($('srvTable'), list.length ? html`${list.map((s) => row([
    s.name, mono(s.address), btn('删除', 'delete', { address: s.address }, 'danger'),
  ]))}` : emptyRow('还没有保存的服务器'));
  setServerOptions(list, r.last);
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

export default {
  name: 'servers',
  title: '服务器',
  markup,
  wire(root) {
    $ = inside(root);
    $('srvAdd').addEventListener('click', addServer);
    delegate(root, {
      delete: async (d) => { const r = await tryPost('/api/servers/delete', { address: d.address }); if (r.ok) { toast('已删除', 'ok'); loadServers(); } },
    });
  },
  // The launch bar's server drop-down is filled from the same list.
  init: loadServers,
  load: loadServers,
};
