// 存档: the saves of the current instance, with backup and delete.
import { html } from '../core/html.js';
import { inside, setText, render, table, row, emptyRow, btn, mono, delegate } from '../core/dom.js';
import { bytes, fmtDur } from '../core/format.js';
import { tryApi, tryPost, notOpen } from '../core/api.js';
import { toast } from '../shell/toast.js';

const markup = html`
<div class="view-head"><h2>存档</h2><div class="head-btns"><button class="btn" data-act="open" data-which="saves" type="button">打开存档目录</button><button class="btn" data-act="open" data-which="backups" type="button">打开备份</button></div></div>
<div class="figs three">
  <div class="fig"><div class="fig-label">存档数</div><div class="fig-val" id="svCount">—</div></div>
  <div class="fig"><div class="fig-label">总游戏时长</div><div class="fig-val" id="svPlay">—</div></div>
  <div class="fig"><div class="fig-label">占用空间</div><div class="fig-val" id="svSize">—</div></div>
</div>
${table({ label: '存档', cols: ['存档名', '大小', '最后修改', '操作'], body: 'svTable', cls: 'c4' })}`;

let $; // this view's elements, looked up inside its section

async function load() {
  const r = await tryApi('/api/saves');
  if (notOpen(r)) { render($('svTable'), emptyRow(r.msg)); return; }
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  setText($('svCount'), String(list.length));
  setText($('svSize'), bytes(list.reduce((a, s) => a + (Number(s.size) || 0), 0)));
  const h = await tryApi('/api/history');
  setText($('svPlay'), h.ok ? fmtDur(h.totalSeconds) : '—');
  render($('svTable'), list.length ? html`${list.map((s) => row([
    s.name, mono(bytes(s.size)), mono(s.mtime),
    html`${btn('备份', 'backup', { name: s.name })}${btn('删除', 'delete', { name: s.name }, 'danger')}`,
  ]))}` : emptyRow('还没有存档，进游戏创建世界后这里会显示'));
}

async function backup(d) {
  const r = await tryPost('/api/saves/backup', { name: d.name });
  if (r.ok) toast('已备份 ' + d.name, 'ok'); else toast(r.msg || '备份失败', 'err');
}

async function remove(d) {
  if (!confirm('确定删除存档「' + d.name + '」？此操作不可恢复，建议先备份。')) return;
  const r = await tryPost('/api/saves/delete', { name: d.name });
  if (r.ok) { toast('已删除', 'ok'); load(); } else toast(r.msg || '删除失败', 'err');
}

export default {
  name: 'saves',
  title: '存档',
  markup,
  wire(root) {
    $ = inside(root);
    delegate(root, {
      open: (d) => tryPost('/api/open-dir', { which: d.which }),
      backup,
      delete: remove,
    });
  },
  load,
};
