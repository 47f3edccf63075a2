// The parts of the frame the state fills: navigation badge, account chip,
// account-server lamp, version and platform lines, theme, error toasts.
import { $, setText } from '../core/dom.js';
import { toast } from './toast.js';

export function applyTheme(name) { document.body.dataset.theme = name === 'light' ? 'light' : 'dark'; }

export function accountModeText(acc, notice) {
  const mode = acc.mode || '';
  if (mode === 'microsoft') return acc.javaOwned ? '微软正版' : '微软账户 · 未购 Java';
  if (mode === 'online') return notice && notice.online ? '在线' : '离线（凭据待校验）';
  if (mode === 'yggdrasil') return acc.online === false ? '外置登录（需重新登录）' : '外置登录';
  return '离线账户';
}

// The kind of an account of the list, in a word or two.
export function accountKind(acc) {
  switch (acc.mode) {
    case 'microsoft': return '微软正版';
    case 'online': return '在线账户';
    case 'yggdrasil': return '外置登录';
    default: return '离线';
  }
}

const PLATFORMS = { windows: 'Windows', linux: 'Linux', darwin: 'macOS' };

export function renderFrame(st, first) {
  const installed = Array.isArray(st.installed) ? st.installed : [];
  const acc = st.account || {};
  const notice = st.notice || {};
  setText($('badgeInstalled'), String(installed.length));
  setText($('accName'), acc.name || '未登录');
  setText($('accMode'), acc.name ? accountModeText(acc, notice) : '点此登录');
  setText($('accAvatar'), acc.name ? acc.name.charAt(0).toUpperCase() : '?');
  $('srvLamp').classList.toggle('on', !!notice.online);
  setText($('srvLabel'), notice.online ? '账户服务在线' : '账户服务离线');
  if (first) {
    applyTheme(st.settings.theme || 'dark');
    const app = st.app || {};
    setText($('verLine'), (app.code || 'TOVRA-2026.11') + (app.version ? ' · v' + app.version : ''));
    const plat = PLATFORMS[app.platform] || app.platform || '桌面';
    setText($('platLine'), plat + (app.arch ? ' ' + app.arch : '') + ' · 离线可玩');
  }
}

// The server hands each background error out once.
export function showErrors(st) {
  if (Array.isArray(st.errors)) st.errors.slice(0, 3).forEach((e) => toast(String(e), 'err'));
}

export function showLost() {
  setText($('srvLabel'), '本地服务断开');
  $('srvLamp').classList.remove('on');
}
