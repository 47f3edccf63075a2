'use strict';
const $ = (s) => document.querySelector(s);
async function poll() {
  try {
    const r = await fetch('/api/state');
    const s = await r.json();
    $('#ver').textContent = 'v' + s.app.version;
    $('#state').textContent = JSON.stringify({ usage: s.usage, task: s.task, settings: s.settings }, null, 2);
  } catch (e) { /* launcher not reachable: try again at the next tick */ }
}
function addLine(text) {
  const d = document.createElement('div');
  d.textContent = text;
  const log = $('#log');
  log.appendChild(d);
  while (log.childNodes.length > 3000) log.removeChild(log.firstChild);
  log.scrollTop = log.scrollHeight;
}
const es = new EventSource('/api/events');
es.addEventListener('log', (e) => {
  const v = JSON.parse(e.data);
  addLine(typeof v === 'string' ? v : v.line);
});
poll();
setInterval(poll, 1200);
