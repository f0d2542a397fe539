// Starts velto-service on an ephemeral loopback port with a private data
// directory, and reads its streamed answers the way the program's client does.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const serviceBin =
  process.env.VELTO_SERVICE_BIN ?? join(process.env.VELTO_BUILD ?? join(repoRoot, 'build'), 'service/velto-service');
export const apiKey = JSON.parse(readFileSync(join(repoRoot, 'config/velto.json'), 'utf8')).serviceApiKey;
export const jwtSecret = 'test-signing-secret-for-the-service-suite-0123456789';

export async function startService(overrides = {}, dataDir = mkdtempSync(join(tmpdir(), 'velto-service-'))) {
  const config = {
    listen_host: '127.0.0.1',
    port: 0,
    data_dir: dataDir,
    jwt_secret: jwtSecret,
    api_key: apiKey,
    engine: 'echo',
    // Longer than fetch keeps an idle connection (4 s), so the client always
    // closes first and never reuses one the service is closing.
    keep_alive_timeout_seconds: 5,
    echo: { piece_size: 4, delay_ms: 5 },
    ...overrides,
  };
  const configFile = join(dataDir, 'config.json');
  writeFileSync(configFile, JSON.stringify(config));
  const child = spawn(serviceBin, ['--config', configFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const url = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start:\n${log}`)), 15000);
    const check = () => {
      const m = log.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) { clearTimeout(timer); resolvePort(m[1]); }
    };
    child.stdout.on('data', check);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited with ${code}:\n${log}`)); });
  });
  const exited = new Promise((r) => child.on('exit', r));
  return {
    url,
    dataDir,
    child,
    log: () => log,
    outbox: () =>
      readdirSync(join(dataDir, 'outbox'))
        .sort()
        .map((f) => readFileSync(join(dataDir, 'outbox', f), 'utf8')),
    async stop({ keepData = false } = {}) {
      child.kill('SIGTERM');
      await exited;
      if (!keepData) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function credentials(bearer = apiKey, key = apiKey) {
  const headers = { 'Content-Type': 'application/json' };
  if (key !== null) headers.apikey = key;
  if (bearer !== null) headers.Authorization = `Bearer ${bearer}`;
  return headers;
}

// Reads a streamed answer as the program does: lines, the answer form's rules,
// and the arrival time of every piece (ms since the request was sent).
export async function readStream(response, form, startedAt) {
  const decoder = new TextDecoder();
  let buffer = '', eventType = '', terminated = false;
  const pieces = [], times = [];
  let raw = '';
  for await (const chunk of response.body) {
    const text = decoder.decode(chunk, { stream: true });
    raw += text;
    buffer += text;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl).trim();
      buffer = buffer.slice(nl + 1);
      if (terminated) continue;
      if (form === 'translation') {
        if (line === '') eventType = '';
        else if (line.startsWith('event:')) eventType = line.slice(6).trim();
        else if (line.startsWith('data:')) {
          const data = line.slice(5).trim();
          if (eventType === 'response.completed') terminated = true;
          else if (eventType === 'response.output_text.delta') {
            const delta = JSON.parse(data).delta;
            if (typeof delta === 'string' && delta) { pieces.push(delta); times.push(Date.now() - startedAt); }
          }
        }
      } else if (line.startsWith('data:')) {
        const data = line.slice(5).trim();
        if (data === '[DONE]') terminated = true;
        else {
          const content = JSON.parse(data).choices?.[0]?.delta?.content;
          if (typeof content === 'string' && content) { pieces.push(content); times.push(Date.now() - startedAt); }
        }
      }
    }
  }
  return { pieces, times, text: pieces.join(''), terminated, raw };
}

export async function transform(service, path, body, headers = credentials()) {
  const startedAt = Date.now();
  const response = await fetch(`${service.url}/functions/v1/${path}`, {
    method: 'POST',
    headers,
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  if (response.status !== 200) return { status: response.status, body: await response.json() };
  const form = path.endsWith('translate') ? 'translation' : 'rewrite';
  return { status: 200, headers: response.headers, ...(await readStream(response, form, startedAt)) };
}
