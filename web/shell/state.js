// The page-wide record and the state poll that feeds every view.
import { api, replyOf } from '../core/api.js';

// What the whole page shares: the latest state, the view on show, whether the
// settings came yet and whether every view is mounted. Each view keeps its
// own fields in its module.
export const S = {
  state: null,
  view: 'dashboard',
  settingsInit: undefined,
  viewsReady: false, // every view mounted (most are fetched after the first state)
};

const renderers = [];
const lostHandlers = [];
// fn(state, first): first is true only for the first state that carries settings.
export const onState = (fn) => renderers.push(fn);
export const onLost = (fn) => lostHandlers.push(fn);

// pending: a request for the state already under way (the page's first one).
export async function poll(pending) {
  let st;
  try {
    st = await (pending ? pending.then((res) => replyOf(res, '/api/state')) : api('/api/state'));
  } catch {
    lostHandlers.forEach((fn) => fn());
    return;
  }
  if (!st || !st.app || typeof st.app !== 'object') return;
  S.state = st;
  const first = !S.settingsInit && !!st.settings;
  if (first) S.settingsInit = true;
  for (const fn of renderers) fn(st, first);
}
