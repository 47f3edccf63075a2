// 皮肤: saved skins and the current one's preview.
import { html } from '../core/html.js';
import { inside, setText, render, table, row, emptyRow, tag, btn, mono, delegate, pickFile } from '../core/dom.js';
import { bytes } from '../core/format.js';
import { tryApi, tryPost, notOpen } from '../core/api.js';
import { toast } from '../shell/toast.js';
import { playerName } from '../shell/launchbar.js';

const markup = html`
<div class="view-head"><div><h2>皮肤</h2><p class="sub">纯离线游玩时，没有皮肤模组不会显示本地皮肤。</p></div>
  <div class="head-btns"><button class="btn primary" id="skUpload" type="button">上传皮肤</button><input type="file" id="skFile" accept=".png,image/png" hidden></div>
</div>
<div class="two-col grow">
  <div class="panel"><div class="panel-head"><h3>当前皮肤</h3></div>
    <div class="skin-cur"><canvas id="skCanvas" width="120" height="120" role="img" aria-label="当前皮肤预览"></canvas><div class="skin-name" id="skName">未选择</div></div></div>
  <div class="panel"><div class="panel-head"><h3>已保存的皮肤</h3><span class="tag" id="skCount">0 个</span></div>
    ${table({ label: '已保存的皮肤', cols: ['名称', '大小', '操作'], body: 'skTable', cls: 'c3 flat' })}</div>
</div>`;

let $; // this view's elements, looked up inside its section
let shown = 0; // the latest preview; an image that loads late is not drawn

async function load() {
  const r = await tryApi('/api/skins');
  if (notOpen(r)) { render($('skTable'), emptyRow(r.msg)); return; }
  if (!r.ok) return;
  const list = Array.isArray(r.list) ? r.list : [];
  setText($('skCount'), list.length + ' 个');
  render($('skTable'), list.length ? html`${list.map((s) => row([
    s.name, mono(bytes(s.size)), s.current ? tag('当前', 'ok') : btn('使用', 'use', { file: s.file }),
  ]))}` : emptyRow('还没有保存的皮肤'));
  const cur = list.find((s) => s.current) || list[0];
  const cv = $('skCanvas'), ctx = cv.getContext('2d');
  const seq = ++shown;
  if (!cur) { ctx.clearRect(0, 0, cv.width, cv.height); setText($('skName'), '未选择'); return; }
  setText($('skName'), cur.name);
  // Skins are pixel art: scaled up without smoothing, or they blur.
  const img = new Image();
  img.onload = () => {
    if (seq !== shown) return;
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, cv.width, cv.height);
    ctx.drawImage(img, 0, 0, cv.width, cv.height);
  };
  img.src = '/api/skins/preview?file=' + encodeURIComponent(cur.file);
}

async function upload(file) {
  const player = playerName() || file.name.replace(/\.png$/i, '');
  const fd = new FormData();
  fd.append('file', file);
  const r = await tryApi('/api/skins/upload?player=' + encodeURIComponent(player), { method: 'POST', body: fd });
  if (r.ok) { toast('皮肤已保存：' + r.file, 'ok'); load(); } else toast(r.msg || '上传失败', 'err');
}

export default {
  name: 'skins',
  title: '皮肤',
  markup,
  wire(root) {
    $ = inside(root);
    $('skUpload').addEventListener('click', pickFile($('skFile'), upload));
    delegate(root, {
      use: async (d) => { const r = await tryPost('/api/skins/set', { file: d.file }); if (r.ok) { toast('已切换皮肤', 'ok'); load(); } },
    });
  },
  load,
};
