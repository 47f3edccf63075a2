// The mod browser against the real launcher and the Modrinth stand-in (the
// real replies): search for the launch bar's version, a project's versions,
// an install that brings its one dependency, the "已安装" mark, and an update
// check with "全部更新" in the mods view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { startWorld, stopWorld, openPage, shot, realErrors, waitToast, apiGet, apiPost } from '../lib/world.mjs';

let w;
before(async () => { w = await startWorld(); });
after(async () => { await stopWorld(w); });

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const waitText = (page, sel, want) => page.waitForFunction(([s, t]) => {
  const e = document.querySelector(s);
  return e && e.textContent.includes(t);
}, [sel, want]);

// A new instance made current; returns its folder.
async function instance(name) {
  assert.equal((await apiPost(w, '/api/instances/create', { name })).body.ok, true);
  assert.equal((await apiPost(w, '/api/instances/switch', { name })).body.ok, true);
  return dirname((await apiGet(w, '/api/saves')).body.dir);
}

// A Fabric version of mc, as a loader install leaves it.
function fabric(inst, mc) {
  const id = mc + '-fabric-0.16.10';
  mkdirSync(join(inst, 'versions', id), { recursive: true });
  writeFileSync(join(inst, 'versions', id, id + '.json'), JSON.stringify({
    id, inheritsFrom: mc, type: 'release', mainClass: 'net.fabricmc.loader.impl.launch.knot.KnotClient',
    libraries: [{ name: 'net.fabricmc:fabric-loader:0.16.10' }],
  }));
  return id;
}

async function chooseVersion(page, id) {
  await page.waitForFunction((v) => [...document.querySelectorAll('#lbVersion option')].some((o) => o.value === v), id);
  await page.selectOption('#lbVersion', id);
}

async function searchFor(page, q) {
  await page.fill('#msQuery', q);
  await page.press('#msQuery', 'Enter');
  await page.waitForFunction((t) => {
    const first = document.querySelector('#msResults .ms-card .ms-title');
    return first && first.textContent === t;
  }, q === 'chunky' ? 'Chunky' : 'Lithium');
}

test('search, open a project, install it with its dependency and see it installed', async () => {
  const inst = await instance('Browse');
  const id = fabric(inst, '1.21.11');
  const page = await openPage(w, '/#dashboard');
  await chooseVersion(page, id);
  await page.click('.nav-btn[data-view="modstore"]');
  // The filter follows the launch bar.
  await page.waitForFunction(() => document.querySelector('#msMc').value === '1.21.11');
  assert.equal(await page.$eval('#msLoader', (e) => e.value), 'fabric');
  await searchFor(page, 'chunky');
  assert.deepEqual(await texts(page, '#msResults .ms-title'), ['Chunky', 'Auto Chunky']);
  assert.match(await page.$eval('#msResults .ms-card .ms-meta', (e) => e.textContent), /by pop4959 · 下载 1909\.9 万/);
  assert.equal(await page.$$eval('#msResults .tag.ok', (e) => e.length), 0);
  assert.equal(await page.$eval('#msPage', (e) => e.textContent), '第 1 / 1 页 · 共 2 个');
  // Icons come through the launcher's icon route.
  await page.waitForFunction(() => {
    const img = document.querySelector('#msResults img.ms-icon');
    return img && img.complete && img.naturalWidth === 1;
  });
  await shot(page, 'modstore-01-search');

  await page.click('#msResults .ms-card[data-id="fALzjamp"] [data-act="open"].btn');
  await waitText(page, '#mpTitle', 'Chunky');
  await page.waitForSelector('#msProject [data-act="plan"]');
  assert.match(await page.$eval('#mpBody', (e) => e.textContent), /Chunky 1\.4\.55/);
  await page.click('#msProject [data-act="plan"][data-version="1CpEkmcD"]');
  await page.waitForFunction(() => document.querySelectorAll('#msPlan .plan-item').length === 2);
  assert.deepEqual(await texts(page, '#msPlan .plan-item .tag'), ['所选版本', '必需前置']);
  assert.match((await texts(page, '#msPlan .plan-item'))[1], /^Fabric API fabric-api-0\.140\.2\+1\.21\.11\.jar · [\d.]+ KB 必需前置 （Chunky 需要）$/);
  await shot(page, 'modstore-02-plan');
  await page.click('#plConfirm');
  await waitToast(page, '已开始安装 2 个文件');
  await waitToast(page, '安装模组 完成');
  await page.waitForFunction(() => {
    const card = document.querySelector('#msResults .ms-card[data-id="fALzjamp"]');
    return card && card.querySelector('.tag.ok') && card.querySelector('.tag.ok').textContent === '已安装';
  });
  assert.deepEqual(readdirSync(join(inst, 'mods')).sort(), ['Chunky-Fabric-1.4.55.jar', 'fabric-api-0.140.2+1.21.11.jar']);
  assert.equal(await page.$eval('#msProject', (e) => e.hidden), true);
  await shot(page, 'modstore-03-installed');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('an older version installed, the mods view finds its update and updates all', async () => {
  const inst = await instance('Updates');
  const id = fabric(inst, '1.19.2');
  const page = await openPage(w, '/#dashboard');
  await chooseVersion(page, id);
  await page.click('.nav-btn[data-view="modstore"]');
  await page.waitForFunction(() => document.querySelector('#msMc').value === '1.19.2');
  await searchFor(page, 'lithium');
  await page.click('#msResults .ms-card[data-id="gvQqBUqZ"] [data-act="open"].btn');
  await page.waitForSelector('#msProject [data-act="plan"][data-version="IQxlSIiw"]');
  // Newest first, only for 1.19.2 and Fabric; the beta is marked.
  const rows = await texts(page, '#msProject .ms-versions .tbody .tr > div:first-child');
  assert.equal(rows.length, 10);
  assert.match(rows[0], /mc1\.19\.2-0\.11\.1/);
  assert.ok((await texts(page, '#msProject .ms-versions .tbody .tag')).includes('Beta'));
  await page.click('#msProject [data-act="plan"][data-version="IQxlSIiw"]');
  await page.waitForFunction(() => document.querySelectorAll('#msPlan .plan-item').length === 1);
  await page.click('#plConfirm');
  await waitToast(page, '安装模组 完成');

  await page.click('.nav-btn[data-view="resource"]');
  await page.click('#resCheck');
  await page.waitForSelector('#resUpdates input[data-file]');
  assert.match((await texts(page, '#resUpdates .upd-list label'))[0], /^Lithium mc1\.19\.2-0\.10\.2 → mc1\.19\.2-0\.11\.1 · /);
  await shot(page, 'modstore-04-updates');
  await page.click('#resUpdateAll');  // the confirmation is accepted
  await waitToast(page, '更新模组 完成');
  await page.waitForFunction(() => [...document.querySelectorAll('#resTable .tr > div:first-child')].some((e) => e.textContent === 'lithium-fabric-mc1.19.2-0.11.1'));
  assert.deepEqual(readdirSync(join(inst, 'mods')), ['lithium-fabric-mc1.19.2-0.11.1.jar']);
  assert.ok(readFileSync(join(inst, 'mods', 'lithium-fabric-mc1.19.2-0.11.1.jar')).length > 0);
  await page.click('#resCheck');
  await waitText(page, '#resUpdates', '全部都是最新版本');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});
