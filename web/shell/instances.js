// The instance selector at the top of the navigation.
import { html } from '../core/html.js';
import { $, render } from '../core/dom.js';
import { tryApi, tryPost } from '../core/api.js';
import { poll } from './state.js';
import { toast } from './toast.js';
import { eachView } from './router.js';

export async function loadInstances() {
  const r = await tryApi('/api/instances');
  if (!r.ok || !Array.isArray(r.list)) return;
  const sel = $('instSel');
  render(sel, html`${r.list.map((i) => html`<option value="${i.name}">${i.name}</option>`)}`);
  const cur = r.list.find((i) => i.current);
  if (cur) sel.value = cur.name;
}

async function afterInstanceChange() {
  await loadInstances();
  await poll();
  eachView((v) => v.onInstanceChange && v.onInstanceChange());
}

async function switchInstance() {
  const name = $('instSel').value;
  const r = await tryPost('/api/instances/switch', { name });
  if (!r.ok) { toast(r.msg || '切换失败', 'err'); loadInstances(); return; }
  toast('已切换到实例：' + name, 'ok');
  afterInstanceChange();
}

async function createInstance() {
  const name = (prompt('新实例名称：') || '').trim();
  if (!name) return;
  const r = await tryPost('/api/instances/create', { name });
  if (!r.ok) { toast(r.msg || '创建失败', 'err'); return; }
  toast('已创建实例：' + name, 'ok');
  afterInstanceChange();
}

async function deleteInstance() {
  const name = $('instSel').value;
  if (name === '默认') { toast('默认实例不可删除', 'err'); return; }
  if (!confirm('确定删除实例「' + name + '」？仅从列表移除，不删磁盘数据。')) return;
  const r = await tryPost('/api/instances/delete', { name });
  if (!r.ok) { toast(r.msg || '删除失败', 'err'); return; }
  toast('已删除实例：' + name, 'ok');
  afterInstanceChange();
}

export function wireInstances() {
  $('instSel').addEventListener('change', switchInstance);
  $('instNew').addEventListener('click', createInstance);
  $('instDel').addEventListener('click', deleteInstance);
}
