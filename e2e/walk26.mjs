// A player's walk (not a test): a hostile modpack imported from the page.
import { startWorld, stopWorld, openPage, shot, waitToast, apiGet, apiPost } from './lib/world.mjs';
import { zip } from './lib/files.mjs';
const w = await startWorld();
try {
  await apiPost(w, '/api/account/offline', { name: 'Steve' });
  const index = { formatVersion: 1, game: 'minecraft', versionId: '1', name: 'evil', dependencies: { minecraft: '1.20.1' },
    files: [
      { path: 'mods/a.jar', hashes: { sha1: '0'.repeat(40) }, downloads: [w.url + '/api/account/logout'] },
      { path: 'mods/b.jar', hashes: { sha1: '0'.repeat(40) }, downloads: ['http://192.168.1.1/admin'] },
      { path: 'mods/CON.jar', hashes: { sha1: '0'.repeat(40) }, downloads: ['http://example.invalid/x.jar'] },
    ] };
  const pack = zip([['modrinth.index.json', JSON.stringify(index)], ['overrides/config/ok.txt', 'ok']]);
  const page = await openPage(w, '/#featured');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#mpImport')]);
  await chooser.setFiles({ name: 'evil.mrpack', mimeType: 'application/zip', buffer: pack });
  await waitToast(page, '整合包导入任务已开始，看底部进度');
  await page.waitForTimeout(4000);
  await shot(page, 'walk26-hostile-pack');
  const acct = await apiGet(w, '/api/account');
  const state = await apiGet(w, '/api/state');
  const tasks = await apiGet(w, '/api/tasks');
  console.log('account', JSON.stringify(acct.account?.name ?? acct), 'errors', JSON.stringify(state.errors), 'task', JSON.stringify(tasks.task?.error));
} finally {
  await stopWorld(w);
}
