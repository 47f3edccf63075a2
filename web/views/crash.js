// 崩溃诊断: the newest crash report, or the fatal lines of the newest log.
import { html } from '../core/html.js';
import { inside, render, delegate } from '../core/dom.js';
import { tryApi } from '../core/api.js';
import { toast } from '../shell/toast.js';

const markup = html`
<div class="view-head"><h2>崩溃诊断</h2><div class="head-btns"><button class="btn primary" data-act="export" type="button">一键导出报告</button><button class="btn" data-act="reload" type="button">重新分析</button></div></div>
<div class="view-scroll"><div class="panel" id="crPanel"></div></div>`;

let $; // this view's elements, looked up inside its section

const adviceText = (a) => (typeof a === 'string' ? a : (a.text || a.title || JSON.stringify(a)));

async function load() {
  const p = $('crPanel');
  const r = await tryApi('/api/crash');
  if (!r.ok) { render(p, html`<div class="err-text">${r.msg || '获取失败'}</div>`); return; }
  const fatal = Array.isArray(r.logFatal) ? r.logFatal : [];
  if (!r.found) {
    render(p, html`<h3>暂未发现崩溃报告</h3><p>游戏目录 crash-reports 下还没有崩溃记录。</p>${fatal.length > 0 && html`<p>以下是最新日志中的关键行：</p><pre class="err-text mono">${fatal.join('\n')}</pre>`}`);
    return;
  }
  const c = r.report || {};
  const stack = c.stack || [];
  render(p, html`<h3>${c.title || '游戏崩溃'}</h3><p>报告文件：<b class="mono">${c.file}</b>　${c.time}</p>${c.exception && html`<p>异常类型：${c.exception}</p>`}${c.missingClass && html`<p>缺失类：${c.missingClass}</p>`}${(c.advice || []).map((a) => html`<div class="advice">${adviceText(a)}</div>`)}${stack.length > 0 && html`<details><summary>查看堆栈</summary><pre class="mono">${stack.join('\n')}</pre></details>`}`);
}

async function exportReport() {
  const r = await tryApi('/api/crash/export');
  if (r.ok) toast('已导出：' + r.name + '（游戏目录）', 'ok'); else toast(r.msg || '导出失败', 'err');
}

export default {
  name: 'crash',
  title: '崩溃诊断',
  markup,
  wire(root) {
    $ = inside(root);
    delegate(root, { reload: load, export: exportReport });
  },
  load,
};
