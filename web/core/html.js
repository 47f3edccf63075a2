// Markup is written with the html`` tag: every interpolated value is escaped
// unless it is itself markup made by html`` or passed through trusted(), so a
// server text can never become markup by a forgotten call.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

class Markup {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
}

// null, undefined and false leave nothing, so `${cond && html`…`}` reads well.
function part(v) {
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(part).join('');
  if (v === null || v === undefined || v === false) return '';
  return esc(v);
}

export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += part(values[i]) + strings[i + 1];
  return new Markup(out);
}

// The one way to put a prepared string in as markup; only for text the page
// wrote itself.
export const trusted = (text) => new Markup(String(text));

export const isMarkup = (v) => v instanceof Markup;
