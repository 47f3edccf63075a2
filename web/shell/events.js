// The launcher's event stream. The browser reconnects by itself, and each
// connection begins with "ready", after which the server replays its log.
import { S, poll } from './state.js';
import { appendLog, clearConsole } from './console.js';
import { toast } from './toast.js';
import { loadView } from './router.js';
import { onUpdateFound } from './update.js';
import { stoppedHere } from './launchbar.js';

function parseData(raw) { try { return JSON.parse(raw); } catch { return undefined; } }

export function connectEvents() {
  const es = new EventSource('/api/events');
  es.addEventListener('ready', clearConsole);
  es.addEventListener('log', (e) => {
    const v = parseData(e.data);
    if (typeof v === 'string') appendLog(v);
    else if (v && typeof v === 'object' && 'line' in v) appendLog(String(v.line));
    else appendLog(e.data);
  });
  es.addEventListener('account', () => poll());
  es.addEventListener('accounts', () => poll());
  es.addEventListener('notice', () => poll());
  es.addEventListener('game', (e) => {
    const v = parseData(e.data) || {};
    poll();
    // A game ended by "结束进程" exits with the kill's code; that is no crash.
    const stopped = stoppedHere(v);
    if (v.running === false && v.exitCode !== undefined && Number(v.exitCode) !== 0 && !stopped) {
      toast('游戏异常退出（代码 ' + v.exitCode + '），已生成崩溃报告', 'warn');
      loadView('crash');
    }
    if (v.running === false && S.view === 'history') loadView('history');
  });
  es.addEventListener('update', (e) => {
    const v = parseData(e.data) || {};
    if (v.ok === true && v.latest && v.upToDate !== true) onUpdateFound(v);
  });
  return es;
}
