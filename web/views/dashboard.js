// 概览: figures, quick actions, JVM recommendation, repair pass and mod check.
import { html } from '../core/html.js';
import { inside, setText, show } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { api, tryApi, tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { launchGame } from '../shell/launchbar.js';

const fig = (label, id, value) => html`<div class="fig"><div class="fig-label">${label}</div><div class="fig-val" id="${id}">${value}</div></div>`;

const markup = html`
<div class="view-head"><h2>概览</h2><div class="head-btns"><button class="btn primary" id="dbLaunch" type="button">启动最近版本</button></div></div>
<div class="view-scroll">
  <div class="figs six">
    ${fig('当前实例', 'dcInst', '默认')}${fig('已安装版本', 'dcInstalled', '0')}${fig('模组数量', 'dcMods', '—')}
    ${fig('存档数量', 'dcSaves', '—')}${fig('最近游玩', 'dcRecent', '—')}${fig('占用空间', 'dcUsage', '0 B')}
  </div>
  <div class="panel">
    <div class="panel-head"><h3>快速操作</h3></div>
    <div class="quick">
      <button class="btn" data-nav="versions" type="button">浏览版本库</button>
      <button class="btn" data-nav="featured" type="button">精选模组</button>
      <button class="btn" data-nav="saves" type="button">管理存档</button>
      <button class="btn" data-nav="settings" type="button">打开设置</button>
    </div>
  </div>
  <div class="panel">
    <div class="panel-head"><h3>自检与调优</h3><button class="btn sm" id="tuneReload" type="button">重新检测</button></div>
    <div class="tune-cards">
      <div class="tune-card">
        <div class="tune-title">JVM 智能推荐</div>
        <div class="tune-fig" id="tuneFig">—</div>
        <div class="tune-detail" id="tuneReason">按本机内存、CPU 核数与模组数量计算</div>
        <div class="tune-args mono" id="tuneArgs"></div>
        <button class="btn sm primary" id="tuneApply" type="button">应用推荐内存</button>
      </div>
      <div class="tune-card">
        <div class="tune-title">文件自愈</div>
        <div class="tune-fig" id="healFig">未检测</div>
        <div class="tune-detail" id="healDetail">校验依赖库 SHA-1 与大小，损坏或缺失自动重下</div>
        <button class="btn sm" id="healBtn" type="button">开始体检</button>
      </div>
      <div class="tune-card">
        <div class="tune-title">模组依赖</div>
        <div class="tune-fig" id="mgFig">未检测</div>
        <div class="tune-detail" id="mgDetail">前置缺失、版本冲突与循环依赖</div>
        <button class="btn sm" id="mgBtn" type="button">检查依赖</button>
      </div>
    </div>
    <pre class="check-out mono" id="checkOut" hidden></pre>
  </div>
</div>`;

let $; // this view's elements, looked up inside its section
let tune = null; // the latest JVM recommendation

async function load() {
  const st = S.state || {};
  setText($('dcInst'), (st.settings && st.settings.currentInstance) || '默认');
  setText($('dcInstalled'), String((st.installed || []).length));
  setText($('dcUsage'), bytes(st.usage));
  const [saves, hist, mods] = await Promise.all([tryApi('/api/saves'), tryApi('/api/history'), tryApi('/api/resource-files?which=mods')]);
  if (saves.ok && Array.isArray(saves.list)) setText($('dcSaves'), String(saves.list.length));
  if (hist.ok && Array.isArray(hist.recent)) setText($('dcRecent'), String(hist.recent.length));
  if (mods.ok && Array.isArray(mods.list)) setText($('dcMods'), String(mods.list.length));
  loadTune();
}

async function loadTune() {
  const r = await tryApi('/api/jvmtune');
  if (!r.ok || !r.result) return;
  tune = r.result;
  const t = r.result;
  if (!t.recommendMB) return;
  setText($('tuneFig'), t.recommendMB + ' MB');
  setText($('tuneReason'), (t.cpu || '?') + ' 核 · 物理内存 ' + (t.totalMB || '?') + ' MB · 模组 ' + (t.modCount || 0) + ' 个');
  setText($('tuneArgs'), (t.args || []).join(' '));
}

async function applyTune() {
  const t = tune;
  if (!t || !t.recommendMB) { toast('先做一次推荐'); return; }
  const extra = (t.args || []).filter((a) => !a.startsWith('-Xmx') && !a.startsWith('-Xms')).join(' ');
  const r = await tryPost('/api/settings', { memoryMB: t.recommendMB, extraJvm: extra });
  if (r.ok) { toast('已应用：堆内存 ' + t.recommendMB + ' MB'); poll(); }
  else toast(r.msg || '应用失败');
}

function showCheckOut(lines) {
  const out = $('checkOut');
  out.textContent = lines.join('\n');
  show(out, lines.length > 0);
}

async function runHeal() {
  const b = $('healBtn');
  b.disabled = true;
  b.textContent = '体检中…';
  let r = null;
  try { r = await api('/api/heal'); } catch { toast('体检请求失败', 'err'); }
  b.disabled = false;
  b.textContent = '再体检一次';
  if (!r) return;
  if (!r.ok || !r.report) { toast(r.msg || '体检失败', 'err'); return; }
  const rep = r.report;
  setText($('healFig'), '检查 ' + (rep.checked || 0) + ' · 修复 ' + (rep.repaired || 0));
  setText($('healDetail'), '损坏 ' + (rep.damaged || 0) + ' · 失败 ' + (rep.failed || 0));
  const bad = (rep.items || []).filter((i) => i.status !== 'ok');
  showCheckOut(bad.length ? bad.map((i) => '[' + i.status + '] ' + i.file + '  ' + (i.detail || '')) : ['依赖库全部完好，无需修复。']);
  toast('体检完成', 'ok');
}

async function runModGraph() {
  let r;
  try { r = await api('/api/modgraph'); } catch { toast('检查请求失败', 'err'); return; }
  if (!r.ok || !r.report) { toast(r.msg || '检查失败', 'err'); return; }
  const rep = r.report;
  const mods = rep.mods || [], missing = rep.missing || [], conflicts = rep.conflicts || [], cycles = rep.cycles || [];
  setText($('mgFig'), '模组 ' + mods.length + ' · 缺前置 ' + missing.length);
  setText($('mgDetail'), '冲突 ' + conflicts.length + ' · 循环依赖 ' + cycles.length);
  const lines = [
    ...missing.map((m) => '缺前置：' + m.mod + ' 需要 ' + m.dependsOn),
    ...conflicts.map((c) => '冲突：' + c.mod + ' × ' + c.breaks),
    ...cycles.map((c) => '循环：' + (c || []).join(' → ')),
  ];
  showCheckOut(lines.length ? lines : ['依赖关系完整，没有发现冲突。']);
}

export default {
  name: 'dashboard',
  title: '概览',
  markup,
  wire(root) {
    $ = inside(root);
    $('dbLaunch').addEventListener('click', () => launchGame());
    $('tuneReload').addEventListener('click', loadTune);
    $('tuneApply').addEventListener('click', applyTune);
    $('healBtn').addEventListener('click', runHeal);
    $('mgBtn').addEventListener('click', runModGraph);
  },
  init: load,
  load,
  onInstanceChange() { if (S.view === 'dashboard') load(); },
};
