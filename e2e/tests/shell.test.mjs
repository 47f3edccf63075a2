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

test('what the first state needs is preloaded by the entry, so no module of it waits for the one importing it', async () => {
  const page = await openPage(w, '/');
  const { loaded, preloaded } = await page.evaluate(() => {
    const firstState = performance.getEntriesByName('tovra-first-state')[0].startTime;
    return {
      loaded: performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js') && !e.name.endsWith('/app.js'))
        .map((e) => ({ path: new URL(e.name).pathname, status: e.responseStatus, early: e.startTime < firstState })),
      preloaded: [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => new URL(l.href).pathname),
    };
  });
  assert.deepEqual(loaded.filter((m) => m.status !== 200), [], 'every module found');
  assert.deepEqual(preloaded.filter((p) => !loaded.some((m) => m.path === p)), [], 'every preload is used');
  // A module of the first state missing from the entry's list would be fetched only once its importer is parsed.
  assert.deepEqual(loaded.filter((m) => m.early && !preloaded.includes(m.path)).map((m) => m.path), []);
  assert.ok(loaded.filter((m) => !m.early).length > 5, 'the views not on show follow the first state');
  await page.close();
});

test('every navigation entry shows its view; fragments, quick actions and the account chip switch views', async () => {
  const page = await openPage(w, '/');
  const views = await page.$$eval('.nav-btn[data-view]', (b) => b.map((e) => e.dataset.view));
  assert.equal(views.length, 17);
  for (const v of views) {
    await page.click(`.nav-btn[data-view="${v}"]`);
    assert.deepEqual(await page.$$eval('.view.show', (s) => s.map((e) => e.id)), ['view-' + v], v);
    assert.deepEqual(await page.$$eval('.nav-btn.active', (s) => s.map((e) => e.dataset.view)), [v]);
    assert.equal(new URL(page.url()).hash, '#' + v);
  }
  // Views whose routes are not served yet say so instead of breaking.
  await page.click('.nav-btn[data-view="libs"]');
  if (!(await hasRoute(w, '/api/libs'))) await page.waitForFunction(() => document.querySelector('#libTable').textContent === '此功能尚未开放');
  await page.click('.nav-btn[data-view="featured"]');
  if (!(await hasRoute(w, '/api/featured'))) await page.waitForFunction(() => document.querySelector('#ftCards').textContent === '此功能尚未开放');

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
  const call = (f, a) => page.evaluate(async ([f, a]) => {
    const mods = { ...(await import('/core/html.js')), ...(await import('/core/format.js')) };
    return mods[f](a);
  }, [f, a]);
  for (const [fn, arg, want] of cases) assert.equal(await call(fn, arg), want, `${fn}(${JSON.stringify(arg)})`);
  // Local time, zero-padded.
  assert.equal(await call('fmtTime', new Date(2026, 0, 5, 7, 3, 9).getTime()), '2026-01-05 07:03');

  // The template tag escapes every value unless it is markup of its own or trusted.
  const markup = await page.evaluate(async () => {
    const { html, trusted } = await import('/core/html.js');
    const { render } = await import('/core/dom.js');
    const v = '<img src=x onerror="1">\'&';
    let refused = false;
    try { render(document.createElement('div'), '<b>plain string</b>'); } catch (e) { refused = e instanceof TypeError; }
    return {
      text: String(html`<b title="${v}">${v}</b>`),
      nested: String(html`<p>${html`<i>${v}</i>`}</p>`),
      list: String(html`<ul>${['<a>', html`<li>b</li>`]}</ul>`),
      empty: String(html`${null}${undefined}${false}${0}`),
      trusted: String(html`<p>${trusted('<br>')}</p>`),
      refused,
    };
  });
  const e = '&lt;img src=x onerror=&quot;1&quot;&gt;&#39;&amp;';
  assert.deepEqual(markup, {
    text: `<b title="${e}">${e}</b>`, nested: `<p><i>${e}</i></p>`, list: '<ul>&lt;a&gt;<li>b</li></ul>',
    empty: '0', trusted: '<p><br></p>', refused: true,
  });
  await page.close();
});

