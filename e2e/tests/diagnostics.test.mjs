// Crash diagnosis, the component library check and the self-update, on the
// real routes. The launcher runs from a copy of its installation, so that the
// libraries it checks and the files an update adds stay in the test's folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, readlinkSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWorld, stopWorld, restartLauncher, openPage, shot, realErrors, waitToast, apiGet } from '../lib/world.mjs';

const data = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'data', 'crash');
let w;
before(async () => {
  w = await startWorld({ installCopy: true });
  rmSync(join(w.installDir, 'libs', 'libtovra_hash.so'));
  writeFileSync(join(w.installDir, 'libs', 'libtovra_log.so'), 'not a library');
});
after(async () => { await stopWorld(w); });

// Refusals answer 400, which the browser logs; anything else is a fault.
const unexpected = async (page) => (await realErrors(w, page)).filter((e) => !e.includes('status of 400'));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

test('crash view: nothing found, then a report with its cause, advice and stack, exported into the game folder', async () => {
  const gameDir = (await apiGet(w, '/api/settings')).body.settings.gameDir;
  const page = await openPage(w, '/#crash');
  await page.waitForFunction(() => document.querySelector('#crPanel h3')?.textContent === '暂未发现崩溃报告');
  await page.click('#view-crash [data-act="export"]');
  await waitToast(page, '暂无崩溃报告可导出');

  mkdirSync(join(gameDir, 'crash-reports'), { recursive: true });
  mkdirSync(join(gameDir, 'logs'), { recursive: true });
  copyFileSync(join(data, 'reports', 'forge-1.12.2-noclassdeffounderror-classnotfound.txt'), join(gameDir, 'crash-reports', 'crash-2026-12-16_10.00.00-client.txt'));
  copyFileSync(join(data, 'logs', 'fabric-1.16.5-mod-conflict-fatal.log'), join(gameDir, 'logs', 'latest.log'));
  const reply = (await apiGet(w, '/api/crash')).body;
  assert.equal(reply.found, true);
  await page.click('#view-crash [data-act="reload"]');
  await page.waitForFunction(() => document.querySelector('#crPanel .advice'));
  const r = reply.report;
  assert.equal(await text(page, '#crPanel h3'), r.title || '游戏崩溃');
  assert.equal(await text(page, '#crPanel b.mono'), 'crash-2026-12-16_10.00.00-client.txt');
  const lines = await texts(page, '#crPanel p');
  assert.ok(lines.includes('异常类型：' + r.exception), lines.join(' / '));
  assert.ok(r.missingClass && lines.includes('缺失类：' + r.missingClass), lines.join(' / '));
  assert.deepEqual(await texts(page, '#crPanel .advice'), r.advice);
  assert.ok(r.advice.length > 0);
  assert.equal(await page.$eval('#crPanel details', (d) => d.open), false);
  await page.click('#crPanel summary');
  assert.equal(await text(page, '#crPanel details pre'), r.stack.join('\n'));
  await shot(page, '30-crash-report');

  await page.click('#view-crash [data-act="export"]');
  await page.waitForFunction(() => window.__toastLog.some((t) => t.startsWith('已导出：')));
  const shown = (await page.evaluate(() => window.__toastLog)).find((t) => t.startsWith('已导出：'));
  const name = /^已导出：(崩溃报告导出_\d{8}_\d{6}\.zip)（游戏目录）$/.exec(shown);
  assert.ok(name, shown);
  assert.ok(existsSync(join(gameDir, name[1])));
  assert.deepEqual(await unexpected(page), []);
  await page.close();
});

