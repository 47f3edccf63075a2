// Java 运行时: the runtimes found on this machine and runtime downloads. The
// settings view offers the same scan and downloads.
import { html } from '../core/html.js';
import { inside, setText, render, table, row, emptyRow, tag, btn, delegate } from '../core/dom.js';
import { tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { selectedVersion } from '../shell/launchbar.js';

const markup = html`
<div class="view-head"><h2>Java 运行时</h2><div class="head-btns"><button class="btn" id="javaRescan" type="button">重新扫描</button></div></div>
<div class="panel">
  <div class="panel-head"><h3>下载运行时（Temurin JRE）</h3><span class="tag ok">自动</span></div>
  <div class="quick">
    <button class="btn" data-act="download" data-component="jre-legacy" type="button">下载 Java 8</button>
    <button class="btn" data-act="download" data-component="java-runtime-beta" type="button">下载 Java 17</button>
    <button class="btn" data-act="download" data-component="java-runtime-delta" type="button">下载 Java 21</button>
    <button class="btn primary" data-act="for-version" type="button">下载所选版本所需 Java</button>
  </div>
  <p class="hint">1.17 及以上需要 Java 17，1.20.5 及以上建议 Java 21，1.7 到 1.16 使用 Java 8。启动时缺少运行时会自动下载。</p>
</div>
<div class="panel grow">
  <div class="panel-head"><h3>本机已检测到的 Java</h3><span class="tag" id="javaCount">0 个</span></div>
  ${table({ label: '本机已检测到的 Java', cols: ['版本', '来源', '路径', '操作'], body: 'javaTable', cls: 'c4 java-tbl' })}
</div>`;

let $; // this view's elements, looked up inside its section

export const javaPath = () => (S.state && S.state.settings && S.state.settings.javaPath) || '';

function renderJavaTable(list, current) {
  setText($('javaCount'), list.length + ' 个');
  render($('javaTable'), list.length ? html`${list.map((j) => row([
    html`Java ${j.major || '?'} <span class="dim mono">${j.version || ''}</span>`,
    j.source || '',
    html`<span class="mono path">${j.path}</span>`,
    j.path === current ? tag('当前默认', 'ok') : btn('设为默认', 'set', { path: j.path }),
  ]))}` : emptyRow('未检测到 Java，请点击上方下载运行时'));
}

// The runtimes found by a new scan, or null; the settings view scans too.
export async function scanJava() {
  const r = await tryPost('/api/java/scan');
  if (!r.ok) { toast('扫描失败', 'err'); return null; }
  const list = Array.isArray(r.list) ? r.list : [];
  toast('已扫描到 ' + list.length + ' 个 Java', 'ok');
  return list;
}

async function rescan() {
  const list = await scanJava();
  if (list) renderJavaTable(list, javaPath());
}

async function downloadJava(component) {
  const r = await tryPost('/api/java/download', { component });
  if (r.ok) { toast('开始下载 ' + component, 'ok'); poll(); } else toast(r.msg || '下载失败', 'err');
}

async function downloadJavaForVersion() {
  const version = selectedVersion();
  if (!version) { toast('请先在底部选择一个已安装的版本', 'err'); return; }
  const r = await tryPost('/api/java/download-for-version', { version });
  if (r.ok) { toast('开始下载 Java ' + r.major + '（' + r.component + '）', 'ok'); poll(); } else toast(r.msg || '无法获取该版本所需 Java', 'err');
}

async function setJava(path) {
  const r = await tryPost('/api/java/set', { path });
  if (r.ok) { toast('已设为默认 Java', 'ok'); poll(); } else toast(r.msg || '设置失败', 'err');
}

export const javaActions = {
  download: (d) => downloadJava(d.component),
  'for-version': downloadJavaForVersion,
};

export default {
  name: 'java',
  title: 'Java 运行时',
  markup,
  wire(root) {
    $ = inside(root);
    $('javaRescan').addEventListener('click', rescan);
    delegate(root, { ...javaActions, set: (d) => setJava(d.path) });
  },
  onState(st) { renderJavaTable(Array.isArray(st.java) ? st.java : [], (st.settings && st.settings.javaPath) || ''); },
};