test('the log console classifies lines, keeps text literal and holds 3000 lines', async () => {
  // A quiet stream: the real one's "ready" could clear the console in the middle of the test.
  const page = await openPage(w, '/#logs', { setup: streamOf([]) });
  await page.evaluate(async () => {
    const { clearConsole, appendLog } = await import('/shell/console.js');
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
  const append = (from, to) => page.evaluate(async ([from, to]) => {
    const { appendLog } = await import('/shell/console.js');
    for (let i = from; i < to; i++) appendLog('line ' + i);
  }, [from, to]);
  await append(0, 3005);
  await page.waitForFunction(() => document.querySelector('#console .ln').textContent !== '下载失败 a.jar');
  // A second burst pushes the oldest out again.
  await append(3005, 3010);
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

test('a task that had ended before the page loaded is shown in the card, not toasted again', async () => {
  const cases = [
    { status: 'done', error: '', stage: '完成', later: '安装 2.0 完成' },
    { status: 'failed', error: '校验失败', stage: '失败：校验失败', later: '安装 2.0 失败：校验失败' },
    { status: 'canceled', error: '', stage: '已取消', later: null },
  ];
  for (const c of cases) {
    let task = { id: 'old', title: '安装 1.0', status: c.status, error: c.error, stage: '', progress: { percent: 100, files: 3, fileDone: 3 } };
    let polls = 0;
    const page = await openPage(w, '/', { setup: (p) => patchState(p, (s) => { polls++; return { ...s, task }; }) });
    const card = page.locator('#taskCard');
    await card.waitFor();
    assert.equal(await text(page, '#taskStage'), c.stage, c.status);
    assert.equal(await text(page, '#taskPct'), '100.0%');
    assert.equal(await page.isVisible('#taskCancel'), false, 'an ended task cannot be cancelled');
    const seenAt = polls;
    while (polls < seenAt + 3) await page.waitForTimeout(300);
    assert.deepEqual((await toasts(page)).filter((x) => x.includes('安装')), [], c.status);
    await page.click('#taskClose');
    assert.equal(await card.isHidden(), true);
    const closedAt = polls;
    while (polls < closedAt + 2) await page.waitForTimeout(300);
    assert.equal(await card.isHidden(), true, 'a closed card stays closed');
    // A task that ends while the page is open is announced as always.
    task = { ...task, id: 'new', title: '安装 2.0', status: 'running' };
    await card.waitFor();
    assert.equal(await page.isVisible('#taskCancel'), true);
    task = { ...task, status: c.status };
    await card.waitFor({ state: 'hidden' });
    await page.waitForTimeout(300);
    const later = (await toasts(page)).filter((x) => x.includes('安装'));
    assert.deepEqual(later, c.later ? [c.later] : [], c.status);
    await page.close();
  }
});

test('request failures: unserved routes say the feature is not open yet, others name status and route', async () => {
  const page = await openPage(w, '/');
  const cases = [
    { status: 404, type: 'text/plain', body: '404 page not found\n', msg: '此功能尚未开放' },
    { status: 502, type: 'text/html', body: '<h1>Bad Gateway</h1>', msg: '请求失败（HTTP 502 /api/xyz）' },
    { status: 500, type: 'application/json', body: '{"ok":false}', msg: '请求失败（HTTP 500 /api/xyz）' },
    { status: 200, type: 'text/plain', body: 'not json', msg: '请求失败（HTTP 200 /api/xyz）' },
    { status: 409, type: 'application/json', body: '{"ok":false,"msg":"已有任务在进行"}', msg: '已有任务在进行' },
    { status: 200, type: 'application/json', body: '{"ok":true,"n":1}', msg: undefined },
  ];
  for (const c of cases) {
    await page.route('**/api/xyz*', (r) => r.fulfill({ status: c.status, contentType: c.type, body: c.body }));
    const r = await page.evaluate(async () => (await import('/core/api.js')).api('/api/xyz?which=mods'));
    assert.equal(r.msg, c.msg, `${c.status} ${c.type}`);
    assert.equal(r.ok, c.status === 200 && c.type === 'application/json');
    await page.unroute('**/api/xyz*');
  }
  await page.close();
});

test('accessibility: current page, hidden glyphs, live toasts, table roles and the progress bar', async () => {
  const page = await openPage(w, '/#installed', {
    setup: (p) => patchState(p, (s) => ({
      ...s,
      installed: [{ id: '1.0', installed: true, sizeJar: 1, sizeJson: 1 }],
      task: { id: 'a11y', title: '安装 1.0', status: 'running', stage: '下载资源', progress: { percent: 42.35 } },
    })),
  });
  await page.waitForSelector('#instTable .tr:not(.empty)');
  const current = () => page.$$eval('[aria-current]', (e) => e.map((x) => [x.dataset.view, x.getAttribute('aria-current')]));
  assert.deepEqual(await current(), [['installed', 'page']]);
  await page.click('.nav-btn[data-view="java"]');
  assert.deepEqual(await current(), [['java', 'page']]);
  assert.deepEqual(await page.$$eval('.nav-btn i', (i) => [...new Set(i.map((e) => e.getAttribute('aria-hidden')))]), ['true']);
  assert.deepEqual(await page.$eval('#toasts', (e) => [e.getAttribute('role'), e.getAttribute('aria-live')]), ['status', 'polite']);

  // Every list of every view is a table of rows of cells to assistive technology.
  await page.click('.nav-btn[data-view="servers"]');
  await page.waitForSelector('#srvTable .tr');
  const tables = await page.$$eval('.tbl', (ts) => ts.map((t) => ({
    label: t.getAttribute('aria-label'),
    role: t.getAttribute('role'),
    rows: [...t.querySelectorAll('.tr')].map((r) => r.getAttribute('role') + ':' + [...r.children].map((c) => c.getAttribute('role')).join(',')),
  })));
  assert.ok(tables.length >= 11, String(tables.length));
  for (const t of tables) {
    assert.equal(t.role, 'table', t.label);
    assert.ok(t.label, 'every table is labelled');
    for (const r of t.rows) assert.match(r, /^row:(columnheader(,columnheader)*|cell(,cell)*)$/, t.label);
  }
  assert.ok(tables.find((t) => t.label === '已安装').rows.includes('row:cell,cell,cell,cell'));

  const bar = await page.$eval('#taskProgress', (e) => ['role', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => e.getAttribute(a))
    .concat(document.getElementById(e.getAttribute('aria-labelledby')).textContent));
  assert.deepEqual(bar, ['progressbar', '0', '100', '42.4', '安装 1.0']);
  await page.close();
});

test('dialogs: labelled, modal, focus moves in and stays in, Escape closes and focus returns to the opener', async () => {
  const ev = { ok: true, current: '3.6.0', latest: '3.7.0', notice: '修复若干问题', hasDefupdate: false };
  const page = await openPage(w, '/#versions', {
    setup: async (p) => {
      await streamOf([['ready', '{"ok":true}'], ['update', JSON.stringify(ev)]])(p);
      await p.route('**/api/versions*', (r) => r.fulfill({ json: { ok: true, total: 1, versions: [{ id: '1.0', type: 'release', releaseTime: '2026-01-01', installed: false }] } }));
      await p.route('**/api/version-detail*', (r) => r.fulfill({ json: { ok: true, id: '1.0', type: 'release' } }));
    },
  });
  await page.waitForSelector('#updBanner:not([hidden])');
  const cases = [
    { opener: '#vTable [data-act="detail"]', dialog: '#dlgVersion', focus: 'dvClose', title: '版本 1.0' },
    { opener: '#updDetail', dialog: '#dlgUpdate', focus: 'duLater', title: '发现新版本 v3.7.0（当前 v3.6.0）' },
  ];
  for (const c of cases) {
    await page.focus(c.opener);
    await page.keyboard.press('Enter');
    await page.waitForSelector(c.dialog + ':not([hidden])');
    const card = await page.$eval(c.dialog + ' [role="dialog"]', (d) => [d.getAttribute('aria-modal'), document.getElementById(d.getAttribute('aria-labelledby')).textContent]);
    assert.deepEqual(card, ['true', c.title]);
    const focused = () => page.evaluate((sel) => [document.activeElement.id, document.querySelector(sel).contains(document.activeElement)], c.dialog);
    assert.deepEqual(await focused(), [c.focus, true]);
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal((await focused())[1], true, key + ' keeps the focus in ' + c.dialog);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval(c.dialog, (d) => d.hidden), true);
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), c.opener), true, 'focus is back on the opener');
  }
  await page.close();
});

