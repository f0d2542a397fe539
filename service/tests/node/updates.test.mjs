// Update hosting: the manifest and packages from the updates directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startService } from './helpers.mjs';

test('the manifest and packages are served from the updates directory, nothing else', async () => {
  const service = await startService();
  try {
    const none = await fetch(`${service.url}/updates/latest.json`);
    assert.equal(none.status, 204, 'no manifest published: no update');

    const dir = join(service.dataDir, 'updates');
    mkdirSync(dir, { recursive: true });
    const manifest = { version: '0.3.0', platforms: { 'linux-x86_64': { url: `${service.url}/updates/velto-0.3.0.tar.gz`, signature: 'c2ln' } } };
    writeFileSync(join(dir, 'latest.json'), JSON.stringify(manifest));
    const bytes = Buffer.from(Array.from({ length: 200000 }, (_, i) => i % 251));
    writeFileSync(join(dir, 'velto-0.3.0.tar.gz'), bytes);

    const latest = await fetch(`${service.url}/updates/latest.json`);
    assert.equal(latest.status, 200);
    assert.match(latest.headers.get('content-type'), /application\/json/);
    assert.deepEqual(await latest.json(), manifest);
    const pkg = await fetch(manifest.platforms['linux-x86_64'].url);
    assert.equal(pkg.status, 200);
    assert.ok(Buffer.from(await pkg.arrayBuffer()).equals(bytes));

    for (const [path, status] of [
      ['/updates/velto-9.9.9.tar.gz', 404],
      ['/updates/..%2Fconfig.json', 404],
      ['/updates/a..b', 400],
      ['/updates/.hidden', 400],
      ['/updates/', 404],
    ]) {
      const res = await fetch(service.url + path);
      assert.equal(res.status, status, path);
      assert.equal(typeof (await res.json()).error, 'string', path);
    }
    const post = await fetch(`${service.url}/updates/latest.json`, { method: 'POST', body: '{}' });
    assert.equal(post.status, 405);
  } finally {
    await service.stop();
  }
});
