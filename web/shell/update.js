// The update banner and dialog; the notice is always shown as text.
import { $, setText, show } from '../core/dom.js';
import { api, post } from '../core/api.js';
import { toast } from './toast.js';
import { openDialog, closeDialog } from './dialog.js';

let lastUpdate = null;

export function onUpdateFound(ev) {
  lastUpdate = ev;
  setText($('updVer'), '新版本 v' + ev.latest);
  setText($('updNotice'), String(ev.notice || '').split('\n')[0].slice(0, 60));
  show($('updBanner'), true);
  if (ev.hasDefupdate) openUpdateDialog(ev);
}

function openUpdateDialog(ev) {
  if (!ev) return;
  setText($('duTitle'), '发现新版本 v' + ev.latest + '（当前 v' + (ev.current || '') + '）');
  setText($('duNotice'), ev.notice ? String(ev.notice) : '暂无说明');
  setText($('duAt'), ev.noticeAt ? '发布于 ' + ev.noticeAt : '');
  show($('duAt'), !!ev.noticeAt);
  openDialog($('dlgUpdate'));
}

async function applyUpdate() {
  const b = $('duApply');
  b.disabled = true;
  b.textContent = '升级中…';
  try {
    await api('/api/update/check');
    const url = lastUpdate && lastUpdate.defupdateUrl;
    const r = url ? await post('/api/update/apply', { url }) : { ok: false, msg: '未找到增量升级脚本地址，请到官网下载完整安装包' };
    if (r.ok) {
      toast('升级完成，重启程序后生效', 'ok');
      closeDialog($('dlgUpdate'));
    } else {
      toast(r.msg || '升级失败', 'err');
    }
  } catch (e) {
    toast('升级失败：' + ((e && e.message) || e), 'err');
  }
  b.disabled = false;
  b.textContent = '立即升级';
}

export function wireUpdate() {
  $('updDetail').addEventListener('click', () => openUpdateDialog(lastUpdate));
  $('updClose').addEventListener('click', () => show($('updBanner'), false));
  $('duApply').addEventListener('click', applyUpdate);
  $('duLater').addEventListener('click', () => { closeDialog($('dlgUpdate')); show($('updBanner'), false); });
}
