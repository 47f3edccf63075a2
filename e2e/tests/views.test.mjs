// The game views driven against the real launcher, with small canned replies
// where a case needs data the launcher cannot be made to produce on demand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, toasts, waitToast, patchState, apiGet } from '../lib/world.mjs';

let w;
before(async () => { w = await startWorld(); });
after(async () => { await stopWorld(w); });

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const json = (body, status = 200) => (route) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
const XSS = '<img src=x onerror="window.__pwn=1">';

// 300 releases and 100 snapshots, newest first; one id carries markup.
function versionFixture() {
  const rows = [];
  for (let i = 0; i < 400; i++) {
    const snap = i % 4 === 3;
    rows.push({ id: snap ? `26w${String(i).padStart(2, '0')}a` : `1.${400 - i}`, type: snap ? 'snapshot' : 'release', releaseTime: '2026-11-0' + (1 + (i % 9)) + 'T10:00:00+00:00', installed: i === 0, latest: i < 2 });
  }
  rows[1] = { ...rows[1], id: XSS };
  return { ok: true, latest: { release: rows[0].id, snapshot: rows[3].id }, total: rows.length, versions: rows };
}

function requestsTo(page, path) {
  const seen = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === path) seen.push(r); });
  return seen;
}

test('version library: type filter, 260-row cap, literal ids, detail dialog', async () => {
  const page = await openPage(w, '/', {
    setup: async (p) => {
      await p.route('**/api/versions*', json(versionFixture()));
      await p.route('**/api/version-detail*', (route) => {
        const id = new URL(route.request().url()).searchParams.get('id');
        if (id === '1.398') return json({ ok: false, msg: '版本不存在' }, 404)(route);
        return json({ ok: true, id, type: 'release', releaseTime: '2026-11-01T10:00:00+00:00', mainClass: 'net.example.Main', javaMajor: 21, clientSize: 3 * 1048576, libCount: 42, inheritsFrom: '<b>base</b>' })(route);
      });
    },
  });
  await page.click('.nav-btn[data-view="versions"]');
  await page.waitForFunction(() => document.querySelector('#vTotal').textContent !== '—');
  const rows = () => page.$$eval('#vTable .tr', (r) => r.length);
  assert.equal(await text(page, '#vTotal'), '400');
  for (const [filter, want] of [['release', 260], ['all', 260], ['snapshot', 100]]) {
    await page.selectOption('#vFilter', filter);
    assert.equal(await rows(), want, filter);
  }
  await page.selectOption('#vFilter', 'release');
  const first = await page.$$eval('#vTable .tr:nth-child(-n+2) > div:first-child', (d) => d.map((e) => e.textContent));
  assert.deepEqual(first, ['1.400 最新', XSS + ' 最新']);
  assert.equal(await page.$$eval('#vTable .tr:first-child .btn', (b) => b.map((e) => e.textContent).join(',')), '详情,启动');
  assert.equal(await page.$$eval('#vTable .tr:nth-child(3) .btn', (b) => b.map((e) => e.textContent).join(',')), '详情,安装');
  await shot(page, '04-version-library');

  await page.click('#vTable .tr:nth-child(2) [data-act="detail"]');
  await page.waitForFunction(() => document.querySelector('#dvBody .kv'));
  assert.equal(await text(page, '#dvTitle'), '版本 ' + XSS);
  const kv = await page.$$eval('#dvBody .kv > div', (d) => d.map((e) => e.textContent));
  assert.deepEqual(kv, ['版本 ID', XSS, '类型', '正式版', '发布时间', '2026-11-01', 'Java 需求', 'Java 21', '客户端大小', '3.0 MB', '依赖库数量', '42', '主类', 'net.example.Main', '继承自', '<b>base</b>']);
  await shot(page, '05-version-detail');
  await page.mouse.click(5, 5); // the backdrop closes the dialog
  assert.equal(await page.$eval('#dlgVersion', (e) => e.hidden), true);

  await page.click('#vTable .tr:nth-child(3) [data-act="detail"]');
  await page.waitForFunction(() => document.querySelector('#dvBody .err-text'));
  assert.equal(await text(page, '#dvBody'), '版本不存在');
  await page.click('#dvClose');
  assert.equal(await page.$$eval('img', (i) => i.length), 0);
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await page.close();
});

