// Formatting shared by every view.

export function bytes(n) {
  n = Number(n);
  if (!Number.isFinite(n)) n = 0;
  if (n < 1024) return Math.round(n) + ' B'; // speeds are fractional
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

// A count as Chinese readers write large ones: 1.9 万, 3.2 亿.
export function count(n) {
  n = Math.max(0, Number(n) || 0);
  if (n >= 1e8) return (n / 1e8).toFixed(1) + ' 亿';
  if (n >= 1e4) return (n / 1e4).toFixed(1) + ' 万';
  return String(Math.round(n));
}

export function fmtDur(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  if (s < 60) return s + ' 秒';
  if (s < 3600) return Math.floor(s / 60) + ' 分 ' + (s % 60) + ' 秒';
  return Math.floor(s / 3600) + ' 小时 ' + Math.floor((s % 3600) / 60) + ' 分';
}

export function fmtTime(ms) {
  if (!ms) return '—';
  const d = new Date(Number(ms));
  if (isNaN(d.getTime())) return '—';
  const p = (x) => String(x).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes());
}

export function typeLabel(type) {
  switch (type) {
    case 'release': return '正式版';
    case 'snapshot': return '快照';
    case 'old_alpha': case 'old_beta': return '远古测试版';
    case 'pending': return '待发布';
    default: return type || '—';
  }
}

// Same rule as the server's, so the name shown is the name the game gets.
export function sanitizePlayerName(text) {
  let s = String(text || '').replace(/[^A-Za-z0-9_]/g, '').slice(0, 16);
  if (!s) return 'Player';
  while (s.length < 3) s += s[s.length - 1];
  return s;
}
