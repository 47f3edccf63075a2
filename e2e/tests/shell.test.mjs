// The frame every view lives in: first load, navigation, the event stream,
// the console, toasts, the task card and the shared helpers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, hasRoute, toasts, waitToast, patchState } from '../lib/world.mjs';

let w;
before(async () => { w = await startWorld(); });
after(async () => { await stopWorld(w); });

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('first load shows the dashboard and the state-driven lamp, badges and lines', async (t) => {
  const page = await openPage(w, '/');
  await page.waitForFunction(() => S.settingsInit === true);
  assert.equal(await page.title(), '刷 TOVRA');
  assert.deepEqual(await page.$$eval('.view.show', (v) => v.map((e) => e.id)), ['view-dashboard']);
  assert.deepEqual(await page.$$eval('.nav-btn.active', (v) => v.map((e) => e.dataset.view)), ['dashboard']);

  const state = await page.evaluate(() => S.state);
  assert.equal(await text(page, '#verLine'), 'TOVRA-2026.11 · v3.6.0');
  assert.equal(await text(page, '#platLine'), 'Linux amd64 · 离线可玩');
  assert.equal(await text(page, '#badgeInstalled'), String(state.installed.length));
  assert.equal(await text(page, '#dcInstalled'), String(state.installed.length));
  const online = !!state.notice.online;
  assert.equal(await text(page, '#srvLabel'), online ? '账户服务在线' : '账户服务离线');
  assert.equal(await page.$eval('#srvLamp', (e) => e.classList.contains('on')), online);
  assert.equal(await text(page, '#lbVersion option'), state.installed.length ? state.installed[0].id : '暂无已安装版本');

  // Reported, not asserted: the first figure includes the browser's own start-up,
  // the second is a load in a browser that is already running.
  const report = async (p, what) => {
    const timing = await p.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      const st = performance.getEntriesByName('tovra-first-state')[0];
      return { fcp: fcp && fcp.startTime - nav.requestStart, state: st && st.startTime - nav.requestStart, dcl: nav.domContentLoadedEventEnd - nav.requestStart };
    });
    const line = `first render (${what}): first paint ${timing.fcp?.toFixed(1)} ms, state rendered ${timing.state?.toFixed(1)} ms, DOMContentLoaded ${timing.dcl.toFixed(1)} ms after the document request`;
    t.diagnostic(line);
    console.log(line);
  };
  await report(page, 'browser just started');
  await page.waitForTimeout(1000);
  const again = await openPage(w, '/');
  await again.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
  await report(again, 'browser running');
  await again.close();
  await page.waitForTimeout(500);
  await shot(page, '01-dashboard');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('every navigation entry shows its view; fragments, quick actions and the account chip switch views', async () => {
  const page = await openPage(w, '/');
  const views = await page.$$eval('.nav-btn[data-view]', (b) => b.map((e) => e.dataset.view));
  assert.equal(views.length, 16);
  for (const v of views) {
    await page.click(`.nav-btn[data-view="${v}"]`);
    assert.deepEqual(await page.$$eval('.view.show', (s) => s.map((e) => e.id)), ['view-' + v], v);
    assert.deepEqual(await page.$$eval('.nav-btn.active', (s) => s.map((e) => e.dataset.view)), [v]);
    assert.equal(new URL(page.url()).hash, '#' + v);
  }
  // Views whose routes are not served yet say so instead of breaking.
  await page.click('.nav-btn[data-view="libs"]');
  if (!(await hasRoute(w, '/api/libs'))) await page.waitForFunction(() => document.querySelector('#libTable').textContent === '获取失败');
  await page.click('.nav-btn[data-view="featured"]');
  if (!(await hasRoute(w, '/api/featured'))) await page.waitForFunction(() => document.querySelector('#ftCards').textContent === '加载失败');

  await page.click('.nav-btn[data-view="dashboard"]');
  await page.click('[data-nav="settings"]');
  assert.equal(await page.evaluate(() => S.view), 'settings');
  await page.click('#accChip');
  assert.equal(await page.evaluate(() => S.view), 'account');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();

  for (const [hash, view] of [['#settings', 'settings'], ['#java', 'java'], ['#nothing', 'dashboard'], ['', 'dashboard']]) {
    const p = await openPage(w, '/' + hash);
    await p.waitForFunction((v) => S.view === v, view);
    assert.deepEqual(await p.$$eval('.view.show', (s) => s.map((e) => e.id)), ['view-' + view], hash);
    await p.close();
  }
});

