// Starts the real launcher (and the loopback stand-in for outside services,
// when it is built) plus a headless Chromium, and stops all of them by PID.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, createWriteStream, copyFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const buildDir = resolve(process.env.TOVRA_BUILD_DIR || join(here, '..', '..', 'build'));
export const shotDir = join(here, '..', 'screenshots');
const chromiumPath = process.env.TOVRA_CHROMIUM || '/usr/bin/chromium';

const SERVICES = ['META', 'LIBRARIES', 'RESOURCES', 'BMCLAPI', 'ADOPTIUM', 'FABRIC_META', 'QUILT_META',
  'CURSEFORGE', 'MS_LOGIN', 'XBL_USER', 'XSTS', 'MC_SERVICES', 'UPDATE', 'ACCOUNT',
  'FORGE_MAVEN', 'FORGE_FILES', 'NEOFORGE_MAVEN', 'MODRINTH', 'MODRINTH_CDN', 'AUTHLIB_INJECTOR'];

export const hasFakeworld = existsSync(join(buildDir, 'fakeworld'));

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => ok(port)); });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const t = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone */ } }, 3000);
    child.once('exit', () => { clearTimeout(t); ok(); });
    try { process.kill(child.pid, 'SIGTERM'); } catch { clearTimeout(t); ok(); }
  });
}

// The stand-in prints its base address on a line of its own.
function startFakeworld(logDir, args = []) {
  return new Promise((ok, fail) => {
    const child = spawn(join(buildDir, 'fakeworld'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const log = createWriteStream(join(logDir, 'fakeworld.log'));
    child.stderr.pipe(log);
    let buf = '';
    const timer = setTimeout(() => fail(new Error('fakeworld printed no address')), 90000);
    child.once('error', (e) => { clearTimeout(timer); fail(e); });
    child.stdout.on('data', (d) => {
      if (buf === null) { log.write(d); return; }
      buf += d;
      // The address line; anything printed before it (the test game's compiler) goes to the log.
      const m = /^(http:\/\/127\.0\.0\.1:\d+)\/*\s*$/m.exec(buf);
      if (m) {
        clearTimeout(timer);
        log.write(buf.slice(0, m.index));
        buf = null;
        ok({ child, base: m[1] });
      }
    });
  });
}

export async function startWorld(opts = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tovra-e2e-'));
  const appdata = join(root, 'appdata');
  mkdirSync(appdata);
  const world = { root, appdata, dataDir: join(appdata, '刷TOVRA'), children: [] };
  try {
    const env = { ...process.env, APPDATA: appdata, ...(opts.env || {}) };
    delete env.USERPROFILE;
    if (hasFakeworld && opts.fakeworld !== false) {
      const fw = await startFakeworld(root, opts.fakeworldArgs);
      world.children.push(fw.child);
      world.fakeworld = fw.base;
      for (const s of SERVICES) env['TOVRA_URL_' + s] = fw.base;
      // The loaders' repository has a port of its own, reached only when trusted.
      env.TOVRA_TRUSTED_ORIGINS = await (await fetch(fw.base + '/_control/trusted-origins')).text();
    } else {
      // Nothing outside is reachable: every service points at a closed loopback port.
      const dead = 'http://127.0.0.1:' + (await freePort());
      for (const s of SERVICES) env['TOVRA_URL_' + s] = dead;
    }
    // opts.installCopy: the launcher and its libs folder run from a copy in
    // the world's folder, so that what it writes beside itself stays there.
    let exe = join(buildDir, 'tovra');
    if (opts.installCopy) {
      world.installDir = join(root, 'app');
      mkdirSync(join(world.installDir, 'libs'), { recursive: true });
      copyFileSync(exe, join(world.installDir, 'tovra'));
      for (const f of readdirSync(join(buildDir, 'libs'))) copyFileSync(join(buildDir, 'libs', f), join(world.installDir, 'libs', f));
      exe = join(world.installDir, 'tovra');
    }
    world.port = await freePort();
    world.url = 'http://127.0.0.1:' + world.port;
    world.exe = exe;
    world.env = env;
    world.log = createWriteStream(join(root, 'launcher.log'));
    await spawnLauncher(world);
    world.profile = join(root, 'profile');
    world.context = await chromium.launchPersistentContext(world.profile, {
      executablePath: chromiumPath,
      headless: true,
      viewport: { width: 1366, height: 800 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  } catch (e) {
    await stopWorld(world);
    throw e;
  }
  return world;
}

// Starts the launcher on the world's port and waits until it answers.
async function spawnLauncher(world) {
  const launcher = spawn(world.exe, ['--headless', '--port', String(world.port)], { env: world.env, stdio: ['ignore', 'pipe', 'pipe'] });
  launcher.stdout.pipe(world.log, { end: false });
  launcher.stderr.pipe(world.log, { end: false });
  world.children.push(launcher);
  world.launcher = launcher;
  for (let i = 0; i < 200; i++) {
    if (launcher.exitCode !== null) throw new Error('launcher exited with ' + launcher.exitCode);
    try {
      const r = await fetch(world.url + '/api/ping');
      if (r.ok) return;
    } catch { /* not listening yet */ }
    await sleep(50);
  }
  throw new Error('launcher did not answer /api/ping');
}

// Stops the launcher as a player closes it and starts it again from the same
// file, data folder and port.
export async function restartLauncher(world) {
  await stopChild(world.launcher);
  world.children = world.children.filter((c) => c !== world.launcher);
  await spawnLauncher(world);
}

export async function stopWorld(world) {
  if (!world) return;
  if (world.context) await world.context.close().catch(() => {});
  for (const c of world.children.reverse()) await stopChild(c);
  if (!process.env.TOVRA_E2E_KEEP) rmSync(world.root, { recursive: true, force: true });
}

// A page on the launcher that records console errors and uncaught exceptions.
export async function openPage(world, path = '/', { viewport, setup } = {}) {
  const page = await world.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  // Toasts vanish after a few seconds; keep every text ever shown.
  await page.addInitScript(() => {
    window.__toastLog = [];
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => window.__toastLog.push(n.textContent))))
        .observe(document.getElementById('toasts'), { childList: true });
    });
  });
  if (setup) await setup(page);
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push({ text: m.text(), url: (m.location() || {}).url || '' }); });
  page.on('pageerror', (e) => page.errors.push({ text: String(e), url: '' }));
  page.on('dialog', (d) => (page.onDialog ? page.onDialog(d) : d.accept()));
  await page.goto(world.url + path);
  // Most views are fetched after the first state; cases may use any of them.
  await page.waitForFunction(() => typeof S !== 'undefined' && S.state !== null && S.viewsReady);
  return page;
}

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  // Finished as a player sees it, not half way through a fade.
  await page.screenshot({ path: join(shotDir, name + '.png'), animations: 'disabled' });
}

