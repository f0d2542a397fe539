// The openai engine against stand-ins for the local model servers people run
// (llama.cpp's server, Ollama; model-server-stub.mjs), through the service's
// own API: the right text in both answer forms for each dialect and each way
// of writing its address, no key sent, the model list read at start (a
// missing model, a server not up yet or still loading) and errors inside a
// streamed answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService, transform, apiKey, repoRoot } from './helpers.mjs';
import { startModelServer, answerFor, piecesOf } from './model-server-stub.mjs';

const cliBin = process.env.VELTO_CLI ?? join(process.env.VELTO_BUILD ?? join(repoRoot, 'build'), 'src/velto-cli');

// The service with both engines on the model server at `base_url`, no key.
function startWithModelServer(base_url, model) {
  return startService({ engine: 'openai', rewrite_engine: 'openai', openai: { base_url, model, timeout_ms: 10000 } });
}

async function waitForLog(service, pattern, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const line = service.log().split('\n').find((l) => pattern.test(l));
    if (line) return line;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`no log line ${pattern} in:\n${service.log()}`);
}

const translate = { target_language: 'en', text: 'hola ñandú 😀' };
const rewrite = { mode: 'rewrite', style: 'casual', target_language: 'en', text: 'Dear Sir, kindly revert' };

// Reads an answer that may break off: a cut connection is `broken`, not a
// short text.
async function transformOrBroken(service, path, body) {
  try {
    return { broken: false, ...(await transform(service, path, body)) };
  } catch (error) {
    return { broken: true, error: String(error) };
  }
}

test('each dialect streams the right text in both answer forms, however its address is written', async () => {
  const cases = [
    { dialect: 'llama.cpp', listed: ['local'], model: 'local', address: (url) => url },
    { dialect: 'llama.cpp', listed: ['local'], model: 'local', address: (url) => `${url}/v1/`, usage: true,
      keepAlive: true },
    { dialect: 'ollama', listed: ['llama3.1:latest', 'qwen2.5:7b'], model: 'llama3.1', address: (url) => `${url}/v1` },
    { dialect: 'ollama', listed: ['llama3.1:latest'], model: 'llama3.1:latest', address: (url) => url,
      keepAlive: true },
  ];
  for (const c of cases) {
    const name = `${c.dialect} at ${c.address('URL')}` +
      `${c.usage ? ' with a usage chunk' : ''}${c.keepAlive ? ' and keep-alives' : ''}`;
    const stub = await startModelServer({
      dialect: c.dialect, models: c.listed, usage: c.usage, keepAlive: c.keepAlive,
    });
    const service = await startWithModelServer(c.address(stub.url), c.model);
    try {
      await waitForLog(service, new RegExp(`openai engine: the model "${c.model}" is on ${stub.url}/v1$`));
      for (const [path, body] of [['onboarding-translate', translate], ['onboarding-rewrite', rewrite]]) {
        const answer = await transform(service, path, body);
        assert.equal(answer.status, 200, `${name} ${path}: ${JSON.stringify(answer.body)}`);
        assert.equal(answer.text, answerFor(body.text), `${name} ${path}`);
        assert.deepEqual(answer.pieces, piecesOf(answerFor(body.text)), `${name} ${path}: one piece per content delta`);
        assert.ok(answer.terminated, `${name} ${path} ends with its terminator`);
      }
      const paths = stub.requests.map((r) => `${r.method} ${r.path}`);
      assert.deepEqual(paths, ['GET /v1/models', 'POST /v1/chat/completions', 'POST /v1/chat/completions'], name);
      for (const r of stub.requests)
        assert.equal(r.headers.authorization, undefined, `${name}: no key, no Authorization header`);
      const sent = JSON.parse(stub.requests[1].body);
      assert.equal(sent.model, c.model, name);
      assert.equal(sent.stream, true, name);
      assert.match(sent.messages[0].content, /into English/, name);
    } finally {
      await service.stop();
      await stub.close();
    }
  }
});