test('version library: a refused install gives the button back; a failed list says why', async () => {
  const page = await openPage(w, '/#versions', {
    setup: async (p) => {
      await p.route('**/api/versions*', json(versionFixture()));
      await p.route('**/api/install', json({ ok: false, msg: '已有任务在进行：安装 1.1' }, 409));
    },
  });
  await page.waitForFunction(() => document.querySelector('#vTotal').textContent !== '—');
  const b = page.locator('#vTable .tr:nth-child(3) [data-act="install"]');
  await b.click();
  await waitToast(page, '已有任务在进行：安装 1.1');
  assert.equal(await b.textContent(), '安装');
  assert.equal(await b.isDisabled(), false);

  await page.unroute('**/api/versions*');
  await page.route('**/api/versions*', json({ ok: false, msg: '网络不可达' }, 500));
  await page.click('#vRefresh');
  await page.waitForFunction(() => document.querySelector('#vTable').textContent.startsWith('清单获取失败'));
  assert.equal(await text(page, '#vTable'), '清单获取失败：网络不可达');
  await page.close();
});

test('launch bar: no version, an incomplete version, a corrected player name and a started game', async () => {
  const page = await openPage(w, '/');
  const launches = requestsTo(page, '/api/launch');
  const checks = requestsTo(page, '/api/launch/check');
  await page.click('#btnLaunch');
  await waitToast(page, '请先选择已安装的版本');
  assert.equal(launches.length + checks.length, 0);
  await page.close();

  const missing = Array.from({ length: 15 }, (_, i) => `libraries/lib${i}.jar`);
  const p2 = await openPage(w, '/', {
    setup: async (p) => {
      await patchState(p, (s) => ({ ...s, installed: [{ id: '1.0', installed: true, sizeJar: 1, sizeJson: 1 }, { id: '2.0', installed: true, sizeJar: 1, sizeJson: 1 }] }));
      await p.route('**/api/launch/check', (r) => {
        const v = r.request().postDataJSON().version;
        return json(v === '2.0' ? { ok: true, ready: false, missing, missingCount: 15 } : { ok: true, ready: true, missing: null, missingCount: 0 })(r);
      });
      await p.route('**/api/launch', json({ ok: true, pid: 4242, version: '1.0', command: '' }));
    },
  });
  const launches2 = requestsTo(p2, '/api/launch');
  await p2.waitForFunction(() => document.querySelector('#lbVersion').options.length === 2);
  assert.equal(await text(p2, '#launchSub'), '版本 1.0');
  await p2.selectOption('#lbVersion', '2.0');
  assert.equal(await text(p2, '#launchSub'), '版本 2.0');
  await p2.fill('#lbPlayer', 'Steve!');
  await p2.click('#btnLaunch');
  await waitToast(p2, '版本文件不完整');
  assert.equal(await p2.inputValue('#lbPlayer'), 'Steve');
  const seen = await toasts(p2);
  assert.ok(seen.includes('玩家名已自动调整为合法形式：Steve'));
  assert.ok(seen.includes('版本文件不完整，缺少 15 个文件：' + missing.slice(0, 10).join('、')));
  assert.equal(await text(p2, '#launchSub'), '版本 2.0（文件不完整）');
  assert.equal(launches2.length, 0);

  await p2.selectOption('#lbVersion', '1.0');
  await p2.selectOption('#lbWin', '1280x720');
  await p2.check('#lbFull');
  await p2.click('#btnLaunch');
  await waitToast(p2, '已启动 1.0（PID 4242）');
  assert.deepEqual(launches2[0].postDataJSON(), { version: '1.0', player: 'Steve', width: 1280, height: 720, fullscreen: true, server: '' });
  // The poll does not rebuild an unchanged list, so the user's choice stays.
  await p2.waitForTimeout(1500);
  assert.equal(await p2.inputValue('#lbVersion'), '1.0');
  await p2.close();
});

test('installed list and launch bar show a version id with markup literally', async () => {
  const page = await openPage(w, '/#installed', {
    setup: (p) => patchState(p, (s) => ({ ...s, installed: [{ id: XSS, installed: true, sizeJar: 2048, sizeJson: 100 }] })),
  });
  await page.waitForFunction(() => document.querySelector('#lbVersion').value !== '');
  await page.click('.nav-btn[data-view="dashboard"]');
  await page.click('.nav-btn[data-view="installed"]');
  assert.equal(await text(page, '#lbVersion option'), XSS);
  assert.deepEqual(await page.$$eval('#instTable .tr > div', (d) => d.map((e) => e.textContent)), [XSS, '2.0 KB', '100 B', '启动']);
  assert.equal(await text(page, '#badgeInstalled'), '1');
  assert.equal(await page.$$eval('img', (i) => i.length), 0);
  assert.equal(await page.evaluate(() => window.__pwn), undefined);
  await page.close();
});

