// 运行库: the check of the component libraries beside the launcher.
import { html } from '../core/html.js';
import { inside, render, table, row, emptyRow, tag, mono, delegate } from '../core/dom.js';
import { tryApi } from '../core/api.js';

const markup = html`
<div class="view-head"><div><h2>运行库</h2><p class="sub">检测安装目录 libs/ 下的组件库是否齐全、能否加载。</p></div><div class="head-btns"><button class="btn" data-act="reload" type="button">重新检测</button></div></div>
${table({ label: '运行库', cols: ['组件', '文件', '大小', '状态'], body: 'libTable', cls: 'c4 libs-tbl' })}`;

let $; // this view's elements, looked up inside its section

const kb = (size) => (Number(size) < 0 ? '—' : Math.floor((Number(size) || 0) / 1024) + ' KB');

async function load() {
  const r = await tryApi('/api/libs');
  if (!r.ok || !Array.isArray(r.libs)) { render($('libTable'), emptyRow('获取失败', 'err')); return; }
  render($('libTable'), r.libs.length ? html`${r.libs.map((l) => row([
    mono('tovra_' + l.name), l.file, mono(kb(l.size)),
    l.ok ? tag('就绪', 'ok') : tag(l.msg || '', 'err'),
  ]))}` : emptyRow('未找到组件库，请运行 v3.5.4 安装包或执行增量更新。'));
}

export default {
  name: 'libs',
  title: '运行库',
  markup,
  wire(root) {
    $ = inside(root);
    delegate(root, { reload: load });
  },
  load,
};
