// Several accounts and a third-party sign-in server in the page: the skin site
// is added by its address in 外置登录, a player with two profiles picks one,
// the game starts with the agent (which says where it was pointed and which
// server's metadata it was handed), the list switches and removes, and the
// launch bar names who plays, per instance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, waitToast, apiGet, apiPost } from '../lib/world.mjs';

const GAME = '1.99-tovra';
let w;
before(async () => { w = await startWorld({ fakeworldArgs: ['--releases', '1', '--snapshots', '0', '--test-game', GAME] }); });
after(async () => { await stopWorld(w); });

// Refusals answer 400, which the browser logs; anything else is a fault.
const unexpected = async (page) => (await realErrors(w, page)).filter((e) => !e.includes('status of 400'));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const rows = (page) => page.$$eval('#accTable .tr:not(.empty)', (r) => r.map((e) => [...e.children].slice(0, 2).map((c) => c.textContent)));
const consoleLines = (page) => page.$$eval('#console .ln', (l) => l.map((e) => e.textContent));

async function installGame() {
  assert.equal((await apiPost(w, '/api/install', { id: GAME })).status, 200);
  for (let i = 0; i < 600; i++) {
    const t = (await apiGet(w, '/api/tasks')).body.task;
    if (t && t.status !== 'running') { assert.equal(t.status, 'done'); return; }
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('the install did not end');
}

test('外置登录: add the skin site, choose a profile, play with the agent; switch, name per instance, remove', async () => {
  await installGame();
  const page = await openPage(w, '/#account');
  const root = w.fakeworld + '/skin/api/yggdrasil';
  await page.click('#taskClose'); // the install's card, done

  await page.fill('#offName', 'Steve');
  await page.click('#offUse');
  await waitToast(page, '已切换到离线账户：Steve');

  // The address players type: the site, whose header names the API root.
  await page.fill('#yggAddr', w.fakeworld + '/skin');
  await page.click('#yggAdd');
  await waitToast(page, '已添加外置登录服务器：Fake 皮肤站');
  assert.deepEqual(await page.$$eval('#yggTable .tr > div:nth-child(-n+2)', (d) => d.map((e) => e.textContent)), ['Fake 皮肤站', root]);
  assert.equal(await page.inputValue('#yggServer'), root);

  // A wrong password is the server's own refusal.
  await page.fill('#yggUser', 'bea@example.org');
  await page.fill('#yggPass', 'wrong');
  await page.click('#yggLogin');
  await waitToast(page, '账户或密码错误（服务器：Invalid credentials');

  // Two profiles: the page offers both, the second is chosen.
  await page.fill('#yggPass', 'bea-pass-1');
  await page.click('#yggLogin');
  await page.waitForSelector('#yggProfiles:not([hidden])');
  assert.deepEqual(await page.$$eval('#yggProfileBtns button', (b) => b.map((e) => e.textContent)), ['BeaOne', 'BeaTwo']);
  await page.click('#yggProfileBtns button:nth-child(2)');
  await waitToast(page, '外置登录成功：BeaTwo');
  assert.equal(await page.$eval('#yggProfiles', (e) => e.hidden), true);
  assert.equal(await page.inputValue('#yggPass'), '');

  // The chip shows the kind, the list every account, the launch bar who plays.
  await page.waitForFunction(() => document.querySelector('#accName').textContent === 'BeaTwo');
  assert.equal(await text(page, '#accMode'), '外置登录');
  await page.waitForFunction(() => document.querySelectorAll('#accTable .tr:not(.empty)').length === 2);
  assert.deepEqual(await rows(page), [['Steve', '离线'], ['BeaTwo 当前', '外置登录']]);
  assert.equal(await page.inputValue('#lbPlayer'), 'BeaTwo');
  assert.equal(await page.$eval('#lbPlayer', (e) => e.readOnly), true);
  assert.equal(await text(page, '#lbAccount option'), '当前账户（BeaTwo · 外置登录）');
  assert.equal(await page.$eval('#lbAccount', (e) => e.disabled), true); // the default instance
  await page.$eval('#accTable', (e) => e.scrollIntoView());
  await shot(page, '40-accounts-yggdrasil');

  // The game starts with the agent, handed the site's API root and metadata.
  await page.click('#btnLaunch');
  await page.waitForFunction((want) => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes(want)),
    `TESTAGENT api=${root} server=Fake 皮肤站 side=client`, { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#console .ln')].some((l) => l.textContent.includes('TESTGAME args=--username|BeaTwo|')), null, { timeout: 30000 });
  await page.waitForFunction(() => !S.state.running.running, null, { timeout: 30000 });

  // No token the site issued is anywhere in the page.
  const tokens = await (await fetch(w.fakeworld + '/_control/yggdrasil/tokens')).json();
  assert.ok(tokens.length >= 4, JSON.stringify(tokens));
  const seen = (await page.content()) + JSON.stringify(await page.evaluate(() => S.state)) + (await consoleLines(page)).join('\n') +
    JSON.stringify((await apiGet(w, '/api/accounts')).body);
  for (const t of tokens) assert.ok(!seen.includes(t), 'a token reached the page: ' + t);

  // Switch in the list.
  await page.click('#accTable .tr:first-child [data-act="switch"]');
  await waitToast(page, '已切换到：Steve');
  await page.waitForFunction(() => document.querySelector('#accMode').textContent === '离线账户');
  assert.deepEqual(await rows(page), [['Steve 当前', '离线'], ['BeaTwo', '外置登录']]);

  // A new instance names the skin-site account in the launch bar.
  assert.equal((await apiPost(w, '/api/instances/create', { name: 'modded' })).status, 200);
  await page.waitForFunction(() => !document.querySelector('#lbAccount').disabled);
  const bea = (await apiGet(w, '/api/accounts')).body.accounts.find((a) => a.name === 'BeaTwo').id;
  await page.selectOption('#lbAccount', bea);
  await waitToast(page, '该实例将使用：BeaTwo · 外置登录');
  await page.waitForFunction(() => document.querySelector('#lbPlayer').value === 'BeaTwo');
  assert.equal((await apiGet(w, '/api/state')).body.accounts.play.byInstance, true);
  assert.equal(await text(page, '#accName'), 'Steve'); // the current account is unchanged

  // Removing it: the instance falls back to the current account.
  await page.click('#accTable .tr:nth-child(2) [data-act="remove"]');
  await waitToast(page, '已移除账户：BeaTwo');
  await page.waitForFunction(() => document.querySelectorAll('#accTable .tr:not(.empty)').length === 1);
  await page.waitForFunction(() => document.querySelector('#lbPlayer').value === 'Steve');
  assert.equal(await page.inputValue('#lbAccount'), '');
  assert.equal(await page.$eval('#lbPlayer', (e) => e.readOnly), false);

  assert.deepEqual(await unexpected(page), []);
  await page.close();
});

test('a site that is no sign-in server is refused with a reason, and nothing is added', async () => {
  const page = await openPage(w, '/#account');
  for (const [address, reason] of [['ftp://127.0.0.1/skin', 'http://'], [w.fakeworld + '/nothing-here', 'HTTP 404']]) {
    await page.fill('#yggAddr', address);
    await page.click('#yggAdd');
    await waitToast(page, reason);
  }
  assert.equal((await apiGet(w, '/api/yggdrasil/servers')).body.servers.length, 1);
  assert.deepEqual(await unexpected(page), []);
  await page.close();
});
