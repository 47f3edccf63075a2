// Installing a version from the library and playing it with the machine's own
// JVM, end to end: the stand-in servers (publishing a real, tiny game), the
// launcher and the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startWorld, stopWorld, openPage, shot, realErrors, toasts, waitToast, apiGet, apiPost } from '../lib/world.mjs';

// The tiny game is published last, so it is the newest release.
const GAME = '1.99-tovra';
let w;
before(async () => {
  // More releases than the library shows, and enough asset objects that the
  // install runs over a few polls.
  w = await startWorld({ fakeworldArgs: ['--releases', '300', '--snapshots', '30', '--assets', '600', '--asset-kb', '24', '--test-game', GAME, '--loaders', GAME] });
});
after(async () => { await stopWorld(w); });

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('the Java view lists the JVM of this machine', async () => {
  const page = await openPage(w, '/#java');
  await page.waitForFunction(() => document.querySelectorAll('#javaTable .tr:not(.empty)').length > 0, null, { timeout: 30000 });
  const paths = await page.$$eval('#javaTable .path', (p) => p.map((e) => e.textContent));
  const state = await page.evaluate(() => S.state.java.map((j) => j.path));
  assert.deepEqual(paths, state);
  assert.equal(await text(page, '#javaCount'), paths.length + ' 个');
  // The machine's JDK (the one that compiled the test game) is among them.
  const kinds = await page.$$eval('#javaTable .tr > div:first-child', (d) => d.map((e) => e.textContent));
  assert.ok(kinds.some((k) => /^Java 17 17\./.test(k)), kinds.join(' / '));
  await page.click('#javaRescan');
  await waitToast(page, `已扫描到 ${paths.length} 个 Java`);
  await shot(page, '11-java');
  // The settings drop-down offers the same runtimes.
  assert.deepEqual(await page.$$eval('#sJava option', (o) => o.map((e) => e.value)), paths);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('the library over the real version list: filter, 260-row cap and the detail of the test game', async () => {
  const page = await openPage(w, '/#versions');
  await page.waitForFunction(() => document.querySelector('#vTotal').textContent !== '—', null, { timeout: 30000 });
  const list = (await apiGet(w, '/api/versions')).body;
  assert.equal(list.latest.release, GAME);
  assert.equal(await text(page, '#vTotal'), String(list.total));
  const rows = () => page.$$eval('#vTable .tr', (r) => r.length);
  for (const [filter, want] of [['all', 260], ['release', 260], ['snapshot', 30]]) {
    await page.selectOption('#vFilter', filter);
    assert.equal(await rows(), want, filter);
  }
  await page.selectOption('#vFilter', 'release');
  assert.equal(await text(page, '#vTable .tr:first-child > div:first-child'), GAME + ' 最新');

  await page.click('#vTable .tr:first-child [data-act="detail"]');
  await page.waitForFunction(() => document.querySelector('#dvBody .kv'), null, { timeout: 30000 });
  const kv = await page.$$eval('#dvBody .kv > div', (d) => d.map((e) => e.textContent));
  const field = (k) => kv[kv.indexOf(k) + 1];
  assert.deepEqual([field('版本 ID'), field('类型'), field('Java 需求'), field('主类'), field('依赖库数量')],
    [GAME, '正式版', 'Java 17', 'TestGame', '4']);
  assert.match(field('客户端大小'), /^\d+(\.\d)? (B|KB)$/);
  await shot(page, '05b-version-detail-real');
  await page.click('#dvClose');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('install the test game from the library, launch it, see its output, stop it and find it in the history', async () => {
  // The game waits until stopped when asked to through a JVM option.
  const settings = await openPage(w, '/#settings');
  await settings.waitForFunction(() => S.settingsInit);
  await settings.fill('#sExtra', '-Dtestgame.mode=wait');
  await settings.click('#btnSaveSettings');
  await waitToast(settings, '设置已保存');
  await settings.close();

  const page = await openPage(w, '/#versions');
  await page.waitForFunction(() => document.querySelector('#vTotal').textContent !== '—', null, { timeout: 30000 });
  // Every percent the task card shows, in order.
  await page.evaluate(() => {
    window.__pcts = [];
    new MutationObserver(() => { const t = document.querySelector('#taskPct').textContent; if (window.__pcts.at(-1) !== t) window.__pcts.push(t); })
      .observe(document.querySelector('#taskPct'), { childList: true, characterData: true, subtree: true });
  });
  const row = page.locator('#vTable .tr', { hasText: GAME }).first();
  await row.locator('[data-act="install"]').click();
  await waitToast(page, '已开始安装 ' + GAME);
  await page.waitForSelector('#taskCard:not([hidden])', { timeout: 15000 });
  assert.equal(await text(page, '#taskTitle'), '安装 ' + GAME);
  await shot(page, '12-install-task-card');
  await waitToast(page, '安装 ' + GAME + ' 完成', 180000);
  await page.waitForSelector('#taskCard', { state: 'hidden' });
  const pcts = (await page.evaluate(() => window.__pcts)).map((p) => parseFloat(p));
  assert.ok(pcts.length > 0, 'the card showed a percent');
  assert.deepEqual(pcts, [...pcts].sort((a, b) => a - b), 'the bar only moves forward: ' + pcts.join(', '));
  // The list reloads on its own and now offers to play.
  await row.locator('[data-act="launch"]').waitFor({ timeout: 15000 });
  assert.equal(await text(page, '#badgeInstalled'), '1');
  await shot(page, '13-installed');

  await page.fill('#lbPlayer', 'Tester');
  await row.locator('[data-act="launch"]').click();
  await waitToast(page, `已启动 ${GAME}（PID `, 120000);
  await page.click('.nav-btn[data-view="logs"]');
  // The game's own output arrives in the console, as text.
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('TESTGAME child=')), null, { timeout: 60000 });
  const lines = await page.$$eval('#console .ln', (l) => l.map((e) => e.textContent));
  const argsLine = lines.find((l) => l.includes('TESTGAME args='));
  assert.ok(argsLine && argsLine.includes('--username|Tester') && argsLine.includes('--version|' + GAME), argsLine);
  await page.waitForSelector('#btnStop:not([hidden])', { timeout: 15000 });
  assert.equal(await text(page, '#launchSub'), '正在运行 ' + GAME);
  assert.equal(await page.$eval('#btnLaunch', (b) => b.disabled), true);
  await shot(page, '14-game-running');
  await page.click('#btnStop');
  await waitToast(page, '已结束游戏进程');
  await page.waitForSelector('#btnStop', { state: 'hidden', timeout: 15000 });
  assert.equal(await page.$eval('#btnLaunch', (b) => b.disabled), false);

  await page.click('.nav-btn[data-view="history"]');
  await page.waitForFunction((v) => document.querySelector('#hiTable .tr > div')?.textContent === v, GAME, { timeout: 15000 });
  const first = await page.$$eval('#hiTable .tr:first-child > div', (d) => d.map((e) => e.textContent));
  assert.equal(first[1], 'Tester');
  assert.match(first[2], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.match(first[3], /^\d+ ?(秒|分)/);
  await shot(page, '15-history');

  // Stopping is no crash; a game that ends with a non-zero code is one.
  assert.ok(!(await toasts(page)).some((x) => x.startsWith('游戏异常退出')), (await toasts(page)).join(' / '));
  assert.equal((await apiPost(w, '/api/settings', { extraJvm: '-Dtestgame.exit=3' })).status, 200);
  await page.click('#btnLaunch');
  await waitToast(page, '游戏异常退出（代码 3），已生成崩溃报告', 120000);
  await page.waitForFunction(() => document.querySelectorAll('#hiTable .tr').length === 2, null, { timeout: 15000 });
  assert.ok(!(await toasts(page)).some((x) => x.startsWith('启动失败')));
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('a version with a missing library is marked in both lists and the repair fetches it again', async () => {
  const gameDir = (await apiGet(w, '/api/settings')).body.settings.gameDir;
  const jars = readdirSync(join(gameDir, 'libraries'), { recursive: true }).filter((f) => f.endsWith('.jar'));
  assert.ok(jars.length > 0, 'the test game was installed by the case before');
  const lost = join(gameDir, 'libraries', jars[0]);
  rmSync(lost);

  const page = await openPage(w, '/#versions');
  const libRow = page.locator('#vTable .tr', { hasText: GAME }).first();
  await libRow.locator('.tag.err', { hasText: '文件不完整' }).waitFor({ timeout: 15000 });
  assert.equal(await libRow.locator('.btn').allTextContents().then((b) => b.join(',')), '详情,修复');
  await page.click('.nav-btn[data-view="installed"]');
  const row = page.locator('#instTable .tr', { hasText: GAME });
  await row.locator('.tag.err', { hasText: '文件不完整' }).waitFor({ timeout: 15000 });
  assert.match(await row.locator('.tag.err').getAttribute('title'), /^缺少 1 个文件$/);
  await shot(page, '17-incomplete-version');
  const heal = page.waitForRequest((r) => r.url().endsWith('/api/heal') && r.method() === 'POST');
  await row.locator('[data-act="repair"]').click();
  await heal;
  await waitToast(page, `修复完成：${GAME} 的文件已齐全`, 60000);
  await row.locator('[data-act="launch"]').waitFor();
  assert.equal(await row.locator('.tag.err').count(), 0);
  assert.ok(existsSync(lost), 'the library is back on disk');
  await page.click('.nav-btn[data-view="versions"]');
  await libRow.locator('[data-act="launch"]').waitFor({ timeout: 15000 });
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('a new instance without versions says so in the launch bar and leads to the version library', async () => {
  const page = await openPage(w, '/');
  await page.waitForFunction((g) => document.querySelector('#lbVersion').value === g, GAME);
  assert.equal(await page.isVisible('#lbEmpty'), false);
  page.onDialog = (d) => (d.type() === 'prompt' ? d.accept('空实例') : d.accept());
  await page.click('#instNew');
  await waitToast(page, '已创建实例：空实例');
  await page.waitForSelector('#lbEmpty', { state: 'visible' });
  assert.equal(await text(page, '#lbEmptyText'), '该实例还没有安装版本');
  assert.equal(await text(page, '#lbVersion option'), '暂无已安装版本');
  await shot(page, '18-empty-instance');
  await page.click('#lbEmpty button');
  assert.equal(await page.evaluate(() => S.view), 'versions');
  await page.selectOption('#instSel', '默认');
  await waitToast(page, '已切换到实例：默认');
  await page.waitForSelector('#lbEmpty', { state: 'hidden' });
  assert.equal(await page.inputValue('#lbVersion'), GAME);
  await page.selectOption('#instSel', '空实例');
  await waitToast(page, '已切换到实例：空实例');
  await page.click('#instDel');
  await waitToast(page, '已删除实例：空实例');
  await page.close();
});

const consoleLines = (page) => page.$$eval('#console .ln', (l) => l.map((e) => e.textContent));

test('Fabric on the test game: installed from the loaders view, it starts the game through its own main class', async () => {
  const LOADED = GAME + '-fabric-0.16.10';
  assert.equal((await apiPost(w, '/api/settings', { extraJvm: '' })).status, 200);
  const page = await openPage(w, '/#loaders');
  await page.waitForFunction(() => document.querySelectorAll('#ldFabric .tr').length > 1);
  assert.equal(await page.inputValue('#ldVersion'), GAME);
  await page.click('#ldFabric .tr:first-child [data-act="install"]');
  await waitToast(page, '安装 fabric 加载器 0.16.10 完成', 60000);
  await page.waitForSelector(`#lbVersion option[value="${LOADED}"]`, { state: 'attached', timeout: 15000 });
  await page.selectOption('#lbVersion', LOADED);
  await page.click('#btnLaunch');
  await waitToast(page, `已启动 ${LOADED}（PID `, 120000);
  await page.click('.nav-btn[data-view="logs"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('TESTLOADER started')), null, { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('loader=fabric')), null, { timeout: 60000 });
  const lines = await consoleLines(page);
  // The loader's own JVM option and library, then the game it inherits from.
  assert.ok(lines.some((l) => /TESTGAME prop=\S* loader=fabric$/.test(l)), lines.join('\n'));
  const cp = lines.filter((l) => l.includes('TESTGAME cp=')).at(-1);
  assert.ok(cp.includes('fabric-loader-0.16.10.jar') && cp.includes(`${GAME}.jar`), cp);
  await page.waitForSelector('#btnStop', { state: 'hidden', timeout: 30000 });
  assert.ok(!(await toasts(page)).some((x) => x.startsWith('游戏异常退出') || x.startsWith('启动失败')), (await toasts(page)).join(' / '));
  await shot(page, '19-loader-game');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('a test game that crashes: the cause and advice of its report in the crash view, exported into the game folder', async () => {
  const gameDir = (await apiGet(w, '/api/settings')).body.settings.gameDir;
  assert.equal((await apiPost(w, '/api/settings', { extraJvm: '-Dtestgame.mode=crash' })).status, 200);
  const page = await openPage(w, '/');
  await page.waitForFunction(() => document.querySelector('#lbVersion option'));
  await page.selectOption('#lbVersion', GAME);
  await page.click('#btnLaunch');
  await waitToast(page, '游戏异常退出（代码 255），已生成崩溃报告', 120000);

  await page.click('.nav-btn[data-view="crash"]');
  await page.waitForFunction(() => document.querySelector('#crPanel .advice'), null, { timeout: 15000 });
  const r = (await apiGet(w, '/api/crash')).body.report;
  const file = await text(page, '#crPanel b.mono');
  assert.match(file, /^crash-\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d-client\.txt$/);
  assert.ok(existsSync(join(gameDir, 'crash-reports', file)));
  // The report's error and its cause, as the test game threw them.
  assert.match(r.exception, /^java\.lang\.(NoClassDefFoundError|ClassNotFoundException)$/);
  assert.match(r.missingClass, /MissingThing$/);
  const shown = await page.$$eval('#crPanel p', (p) => p.map((e) => e.textContent));
  assert.ok(shown.includes('异常类型：' + r.exception) && shown.includes('缺失类：' + r.missingClass), shown.join(' / '));
  assert.ok(r.advice.length > 0);
  assert.deepEqual(await page.$$eval('#crPanel .advice', (a) => a.map((e) => e.textContent)), r.advice);
  await shot(page, '20-test-game-crash');

  await page.click('#view-crash [data-act="export"]');
  await page.waitForFunction(() => window.__toastLog.some((t) => t.startsWith('已导出：')));
  const done = (await page.evaluate(() => window.__toastLog)).find((t) => t.startsWith('已导出：'));
  const zip = /^已导出：(崩溃报告导出_\d{8}_\d{6}\.zip)（游戏目录）$/.exec(done);
  assert.ok(zip && existsSync(join(gameDir, zip[1])), done);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});