test('settings: the theme applies at once, saving persists, a reload shows the saved values', async () => {
  const page = await openPage(w, '/#settings');
  await page.waitForFunction(() => S.settingsInit);
  assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
  await shot(page, '06-settings-dark');
  await page.selectOption('#sTheme', 'light');
  assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
  await page.$eval('#sMem', (e) => { e.value = 6144; e.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, '#sMemLabel'), '6144 MB');
  await page.$eval('#sThreads', (e) => { e.value = 20; e.dispatchEvent(new Event('input')); });
  await page.selectOption('#sPerf', 'high');
  await page.fill('#sExtra', '  -XX:+UseZGC  ');
  await page.check('#sSoft');
  await page.click('#btnSaveSettings');
  await waitToast(page, '设置已保存');
  await shot(page, '07-settings-light');
  const saved = (await apiGet(w, '/api/settings')).body.settings;
  assert.deepEqual([saved.memoryMB, saved.threads, saved.theme, saved.perfProfile, saved.extraJvm, saved.softwareRender], [6144, 20, 'light', 'high', '-XX:+UseZGC', true]);

  await page.reload();
  // The page's modules, and with them S, arrive after the frame has painted.
  await page.waitForFunction(() => window.S && S.settingsInit && S.viewsReady);
  assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
  assert.equal(await page.inputValue('#sMem'), '6144');
  assert.equal(await page.inputValue('#sPerf'), 'high');
  // Later polls do not overwrite an unsaved edit.
  await page.fill('#sExtra', 'draft');
  await page.waitForTimeout(1500);
  assert.equal(await page.inputValue('#sExtra'), 'draft');
  await page.selectOption('#sTheme', 'dark');
  await page.click('#btnSaveSettings');
  await waitToast(page, '设置已保存');
  await page.close();
});

test('settings: speed test marks the current source, the clean-up asks only when it found something', async () => {
  const results = [{ id: 'official', name: '官方源', ok: true, speed: 812.6, ms: 120 }, { id: 'bmclapi', name: 'BMCLAPI', ok: false, speed: 0, ms: 0 }];
  let scan = { ok: true, items: null, total: 0 };
  const page = await openPage(w, '/#settings', {
    setup: async (p) => {
      await p.route('**/api/speedtest', json({ ok: true, results, current: 'official' }));
      await p.route('**/api/speedtest/auto', json({ ok: true, results, current: 'bmclapi' }));
      await p.route('**/api/cleanup/scan', (r) => json(scan)(r));
      await p.route('**/api/cleanup', json({ ok: true, count: 2, freed: 2048 }));
    },
  });
  await page.click('#sSpeed');
  await page.waitForSelector('.speed-row');
  assert.deepEqual(await page.$$eval('.speed-row', (r) => r.map((e) => [e.textContent, e.classList.contains('cur')])), [
    ['官方源（当前）813 KB/s · 120 ms', true], ['BMCLAPI超时 / 不可达', false]]);
  await page.click('#sSpeedAuto');
  await waitToast(page, '已切换到最快源：BMCLAPI');
  assert.equal(await page.inputValue('#sMirror'), 'bmclapi');
  assert.deepEqual(await page.$$eval('.speed-row.cur', (r) => r.map((e) => e.textContent)), ['BMCLAPI（当前）超时 / 不可达']);

  const dialogs = [];
  page.onDialog = (d) => { dialogs.push(d.message()); return d.accept(); };
  await page.click('#sClean');
  await waitToast(page, '已清理 2 项，释放 2.0 KB');
  assert.deepEqual(dialogs, []);
  scan = { ok: true, items: [{ path: 'a', size: 1024 }, { path: 'b', size: 1024 }], total: 2048 };
  const cleans = requestsTo(page, '/api/cleanup');
  page.onDialog = (d) => { dialogs.push(d.message()); return d.dismiss(); };
  await page.click('#sClean');
  await page.waitForFunction(() => true);
  await page.waitForTimeout(500);
  assert.deepEqual(dialogs, ['发现 2 项可清理内容，共 2.0 KB，确定清理？']);
  assert.equal(cleans.length, 0, 'a refused confirmation cleans nothing');
  await page.close();
});