test('the native bridge button calls the host bridge when there is one', async () => {
  const cases = [
    { bridge: null, toast: '图形适配层只在手机版可用' },
    { bridge: 'ok', toast: '正在打开图形适配层…' },
    { bridge: 'throws', toast: '打开失败：boom' },
  ];
  const page = await openPage(w, '/');
  for (const c of cases) {
    await page.evaluate((kind) => {
      window.__opened = 0;
      if (!kind) delete window.TOVRANative;
      else window.TOVRANative = { openGame() { window.__opened++; if (kind === 'throws') throw new Error('boom'); } };
    }, c.bridge);
    await page.click('#navBridge');
    await waitToast(page, c.toast);
    assert.equal(await page.evaluate(() => S.view), 'dashboard', 'the bridge button opens no view');
    assert.equal(await page.evaluate(() => window.__opened), c.bridge ? 1 : 0);
  }
  await page.close();
});

test('shared helpers format as the launcher does', async () => {
  const page = await openPage(w, '/');
  const cases = [
    ['esc', null, ''],
    ['esc', `<a href="x">'&'</a>`, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
    ['bytes', 1023, '1023 B'],
    ['bytes', 1024, '1.0 KB'],
    ['bytes', 1048576 * 1.5, '1.5 MB'],
    ['bytes', 1073741824, '1.00 GB'],
    ['bytes', 'junk', '0 B'],
    ['fmtDur', 59, '59 秒'],
    ['fmtDur', 61, '1 分 1 秒'],
    ['fmtDur', 7325, '2 小时 2 分'],
    ['fmtTime', 0, '—'],
    ['typeLabel', 'release', '正式版'],
    ['typeLabel', 'snapshot', '快照'],
    ['typeLabel', 'old_beta', '远古测试版'],
    ['typeLabel', 'old_alpha', '远古测试版'],
    ['typeLabel', 'pending', '待发布'],
    ['typeLabel', 'weird', 'weird'],
    ['typeLabel', '', '—'],
    ['sanitizePlayerName', '', 'Player'],
    ['sanitizePlayerName', 'ab', 'abb'],
    ['sanitizePlayerName', 'x', 'xxx'],
    ['sanitizePlayerName', 'abcdefghijklmnopqrst', 'abcdefghijklmnop'],
    ['sanitizePlayerName', '史蒂夫!x', 'xxx'],
    ['sanitizePlayerName', 'Steve!', 'Steve'],
    ['sanitizePlayerName', '!!!', 'Player'],
  ];
  for (const [fn, arg, want] of cases) {
    assert.equal(await page.evaluate(([f, a]) => window[f](a), [fn, arg]), want, `${fn}(${JSON.stringify(arg)})`);
  }
  // Local time, zero-padded.
  const ms = new Date(2026, 0, 5, 7, 3, 9).getTime();
  assert.equal(await page.evaluate((m) => fmtTime(m), ms), '2026-01-05 07:03');
  await page.close();
});

test('the log console classifies lines, keeps text literal and holds 3000 lines', async () => {
  // A quiet stream: the real one's "ready" could clear the console in the middle of the test.
  const page = await openPage(w, '/#logs', { setup: streamOf([]) });
  await page.evaluate(() => {
    clearConsole();
    for (const l of ['下载失败 a.jar', 'java.lang.Exception x', 'An ERROR', 'WARN: slow', '警告：内存', 'plain line', '<b id="inj">bold</b>']) appendLog(l);
  });
  await page.waitForFunction(() => document.querySelectorAll('#console .ln').length === 7);
  const lines = await page.$$eval('#console .ln', (ls) => ls.map((l) => [l.textContent, l.className]));
  assert.deepEqual(lines, [
    ['下载失败 a.jar', 'ln err'], ['java.lang.Exception x', 'ln err'], ['An ERROR', 'ln err'],
    ['WARN: slow', 'ln warn'], ['警告：内存', 'ln warn'], ['plain line', 'ln'], ['<b id="inj">bold</b>', 'ln'],
  ]);
  assert.equal(await page.$('#inj'), null);
  await page.evaluate(() => { for (let i = 0; i < 3005; i++) appendLog('line ' + i); });
  await page.waitForFunction(() => document.querySelector('#console .ln').textContent !== '下载失败 a.jar');
  // A second burst pushes the oldest out again.
  await page.evaluate(() => { for (let i = 3005; i < 3010; i++) appendLog('line ' + i); });
  await page.waitForFunction(() => document.querySelector('#console .ln').textContent === 'line 10');
  assert.equal(await page.$$eval('#console .ln', (l) => l.length), 3000);
  assert.equal(await page.$eval('#console', (c) => c.lastElementChild.textContent), 'line 3009');
  await page.click('#btnClear');
  assert.equal(await page.$$eval('#console .ln', (l) => l.length), 0);
  await page.close();
});

// A canned event stream; "retry" keeps the browser from replaying it during the test.
const sse = (events) => 'retry: 600000\n\n' + events.map(([name, data]) => `event: ${name}\ndata: ${data}\n\n`).join('');
const streamOf = (events) => async (page) => {
  await page.route('**/api/events', (r) => r.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream' }, body: sse(events) }));
};

test('stream events: log payloads, game exits and updates that are not announced', async () => {
  const page = await openPage(w, '/#logs', {
    setup: streamOf([
      ['log', JSON.stringify('stale line')],
      ['ready', '{"ok":true}'],
      ['log', JSON.stringify('12:00:00  launcher line')],
      ['log', JSON.stringify({ line: '<i>game</i> output', source: 'game' })],
      ['log', 'not json at all'],
      ['game', '{"running":false,"exitCode":0}'],
      ['update', '{"ok":true,"current":"3.6.0","latest":"3.6.0","notice":"","upToDate":true}'],
      ['update', '{"ok":false,"latest":"9.0.0"}'],
      ['game', '{"running":false,"exitCode":1}'],
    ]),
  });
  await page.waitForFunction(() => document.querySelectorAll('#console .ln').length >= 3);
  assert.deepEqual(await page.$$eval('#console .ln', (l) => l.map((e) => e.textContent)), ['12:00:00  launcher line', '<i>game</i> output', 'not json at all']);
  await waitToast(page, '游戏异常退出（代码 1），已生成崩溃报告');
  await page.waitForTimeout(300);
  const seen = await toasts(page);
  assert.equal(seen.filter((x) => x.startsWith('游戏异常退出')).length, 1, 'exit code 0 raises no toast');
  assert.equal(await page.$eval('#updBanner', (e) => e.hidden), true);
  assert.equal(await page.$eval('#dlgUpdate', (e) => e.hidden), true);
  await page.close();
});

test('an announced update shows the banner and a dialog whose notice stays literal', async () => {
  const ev = { ok: true, current: '3.6.0', latest: '3.7.0', notice: '<img src=x onerror="window.__pwn=1">修复若干问题\n第二行', noticeAt: '2026-12-24 10:00', hasDefupdate: true, defupdateUrl: '' };
  const page = await openPage(w, '/', { setup: streamOf([['ready', '{"ok":true}'], ['update', JSON.stringify(ev)]]) });
  await page.waitForSelector('#dlgUpdate:not([hidden])');
  assert.equal(await text(page, '#updVer'), '新版本 v3.7.0');
  assert.equal(await text(page, '#updNotice'), '<img src=x onerror="window.__pwn=1">修复若干问题'.slice(0, 60));
  assert.equal(await text(page, '#duTitle'), '发现新版本 v3.7.0（当前 v3.6.0）');
  assert.equal(await text(page, '#duNotice'), ev.notice);
  assert.equal(await text(page, '#duAt'), '发布于 2026-12-24 10:00');
  assert.equal(await page.$$eval('img', (i) => i.length), 0);
  await shot(page, '02-update-dialog');
  // No package address: the apply button reports it and comes back.
  await page.click('#duApply');
  await waitToast(page, '未找到增量升级脚本地址，请到官网下载完整安装包');
  assert.equal(await text(page, '#duApply'), '立即升级');
  assert.equal(await page.$eval('#duApply', (b) => b.disabled), false);
  await page.click('#duLater');
  assert.equal(await page.$eval('#dlgUpdate', (e) => e.hidden), true);
  assert.equal(await page.$eval('#updBanner', (e) => e.hidden), true);
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await page.close();
});

test('a finished task is announced exactly once, and the card follows a running one', async () => {
  let polls = 0;
  const running = { id: 't1', kind: 'install', title: '安装 1.0', status: 'running', error: '', stage: '下载依赖库', progress: { total: 100, done: 42, files: 10, fileDone: 3, percent: 42.35, speed: 2048, current: 'libraries/a.jar', elapsedMs: 10 } };
  const page = await openPage(w, '/', {
    setup: (p) => patchState(p, (s) => {
      polls++;
      s.task = polls < 4 ? running : { ...running, status: 'done', stage: '完成', progress: { ...running.progress, percent: 100 } };
      return s;
    }),
  });
  await page.waitForSelector('#taskCard:not([hidden])');
  assert.equal(await text(page, '#taskTitle'), '安装 1.0');
  assert.equal(await text(page, '#taskStage'), '下载依赖库');
  assert.equal(await text(page, '#taskPct'), '42.4%');
  assert.equal(await text(page, '#taskCur'), 'libraries/a.jar');
  assert.equal(await text(page, '#taskSpeed'), '2.0 KB/s');
  assert.equal(await text(page, '#taskFiles'), '3/10');
  await page.waitForTimeout(300);
  await shot(page, '03-task-card');
  await page.waitForSelector('#taskCard', { state: 'hidden', timeout: 10000 });
  // Several more polls see the same finished task.
  const seenAt = polls;
  while (polls < seenAt + 4) await page.waitForTimeout(300);
  assert.deepEqual((await toasts(page)).filter((x) => x.includes('安装 1.0')), ['安装 1.0 完成']);
  await page.close();
});

test('the task card cancel link asks the launcher to stop the task', async () => {
  const page = await openPage(w, '/', {
    setup: (p) => patchState(p, (s) => ({ ...s, task: { id: 't9', title: '下载 Java 运行时 jre-legacy', status: 'running', stage: '准备中', progress: {} } })),
  });
  await page.waitForSelector('#taskCard:not([hidden])');
  assert.equal(await text(page, '#taskPct'), '0.0%');
  assert.equal(await text(page, '#taskCur'), '—');
  const req = page.waitForRequest((r) => r.url().endsWith('/api/task/cancel') && r.method() === 'POST');
  await page.click('#taskCancel');
  await req;
  await waitToast(page, '已请求取消');
  await page.close();
});

test('a lost local server turns the lamp off, and the next good poll restores it', async () => {
  const page = await openPage(w, '/');
  await page.route('**/api/state', (r) => r.abort('connectionrefused'));
  await page.waitForFunction(() => document.querySelector('#srvLabel').textContent === '本地服务断开');
  assert.equal(await page.$eval('#srvLamp', (e) => e.classList.contains('on')), false);
  await page.unroute('**/api/state');
  await page.waitForFunction(() => document.querySelector('#srvLabel').textContent.startsWith('账户服务'));
  await page.close();
});
