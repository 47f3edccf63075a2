// First render of the launcher's page: first contentful paint after the
// document request, from the browser's navigation timing. Each sample is the
// first navigation of a freshly started headless Chromium, taken once right
// after the browser starts and once after it has settled; the baseline is a
// one-line page served by the same launcher in the same run. With --against,
// another copy of the page (say an older one, from
// `git archive <rev> web | tar -x -C <dir>`) is measured in the same rounds
// and the page's figures are given as a ratio against it too.
//   node bench/first-render.mjs [rounds] [--against <dir holding web/>]
//   (TOVRA_BUILD_DIR picks the build)
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.TOVRA_BUILD_DIR || join(here, '..', '..', 'build'));
const args = process.argv.slice(2);
const againstAt = args.indexOf('--against');
const against = againstAt >= 0 ? resolve(args.splice(againstAt, 2)[1], 'web') : null;
const rounds = Number(args[0] || 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The launcher serves files from a "web" folder beside it before its own, so
// a copy next to such a folder serves the baseline page too.
const root = mkdtempSync(join(tmpdir(), 'tovra-bench-web-'));
mkdirSync(join(root, 'bin', 'web'), { recursive: true });
copyFileSync(join(buildDir, 'tovra'), join(root, 'bin', 'tovra'));
writeFileSync(join(root, 'bin', 'web', 'baseline.html'),
  '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>x</title></head><body><h1>刷 TOVRA 下载与离线启动</h1></body></html>');
// The other page lives in a folder of its own; its relative links stay inside it.
if (against) cpSync(against, join(root, 'bin', 'web', 'against'), { recursive: true });
const pages = ['/', '/baseline.html', ...(against ? ['/against/index.html'] : [])];

const env = { ...process.env, APPDATA: join(root, 'appdata') };
mkdirSync(env.APPDATA);
const dead = 'http://127.0.0.1:9';
for (const s of ['META', 'LIBRARIES', 'RESOURCES', 'BMCLAPI', 'ADOPTIUM', 'FABRIC_META', 'QUILT_META', 'CURSEFORGE',
  'MS_LOGIN', 'XBL_USER', 'XSTS', 'MC_SERVICES', 'UPDATE', 'ACCOUNT']) env['TOVRA_URL_' + s] = dead;
const port = await new Promise((ok, fail) => {
  const srv = createServer();
  srv.once('error', fail);
  srv.listen(0, '127.0.0.1', () => { const p = srv.address().port; srv.close(() => ok(p)); });
});
const launcher = spawn(join(root, 'bin', 'tovra'), ['--headless', '--port', String(port)], { env, stdio: 'ignore' });
const url = 'http://127.0.0.1:' + port;
try {
  for (let i = 0; ; i++) {
    try { if ((await fetch(url + '/api/ping')).ok) break; } catch { /* not yet */ }
    if (i > 100) throw new Error('launcher did not start');
    await sleep(50);
  }
  const samples = {};
  for (let round = 0; round < rounds; round++) {
    for (const settle of [0, 1500]) {
      for (const path of pages) {
        const ctx = await chromium.launchPersistentContext(mkdtempSync(join(root, 'profile-')), {
          executablePath: process.env.TOVRA_CHROMIUM || '/usr/bin/chromium', headless: true, viewport: { width: 1366, height: 800 },
          args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        });
        await sleep(settle);
        const page = await ctx.newPage();
        await page.goto(url + path);
        await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
        const fcp = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime - performance.getEntriesByType('navigation')[0].requestStart);
        (samples[settle + path] ||= []).push(fcp);
        if (path !== '/baseline.html') {
          // When the page has drawn its first state: usable, not only painted.
          await page.waitForFunction(() => performance.getEntriesByName('tovra-first-state').length > 0, null, { timeout: 30000 });
          (samples[settle + path + ' state'] ||= []).push(await page.evaluate(() => performance.getEntriesByName('tovra-first-state')[0].startTime - performance.getEntriesByType('navigation')[0].requestStart));
        }
        await ctx.close();
      }
    }
  }
  const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[s.length >> 1]; };
  for (const [settle, what] of [[0, 'browser just started'], [1500, 'browser settled']]) {
    const page = median(samples[settle + '/']), base = median(samples[settle + '/baseline.html']);
    console.log(`first render (${what}), median of ${rounds}: page ${page.toFixed(0)} ms, one-line page ${base.toFixed(0)} ms, ratio ${(page / base).toFixed(2)}x (target: page under 300 ms)`);
    if (!against) continue;
    const other = median(samples[settle + '/against/index.html']);
    const state = median(samples[settle + '/ state']), otherState = median(samples[settle + '/against/index.html state']);
    console.log(`  against ${against}: first paint ${page.toFixed(0)} vs ${other.toFixed(0)} ms, ratio ${(page / other).toFixed(2)}x; first state drawn ${state.toFixed(0)} vs ${otherState.toFixed(0)} ms, ratio ${(state / otherState).toFixed(2)}x`);
  }
} finally {
  launcher.kill();
  rmSync(root, { recursive: true, force: true });
}
