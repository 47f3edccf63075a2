// 账户: every account signed in so far (switch, remove), Microsoft sign-in
// with its device-code box, the account server, the offline name, and
// third-party sign-in servers (外置登录).
import { html } from '../core/html.js';
import { inside, setText, show, render, table, row, emptyRow, btn, mono, tag, delegate } from '../core/dom.js';
import { tryApi, tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { accountModeText, accountKind } from '../shell/frame.js';
import { offerPlayerName } from '../shell/launchbar.js';

const DEVICE_LINK = 'https://www.microsoft.com/link';
const MS_POLL_MS = 2500;

const markup = html`
<div class="view-head"><div><h2>账户</h2><p class="sub">微软正版、在线账户服务器、外置登录皮肤站，或只用一个玩家名离线游玩：登录过的账户都会留在列表里，随时切换。</p></div></div>
<div class="panel acc-panel">
  <div class="panel-head"><h3>全部账户</h3><span class="tag" id="accCount">0 个</span></div>
  ${table({ label: '全部账户', cols: ['玩家', '类型', '来源', '操作'], body: 'accTable', cls: 'c4 acc-tbl' })}
  <p class="hint">各实例可在启动栏的「账户」里指定自己用哪个账户，未指定时用当前账户。</p>
</div>
<div class="panel acc-panel">
  <div class="panel-head"><h3>微软正版账户</h3><span class="tag gold">正版</span></div>
  <p class="hint">用你自己的微软账户在浏览器里登录：密码只在微软的页面上输入，不经过启动器。</p>
  <div class="inline wrap acc-btns">
    <button class="btn primary" id="msStart" type="button">使用微软账户登录</button>
    <button class="btn" id="msLogout" type="button">退出微软账户</button>
  </div>
  <div class="ms-box" id="msBox" role="group" aria-label="微软登录代码" hidden>
    <div class="ms-code mono" id="msCode">—</div>
    <p class="ms-link">在浏览器打开 <span class="mono" id="msVerify">${DEVICE_LINK}</span>，输入上面的代码并登录。</p>
    <p class="ms-status" id="msStatus" role="status">等待中…</p>
    <button class="btn sm" id="msCancel" type="button">取消登录</button>
  </div>
  <div class="panel-foot"><span class="foot-label">当前身份</span><span id="msCurrent">当前不是微软正版账户</span></div>
</div>
<div class="two-col">
  <div class="panel acc-panel">
    <div class="panel-head"><h3>登录在线账户</h3><span class="tag">ECS</span></div>
    <div class="form-row">
      <label>用户名<input id="accUser" maxlength="16" autocomplete="username" placeholder="3–16 位字符"></label>
      <label>密码<input id="accPass" type="password" autocomplete="current-password" placeholder="至少 6 位"></label>
    </div>
    <div class="inline wrap acc-btns">
      <button class="btn primary" id="accLogin" type="button">登录</button>
      <button class="btn" id="accRegister" type="button">注册新账户</button>
    </div>
    <div class="panel-foot"><span class="foot-label">服务器</span><span class="mono acc-srv" id="accSrvAddr">未配置</span><button class="link-btn" id="accVerify" type="button">校验</button></div>
  </div>
  <div class="panel acc-panel">
    <div class="panel-head"><h3>离线账户</h3><span class="tag">本地</span></div>
    <div class="form-row">
      <label>玩家名<input id="offName" maxlength="16" placeholder="最多 16 个字符"></label>
      <button class="btn primary" id="offUse" type="button">使用离线账户</button>
    </div>
    <p class="hint">离线 UUID 由玩家名推算，不需要联网。</p>
    <div class="panel-foot"><span class="foot-label">当前</span><span class="mono" id="offCurrent">未配置</span></div>
  </div>
</div>
<div class="panel acc-panel">
  <div class="panel-head"><h3>外置登录</h3><span class="tag">皮肤站</span></div>
  <p class="hint">用第三方皮肤站（Yggdrasil 协议）的账户游玩：先添加皮肤站地址，再用该站的账户登录。启动时自动下载 authlib-injector 并校验其 SHA-256；密码只发给该皮肤站，启动器不保存。</p>
  <div class="form-row ygg-add">
    <label>皮肤站地址<input id="yggAddr" class="mono" placeholder="https://skin.example.com/api/yggdrasil"></label>
    <button class="btn" id="yggAdd" type="button">添加</button>
  </div>
  ${table({ label: '外置登录服务器', cols: ['名称', 'API 地址', '操作'], body: 'yggTable', cls: 'c3 ygg-tbl' })}
  <div class="form-row ygg-login">
    <label>服务器<select id="yggServer"><option value="">请先添加皮肤站</option></select></label>
    <label>账户<input id="yggUser" autocomplete="username" placeholder="邮箱或用户名"></label>
    <label>密码<input id="yggPass" type="password" autocomplete="current-password"></label>
    <button class="btn primary" id="yggLogin" type="button">登录</button>
  </div>
  <div class="ygg-profiles" id="yggProfiles" role="group" aria-label="选择角色" hidden>
    <p class="hint">该账户有多个角色，请选择一个：</p>
    <div class="inline wrap" id="yggProfileBtns"></div>
  </div>
</div>`;

// ---- Microsoft sign-in ----

let $; // this view's elements, looked up inside its section

let msTimer = null; // the sign-in poll; one at most
let msBusy = false; // a run under way: the next tick waits for the one after

function shortIdentity(acc) {
  if (acc.mode !== 'microsoft') return '当前不是微软正版账户';
  return (acc.gamerTag || acc.name || 'Xbox 用户') + '  ·  ' + (acc.javaOwned ? '已购 Java 版' : '未购买 Java 版') + '  ·  XUID ' + (acc.xuid || '—');
}

function longIdentity(acc, notice) {
  if (acc.mode === 'microsoft') {
    return (acc.gamerTag || acc.name || 'Xbox 用户') + '  ·  ' + (acc.javaOwned ? '已购 Java 版' : '未购买 Java 版（进不了正版服，可离线玩）') + '  ·  XUID ' + (acc.xuid || '—');
  }
  if (acc.name) return '当前为' + accountModeText(acc, notice) + '（' + acc.name + '），不是微软正版';
  return '当前不是微软正版账户';
}

function msRender(st) {
  if (st.running || st.status === 'pending') {
    setText($('msCode'), st.userCode || '—');
    setText($('msVerify'), st.verify || DEVICE_LINK);
    setText($('msStatus'), st.msg || '等待中…');
    $('msStatus').classList.remove('err-text');
    show($('msBox'), true);
  } else if (st.status === 'error' || st.status === 'expired') {
    setText($('msStatus'), st.msg || '登录失败');
    $('msStatus').classList.add('err-text');
    show($('msBox'), true);
  } else {
    show($('msBox'), false);
  }
  setText($('msCurrent'), shortIdentity(st.account || (S.state && S.state.account) || {}));
}

function stopMsPoll() {
  clearInterval(msTimer);
  msTimer = null;
}

function startMsPoll() {
  if (msTimer) return;
  msTimer = setInterval(msRun, MS_POLL_MS);
  msRun();
}

async function msRun() {
  if (msBusy) return;
  msBusy = true;
  try {
    const st = await tryApi('/api/account/microsoft/state');
    // Stopped meanwhile (cancel, sign-out): this reply is about a flow that is gone.
    // A failed request says nothing about the sign-in; the next run asks again.
    if (!msTimer || !st.ok) return;
    msRender(st);
    switch (st.status) {
      case 'ok':
        stopMsPoll();
        toast('微软账户登录成功：' + ((st.account && st.account.name) || ''), 'ok');
        poll();
        break;
      case 'nojava':
        stopMsPoll();
        toast('微软账户已登录，但名下没有 Minecraft Java 版', 'err');
        poll();
        break;
      case 'error':
      case 'expired':
        stopMsPoll();
        toast(st.msg || '微软登录失败', 'err');
        break;
      case 'cancel':
        stopMsPoll();
        break;
      default:
        break;
    }
  } finally {
    msBusy = false;
  }
}

async function msStart() {
  const r = await tryPost('/api/account/microsoft/start', {});
  if (!r.ok) { toast(r.msg || '无法发起微软登录', 'err'); return; }
  toast('请按提示在浏览器输入代码', 'ok');
  startMsPoll();
}

async function msCancel() {
  await tryPost('/api/account/microsoft/cancel', {});
  stopMsPoll();
  show($('msBox'), false);
  toast('已取消微软登录', 'ok');
}

async function msLogout() {
  await tryPost('/api/account/microsoft/logout', {});
  stopMsPoll();
  show($('msBox'), false);
  toast('已退出微软账户', 'ok');
  poll();
}

// At page start: a sign-in still under way is followed again; one that
// ended badly keeps its message on show.
async function resumeSignIn() {
  const st = await tryApi('/api/account/microsoft/state');
  if (!st.ok) return;
  if (st.running || st.status === 'pending') startMsPoll();
  else if (st.status === 'error' || st.status === 'expired') msRender(st);
}

// ---- account server ----

async function signIn(path, body, okText, failText) {
  const r = await tryPost(path, body);
  if (!r.ok) { toast(r.msg || failText, 'err'); return; }
  toast(okText + ((r.account && r.account.name) || body.username), 'ok');
  poll();
}

function login() {
  const username = $('accUser').value.trim(), password = $('accPass').value;
  if (!username || !password) { toast('请输入用户名与密码', 'err'); return; }
  signIn('/api/account/login', { username, password }, '登录成功：', '登录失败');
}

function register() {
  const username = $('accUser').value.trim(), password = $('accPass').value;
  if (!username || !password) { toast('注册需要填写用户名与密码', 'err'); return; }
  signIn('/api/account/register', { username, password, email: '' }, '注册成功：', '注册失败');
}

async function verify() {
  const r = await tryPost('/api/account/verify', {});
  if (r.ok) toast('凭据有效', 'ok'); else toast(r.msg || '校验失败', 'err');
  poll();
}

// ---- every account ----

let lastList = { list: [], current: '' };
let servers = []; // the third-party servers, for their names

const serverName = (root) => { const s = servers.find((x) => x.root === root); return s ? s.name : root; };

function source(a) {
  if (a.mode === 'yggdrasil') return serverName(a.server);
  if (a.mode === 'online') return a.server || '账户服务器';
  if (a.mode === 'microsoft') return 'Microsoft';
  return '本机';
}

function renderList(accounts) {
  const list = Array.isArray(accounts.list) ? accounts.list : [];
  lastList = accounts;
  setText($('accCount'), list.length + ' 个');
  render($('accTable'), list.length ? html`${list.map((a) => row([
    html`<span class="acc-who">${a.name}</span>${a.id === accounts.current ? html` ${tag('当前', 'ok')}` : ''}`,
    accountKind(a),
    mono(source(a)),
    html`${a.id === accounts.current ? '' : btn('切换', 'switch', { id: a.id })}${btn('移除', 'remove', { id: a.id, name: a.name }, 'danger')}`,
  ], a.id === accounts.current ? 'current' : ''))}` : emptyRow('还没有登录过的账户'));
}

async function switchTo(d) {
  const r = await tryPost('/api/accounts/switch', { id: d.id });
  if (!r.ok) { toast(r.msg || '切换失败', 'err'); return; }
  toast('已切换到：' + ((r.account && r.account.name) || ''), 'ok');
  poll();
}

async function removeOne(d) {
  const current = d.id === lastList.current;
  if (!confirm('确定移除账户「' + d.name + '」？' + (current ? '这是当前账户，移除即退出登录。' : ''))) return;
  const r = await tryPost('/api/accounts/remove', { id: d.id });
  if (!r.ok) { toast(r.msg || '移除失败', 'err'); return; }
  toast('已移除账户：' + d.name, 'ok');
  poll();
}

// ---- third-party servers ----

async function loadServers() {
  const r = await tryApi('/api/yggdrasil/servers');
  if (!r.ok) return;
  servers = Array.isArray(r.servers) ? r.servers : [];
  render($('yggTable'), servers.length ? html`${servers.map((s) => row([
    s.name, mono(s.root), btn('移除', 'yggRemove', { root: s.root, name: s.name }, 'danger'),
  ]))}` : emptyRow('还没有添加外置登录服务器'));
  const sel = $('yggServer');
  const prev = sel.value;
  render(sel, servers.length ? html`${servers.map((s) => html`<option value="${s.root}">${s.name}</option>`)}` : html`<option value="">请先添加皮肤站</option>`);
  if (servers.some((s) => s.root === prev)) sel.value = prev;
  renderList(lastList);
}

async function addServer() {
  const url = $('yggAddr').value.trim();
  if (!url) { toast('请输入皮肤站地址', 'err'); return; }
  const r = await tryPost('/api/yggdrasil/servers', { url });
  if (!r.ok) { toast(r.msg || '添加失败', 'err'); return; }
  toast('已添加外置登录服务器：' + ((r.server && r.server.name) || url), 'ok');
  $('yggAddr').value = '';
  await loadServers();
  if (r.server) $('yggServer').value = r.server.root;
}

async function removeServer(d) {
  if (!confirm('确定移除外置登录服务器「' + d.name + '」？其账户需重新添加后登录。')) return;
  const r = await tryPost('/api/yggdrasil/servers/remove', { root: d.root });
  if (!r.ok) { toast(r.msg || '移除失败', 'err'); return; }
  toast('已移除：' + d.name, 'ok');
  loadServers();
}

async function yggLogin(profile) {
  const server = $('yggServer').value, username = $('yggUser').value.trim(), password = $('yggPass').value;
  if (!server) { toast('请先添加并选择皮肤站', 'err'); return; }
  if (!username || !password) { toast('请输入账户与密码', 'err'); return; }
  const body = { server, username, password };
  if (profile) body.profile = profile;
  const r = await tryPost('/api/account/yggdrasil/login', body);
  if (!r.ok && Array.isArray(r.profiles)) {
    render($('yggProfileBtns'), html`${r.profiles.map((p) => btn(p.name, 'yggProfile', { id: p.id }))}`);
    show($('yggProfiles'), true);
    toast(r.msg || '请选择角色', 'warn');
    return;
  }
  show($('yggProfiles'), false);
  if (!r.ok) { toast(r.msg || '外置登录失败', 'err'); return; }
  $('yggPass').value = '';
  toast('外置登录成功：' + ((r.account && r.account.name) || ''), 'ok');
  poll();
}

// ---- offline ----

async function useOffline() {
  const name = $('offName').value.trim();
  if (!name) { toast('请输入玩家名', 'err'); return; }
  const r = await tryPost('/api/account/offline', { name });
  if (!r.ok) { toast(r.msg || '设置失败', 'err'); return; }
  const accName = (r.account && r.account.name) || name;
  toast('已切换到离线账户：' + accName, 'ok');
  offerPlayerName(accName);
  poll();
}

export default {
  name: 'account',
  title: '账户',
  scroll: true,
  markup,
  wire(root) {
    $ = inside(root);
    $('msStart').addEventListener('click', msStart);
    $('msCancel').addEventListener('click', msCancel);
    $('msLogout').addEventListener('click', msLogout);
    $('accLogin').addEventListener('click', login);
    $('accRegister').addEventListener('click', register);
    $('accVerify').addEventListener('click', verify);
    $('offUse').addEventListener('click', useOffline);
    for (const id of ['accUser', 'accPass']) $(id).addEventListener('keydown', (e) => { if (e.key === 'Enter') login(); });
    $('offName').addEventListener('keydown', (e) => { if (e.key === 'Enter') useOffline(); });
    $('yggAdd').addEventListener('click', addServer);
    $('yggAddr').addEventListener('keydown', (e) => { if (e.key === 'Enter') addServer(); });
    $('yggLogin').addEventListener('click', () => yggLogin(''));
    $('yggPass').addEventListener('keydown', (e) => { if (e.key === 'Enter') yggLogin(''); });
    delegate(root, {
      switch: switchTo,
      remove: removeOne,
      yggRemove: removeServer,
      yggProfile: (d) => yggLogin(d.id),
    });
  },
  init() {
    const acc = S.state.account || {};
    if (acc.name) $('offName').value = acc.name;
    resumeSignIn();
    loadServers();
  },
  onState(st) {
    const acc = st.account || {};
    if (st.accounts) renderList(st.accounts);
    setText($('offCurrent'), acc.name ? acc.name + '  ·  ' + (acc.uuid || '') : '未配置');
    setText($('msCurrent'), longIdentity(acc, st.notice || {}));
    if (st.settings) setText($('accSrvAddr'), st.settings.accountUrl || '未配置');
  },
};
