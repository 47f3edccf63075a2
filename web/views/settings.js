// 设置: the settings form, filled once per page load so that later polls do
// not overwrite unsaved edits.
import { html } from '../core/html.js';
import { inside, setText, render, delegate } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { tryApi, tryPost } from '../core/api.js';
import { poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { applyTheme } from '../shell/frame.js';
import { scanJava, javaActions, javaPath } from './java.js';

const PROFILES = ['low', 'smooth', 'balanced', 'high'];

const markup = html`
<div class="view-head"><h2>设置</h2><div class="head-btns"><button class="btn primary" id="btnSaveSettings" type="button">保存设置</button></div></div>
<div class="two-col">
  <div class="panel">
    <div class="panel-head"><h3>运行参数</h3></div>
    <div class="field"><label for="sGameDir">游戏目录</label><div class="inline"><input id="sGameDir" class="mono"><button class="btn sm" id="sOpenGame" type="button">打开</button></div></div>
    <div class="field"><label for="sMem">最大内存</label><div class="inline"><input type="range" id="sMem" min="1024" max="16384" step="512" value="4096"><span class="mono range-val" id="sMemLabel">4096 MB</span></div>
      <div class="inline"><button class="btn sm" id="sMemRec" type="button">按本机内存推荐</button><button class="btn sm" id="sClean" type="button">一键清理缓存</button></div>
      <div class="note" id="sMemNote"></div></div>
    <div class="field"><label for="sThreads">下载并发线程</label><div class="inline"><input type="range" id="sThreads" min="4" max="24" step="1" value="12"><span class="mono range-val" id="sThreadsLabel">12</span></div></div>
    <div class="field"><label for="sMirror">下载源</label><div class="inline"><select id="sMirror"><option value="official">Mojang 官方（稳定）</option><option value="bmclapi">BMCLAPI 镜像（国内更快）</option></select><button class="btn sm" id="sSpeed" type="button">测速</button><button class="btn sm" id="sSpeedAuto" type="button">自动选最快</button></div>
      <div class="speed-out" id="speedOut"></div></div>
    <div class="field"><label for="sTheme">界面主题</label><select id="sTheme"><option value="dark">深色（默认）</option><option value="light">浅色</option></select></div>
    <div class="field"><label for="sExtra">JVM 附加参数（高级）</label><input id="sExtra" class="mono" placeholder="-XX:+UseG1GC -XX:MaxGCPauseMillis=50"><p class="hint">留空则使用内置调优参数。</p></div>
    <div class="field"><label for="sPerf">启动性能档位</label><select id="sPerf"><option value="low">低配机（老电脑 / 核显，稳字优先）</option><option value="smooth">流畅（低延迟，追求帧生成平滑）</option><option value="balanced">均衡（默认，兼顾稳定与性能）</option><option value="high">高性能（高配机，吞吐优先）</option></select><p class="hint">档位改动从下次启动起生效。</p></div>
    <div class="field"><label class="check"><input type="checkbox" id="sSoft">软件渲染模式</label><p class="hint">给没有独立显卡或显卡驱动异常的机器使用，画面由处理器绘制，帧率较低。</p></div>
    <div class="field"><label class="check"><input type="checkbox" id="sModBetas">模组更新包含测试版</label><p class="hint">检查模组更新和安装前置模组时，也考虑 Beta 与 Alpha 版本；默认只用正式版。</p></div>
  </div>
  <div class="panel">
    <div class="panel-head"><h3>Java 与账户服务</h3></div>
    <div class="field"><label for="sJava">Java 运行环境</label><div class="inline"><select id="sJava"><option value="">未检测到 Java，请下载运行时</option></select><button class="btn sm" id="sJavaScan" type="button">扫描</button></div></div>
    <div class="field"><div class="inline wrap">
      <button class="btn sm" data-act="download" data-component="java-runtime-gamma" type="button">下载 Java 17 运行时</button>
      <button class="btn sm" data-act="download" data-component="jre-legacy" type="button">下载 Java 8 运行时</button>
      <button class="btn sm" data-act="for-version" type="button">下载所选版本所需 Java</button></div>
      <p class="hint">安装和启动时会自动获取合适的 Java，一般无需手动下载。</p></div>
    <div class="field"><label for="sAccUrl">账户服务器地址</label><div class="inline"><input id="sAccUrl" class="mono" placeholder="http://你的云服务器:8090"><button class="btn sm" id="sProbe" type="button">探测</button></div>
      <div class="note" id="probeOut">未探测。连不上也不影响下载与启动，会自动进入离线模式。</div></div>
  </div>
</div>`;

let $; // this view's elements, looked up inside its section

// The drop-down of runtimes, rebuilt only when they change (or after a scan),
// so that a poll keeps the user's choice.
function renderJavaChoice(list, current, force) {
  const sel = $('sJava');
  const key = list.map((j) => j.path).join('|');
  if (sel.__key === key && !force) return;
  sel.__key = key;
  render(sel, list.length
    ? html`${list.map((j) => html`<option value="${j.path}">${'Java ' + (j.major || '?') + '  ·  ' + (j.version || '') + '  ·  ' + (j.source || '')}</option>`)}`
    : html`<option value="">未检测到 Java，请下载运行时</option>`);
  if (list.some((j) => j.path === current)) sel.value = current;
}

async function rescan() {
  const list = await scanJava();
  if (list) renderJavaChoice(list, javaPath(), true);
}

function fillSettings(s) {
  $('sGameDir').value = s.gameDir || '';
  $('sMem').value = s.memoryMB || 4096;
  setText($('sMemLabel'), $('sMem').value + ' MB');
  $('sThreads').value = s.threads || 12;
  setText($('sThreadsLabel'), $('sThreads').value);
  $('sMirror').value = s.mirror === 'bmclapi' ? 'bmclapi' : 'official';
  $('sTheme').value = s.theme === 'light' ? 'light' : 'dark';
  $('sExtra').value = s.extraJvm || '';
  $('sPerf').value = PROFILES.includes(s.perfProfile) ? s.perfProfile : 'balanced';
  $('sSoft').checked = !!s.softwareRender;
  $('sModBetas').checked = !!s.modBetas;
  $('sAccUrl').value = s.accountUrl || '';
  if (s.javaPath && [...$('sJava').options].some((o) => o.value === s.javaPath)) $('sJava').value = s.javaPath;
}

async function saveSettings() {
  const r = await tryPost('/api/settings', {
    gameDir: $('sGameDir').value.trim(),
    memoryMB: parseInt($('sMem').value, 10),
    threads: parseInt($('sThreads').value, 10),
    mirror: $('sMirror').value,
    theme: $('sTheme').value,
    accountUrl: $('sAccUrl').value.trim(),
    javaPath: $('sJava').value,
    extraJvm: $('sExtra').value.trim(),
    perfProfile: $('sPerf').value,
    softwareRender: $('sSoft').checked,
    modBetas: $('sModBetas').checked,
  });
  if (r.ok) { toast('设置已保存', 'ok'); poll(); }
  else toast(r.msg || '保存失败', 'err');
}

async function recommendMemory() {
  const r = await tryApi('/api/memory-recommend');
  if (!r.ok) { toast('获取失败', 'err'); return; }
  $('sMem').value = r.recommendMB;
  setText($('sMemLabel'), $('sMem').value + ' MB');
  setText($('sMemNote'), '本机物理内存约 ' + (r.totalMB || '?') + ' MB，建议分配 ' + r.recommendMB + ' MB。' + (r.note || ''));
  toast('已按本机内存推荐 ' + r.recommendMB + ' MB', 'ok');
}

async function cleanup() {
  const scan = await tryApi('/api/cleanup/scan');
  if (scan.ok && Array.isArray(scan.items) && scan.items.length) {
    if (!confirm('发现 ' + scan.items.length + ' 项可清理内容，共 ' + bytes(scan.total) + '，确定清理？')) return;
  }
  const r = await tryPost('/api/cleanup');
  if (r.ok) toast('已清理 ' + (r.count || 0) + ' 项，释放 ' + bytes(r.freed), 'ok');
  else toast(r.msg || '清理失败', 'err');
}

async function runSpeedTest(auto) {
  const out = $('speedOut');
  out.textContent = '测速中…';
  const r = auto ? await tryPost('/api/speedtest/auto') : await tryApi('/api/speedtest');
  if (!r.ok) { out.textContent = '测速失败'; return; }
  render(out, html`${(r.results || []).map((x) => {
    const cur = x.id === r.current;
    return html`<div class="speed-row${cur ? ' cur' : ''}"><span>${x.name}${cur && html`<b>（当前）</b>`}</span><span class="mono">${x.ok ? Math.round(Number(x.speed) || 0) + ' KB/s · ' + x.ms + ' ms' : '超时 / 不可达'}</span></div>`;
  })}`);
  if (auto) {
    $('sMirror').value = r.current === 'bmclapi' ? 'bmclapi' : 'official';
    toast('已切换到最快源：' + (r.current === 'bmclapi' ? 'BMCLAPI' : '官方'), 'ok');
    poll();
  }
}

async function probeAccountServer() {
  const out = $('probeOut');
  out.textContent = '探测中…';
  const r = await tryPost('/api/probe', { url: $('sAccUrl').value.trim() });
  if (r.ok) render(out, html`连通正常，往返 <b class="mono">${r.ms} ms</b>，注册用户 ${r.users} 人。`);
  else out.textContent = '不可达：' + (r.msg || '') + '（不影响本地下载与启动）';
}

export default {
  name: 'settings',
  title: '设置',
  scroll: true,
  markup,
  wire(root) {
    $ = inside(root);
    $('btnSaveSettings').addEventListener('click', saveSettings);
    $('sOpenGame').addEventListener('click', () => tryPost('/api/open-dir', { which: 'game' }));
    $('sMem').addEventListener('input', () => setText($('sMemLabel'), $('sMem').value + ' MB'));
    $('sThreads').addEventListener('input', () => setText($('sThreadsLabel'), $('sThreads').value));
    $('sMemRec').addEventListener('click', recommendMemory);
    $('sClean').addEventListener('click', cleanup);
    $('sSpeed').addEventListener('click', () => runSpeedTest(false));
    $('sSpeedAuto').addEventListener('click', () => runSpeedTest(true));
    $('sTheme').addEventListener('change', () => applyTheme($('sTheme').value));
    $('sProbe').addEventListener('click', probeAccountServer);
    $('sJavaScan').addEventListener('click', rescan);
    delegate(root, javaActions);
  },
  onState(st, first) {
    renderJavaChoice(Array.isArray(st.java) ? st.java : [], (st.settings && st.settings.javaPath) || '');
    if (first) fillSettings(st.settings);
  },
};
