// The account view against the stand-in account server and Microsoft chain:
// the device-code box and its poll, the account server's sign-in,
// registration and check, the offline name, and the top bar that shows them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, stopWorld, openPage, shot, realErrors, toasts, waitToast, apiPost } from '../lib/world.mjs';

let w;
before(async () => { w = await startWorld(); });
after(async () => { await stopWorld(w); });

// Refusals answer 400, which the browser logs; anything else is a fault.
const unexpected = async (page) => (await realErrors(w, page)).filter((e) => !e.includes('status of 400'));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The outcomes of the next token polls at the stand-in (one per second).
async function scriptPolls(outcomes) {
  const r = await fetch(w.fakeworld + '/_control/microsoft/polls', { method: 'POST', body: JSON.stringify(outcomes) });
  assert.equal(r.status, 200);
}
const pending = (n) => Array(n).fill('authorization_pending');

// Times (ms since the page's origin) of the page's sign-in state requests.
function statePolls(page) {
  const times = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/account/microsoft/state')) times.push(Date.now()); });
  return times;
}

test('Microsoft sign-in: the code box while pending, one poll every 2.5 s, then the signed-in identity', async () => {
  await scriptPolls([...pending(3), 'ok']);
  const page = await openPage(w, '/#account');
  const polls = statePolls(page);
  await page.click('#msStart');
  // A second start while one runs adds no second timer.
  await page.click('#msStart');
  await waitToast(page, '请按提示在浏览器输入代码');
  await page.waitForSelector('#msBox:not([hidden])');
  assert.equal(await text(page, '#msCode'), 'FAKE-CODE');
  assert.equal(await text(page, '#msVerify'), 'https://www.microsoft.com/link');
  assert.equal(await text(page, '#msStatus'), '等待在浏览器里输入代码并登录');
  const look = await page.$eval('#msCode', (e) => {
    const s = getComputedStyle(e);
    return { mono: /Mono|Consolas|monospace/.test(s.fontFamily), size: parseFloat(s.fontSize), spacing: parseFloat(s.letterSpacing), color: s.color };
  });
  assert.ok(look.mono && look.size >= 24 && look.spacing > 2, JSON.stringify(look));
  assert.equal(look.color, 'rgb(85, 201, 184)'); // the dark theme's teal
  await shot(page, '20-ms-code-box');

  await waitToast(page, '微软账户登录成功：MsPlayer', 30000);
  await page.waitForSelector('#msBox', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('#accName').textContent === 'MsPlayer');
  assert.equal(await text(page, '#accMode'), '微软正版');
  assert.equal(await text(page, '#msCurrent'), 'XboxTag  ·  已购 Java 版  ·  XUID uhs-4242');
  assert.equal(await page.$eval('#lbPlayer', (e) => e.readOnly && e.value), 'MsPlayer');
  // One timer: no two runs closer than the period; none after the success.
  assert.ok(polls.length >= 2, String(polls.length));
  for (let i = 1; i < polls.length; i++) assert.ok(polls[i] - polls[i - 1] >= 2300, polls.join(','));
  const seen = polls.length;
  await sleep(3000);
  assert.equal(polls.length, seen);

  await page.click('#msLogout');
  await waitToast(page, '已退出微软账户');
  await page.waitForFunction(() => document.querySelector('#accName').textContent === '未登录');
  assert.equal(await text(page, '#msCurrent'), '当前不是微软正版账户');
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('Microsoft sign-in: an expired code keeps the box with its message, also after a reload; cancel stops quietly', async () => {
  await scriptPolls(['authorization_pending', 'expired_token']);
  let page = await openPage(w, '/#account');
  await page.click('#msStart');
  await waitToast(page, '设备码已过期，请重新发起登录', 30000);
  assert.equal(await page.$eval('#msBox', (e) => e.hidden), false);
  assert.equal(await text(page, '#msStatus'), '设备码已过期，请重新发起登录');
  assert.equal(await page.$eval('#msStatus', (e) => e.classList.contains('err-text')), true);
  await shot(page, '21-ms-expired');
  await page.close();

  // A new page asks once and shows how the last sign-in ended, without polling on.
  page = await openPage(w, '/#account');
  await page.waitForSelector('#msBox:not([hidden])');
  assert.equal(await text(page, '#msStatus'), '设备码已过期，请重新发起登录');

  await scriptPolls(pending(60));
  const polls = statePolls(page);
  await page.click('#msStart');
  await page.waitForFunction(() => document.querySelector('#msCode').textContent === 'FAKE-CODE' && !document.querySelector('#msStatus').classList.contains('err-text'));
  await page.click('#msCancel');
  await waitToast(page, '已取消微软登录');
  assert.equal(await page.$eval('#msBox', (e) => e.hidden), true);
  const seen = polls.length;
  await sleep(3500);
  assert.equal(polls.length, seen, 'no poll after the cancel');
  const shown = await toasts(page);
  assert.ok(!shown.some((t) => t.includes('失败') || t.includes('过期')), shown.join(' / '));
  assert.deepEqual(await realErrors(w, page), []);
  await page.close();
});

test('Microsoft sign-in under way when the page opens is followed to its end', async () => {
  await scriptPolls([...pending(4), 'ok']);
  assert.equal((await apiPost(w, '/api/account/microsoft/start', {})).status, 200);
  const page = await openPage(w, '/#account');
  await page.waitForSelector('#msBox:not([hidden])');
  assert.equal(await text(page, '#msCode'), 'FAKE-CODE');
  await waitToast(page, '微软账户登录成功：MsPlayer', 30000);
  await page.waitForFunction(() => document.querySelector('#accName').textContent === 'MsPlayer');
  await page.click('#msLogout');
  await waitToast(page, '已退出微软账户');
  await page.close();
});

test('account server: registration, refusals, sign-in and check; then the offline name', async () => {
  const page = await openPage(w, '/#account');
  assert.equal(await text(page, '#accSrvAddr'), w.fakeworld);
  await page.click('#accRegister');
  await waitToast(page, '注册需要填写用户名与密码');
  await page.click('#accLogin');
  await waitToast(page, '请输入用户名与密码');

  await page.fill('#accUser', ' Alex01 ');
  await page.fill('#accPass', 'secret1');
  await page.click('#accRegister');
  await waitToast(page, '注册成功：Alex01');
  await page.waitForFunction(() => document.querySelector('#accName').textContent === 'Alex01');
  await page.click('#accRegister');
  await waitToast(page, '用户名已被注册');

  await page.fill('#accPass', 'wrong-one');
  await page.click('#accLogin');
  await waitToast(page, '用户名或密码错误');
  await page.fill('#accPass', 'secret1');
  await page.click('#accLogin');
  await waitToast(page, '登录成功：Alex01');
  await page.click('#accVerify');
  await waitToast(page, '凭据有效');
  // The notice answers, so the lamp is on and the account counts as online.
  await page.waitForFunction(() => document.querySelector('#srvLamp').classList.contains('on'));
  assert.equal(await text(page, '#srvLabel'), '账户服务在线');
  await page.waitForFunction(() => document.querySelector('#accMode').textContent === '在线');
  assert.equal(await text(page, '#accAvatar'), 'A');
  assert.equal(await text(page, '#msCurrent'), '当前为在线（Alex01），不是微软正版');
  await shot(page, '22-account-online');

  await page.fill('#offName', 'Steve');
  await page.click('#offUse');
  await waitToast(page, '已切换到离线账户：Steve');
  await page.waitForFunction(() => document.querySelector('#accMode').textContent === '离线账户');
  assert.match(await text(page, '#offCurrent'), /^Steve {2}· {2}[0-9a-f-]{32,36}$/);
  await page.click('#accVerify');
  await waitToast(page, '当前为离线账户');
  assert.deepEqual(await unexpected(page), []);
  await page.close();
});
