// Installing a version from the library and playing it with the machine's own
// JVM, end to end: the stand-in servers, the launcher and the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, hasRoute, toasts, waitToast, hasFakeworld, apiGet } from '../lib/world.mjs';

let w;
let missing = '';
before(async () => {
  // Enough asset objects that the install runs for a few polls.
  w = await startWorld({ fakeworldArgs: ['--assets', '600', '--asset-kb', '24'] });
  if (!hasFakeworld) missing = 'the fakeworld executable is not built';
  else for (const r of ['/api/versions', '/api/install', '/api/launch', '/api/java', '/api/history'])
    if (!(await hasRoute(w, r))) { missing = `the launcher does not serve ${r} yet`; break; }
});
after(async () => { await stopWorld(w); });

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

test('the Java view lists the JVM of this machine', async (t) => {
  if (!(await hasRoute(w, '/api/java'))) return t.skip('the launcher does not serve /api/java yet');
  const page = await openPage(w, '/#java');
  await page.waitForFunction(() => document.querySelectorAll('#javaTable .tr:not(.empty)').length > 0, null, { timeout: 30000 });
  const paths = await page.$$eval('#javaTable .path', (p) => p.map((e) => e.textContent));
  const state = await page.evaluate(() => S.state.java.map((j) => j.path));
  assert.deepEqual(paths, state);
  assert.equal(await text(page, '#javaCount'), paths.length + ' 个');
  assert.match(await text(page, '#javaTable .tr > div'), /^Java \d+ /);
  await page.click('#javaRescan');
  await waitToast(page, `已扫描到 ${paths.length} 个 Java`);
  await shot(page, '11-java');
  // The settings drop-down offers the same runtimes.
  assert.deepEqual(await page.$$eval('#sJava option', (o) => o.map((e) => e.value)), paths);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('install the newest release from the library, launch it, see its output, stop it and find it in the history', async (t) => {
  if (missing) return t.skip(missing);
  const page = await openPage(w, '/#versions');
  await page.waitForFunction(() => S.loadedVersions, null, { timeout: 30000 });
  const id = (await apiGet(w, '/api/versions')).body.latest.release;
  const row = page.locator('#vTable .tr', { hasText: id }).first();
  await row.locator('[data-act="install"]').click();
  await waitToast(page, '已开始安装 ' + id);
  await page.waitForSelector('#taskCard:not([hidden])', { timeout: 15000 });
  await shot(page, '12-install-task-card');
  await waitToast(page, '安装 ' + id + ' 完成', 180000);
  await page.waitForSelector('#taskCard', { state: 'hidden' });
  // The list reloads on its own and now offers to play.
  await row.locator('[data-act="launch"]').waitFor({ timeout: 15000 });
  assert.equal(await text(page, '#badgeInstalled'), '1');
  await shot(page, '13-installed');

  await page.fill('#lbPlayer', 'Tester');
  await row.locator('[data-act="launch"]').click();
  await waitToast(page, `已启动 ${id}（PID `, 120000);
  await page.click('.nav-btn[data-view="logs"]');
  // Game output arrives as its own lines in the console.
  const before = await page.$$eval('#console .ln', (l) => l.length);
  await page.waitForFunction((n) => document.querySelectorAll('#console .ln').length > n, before, { timeout: 30000 });
  const running = await page.waitForSelector('#btnStop:not([hidden])', { timeout: 10000 }).then(() => true, () => false);
  if (running) {
    assert.equal(await text(page, '#launchSub'), '正在运行 ' + id);
    assert.equal(await page.$eval('#btnLaunch', (b) => b.disabled), true);
    await shot(page, '14-game-running');
    await page.click('#btnStop');
    await waitToast(page, '已结束游戏进程');
    await page.waitForSelector('#btnStop', { state: 'hidden', timeout: 15000 });
  }
  assert.equal(await page.$eval('#btnLaunch', (b) => b.disabled), false);

  await page.click('.nav-btn[data-view="history"]');
  await page.waitForFunction((v) => document.querySelector('#hiTable .tr > div')?.textContent === v, id, { timeout: 15000 });
  const first = await page.$$eval('#hiTable .tr:first-child > div', (d) => d.map((e) => e.textContent));
  assert.equal(first[1], 'Tester');
  assert.match(first[2], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  await shot(page, '15-history');
  assert.ok(!(await toasts(page)).some((x) => x.startsWith('启动失败')));
  await page.close();
});
