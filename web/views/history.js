// 最近游玩: the play history.
import { html } from '../core/html.js';
import { inside, render, table, row, emptyRow, tag, mono, delegate } from '../core/dom.js';
import { fmtDur, fmtTime } from '../core/format.js';
import { tryApi, notOpen } from '../core/api.js';

const markup = html`
<div class="view-head"><h2>最近游玩</h2><div class="head-btns"><button class="btn" data-act="reload" type="button">刷新</button></div></div>
${table({ label: '最近游玩', cols: ['版本', '玩家', '启动时间', '时长'], body: 'hiTable', cls: 'c4' })}`;

let $; // this view's elements, looked up inside its section

async function load() {
  const r = await tryApi('/api/history');
  if (notOpen(r)) { render($('hiTable'), emptyRow(r.msg)); return; }
  if (!r.ok) return;
  const list = Array.isArray(r.recent) ? r.recent : [];
  render($('hiTable'), list.length ? html`${list.map((h) => row([
    mono(h.version), h.player, mono(fmtTime(h.start)),
    h.end ? fmtDur(h.seconds) : tag('进行中', 'ok'),
  ]))}` : emptyRow('还没有游玩记录'));
}

export default {
  name: 'history',
  title: '最近游玩',
  markup,
  wire(root) {
    $ = inside(root);
    delegate(root, { reload: load });
  },
  load,
};
