// 运行日志: the log console (filled by the event stream, see shell/console.js).
import { html } from '../core/html.js';
import { inside } from '../core/dom.js';
import { attachConsole, clearConsole } from '../shell/console.js';

const markup = html`
<div class="view-head"><h2>运行日志</h2><div class="head-btns"><button class="btn" id="btnClear" type="button">清屏</button></div></div>
<div class="console mono" id="console" role="log" aria-label="运行日志"></div>`;

export default {
  name: 'logs',
  title: '运行日志',
  scroll: true,
  markup,
  wire(root) {
    const $ = inside(root);
    attachConsole($('console'), root);
    $('btnClear').addEventListener('click', clearConsole);
  },
};