// WCAG contrast of a text element against everything painted behind it:
// translucent layers are composed down to the first opaque one, and a
// gradient counts with each of its stops; the worst case is returned. With
// ring set, the element's focus ring instead, against what is behind the
// element (the ring is drawn outside it).
function contrastOf([sel, ring]) {
  const parse = (c) => {
    let m = /rgba?\(([^)]+)\)/.exec(c);
    if (m) { const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p[3] ?? 1]; }
    m = /color\(srgb ([^)]+)\)/.exec(c);
    if (m) { const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p[3] ?? 1]; }
    throw new Error('colour ' + c);
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const el = document.querySelector(sel);
  const layers = [];
  for (let e = ring ? el.parentElement : el; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    const stops = cs.backgroundImage.startsWith('linear-gradient') ? [...cs.backgroundImage.matchAll(/rgba?\([^)]*\)|color\([^)]*\)/g)].map((m) => parse(m[0])) : [];
    const layer = stops.length ? stops : [parse(cs.backgroundColor)];
    if (layer.every((c) => c[3] === 0)) continue;
    layers.push(layer);
    if (layer.every((c) => c[3] === 1)) break;
  }
  let backs = [[255, 255, 255, 1]];
  for (const layer of layers.reverse()) backs = backs.flatMap((b) => layer.map((c) => over(c, b)));
  const cs = getComputedStyle(el);
  if (ring && (cs.outlineStyle === 'none' || parseFloat(cs.outlineWidth) < 2)) return 0;
  const fg = parse(ring ? cs.outlineColor : cs.color);
  fg[3] *= Number(cs.opacity);
  return Math.min(...backs.map((b) => {
    const [l1, l2] = [lum(over(fg, b)), lum(b)].sort((x, y) => y - x);
    return (l1 + 0.05) / (l2 + 0.05);
  }));
}

