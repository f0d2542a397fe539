// Drives the bridge from inside a real web view; every observation goes back
// to the test through the "test:report" command.
const velto = window.__velto;
const post = (cmd, args) => window.webkit.messageHandlers.velto.postMessage(args === undefined ? { cmd } : { cmd, args });
const report = (name, value) => post('test:report', { name, value: value === undefined ? null : value });
const params = new URLSearchParams(location.search);

function installDispatch() {
  velto.dispatch = (event, payload, target) => report('event', { event, payload, target });
}
if (params.has('late')) setTimeout(installDispatch, 400); else installDispatch();

document.addEventListener('keydown', (e) => report('keydown', e.key));
document.addEventListener('mousedown', (e) => report('mousedown', { x: e.clientX, y: e.clientY }));

async function hex(path) {
  const response = await fetch(path);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return { path, status: response.status, type: response.headers.get('content-type'),
           hex: Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('') };
}

const scenarios = {
  async roundtrip() {
    await report('label', velto.label);
    try { localStorage.setItem('k', 'v'); await report('storage', localStorage.getItem('k')); }
    catch (e) { await report('storage', String(e)); }
    await report('echo', await post('echo', { text: 'héllo "q" </script> \u2028' }));
    await report('async_echo', await post('async_echo', { n: 7 }));
    await report('unknown', await post('no_such_command'));
    await report('unknown_shell', await post('shell:nope'));
    await report('not_object', await window.webkit.messageHandlers.velto.postMessage('garbage'));
    await report('bad_cmd', await window.webkit.messageHandlers.velto.postMessage({ cmd: 42 }));
    await report('bad_args', await window.webkit.messageHandlers.velto.postMessage({ cmd: 'echo', args: [1] }));
    await report('version', await post('shell:app_version'));
    await report('inner', await post('shell:window_inner_size'));
    await report('emit', await post('shell:emit', { event: 'from-page', payload: { a: 1 } }));
    await report('bad_url', await post('shell:open_url', { url: 'file:///etc/passwd' }));
    await report('done');
  },
  async assets() {
    for (const path of ['/index.html', '/assets/test.js', '/assets/test.css', '/favicon.svg', '/missing.txt']) {
      try { await report('asset', await hex(path)); } catch (e) { await report('asset', { path, error: String(e) }); }
    }
    await report('done');
  },
  async navigate() {
    const before = location.href;
    window.open('https://example.invalid/popup');
    location.href = 'https://example.invalid/elsewhere';
    setTimeout(() => { location.href = 'file:///etc/hostname'; }, 100);
    setTimeout(async () => { await report('href', { before, after: location.href, label: window.__velto.label }); await report('done'); }, 800);
  },
  async idle() { requestAnimationFrame(() => requestAnimationFrame(() => report('ready'))); },
  async slow() { report('slow', await post('slow_echo', { n: 1 })); },
};

(scenarios[params.get('case') || 'idle'] || scenarios.idle)();
