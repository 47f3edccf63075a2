// Requests to the launcher. HTTP failures come back as {ok:false, msg}; only
// an unreachable local server raises.

// Routes the launcher does not serve yet answer with a plain-text 404.
const NOT_OPEN = '此功能尚未开放';

const failText = (status, path) => '请求失败（HTTP ' + status + ' ' + path.split('?')[0] + '）';

export async function api(path, options) {
  const opts = Object.assign({}, options || {});
  const headers = {};
  if (!(opts.body instanceof FormData)) headers['Content-Type'] = 'application/json';
  opts.headers = Object.assign(headers, opts.headers || {});
  return replyOf(await fetch(path, opts), path);
}

// The reply of a request already made, read as api() reads it.
export async function replyOf(res, path) {
  let out = null;
  try { out = await res.json(); } catch { /* not JSON */ }
  if (out === null || typeof out !== 'object') {
    return { ok: false, msg: res.status === 404 ? NOT_OPEN : failText(res.status, path) };
  }
  if (!res.ok && !out.msg) out.msg = failText(res.status, path);
  return out;
}

export const post = (path, body) => api(path, { method: 'POST', body: JSON.stringify(body === undefined ? {} : body) });

// An unreachable local server is a failure like any other for one-shot loads.
const caught = (e) => ({ ok: false, msg: String((e && e.message) || e) });
export const tryApi = (path, options) => api(path, options).catch(caught);
export const tryPost = (path, body) => post(path, body).catch(caught);

export const notOpen = (r) => !r.ok && r.msg === NOT_OPEN;