test('dim text and gold-filled buttons reach 4.5:1 in both themes', async (t) => {
  const page = await openPage(w, '/#versions');
  const targets = {
    'dim text (figure label)': '#view-versions .fig-label',
    'dim text (table header)': '#view-versions .tr.th > div',
    'dim text (launch bar label)': '.lb-field > label',
    'dimmer text (navigation group)': '.nav-group',
    'dimmer text (platform line)': '#platLine',
    'primary button': '#dbLaunch',
    'launch button': '#btnLaunch .l1',
    'launch button second line': '#btnLaunch .l2',
    'avatar letter': '#accAvatar',
  };
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => { document.body.dataset.theme = th; }, theme);
    const lines = [];
    for (const [what, sel] of Object.entries(targets)) {
      const ratio = await page.evaluate(contrastOf, [sel]);
      lines.push(`${what} ${ratio.toFixed(2)}:1`);
      assert.ok(ratio >= 4.5, `${theme}: ${what} is ${ratio.toFixed(2)}:1`);
    }
    t.diagnostic(`contrast (${theme}): ${lines.join(', ')}`);
  }
  await page.close();
});

test('small accent text and focus rings reach 4.5:1 in both themes', async (t) => {
  // A quiet stream, so that the console keeps the lines written here.
  const page = await openPage(w, '/#settings', { setup: streamOf([]) });
  await page.evaluate(async () => {
    const { appendLog } = await import('/shell/console.js');
    appendLog('WARN: slow');
    appendLog('下载失败 a.jar');
  });
  await page.waitForSelector('#console .ln.err', { state: 'attached' });
  const text = {
    'current navigation entry': '.nav-btn.active',
    'badge': '#badgeInstalled',
    'figure': '#view-versions .fig-val',
    'range value': '#sMemLabel',
    'gold tag': '#view-account .tag.gold',
    'teal tag': '#view-java .tag.ok',
    'link button': '#accVerify',
    'danger button': '#instDel',
    'cancel link': '#taskCancel',
    'sign-in code (console ground)': '#msCode',
    'warning line (console ground)': '#console .ln.warn',
    'error line (console ground)': '#console .ln.err',
  };
  const rings = {
    'launch button (launch bar)': '#btnLaunch',
    'navigation entry (side bar)': '.nav-btn[data-view="java"]',
    'primary button (page ground)': '#btnSaveSettings',
    'button (panel)': '#sMemRec',
    'input (panel)': '#sExtra',
  };
  await page.keyboard.press('Tab'); // focus from the keyboard shows the ring
  for (const theme of ['dark', 'light']) {
    // The colours are read where the theme's transitions end.
    await page.evaluate((th) => { document.body.dataset.theme = th; document.getAnimations().forEach((a) => a.finish()); }, theme);
    const lines = [];
    for (const [what, sel, ring] of [...Object.entries(text), ...Object.entries(rings).map(([w, s]) => [w + ' ring', s, true])]) {
      if (ring) await page.evaluate((s) => document.querySelector(s).focus(), sel);
      const ratio = await page.evaluate(contrastOf, [sel, ring]);
      lines.push(`${what} ${ratio.toFixed(2)}:1`);
      assert.ok(ratio >= 4.5, `${theme}: ${what} is ${ratio.toFixed(2)}:1`);
    }
    t.diagnostic(`contrast (${theme}): ${lines.join(', ')}`);
  }
  await page.close();
});