// JSON helpers for setting up state through the API, as another client would.
export async function apiGet(world, path) {
  const r = await fetch(world.url + path);
  return { status: r.status, body: await r.json().catch(() => null) };
}
export async function apiPost(world, path, body) {
  const r = await fetch(world.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}) });
  return { status: r.status, body: await r.json().catch(() => null) };
}

// Whether the running launcher serves a route (unbuilt routes answer the plain-text 404).
export async function hasRoute(world, path) {
  const r = await fetch(world.url + path, { method: 'GET' });
  const text = await r.text();
  return !(r.status === 404 && text.startsWith('404 page not found'));
}

// Console errors, less the failed loads of API routes the running launcher does not serve yet.
export async function realErrors(world, page) {
  const out = [];
  for (const e of page.errors) {
    const u = e.url.startsWith(world.url + '/api/') ? new URL(e.url) : null;
    if (u && e.text.includes('404') && !(await hasRoute(world, u.pathname))) continue;
    out.push(e.text + (e.url ? ' @ ' + e.url : ''));
  }
  return out;
}

// Every toast text shown since the page loaded.
export async function toasts(page) {
  return page.evaluate(() => window.__toastLog.slice());
}
export async function waitToast(page, text, timeout = 15000) {
  await page.waitForFunction((t) => window.__toastLog.some((x) => x.includes(t)), text, { timeout });
}

// Serves /api/state from the real launcher with a change applied to each reply.
export async function patchState(page, fn) {
  await page.route('**/api/state', async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    await route.fulfill({ response: res, json: fn(body) });
  });
}
