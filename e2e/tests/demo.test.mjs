// The offline demo as a newcomer plays it: the demo world (build/fakeworld
// --demo, as `scripts/run --demo` starts it), the launcher pointed at it, and
// nothing but clicks: install a demo version, download its Java (the
// machine's own JDK, served as the runtime), launch, watch the game's output
// in the console, stop it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, toasts, waitToast, hasFakeworld } from '../lib/world.mjs';

const GAME = '1.21-demo';
let w;
before(async () => { if (hasFakeworld) w = await startWorld({ fakeworldArgs: ['--demo'] }); });
after(async () => { await stopWorld(w); });

const consoleLines = (page) => page.$$eval('#console .ln', (l) => l.map((e) => e.textContent));

test('the demo: install a version, download its Java, play, see the game in the console, stop', { skip: !hasFakeworld && 'build/fakeworld is not built' }, async () => {
  const page = await openPage(w, '/#versions');
  await page.waitForFunction(() => document.querySelector('#vTotal').textContent !== '—', null, { timeout: 30000 });
  // The library offers the demo versions only: each of them really plays.
  const ids = await page.$$eval('#vTable .tr > div:first-child', (d) => d.map((e) => e.textContent.replace(/ 最新$/, '')));
  assert.deepEqual(ids, ['1.21-demo', '1.20.1-demo', '1.16.5-demo']);

  const row = page.locator('#vTable .tr', { hasText: GAME }).first();
  await row.locator('[data-act="install"]').click();
  await waitToast(page, '已开始安装 ' + GAME);
  await waitToast(page, '安装 ' + GAME + ' 完成', 180000);
  await row.locator('[data-act="launch"]').waitFor({ timeout: 15000 });
  await page.selectOption('#lbVersion', GAME);

  await page.click('.nav-btn[data-view="java"]');
  await page.click('#view-java [data-act="for-version"]');
  await waitToast(page, '开始下载 Java ');
  const started = (await toasts(page)).find((t) => t.startsWith('开始下载 Java '));
  const major = /Java (\d+)/.exec(started)[1];
  await waitToast(page, `下载 Java ${major} 运行时 完成`, 240000);
  await shot(page, 'demo-01-java');

  await page.fill('#lbPlayer', 'Newcomer');
  await page.click('#btnLaunch');
  await waitToast(page, `已启动 ${GAME}（PID `, 120000);
  await page.click('.nav-btn[data-view="logs"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('Newcomer joined the game')), null, { timeout: 60000 });
  const lines = await consoleLines(page);
  assert.ok(lines.some((l) => l.includes('Setting user: Newcomer')), lines.join('\n'));
  assert.ok(lines.some((l) => l.includes(`Demo game ${GAME}`)), lines.join('\n'));
  // The game runs on the runtime just downloaded into the data folder, not on the machine's JDK.
  const javaLine = lines.find((l) => l.includes(`Java ${major}`) && l.includes(' from '));
  assert.ok(javaLine && javaLine.includes(w.dataDir + '/runtimes/'), javaLine);
  await page.waitForSelector('#btnStop:not([hidden])', { timeout: 15000 });
  assert.equal(await page.$eval('#launchSub', (e) => e.textContent), '正在运行 ' + GAME);
  await shot(page, 'demo-02-playing');

  await page.click('#btnStop');
  await waitToast(page, '已结束游戏进程');
  await page.waitForSelector('#btnStop', { state: 'hidden', timeout: 15000 });
  assert.equal(await page.$eval('#btnLaunch', (b) => b.disabled), false);
  assert.ok(!(await toasts(page)).some((t) => t.startsWith('游戏异常退出') || t.startsWith('启动失败')), (await toasts(page)).join(' / '));
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});