test('an error toast is an alert and stays until dismissed; the others are polite and go by themselves', async () => {
  const page = await openPage(w, '/');
  await page.evaluate(async () => {
    const { toast } = await import('/shell/toast.js');
    toast('已保存', 'ok');
    for (const n of [1, 2, 3, 4, 5]) toast('出错了 ' + n, 'err');
  });
  // The plain toast leaves by itself; the errors are still there after it.
  await page.waitForFunction(() => ![...document.querySelectorAll('.toast')].some((t) => t.textContent === '已保存'));
  const errors = () => page.$$eval('.toast', (ts) => ts.map((t) => [t.textContent, t.getAttribute('role')]));
  // Four at most on show: the oldest made room for the fifth.
  assert.deepEqual(await errors(), [2, 3, 4, 5].map((n) => ['出错了 ' + n, 'alert']));
  await page.click('.toast:last-child .toast-close');
  await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
  assert.deepEqual((await errors()).map(([t]) => t), ['出错了 2', '出错了 3', '出错了 4']);
  await page.close();
});

test('a re-render keeps the focused control focused, an input with its caret', async () => {
  const runtime = (path, major) => ({ path, major, version: major + '.0.1', source: 'PATH' });
  let polls = 0;
  const page = await openPage(w, '/#java', {
    setup: (p) => patchState(p, (s) => {
      polls++;
      s.java = [runtime('/a/java', 17), runtime('/b/java', 21), ...(polls > 3 ? [runtime('/c/java', 8)] : [])];
      s.settings.javaPath = '/a/java';
      return s;
    }),
  });
  const button = '#javaTable [data-act="set"][data-path="/b/java"]';
  await page.waitForSelector(button);
  await page.focus(button);
  await page.evaluate((sel) => { window.__old = document.querySelector(sel); }, button);
  // A later poll brings a third runtime: the table is written anew.
  await page.waitForFunction(() => document.querySelectorAll('#javaTable .tr').length === 3);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.path, document.activeElement !== window.__old]), ['/b/java', true]);

  const caret = await page.evaluate(async () => {
    const { html } = await import('/core/html.js');
    const { render } = await import('/core/dom.js');
    const box = document.createElement('div');
    document.querySelector('#view-java').append(box);
    render(box, html`<input data-k="name" value="Steve Alex">`);
    const input = box.querySelector('input');
    input.focus();
    input.setSelectionRange(2, 5);
    render(box, html`<p>新的一行</p><input data-k="name" value="Steve Alex">`);
    const now = document.activeElement;
    return [now !== input, now.dataset.k, now.selectionStart, now.selectionEnd];
  });
  assert.deepEqual(caret, [true, 'name', 2, 5]);
  await page.close();
});

test('reduced motion turns animations and transitions off', async () => {
  const page = await openPage(w, '/');
  const motion = () => page.evaluate(() => [getComputedStyle(document.querySelector('.view.show')).animationName, getComputedStyle(document.querySelector('#instNew')).transitionDuration]);
  assert.deepEqual(await motion(), ['fadein', '0.15s, 0.15s']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await motion(), ['none', '0s']);
  await page.close();
});
