// Modal dialogs: focus moves in on open and back to the opener on close,
// Tab stays inside, Escape closes the topmost.
const open = [];
const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function openDialog(el) {
  if (!el.hidden) return;
  el.__opener = document.activeElement;
  el.hidden = false;
  open.push(el);
  const first = el.querySelector('[data-autofocus]') || el.querySelector(FOCUSABLE);
  if (first) first.focus();
}

export function closeDialog(el) {
  if (el.hidden) return;
  el.hidden = true;
  open.splice(open.indexOf(el), 1);
  const opener = el.__opener;
  el.__opener = null;
  if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
}

function keepFocusInside(el, e) {
  const items = Array.from(el.querySelectorAll(FOCUSABLE)).filter((x) => !x.closest('[hidden]'));
  if (!items.length) { e.preventDefault(); return; }
  const first = items[0], last = items[items.length - 1];
  const inside = el.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first)) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && (!inside || document.activeElement === last)) { e.preventDefault(); first.focus(); }
}

document.addEventListener('keydown', (e) => {
  const top = open[open.length - 1];
  if (!top) return;
  if (e.key === 'Escape') { e.preventDefault(); closeDialog(top); }
  else if (e.key === 'Tab') keepFocusInside(top, e);
});