test('library view: a ready library, a missing one and one that does not load', async () => {
  const page = await openPage(w, '/#libs');
  await page.waitForFunction(() => document.querySelectorAll('#libTable .tr').length === 5);
  const rows = await page.$$eval('#libTable .tr', (rs) => rs.map((r) => Array.from(r.children, (c) => c.textContent)));
  const byName = Object.fromEntries(rows.map((r) => [r[0], r]));
  assert.deepEqual(Object.keys(byName), ['tovra_core', 'tovra_hash', 'tovra_log', 'tovra_net', 'tovra_cfg']);
  assert.equal(byName.tovra_core[1], 'libtovra_core.so');
  assert.match(byName.tovra_core[2], /^\d+ KB$/);
  assert.equal(byName.tovra_core[3], '就绪');
  assert.deepEqual(byName.tovra_hash.slice(1), ['libtovra_hash.so', '—', '未找到']);
  assert.equal(byName.tovra_log[2], '0 KB');
  assert.match(byName.tovra_log[3], /^加载失败: /);
  assert.equal(await page.locator('#libTable .tag.err').count(), 2);
  await shot(page, '31-libs');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('update: a published package is announced in the banner and dialog, applied, and its executable runs after a restart', async () => {
  // The new build: the launcher's own bytes with a mark after them (an ELF
  // file runs with trailing bytes), so the file in place tells which one runs.
  const exe = join(w.installDir, 'tovra');
  const newBuild = join(w.root, 'tovra-3.7.0');
  writeFileSync(newBuild, Buffer.concat([readFileSync(exe), Buffer.from('\nthe 3.7.0 build\n')]));
  const publish = await fetch(w.fakeworld + '/_control/update/publish', {
    method: 'POST',
    body: JSON.stringify({ version: '3.7.0', note: '修复若干问题\n<b>第二行</b>',
      files: [{ path: 'notes/readme.txt', text: 'from 3.7.0\n' }, { path: 'tovra', file: newBuild }] }),
  });
  assert.equal(publish.status, 200);
  const page = await openPage(w, '/');
  // The stream may still be connecting: ask again until the banner shows.
  for (let i = 0; i < 40 && (await page.$eval('#updBanner', (e) => e.hidden)); i++) {
    await apiGet(w, '/api/update/check');
    await page.waitForTimeout(250);
  }
  assert.equal(await text(page, '#updVer'), '新版本 v3.7.0');
  assert.equal(await text(page, '#updNotice'), '修复若干问题');
  await page.waitForSelector('#dlgUpdate:not([hidden])');
  assert.equal(await text(page, '#duTitle'), '发现新版本 v3.7.0（当前 v3.6.0）');
  assert.equal(await text(page, '#duNotice'), '修复若干问题\n<b>第二行</b>');
  assert.equal(await text(page, '#duAt'), '发布于 2026-12-01 10:00');
  await shot(page, '32-update-dialog');

  await page.click('#duApply');
  await waitToast(page, '升级完成，重启程序后生效', 30000);
  await page.waitForSelector('#dlgUpdate', { state: 'hidden' });
  assert.equal(readFileSync(join(w.installDir, 'notes', 'readme.txt'), 'utf8'), 'from 3.7.0\n');
  assert.equal(await text(page, '#duApply'), '立即升级');
  // The new build is in place at once; the running launcher keeps its old file.
  assert.ok(readFileSync(exe).equals(readFileSync(newBuild)));
  assert.equal(existsSync(exe + '.new'), false);
  assert.equal(readlinkSync(`/proc/${w.launcher.pid}/exe`), exe + ' (deleted)');

  await page.click('#updDetail');
  await page.waitForSelector('#dlgUpdate:not([hidden])');
  await page.click('#duLater');
  await page.waitForSelector('#dlgUpdate', { state: 'hidden' });
  assert.equal(await page.$eval('#updBanner', (e) => e.hidden), true);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();

  // The player restarts the launcher: the new build is what runs.
  await restartLauncher(w);
  assert.equal(readlinkSync(`/proc/${w.launcher.pid}/exe`), exe);
  const again = await openPage(w, '/');
  await again.waitForFunction(() => S.state);
  assert.deepEqual(await realErrors(w, again), []);
  await again.close();
});