test('a model the server does not offer: one log line naming it and what it offers, and a clear error', async () => {
  const stub = await startModelServer({ dialect: 'ollama', models: ['qwen2.5:7b', 'llama3.1:latest'] });
  const service = await startWithModelServer(`${stub.url}/v1`, 'mistral');
  try {
    const line = await waitForLog(service, /openai engine: the model "mistral"/);
    assert.equal(line, `[service] openai engine: the model "mistral" is not on ${stub.url}/v1; ` +
                       'it offers "qwen2.5:7b", "llama3.1:latest" (set openai.model to one of them)');
    const expected = 'The model "mistral" is not on the model server; it offers "qwen2.5:7b", "llama3.1:latest". ' +
                     "Set openai.model in the service's configuration to one of them.";
    for (const [path, body] of [['onboarding-translate', translate], ['onboarding-rewrite', rewrite]]) {
      const answer = await transform(service, path, body);
      assert.equal(answer.status, 503, path);
      assert.deepEqual(answer.body, { error: expected }, path);
    }
    if (existsSync(cliBin)) {  // what the program's own client reports
      const home = mkdtempSync(join(tmpdir(), 'velto-cli-'));
      const out = await new Promise((resolve) => {
        const child = spawn(cliBin, ['--service-url', service.url, '--api-key', apiKey, 'translate',
                                     JSON.stringify({ text: 'hola', targetLanguage: 'en', mode: 'translate' })],
                            { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
        let text = '';
        child.stdout.on('data', (d) => (text += d));
        child.on('exit', () => resolve(text));
      });
      rmSync(home, { recursive: true, force: true });
      // The panels show the message of the JSON body alone.
      const outcome = out.split('\n').filter(Boolean).map((l) => JSON.parse(l)).find((l) => 'error' in l);
      const body = /^API error 503 Service Unavailable: (.*)$/.exec(outcome?.error ?? '')?.[1];
      assert.equal(body && JSON.parse(body).error, expected, `velto-cli: ${out}`);
    }
    assert.equal((await fetch(`${service.url}/health`)).status, 200);
    assert.equal(service.log().split('\n').filter((l) => l.includes('the model "mistral"')).length, 1, 'said once');
    assert.ok(!stub.requests.some((r) => r.path === '/v1/chat/completions'), 'no request reached the server');
  } finally {
    await service.stop();
    await stub.close();
  }
});

test('a model server not up at start: the service starts, says so, and uses it once it answers', async () => {
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const url = `http://127.0.0.1:${port}`;
  const service = await startWithModelServer(url, 'local');
  let stub;
  try {
    const notAnswering = `the model server at ${url}/v1 is not answering \\(Couldn't connect to server\\); ` +
      'it is asked again at each request and every 5 s$';
    await waitForLog(service, new RegExp(notAnswering));
    assert.equal((await fetch(`${service.url}/health`)).status, 200);
    const down = await transform(service, 'onboarding-translate', translate);
    assert.equal(down.status, 503);
    assert.deepEqual(down.body, { error: "The model server is not answering (Couldn't connect to server)." });

    // llama.cpp's server listens while it loads its model; the service notices
    // by itself (every 5 s), then again once the model is loaded.
    stub = await startModelServer({ dialect: 'llama.cpp', models: ['local'], port, loading: true });
    await waitForLog(service, /is not ready \(it answered 503: Loading model\)/, 12000);
    stub.set({ loading: false });
    await waitForLog(service, new RegExp(`the model "local" is on ${url}/v1$`), 12000);
    const up = await transform(service, 'onboarding-translate', translate);
    assert.equal(up.status, 200);
    assert.equal(up.text, answerFor(translate.text));
    assert.ok(up.terminated);
  } finally {
    await service.stop();
    await stub?.close();
  }
});

test('errors inside a stream are reported, never passed on as a short answer', async () => {
  const cases = [
    { dialect: 'llama.cpp', failAfter: 2, why: 'llama.cpp\'s error line after two pieces',
      log: '[http] stream failed: The model server reported an error: the model runner stopped' },
    { dialect: 'ollama', failAfter: 2, why: 'an error object after two pieces',
      log: '[http] stream failed: The model server reported an error: the model runner stopped' },
    { dialect: 'ollama', cutAfter: 2, why: 'an answer ending without finish_reason or [DONE]',
      log: "[http] stream failed: The model server's answer broke off before its end" },
    { dialect: 'llama.cpp', failAfter: 0, why: 'an error before any text', status: 502,
      error: 'The model server reported an error: the model runner stopped' },
  ];
  for (const c of cases) {
    const stub = await startModelServer({
      dialect: c.dialect, models: ['m:latest'], failAfter: c.failAfter, cutAfter: c.cutAfter,
    });
    const service = await startWithModelServer(stub.url, 'm');
    try {
      await waitForLog(service, /the model "m" is on/);
      const answer = await transformOrBroken(service, 'onboarding-rewrite', rewrite);
      if (c.status) {
        assert.equal(answer.status, c.status, c.why);
        assert.deepEqual(answer.body, { error: c.error }, c.why);
        continue;
      }
      assert.ok(answer.broken || !answer.terminated,
                `${c.why}: the client sees a broken answer, got ${JSON.stringify(answer)}`);
      await waitForLog(service, new RegExp(c.log.replace(/[[\]().]/g, '\\$&')));
    } finally {
      await service.stop();
      await stub.close();
    }
  }
});
