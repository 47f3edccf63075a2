// The launcher's page. Everything it shows is re-read from the local server;
// nothing is kept in the browser between loads.
//
// This entry is the only script the document asks for: the frame (top bar,
// navigation, launch bar) paints from index.html and style.css alone, and the
// modules are fetched after that paint. Fetched before it, their requests held
// the first frame back. What the first state needs (most of the shell and
// the dashboard) is preloaded side by side, so that the import graph does not
// load one level at a time; the rest follows once the first state is drawn
// (shell/start.js).
const MODULES = [
  'core/html.js', 'core/dom.js', 'core/format.js', 'core/api.js',
  'shell/start.js', 'shell/state.js', 'shell/toast.js', 'shell/router.js', 'shell/frame.js',
  'shell/launchbar.js', 'shell/task.js', 'views/dashboard.js',
];

// The first state is asked for at once; it arrives while the modules load.
const firstState = fetch('/api/state');
firstState.catch(() => { /* the first poll reports it */ });

// Hidden pages get no animation frames, hence the timer beside it.
function afterFirstPaint() {
  return new Promise((done) => {
    const go = () => setTimeout(done, 0);
    requestAnimationFrame(go);
    setTimeout(go, 100);
  });
}

await afterFirstPaint();
for (const m of MODULES) {
  const link = document.createElement('link');
  link.rel = 'modulepreload';
  link.href = m;
  document.head.appendChild(link);
}
const { start } = await import('./shell/start.js');
start(firstState);
