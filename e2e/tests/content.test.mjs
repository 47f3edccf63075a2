// The content views against the real launcher and the loopback services:
// loaders, featured bundles, modpack import, mods and their dependency
// report, saves, skins. Each case works in an instance of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWorld, stopWorld, openPage, shot, realErrors, waitToast, apiGet, apiPost } from '../lib/world.mjs';
import { zip, unzipEntry, modJar, png } from '../lib/files.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = (rel) => readFileSync(join(here, '..', '..', 'tests', 'data', rel));
const PACK = data('modpacks/the-client-mods-1.18.1-fabric-2.0.0.zip');
const PACK_FILES = JSON.parse(unzipEntry(PACK, 'manifest.json')).files.map((f) => `${f.projectID}-${f.fileID}`);

let w, cfDir;
before(async () => {
  // CurseForge's file host: one jar per file of the pack.
  cfDir = mkdtempSync(join(tmpdir(), 'tovra-cf-'));
  for (const pair of PACK_FILES) {
    const [p, f] = pair.split('-');
    mkdirSync(join(cfDir, p, f), { recursive: true });
    writeFileSync(join(cfDir, p, f, pair + '.jar'), modJar({ schemaVersion: 1, id: 'cf' + p, depends: {} }));
  }
  w = await startWorld({ fakeworldArgs: ['--loaders', '1.20.1', '--loaders', '26.3', '--folder', '/cf-files=' + cfDir] });
});
after(async () => {
  await stopWorld(w);
  rmSync(cfDir, { recursive: true, force: true });
});

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const waitText = (page, sel, want) => page.waitForFunction(([s, t]) => {
  const e = document.querySelector(s);
  return e && e.textContent === t;
}, [sel, want]);
const firstCells = (page, body) => texts(page, `${body} .tr > div:first-child`);
const size = (buf) => (buf.length < 1024 ? buf.length + ' B' : (buf.length / 1024).toFixed(1) + ' KB');

// A new instance made current; returns its folder.
async function instance(name) {
  assert.equal((await apiPost(w, '/api/instances/create', { name })).body.ok, true);
  assert.equal((await apiPost(w, '/api/instances/switch', { name })).body.ok, true);
  return dirname((await apiGet(w, '/api/saves')).body.dir);
}

function vanilla(inst, id) {
  mkdirSync(join(inst, 'versions', id), { recursive: true });
  writeFileSync(join(inst, 'versions', id, id + '.json'), JSON.stringify({ id, type: 'release', mainClass: 'net.minecraft.client.main.Main' }));
}

// Chooses a file through the button that opens the chooser.
async function choose(page, button, name, buffer, mimeType = 'application/octet-stream') {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles({ name, mimeType, buffer });
}

function requestsTo(page, path) {
  const seen = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === path) seen.push(r); });
  return seen;
}

