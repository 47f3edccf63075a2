// Whether the installed versions have all their files, as the launch check
// sees them, and the repair pass that re-fetches missing libraries. Shared by
// the version library and the installed list.
import { post, tryPost } from '../core/api.js';
import { toast } from './toast.js';

const missingById = new Map(); // id -> {count, missing} for versions that lack files
const listeners = [];
export const onHealthChange = (fn) => listeners.push(fn);
const changed = () => listeners.forEach((fn) => fn());

export const incomplete = (id) => missingById.get(id) || null;

async function checkOne(id) {
  const r = await tryPost('/api/launch/check', { version: id });
  // A version the check cannot read says nothing about its files.
  if (!r.ok) return false;
  const was = JSON.stringify(missingById.get(id) || null);
  if (r.ready === false) missingById.set(id, { count: Number(r.missingCount) || 0, missing: Array.isArray(r.missing) ? r.missing : [] });
  else missingById.delete(id);
  return was !== JSON.stringify(missingById.get(id) || null);
}

// Checks every id again; listeners hear of it when anything changed.
export async function checkVersions(ids) {
  const results = await Promise.all(ids.map(checkOne));
  if (results.some(Boolean)) changed();
}

export async function repairVersion(id, button) {
  button.disabled = true;
  button.textContent = '修复中…';
  let r;
  try { r = await post('/api/heal'); } catch { r = { ok: false, msg: '修复请求失败' }; }
  if (!r.ok) {
    toast(r.msg || '修复失败', 'err');
    button.disabled = false;
    button.textContent = '修复';
    return;
  }
  await checkOne(id);
  const left = incomplete(id);
  if (left) toast('修复后仍缺少 ' + left.count + ' 个文件：' + left.missing.slice(0, 10).join('、'), 'err');
  else toast('修复完成：' + id + ' 的文件已齐全', 'ok');
  button.disabled = false;
  button.textContent = '修复';
  changed();
}
