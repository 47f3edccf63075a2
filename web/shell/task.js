// The task card, driven by the state poll. A task that ends while the page is
// open is announced once; one that had already ended when the page loaded is
// only shown in the card, since its toast was given on an earlier load.
import { $, setText, show } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { tryPost } from '../core/api.js';
import { toast } from './toast.js';
import { eachView } from './router.js';

const ENDED = { done: '完成', failed: '失败', canceled: '已取消' };
let firstState = true;
let endedOnShow = null; // the id of a task found ended at load, while its card is on show
let handled; // the id of the last ended task, announced or found ended at load

function fill(t, stage) {
  const p = t.progress || {};
  const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
  setText($('taskTitle'), t.title || '任务');
  setText($('taskStage'), stage);
  $('taskBar').style.width = pct.toFixed(1) + '%';
  $('taskProgress').setAttribute('aria-valuenow', pct.toFixed(1));
  setText($('taskPct'), pct.toFixed(1) + '%');
  setText($('taskCur'), p.current || '—');
  setText($('taskSpeed'), bytes(p.speed) + '/s');
  setText($('taskFiles'), (p.fileDone || 0) + '/' + (p.files || 0));
}

function announce(t) {
  if (t.status === 'done') toast((t.title || '任务') + ' 完成', 'ok');
  else if (t.status === 'failed') toast((t.title || '任务') + ' 失败：' + (t.error || ''), 'err');
  eachView((v) => v.onTaskEnd && v.onTaskEnd(t));
}

export function renderTask(t) {
  const atLoad = firstState;
  firstState = false;
  const card = $('taskCard');
  const running = t && (t.status === 'running' || t.status === 'pending');
  const ended = t && ENDED[t.status] !== undefined;
  if (running) {
    handled = undefined;
    endedOnShow = null;
    card.classList.remove('ended');
    fill(t, t.stage || '准备中');
    show(card, true);
    return;
  }
  // Announced by id: a task that starts and ends between two polls is still announced, once.
  if (ended && handled !== t.id) {
    handled = t.id;
    if (atLoad) endedOnShow = t.id;
    else announce(t);
  }
  if (ended && endedOnShow === t.id) {
    card.classList.add('ended');
    fill(t, t.status === 'failed' && t.error ? '失败：' + t.error : ENDED[t.status]);
    show(card, true);
    return;
  }
  show(card, false);
}

export function wireTaskCard() {
  $('taskCancel').addEventListener('click', async (e) => {
    e.preventDefault();
    await tryPost('/api/task/cancel');
    toast('已请求取消');
  });
  $('taskClose').addEventListener('click', () => {
    endedOnShow = null;
    show($('taskCard'), false);
  });
}