test('a fresh instance: the empty texts of every content view', async () => {
  await instance('Empty');
  const page = await openPage(w, '/#resource');
  const cases = [
    ['resource', '#resTable', '还没有模组，点右上角上传，或从模组站下载后放入目录'],
    ['saves', '#svTable', '还没有存档，进游戏创建世界后这里会显示'],
    ['skins', '#skTable', '还没有保存的皮肤'],
    ['skins', '#skCount', '0 个'],
    ['skins', '#skName', '未选择'],
    ['loaders', '#ldVersion', '请先安装原版版本'],
    ['loaders', '#ldFabric', '请先在版本库安装一个原版版本'],
    ['loaders', '#ldQuilt', '请先在版本库安装一个原版版本'],
  ];
  for (const [view, sel, want] of cases) {
    await page.click(`.nav-btn[data-view="${view}"]`);
    await waitText(page, sel, want);
  }
  await page.click('.nav-btn[data-view="resource"]');
  await page.click('#resSeg [data-which="shaderpacks"]');
  await waitText(page, '#resTable', '还没有光影，点右上角上传，或从模组站下载后放入目录');

  // Four bundles, none installed, three cards to a row.
  await page.click('.nav-btn[data-view="featured"]');
  await page.waitForFunction(() => document.querySelectorAll('#ftCards .card').length === 4);
  assert.deepEqual(await texts(page, '#ftCards .card-head .tag'), ['未安装', '未安装', '未安装', '未安装']);
  const tops = await page.$$eval('#ftCards .card', (c) => c.map((e) => Math.round(e.getBoundingClientRect().top)));
  assert.ok(tops[0] === tops[1] && tops[1] === tops[2] && tops[3] > tops[0], 'three per row: ' + tops);
  assert.deepEqual(await texts(page, '#ftCards .card:nth-child(3) .mod-lines .tag.gold'), ['主模组', '主模组']);
  await shot(page, 'content-01-featured');

  await page.click('.nav-btn[data-view="dashboard"]');
  await page.click('#mgBtn');
  await waitText(page, '#checkOut', '依赖关系完整，没有发现冲突。');
  assert.equal(await text(page, '#mgFig'), '模组 0 · 缺前置 0');
  assert.equal(await text(page, '#mgDetail'), '冲突 0 · 循环依赖 0');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('loaders install for the second installed version; the featured pack that needs it then installs', async () => {
  const inst = await instance('Loaders');
  vanilla(inst, '1.20.1');
  vanilla(inst, '26.3');
  const page = await openPage(w, '/#featured');
  const utility = '#ftCards .card:nth-child(3) .btn';
  await page.waitForSelector(utility);
  await page.click(utility);
  await waitToast(page, '请先为 26.3 安装 Fabric 加载器，再安装模组');
  assert.deepEqual(await page.$eval(utility, (b) => [b.textContent, b.disabled]), ['一键安装', false]);

  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/api/loaders?')) asked.push(new URL(r.url()).searchParams.get('mc')); });
  await page.click('.nav-btn[data-view="loaders"]');
  await page.waitForFunction(() => document.querySelectorAll('#ldFabric .tr').length > 1);
  assert.deepEqual(await texts(page, '#ldVersion option'), ['1.20.1', '26.3']);
  assert.equal(await page.inputValue('#ldVersion'), '1.20.1');
  // The service lists 40 Fabric builds; the table shows the first 30.
  assert.equal((await firstCells(page, '#ldFabric')).length, 30);
  assert.equal((await firstCells(page, '#ldFabric'))[0], '0.16.10');
  assert.deepEqual(await texts(page, '#ldQuilt .tr .tag'), ['测试', '测试', '稳定', '稳定', '测试', '稳定', '稳定', '稳定']);

  await Promise.all([page.waitForResponse((r) => r.url().includes('/api/loaders?mc=26.3')), page.selectOption('#ldVersion', '26.3')]);
  await shot(page, 'content-02-loaders');
  await page.click('#ldFabric .tr:first-child [data-act="install"]');
  await waitToast(page, '开始安装 fabric 0.16.10');
  await waitToast(page, '安装 fabric 加载器 0.16.10 完成');
  assert.deepEqual(asked, ['1.20.1', '26.3']);

  // The new version is listed, and the user's choice stays.
  await page.click('#view-loaders [data-act="reload"]');
  await page.waitForFunction(() => document.querySelectorAll('#ldVersion option').length === 3);
  assert.deepEqual(await texts(page, '#ldVersion option'), ['1.20.1', '26.3', '26.3-fabric-0.16.10']);
  assert.equal(await page.inputValue('#ldVersion'), '26.3');
  const desc = JSON.parse(readFileSync(join(inst, 'versions', '26.3-fabric-0.16.10', '26.3-fabric-0.16.10.json'), 'utf8'));
  assert.equal(desc.inheritsFrom, '26.3');
  assert.deepEqual(readdirSync(join(inst, 'versions')).sort(), ['1.20.1', '26.3', '26.3-fabric-0.16.10']);
  const libs = join((await apiGet(w, '/api/state')).body.settings.gameDir, 'libraries', 'net', 'fabricmc');
  assert.ok(existsSync(join(libs, 'fabric-loader', '0.16.10', 'fabric-loader-0.16.10.jar')));
  assert.ok(existsSync(join(libs, 'intermediary', '26.3', 'intermediary-26.3.jar')));

  await page.click('.nav-btn[data-view="featured"]');
  await page.click(utility);
  await waitToast(page, '已安装');
  await page.waitForFunction((s) => document.querySelector(s).disabled, utility);
  assert.equal(await text(page, utility), '已安装');
  assert.equal(await text(page, '#ftCards .card:nth-child(3) .card-head .tag'), '已安装');
  assert.deepEqual(await texts(page, '#ftCards .card:not(:nth-child(3)) .btn'), ['一键安装', '一键安装', '一键安装']);
  for (const f of ['quibconfig.jar', 'fabric-api.jar', 'jei.jar', 'pelmos-minimap.jar']) assert.ok(existsSync(join(inst, 'mods', f)), f);
  await shot(page, 'content-03-featured-installed');
  // The browser logs the refused first install; nothing else went wrong.
  assert.deepEqual((await realErrors(w, page)).map((e) => e.replace(/ @ .*\/api/, ' @ /api')),
    ['Failed to load resource: the server responded with a status of 500 (Internal Server Error) @ /api/featured/install']);
  await page.close();
});

test('a CurseForge pack is imported from the page, and the same file can be chosen again', async () => {
  const inst = await instance('Pack');
  const page = await openPage(w, '/#featured');
  const imports = requestsTo(page, '/api/modpack/import');
  await choose(page, '#mpImport', 'the-client-mods.zip', PACK, 'application/zip');
  await waitToast(page, '正在解析整合包…');
  await waitToast(page, '整合包导入任务已开始，看底部进度');
  await waitToast(page, '导入整合包 完成', 30000);
  assert.deepEqual(readdirSync(join(inst, 'mods')).sort(), PACK_FILES.map((p) => p + '.jar').sort());
  assert.match(imports[0].headers()['content-type'], /^multipart\/form-data/);

  await page.click('.nav-btn[data-view="resource"]');
  await page.waitForFunction((n) => document.querySelectorAll('#resTable .tr').length === n, PACK_FILES.length);
  assert.deepEqual(await firstCells(page, '#resTable'), PACK_FILES.slice().sort());

  await page.click('.nav-btn[data-view="featured"]');
  await page.evaluate(() => { window.__toastLog.length = 0; });
  await choose(page, '#mpImport', 'the-client-mods.zip', PACK, 'application/zip');
  await waitToast(page, '整合包导入任务已开始，看底部进度');
  assert.equal(imports.length, 2);
  await waitToast(page, '导入整合包 完成', 30000);
  await page.close();
});

test('mods: upload, dependency report, switch off, delete; resource packs go to their own folder', async () => {
  const inst = await instance('Mods');
  const page = await openPage(w, '/#resource');
  await waitText(page, '#resTable', '还没有模组，点右上角上传，或从模组站下载后放入目录');
  const jars = [
    ['sodium.jar', data('mods/sodium-mc1.20.1-0.5.12-beta.2.fabric.mod.json')],
    ['a.jar', JSON.stringify({ schemaVersion: 1, id: 'alpha', name: 'Alpha Mod', depends: { beta: '*', minecraft: '*' }, breaks: { sodium: '*' } })],
    ['b.jar', JSON.stringify({ schemaVersion: 1, id: 'beta', depends: { alpha: '*' } })],
  ];
  const bufs = jars.map(([, meta]) => zip([['fabric.mod.json', meta]]));
  for (const [i, [name]] of jars.entries()) {
    await choose(page, '#resUpload', name, bufs[i], 'application/java-archive');
    await waitToast(page, '已上传 ' + name);
  }
  await page.waitForFunction(() => document.querySelectorAll('#resTable .tr').length === 3);
  assert.deepEqual(await firstCells(page, '#resTable'), ['a', 'b', 'sodium']);
  assert.deepEqual(await texts(page, '#resTable .tr:first-child > div'), ['a', size(bufs[1]), '.jar', '已启用', '禁用删除']);

  const report = async () => {
    await page.click('.nav-btn[data-view="dashboard"]');
    await page.evaluate(() => { document.querySelector('#checkOut').textContent = ''; });
    await page.click('#mgBtn');
    await page.waitForFunction(() => document.querySelector('#checkOut').textContent !== '');
    return [await text(page, '#mgFig'), await text(page, '#mgDetail'), (await text(page, '#checkOut')).split('\n').sort()];
  };
  assert.deepEqual(await report(), ['模组 3 · 缺前置 2', '冲突 1 · 循环依赖 1', [
    '冲突：Alpha Mod × sodium',
    '循环：alpha → beta → alpha',
    '缺前置：Sodium 需要 fabric-rendering-data-attachment-v1',
    '缺前置：Sodium 需要 fabric-rendering-fluids-v1',
  ]]);
  await shot(page, 'content-04-dependency-report');

  // Switched off, sodium leaves the report, and with it the conflict.
  await page.click('.nav-btn[data-view="resource"]');
  await page.click('#resTable .tr:nth-child(3) [data-act="toggle"]');
  await waitText(page, '#resTable .tr:nth-child(3) > div:nth-child(4)', '已禁用');
  assert.equal(await text(page, '#resTable .tr:nth-child(3) [data-act="toggle"]'), '启用');
  assert.ok(existsSync(join(inst, 'mods', 'sodium.jar.disabled')));
  assert.deepEqual(await report(), ['模组 2 · 缺前置 0', '冲突 0 · 循环依赖 1', ['循环：alpha → beta → alpha']]);

  // Deleting asks first; a refusal keeps the file.
  await page.click('.nav-btn[data-view="resource"]');
  const dialogs = [];
  const deletes = requestsTo(page, '/api/resource-files/delete');
  page.onDialog = (d) => { dialogs.push(d.message()); return d.dismiss(); };
  await page.click('#resTable .tr:first-child [data-act="delete"]');
  page.onDialog = (d) => { dialogs.push(d.message()); return d.accept(); };
  await page.click('#resTable .tr:first-child [data-act="delete"]');
  await waitToast(page, '已删除');
  await page.waitForFunction(() => document.querySelectorAll('#resTable .tr').length === 2);
  assert.deepEqual(dialogs, ['确定删除「a.jar」？', '确定删除「a.jar」？']);
  assert.equal(deletes.length, 1, 'the refused confirmation sent nothing');
  assert.deepEqual(readdirSync(join(inst, 'mods')).sort(), ['b.jar', 'sodium.jar.disabled']);

  await page.click('#resSeg [data-which="resourcepacks"]');
  await waitText(page, '#resTable', '还没有资源包，点右上角上传，或从模组站下载后放入目录');
  await choose(page, '#resUpload', 'Faithful.zip', zip([['pack.mcmeta', '{"pack":{"pack_format":15}}']]), 'application/zip');
  await page.waitForFunction(() => document.querySelectorAll('#resTable .tr [data-act="delete"]').length === 1);
  assert.deepEqual(await texts(page, '#resTable .tr > div:nth-child(3)'), ['.zip']);
  assert.deepEqual(readdirSync(join(inst, 'resourcepacks')), ['Faithful.zip']);
  await shot(page, 'content-05-resourcepacks');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('saves: figures, a backup archive on disk, delete after the warning', async () => {
  const inst = await instance('Saves');
  const world = join(inst, 'saves', 'New World');
  mkdirSync(join(world, 'region'), { recursive: true });
  writeFileSync(join(world, 'level.dat'), Buffer.alloc(1000, 1));
  writeFileSync(join(world, 'region', 'r.0.0.mca'), Buffer.alloc(3000, 2));
  mkdirSync(join(inst, 'saves', 'not a world'));
  const page = await openPage(w, '/#saves');
  await page.waitForFunction(() => document.querySelectorAll('#svTable .tr:not(.empty)').length === 1);
  assert.deepEqual((await texts(page, '#svTable .tr > div')).slice(0, 2), ['New World', '3.9 KB']);
  assert.deepEqual(await texts(page, '#view-saves .fig-label'), ['存档数', '总游戏时长', '占用空间']);
  assert.deepEqual(await texts(page, '#view-saves .fig-val'), ['1', '0 秒', '3.9 KB']);
  await shot(page, 'content-06-saves');

  await page.click('#svTable [data-act="backup"]');
  await waitToast(page, '已备份 New World');
  const backups = readdirSync(join(inst, 'backups'));
  assert.equal(backups.length, 1);
  assert.match(backups[0], /^New World_\d{8}-\d{6}\.zip$/);
  const archive = readFileSync(join(inst, 'backups', backups[0]));
  assert.deepEqual(unzipEntry(archive, 'region/r.0.0.mca'), Buffer.alloc(3000, 2));

  const dialogs = [];
  page.onDialog = (d) => { dialogs.push(d.message()); return d.accept(); };
  await page.click('#svTable [data-act="delete"]');
  await waitToast(page, '已删除');
  await waitText(page, '#svTable', '还没有存档，进游戏创建世界后这里会显示');
  assert.deepEqual(dialogs, ['确定删除存档「New World」？此操作不可恢复，建议先备份。']);
  assert.equal(existsSync(world), false);
  assert.deepEqual(readdirSync(join(inst, 'backups')), backups);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('skins: Steve.PNG with an empty player field, the unsmoothed preview, another skin and 使用', async () => {
  const inst = await instance('Skins');
  const RED = [200, 40, 40, 255], BLUE = [40, 60, 200, 255];
  const checker = png(64, 64, (x, y) => ((x >> 3) + (y >> 3)) % 2 ? BLUE : RED);
  const page = await openPage(w, '/#skins');
  const uploads = requestsTo(page, '/api/skins/upload');
  await page.fill('#lbPlayer', '');
  await choose(page, '#skUpload', 'Steve.PNG', checker, 'image/png');
  await waitToast(page, '皮肤已保存：Steve.png');
  assert.equal(new URL(uploads[0].url()).searchParams.get('player'), 'Steve');
  await waitText(page, '#skName', 'Steve');
  assert.equal(await text(page, '#skCount'), '1 个');
  assert.deepEqual(await texts(page, '#skTable .tr > div'), ['Steve', size(checker), '当前']);
  assert.deepEqual(readFileSync(join(inst, 'skins', 'Steve.png')), checker);

  // Scaled to 120 px without smoothing: only the skin's own two colours.
  const colours = () => page.evaluate(() => {
    const cv = document.querySelector('#skCanvas');
    const px = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    const seen = new Set();
    for (let i = 0; i < px.length; i += 4) seen.add(px.slice(i, i + 4).join(','));
    return [cv.getBoundingClientRect().width, [...seen].sort()];
  });
  await page.waitForFunction(() => document.querySelector('#skCanvas').getContext('2d').getImageData(60, 60, 1, 1).data[3] === 255);
  assert.deepEqual(await colours(), [120, [BLUE.join(','), RED.join(',')].sort()]);
  await shot(page, 'content-07-skins');

  await page.fill('#lbPlayer', 'Alex');
  await choose(page, '#skUpload', 'anything.png', png(64, 32, () => BLUE), 'image/png');
  await waitToast(page, '皮肤已保存：Alex.png');
  await waitText(page, '#skCount', '2 个');
  assert.equal(await text(page, '#skName'), 'Alex');
  await page.click('#skTable [data-act="use"]');
  await waitToast(page, '已切换皮肤');
  await waitText(page, '#skName', 'Steve');
  assert.deepEqual(await texts(page, '#skTable .tr > div:nth-child(3)'), ['使用', '当前']);
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('settings: the clean-up finds the leftovers of broken installs, asks, and removes them', async () => {
  const inst = await instance('Cleanup');
  mkdirSync(join(inst, 'mods'), { recursive: true });
  writeFileSync(join(inst, 'mods', 'sodium.jar.part'), Buffer.alloc(100));
  writeFileSync(join(inst, 'mods', 'empty.jar'), '');
  mkdirSync(join(inst, 'versions', 'broken'), { recursive: true });
  writeFileSync(join(inst, 'versions', 'broken', 'install.log'), Buffer.alloc(50));
  writeFileSync(join(inst, 'mods', 'kept.jar'), 'x');
  const page = await openPage(w, '/#settings');
  const dialogs = [];
  page.onDialog = (d) => { dialogs.push(d.message()); return d.accept(); };
  await page.click('#sClean');
  await waitToast(page, '已清理 3 项，释放 150 B');
  assert.deepEqual(dialogs, ['发现 3 项可清理内容，共 150 B，确定清理？']);
  assert.deepEqual(readdirSync(join(inst, 'mods')), ['kept.jar']);
  assert.deepEqual(readdirSync(join(inst, 'versions')), []);
  // Nothing left: it cleans at once without asking.
  await page.click('#sClean');
  await waitToast(page, '已清理 0 项，释放 0 B');
  assert.equal(dialogs.length, 1);
  await page.close();
});
