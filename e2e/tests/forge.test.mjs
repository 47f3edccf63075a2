// Forge and NeoForge from the loaders view: the stand-in publishes their
// installers for the real, tiny test game; the launcher runs the installer's
// processor with the machine's Java and the game starts through the loader's
// bootstrap, which prints its marker into the console.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, waitToast, apiGet, apiPost } from '../lib/world.mjs';

const GAME = '1.21.1';
let w;
before(async () => {
  w = await startWorld({ fakeworldArgs: ['--releases', '1', '--snapshots', '0', '--test-game', GAME, '--forge', GAME] });
  // The game version the loaders inherit from.
  assert.equal((await apiPost(w, '/api/install', { id: GAME })).status, 200);
  for (let i = 0; i < 600; i++) {
    const t = (await apiGet(w, '/api/tasks')).body.task;
    if (t && t.status !== 'running') { assert.equal(t.status, 'done', JSON.stringify(t)); break; }
    await new Promise((r) => setTimeout(r, 100));
  }
});
after(async () => { await stopWorld(w); });

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

async function installAndPlay(panel, kind, loader, version, marker, shotName) {
  const page = await openPage(w, '/#loaders');
  await page.waitForFunction((p) => document.querySelectorAll(p + ' .tr [data-act="install"]').length > 0, panel, { timeout: 30000 });
  assert.equal(await page.inputValue('#ldVersion'), GAME);
  await page.click(`${panel} [data-act="install"][data-loader="${loader}"]`);
  await waitToast(page, `安装 ${kind} 加载器 ${loader} 完成`, 120000);
  await page.waitForSelector(`#lbVersion option[value="${version}"]`, { state: 'attached', timeout: 15000 });
  await page.selectOption('#lbVersion', version);
  await page.click('#btnLaunch');
  await waitToast(page, `已启动 ${version}（PID `, 120000);
  await page.click('.nav-btn[data-view="logs"]');
  await page.waitForFunction((m) => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes(m)), marker, { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('TESTGAME args=')), null, { timeout: 60000 });
  await page.waitForSelector('#btnStop', { state: 'hidden', timeout: 30000 });
  await shot(page, shotName);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
}

test('the Forge and NeoForge panels list their builds as the repositories do', async () => {
  const page = await openPage(w, '/#loaders');
  await page.waitForFunction(() => document.querySelectorAll('#ldNeoForge .tr [data-act="install"]').length > 0, null, { timeout: 30000 });
  assert.deepEqual(await texts(page, '#ldForge .tr > div:first-child'), ['9.0.4', '9.0.3', '9.0.2', '9.0.1']);
  assert.deepEqual(await texts(page, '#ldForge .tr .tag'), ['测试', '稳定', '测试', '测试']);
  assert.deepEqual(await texts(page, '#ldNeoForge .tr .tag'), ['测试', '稳定']);
  await shot(page, 'forge-01-loaders');
  await page.close();
});

test('Forge installed from the loaders view starts the test game through its bootstrap', async () => {
  await installAndPlay('#ldForge', 'forge', '9.0.4', GAME + '-forge-9.0.4', 'TESTFORGE started kind=forge version=9.0.4', 'forge-02-game');
});

test('NeoForge installed from the loaders view starts the test game through its bootstrap', async () => {
  await installAndPlay('#ldNeoForge', 'neoforge', '21.1.77', 'neoforge-21.1.77', 'TESTFORGE started kind=neoforge version=21.1.77', 'forge-03-neoforge-game');
});