test('routes that are not served yet leave the page working with the failure text', async () => {
  const page = await openPage(w, '/#settings', {
    setup: async (p) => {
      for (const r of ['/api/cleanup/scan', '/api/cleanup', '/api/memory-recommend', '/api/heal', '/api/modgraph', '/api/saves', '/api/history'])
        await p.route('**' + r, (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' }));
    },
  });
  await page.click('#sClean');
  await waitToast(page, '此功能尚未开放');
  await page.click('#sMemRec');
  await waitToast(page, '获取失败');
  await page.click('.nav-btn[data-view="dashboard"]');
  await page.click('#healBtn');
  await page.waitForFunction(() => document.querySelector('#healBtn').textContent === '再体检一次');
  await page.click('#mgBtn');
  assert.equal(await text(page, '#healFig'), '未检测');
  assert.equal(await text(page, '#dcSaves'), '—');
  // The unserved areas say so where their lists would be.
  for (const [view, body] of [['saves', '#svTable'], ['history', '#hiTable']]) {
    await page.click(`.nav-btn[data-view="${view}"]`);
    await page.waitForFunction((b) => document.querySelector(b).textContent === '此功能尚未开放', body);
  }
  assert.ok((await toasts(page)).includes('此功能尚未开放'), 'the repair pass says so too');
  assert.deepEqual(await page.$$eval('.view.show', (s) => s.map((e) => e.id)), ['view-history']);
  assert.deepEqual(page.errors.filter((e) => !e.url).map((e) => e.text), [], 'no uncaught exception');
  await page.close();
});

test('instances: "默认" cannot be deleted and sends nothing; create, switch and delete', async () => {
  const page = await openPage(w, '/');
  const deletes = requestsTo(page, '/api/instances/delete');
  const dialogs = [];
  page.onDialog = (d) => { dialogs.push(d.message()); return d.accept(); };
  assert.equal(await page.inputValue('#instSel'), '默认');
  await page.click('#instDel');
  await waitToast(page, '默认实例不可删除');
  assert.equal(deletes.length, 0);
  assert.deepEqual(dialogs, []);

  page.onDialog = (d) => { dialogs.push(d.message()); return d.type() === 'prompt' ? d.accept('  Modded ') : d.accept(); };
  await page.click('#instNew');
  await waitToast(page, '已创建实例：Modded');
  await page.waitForFunction(() => [...document.querySelectorAll('#instSel option')].map((o) => o.value).join(',') === '默认,Modded');
  await shot(page, '16-instances');
  await page.selectOption('#instSel', '默认');
  await waitToast(page, '已切换到实例：默认');
  await page.selectOption('#instSel', 'Modded');
  await waitToast(page, '已切换到实例：Modded');
  await page.waitForFunction(() => S.state.settings.currentInstance === 'Modded');
  await page.click('.nav-btn[data-view="dashboard"]');
  await page.waitForFunction(() => document.querySelector('#dcInst').textContent === 'Modded');
  await page.click('#instDel');
  await waitToast(page, '已删除实例：Modded');
  assert.ok(dialogs.includes('确定删除实例「Modded」？仅从列表移除，不删磁盘数据。'));
  await page.waitForFunction(() => document.querySelector('#instSel').value === '默认');
  await page.close();
});

test('offline account: the name reaches the chip, the launch bar and the current line', async () => {
  const page = await openPage(w, '/#account');
  const posts = requestsTo(page, '/api/account/offline');
  await page.click('#offUse');
  await waitToast(page, '请输入玩家名');
  assert.equal(posts.length, 0);
  await page.fill('#offName', ' Steve ');
  await page.click('#offUse');
  await waitToast(page, '已切换到离线账户：Steve');
  await page.waitForFunction(() => document.querySelector('#accName').textContent === 'Steve');
  assert.equal(await text(page, '#accAvatar'), 'S');
  assert.equal(await text(page, '#accMode'), '离线账户');
  assert.equal(await page.inputValue('#lbPlayer'), 'Steve');
  assert.match(await text(page, '#offCurrent'), /^Steve {2}· {2}[0-9a-f-]{32,36}$/);
  await shot(page, '08-account');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('phone layout at 375 px: one scrolling page, sticky bars, cards instead of tables', async () => {
  const page = await openPage(w, '/', { viewport: { width: 375, height: 740 } });
  await page.waitForFunction(() => S.settingsInit);
  await page.waitForTimeout(400);
  await shot(page, '09-phone-dashboard');
  const look = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      topbar: [cs('.topbar').position, cs('.topbar').height],
      nav: [cs('#side').position, cs('#side').flexDirection, cs('#side').overflowX],
      groupLabels: cs('.nav-group').display,
      icons: cs('.nav-btn i').display,
      versionLine: cs('.side-foot').display,
      launchbar: cs('.launchbar').position,
      windowField: cs('.lb-win').display,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      wider: document.scrollingElement.scrollWidth > window.innerWidth,
    };
  });
  assert.deepEqual(look, {
    topbar: ['sticky', '56px'], nav: ['sticky', 'row', 'auto'], groupLabels: 'none', icons: 'none', versionLine: 'none',
    launchbar: 'sticky', windowField: 'none', pageScrolls: true, wider: false,
  });
  await page.click('.nav-btn[data-view="settings"]');
  await page.waitForTimeout(300);
  await shot(page, '10-phone-settings');
  await page.close();
});
