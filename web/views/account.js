// 账户: the offline account.
import { html } from '../core/html.js';
import { $, setText } from '../core/dom.js';
import { tryPost } from '../core/api.js';
import { S, poll } from '../shell/state.js';
import { toast } from '../shell/toast.js';

const markup = html`
<div class="view-head"><h2>账户</h2></div>
<div class="panel acc-panel">
  <div class="panel-head"><h3>离线账户</h3><span class="tag">本地</span></div>
  <div class="form-row">
    <label>玩家名<input id="offName" maxlength="16" placeholder="最多 16 个字符"></label>
    <button class="btn primary" id="offUse" type="button">使用离线账户</button>
  </div>
  <p class="hint">离线 UUID 由玩家名推算，不需要联网。</p>
  <div class="panel-foot"><span class="foot-label">当前</span><span class="mono" id="offCurrent">未配置</span></div>
</div>
<p class="hint">账户服务器：<span class="mono" id="accSrvAddr">未配置</span></p>`;

async function useOffline() {
  const name = $('offName').value.trim();
  if (!name) { toast('请输入玩家名', 'err'); return; }
  const r = await tryPost('/api/account/offline', { name });
  if (!r.ok) { toast(r.msg || '设置失败', 'err'); return; }
  const accName = (r.account && r.account.name) || name;
  toast('已切换到离线账户：' + accName, 'ok');
  if (!$('lbPlayer').readOnly) $('lbPlayer').value = accName;
  poll();
}

export default {
  name: 'account',
  title: '账户',
  scroll: true,
  markup,
  wire() { $('offUse').addEventListener('click', useOffline); },
  init() {
    const acc = S.state.account || {};
    if (acc.name) $('offName').value = acc.name;
  },
  onState(st, first) {
    const acc = st.account || {};
    setText('offCurrent', acc.name ? acc.name + '  ·  ' + (acc.uuid || '') : '未配置');
    if (first) setText('accSrvAddr', st.settings.accountUrl || '未配置');
  },
};
