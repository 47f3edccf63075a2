// 已安装: the installed versions of the current instance, from the state.
import { html } from '../core/html.js';
import { inside, render, table, row, emptyRow, btn, mono, delegate } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { tryPost } from '../core/api.js';
import { S } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { launchGame } from '../shell/launchbar.js';
import { checkVersions, incomplete, onHealthChange, repairVersion } from '../shell/health.js';

const markup = html`
<div class="view-head"><h2>已安装</h2><div class="head-btns"><button class="btn" id="btnOpenGame" type="button">打开游戏目录</button></div></div>
${table({ label: '已安装', cols: ['版本', '客户端', '版本文件', '操作'], body: 'instTable', cls: 'c4' })}`;

let $; // this view's elements, looked up inside its section

const installedRows = () => (S.state && S.state.installed) || [];

// A version that lacks files is marked beside its id and offers the repair instead of a launch.
function renderInstalled() {
  const list = installedRows();
  if (!list.length) { render($('instTable'), emptyRow('还没有安装任何版本')); return; }
  render($('instTable'), html`${list.map((v) => {
    const miss = incomplete(v.id);
    return row([
      html`${mono(v.id)}${miss && html` <span class="tag err" title="${'缺少 ' + miss.count + ' 个文件'}">文件不完整</span>`}`,
      mono(bytes(v.sizeJar)),
      mono(bytes(v.sizeJson)),
      miss ? btn('修复', 'repair', { id: v.id }, 'primary') : btn('启动', 'launch', { id: v.id }, 'primary'),
    ]);
  })}`);
}

async function openGameDir() {
  const r = await tryPost('/api/open-dir', { which: 'game' });
  if (r.ok) toast('已打开 ' + (r.dir || ''), 'ok');
}

export default {
  name: 'installed',
  title: '已安装',
  markup,
  wire(root) {
    $ = inside(root);
    $('btnOpenGame').addEventListener('click', openGameDir);
    delegate(root, {
      launch: (d) => launchGame(d.id),
      repair: (d, b) => repairVersion(d.id, b),
    });
    onHealthChange(() => { if (S.view === 'installed') renderInstalled(); });
  },
  load() {
    renderInstalled();
    checkVersions(installedRows().map((v) => v.id));
  },
};
