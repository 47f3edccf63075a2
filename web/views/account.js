// 账户: Microsoft sign-in with its device-code box, the account server, and
// the offline name.
import { html } from '../core/html.js';
import { inside, setText, show } from '../core/dom.js';
import { tryApi, tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';
import { accountModeText } from '../shell/frame.js';
import { offerPlayerName } from '../shell/launchbar.js';

const DEVICE_LINK = 'https://www.microsoft.com/link';
const MS_POLL_MS = 2500;

const markup = html`
<div class="view-head"><div><h2>账户</h2><p class="sub">三种身份任选其一：微软正版、在线账户服务器，或只用一个玩家名离线游玩。</p></div></div>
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
  },
  init() {
    const acc = S.state.account || {};
    if (acc.name) $('offName').value = acc.name;
    resumeSignIn();
  },
  onState(st) {
    const acc = st.account || {};
    setText($('offCurrent'), acc.name ? acc.name + '  ·  ' + (acc.uuid || '') : '未配置');
    setText($('msCurrent'), longIdentity(acc, st.notice || {}));
    if (st.settings) setText($('accSrvAddr'), st.settings.accountUrl || '未配置');
  },
};
