// The HTTP server under abuse: bounded request line, headers and bodies;
// clients that send a byte a second; idle kept-alive connections and open
// streams that must not tie up the few worker threads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http from 'node:http';
import { startService, transform, apiKey } from './helpers.mjs';

let service;
before(async () => {
  // Few threads on purpose: what holds one while it waits shows at once.
  service = await startService({
    worker_threads: 4,
    io_threads: 1,
    request_timeout_seconds: 2,
    keep_alive_timeout_seconds: 30,
    max_request_line_bytes: 1024,
    max_header_bytes: 4096,
    echo: { piece_size: 4, delay_ms: 100 },
  });
});
after(() => service.stop());

const address = () => new URL(service.url);

// Sends raw bytes and gives the status of the answer (0: closed without one).
function rawRequest(text) {
  return new Promise((resolve) => {
    const socket = net.connect(Number(address().port), address().hostname);
    let answer = '';
    socket.on('data', (d) => (answer += d));
    socket.on('close', () => resolve(Number(answer.match(/^HTTP\/1\.1 (\d+)/)?.[1] ?? 0)));
    socket.on('error', () => {});
    socket.end(text);
  });
}

test('oversized request lines, headers and bodies are refused before they are read whole', async () => {
  const head = (target, extra = '') => `GET ${target} HTTP/1.1\r\nHost: x\r\n${extra}\r\n`;
  const cases = [
    [head('/health'), 200, 'a plain request'],
    [head('/health?' + 'q'.repeat(2000)), 414, 'request line over the limit'],
    [head('/health', `X-Big: ${'b'.repeat(5000)}\r\n`), 431, 'headers over the limit'],
    [head('/health', Array.from({ length: 120 }, (_, i) => `X-${i}: 1\r\n`).join('')), 431, 'too many headers'],
    [`POST /functions/v1/onboarding-translate HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\n`, 413, 'a body announced over the limit'],
    ['NONSENSE\r\n\r\n', 400, 'not HTTP'],
  ];
  for (const [text, status, why] of cases) assert.equal(await rawRequest(text), status, why);
});

test('clients sending a byte a second are cut off and do not hold up others', async () => {
  const slow = [];
  const closedAt = [];
  const started = Date.now();
  for (let i = 0; i < 200; i++) {
    const socket = net.connect(Number(address().port), address().hostname);
    socket.on('error', () => {});
    const request = 'POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\n';
    let sent = 0;
    const timer = setInterval(() => {
      if (sent < request.length) socket.write(request[sent++]);
    }, 1000);
    socket.on('close', () => {
      clearInterval(timer);
      closedAt.push(Date.now() - started);
    });
    slow.push(socket);
  }
  await new Promise((r) => setTimeout(r, 500));
  // Meanwhile, others are served as usual.
  for (let i = 0; i < 5; i++) {
    const res = await fetch(`${service.url}/health`);
    assert.equal(res.status, 200);
  }
  const answer = await transform(service, 'onboarding-translate', { target_language: 'en', text: 'hi' });
  assert.equal(answer.text, '[en] hi');

  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(closedAt.length, 200, 'every slow client was cut off');
  assert.ok(Math.max(...closedAt) < 4500, `cut off within the request time limit (latest ${Math.max(...closedAt)} ms)`);
  for (const s of slow) s.destroy();
});

test('idle kept-alive connections and open streams hold no worker thread', async () => {
  // Fifty kept-alive connections, idle after one request each: more than the
  // four worker threads.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 50 });
  const get = () =>
    new Promise((resolve, reject) => {
      http.get(`${service.url}/health`, { agent }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }).on('error', reject);
    });
  const statuses = await Promise.all(Array.from({ length: 50 }, get));
  assert.ok(statuses.every((s) => s === 200));
  assert.ok(Object.values(agent.freeSockets).flat().length >= 40, 'the connections stay open');

  // Forty streams at once, each waiting 100 ms between pieces: all of them run
  // side by side, none waits for a thread.
  const text = 'streams that wait on timers';
  const answers = await Promise.all(
    Array.from({ length: 40 }, () => transform(service, 'onboarding-translate', { target_language: 'en', text })),
  );
  for (const a of answers) {
    assert.equal(a.text, `[en] ${text}`);
    assert.ok(a.terminated);
  }
  // Had each stream held one of the four threads, at most four would have
  // started before the first one ended.
  const earliestLast = Math.min(...answers.map((a) => a.times.at(-1)));
  const startedMeanwhile = answers.filter((a) => a.times[0] < earliestLast).length;
  assert.ok(startedMeanwhile >= 10, `${startedMeanwhile} streams started before the first one ended`);
  assert.equal(await get(), 200, 'the idle connections are still usable');
  agent.destroy();
});

test('a request with Expect: 100-continue gets its go-ahead', async () => {
  const body = JSON.stringify({ target_language: 'en', text: 'x' });
  const status = await new Promise((resolve, reject) => {
    const req = http.request(`${service.url}/functions/v1/onboarding-translate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', apikey: apiKey, Authorization: `Bearer ${apiKey}`,
                 Expect: '100-continue', 'Content-Length': Buffer.byteLength(body) },
    });
    req.on('continue', () => req.end(body));
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
  });
  assert.equal(status, 200);
});

// One hashing thread: thirty sign-ups at once cannot all be hashed. What
// finds the queue full, or waited past the bound, is refused.
for (const [name, bounds] of [
  ['a full queue', { max_password_queue: 2 }],
  ['a sign-in that waited too long', { max_password_queue: 100, max_password_wait_ms: 1 }],
]) {
test(`a storm of sign-ins is shed with 503 and Retry-After (${name}) while health checks and streams go on`, async () => {
  const storm = await startService({
    password_threads: 1,
    ...bounds,
    rate_limits: { sign_up: { per_address: 0, per_account: 0 } },
  });
  try {
    const signup = (i) =>
      fetch(`${storm.url}/auth/v1/signup`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', apikey: apiKey, Authorization: `Bearer ${apiKey}` },
        body: JSON.stringify({ email: `storm${i}@example.com`, password: 'storm-password-1' }),
      });
    const pending = Array.from({ length: 30 }, (_, i) => signup(i));
    // While the hashing thread is busy, a health check is answered (it runs
    // on the I/O thread) and a stream runs to its end.
    const health = await fetch(`${storm.url}/health`);
    assert.equal(health.status, 200);
    const answer = await transform(storm, 'onboarding-translate', { target_language: 'en', text: 'still here' });
    assert.equal(answer.text, '[en] still here');

    const answers = await Promise.all(pending);
    const statuses = answers.map((r) => r.status);
    const shed = answers.filter((r) => r.status === 503);
    assert.ok(shed.length > 0, `statuses: ${statuses}`);
    assert.ok(statuses.every((s) => s === 200 || s === 503), `statuses: ${statuses}`);
    for (const r of shed) {
      assert.equal(r.headers.get('retry-after'), '1');
      assert.match((await r.json()).msg ?? '', /Too many sign-ins at once/);
    }
    // The ones let through were hashed and stored: each may sign up again
    // only as the same account, and a shed one was never stored.
    const accepted = statuses.filter((s) => s === 200).length;
    assert.ok(accepted >= 1 && accepted <= 30 - shed.length);
    const retried = await signup(statuses.indexOf(503));
    assert.equal(retried.status, 200, 'a shed sign-up succeeds when tried again');
  } finally {
    await storm.stop();
  }
});
}
