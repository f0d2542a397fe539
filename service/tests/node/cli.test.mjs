// The program's own client (velto-cli) against the service: both answer forms,
// both kinds of endpoint, and the errors it reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService, credentials, apiKey, repoRoot } from './helpers.mjs';

const cliBin = process.env.VELTO_CLI ?? join(process.env.VELTO_BUILD ?? join(repoRoot, 'build'), 'src/velto-cli');
const haveCli = existsSync(cliBin);
const haveSpanishPair = existsSync('/usr/share/apertium/modes/spa-eng.mode');

// Runs velto-cli with its own settings file; `commands` go through standard
// input in one process (the access token lives only in memory).
function cli(service, commands, key = apiKey) {
  const home = mkdtempSync(join(tmpdir(), 'velto-cli-'));
  return new Promise((resolve, reject) => {
    const child = spawn(cliBin, ['--service-url', service.url, '--api-key', key, '-'], {
      env: { ...process.env, XDG_DATA_HOME: home },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', () => {
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
      const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
      resolve({
        outcomes: lines.filter((l) => 'result' in l || 'error' in l),
        chunks: lines.filter((l) => l.event === 'translation-chunk').map((l) => l.payload),
        completes: lines.filter((l) => l.event === 'translation-complete').length,
      });
    });
    child.on('error', reject);
    child.stdin.end(commands.map((c) => JSON.stringify(c)).join('\n') + '\n');
  });
}

const translate = (args) => ({ cmd: 'translate', args });

let service;
let userToken;
before(async () => {
  if (!haveCli) return;
  service = await startService({ auto_confirm: true, echo: { piece_size: 3, delay_ms: 5 } });
  const res = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST', headers: credentials(null), body: JSON.stringify({ email: 'cli@example.com', password: 'secret-cli' }),
  });
  userToken = (await res.json()).access_token;
});
after(() => service?.stop());

test('velto-cli streams both answer forms from the onboarding endpoints', { skip: !haveCli && 'velto-cli is not built' }, async () => {
  const cases = [
    [{ text: 'hola ñandú', targetLanguage: 'en', mode: 'translate' }, '[en] hola ñandú'],
    [{ text: 'Dear sir', targetLanguage: 'en', mode: 'rewrite', style: 'casual' }, '[casual] Dear sir'],
    [{ text: 'hey', targetLanguage: 'de', mode: 'both', style: 'formal' }, '[formal,de] hey'],
  ];
  for (const [args, expected] of cases) {
    const run = await cli(service, [translate(args)]);
    assert.deepEqual(run.outcomes, [{ result: expected }], JSON.stringify(args));
    assert.equal(run.chunks.join(''), expected);
    assert.ok(run.chunks.length > 1, 'streamed in several pieces');
    assert.equal(run.completes, 1);
  }
});

test('velto-cli uses the user endpoints once onboarding is complete', { skip: !haveCli && 'velto-cli is not built' }, async () => {
  const done = { cmd: 'set_onboarding_complete', args: { complete: true } };
  const signedIn = await cli(service, [done, { cmd: 'set_auth_token', args: { token: userToken } },
    translate({ text: 'hello', targetLanguage: 'fr', mode: 'translate' }),
    { cmd: 'translate_sync', args: { text: 'hi', targetLanguage: 'en', mode: 'rewrite', style: 'concise' } }]);
  assert.deepEqual(signedIn.outcomes.slice(-2), [{ result: '[fr] hello' }, { result: '[concise] hi' }]);

  const signedOut = await cli(service, [done, translate({ text: 'hello', targetLanguage: 'fr' })]);
  assert.deepEqual(signedOut.outcomes.at(-1), { error: 'Not authenticated — please sign in first' });

  const forged = await cli(service, [done, { cmd: 'set_auth_token', args: { token: `${userToken}x` } }, translate({ text: 'hello', targetLanguage: 'fr' })]);
  assert.match(forged.outcomes.at(-1).error, /^API error 401 Unauthorized: \{"error":/);
});

test('velto-cli reports a wrong API key as the service answered it', { skip: !haveCli && 'velto-cli is not built' }, async () => {
  const run = await cli(service, [translate({ text: 'hola', targetLanguage: 'en' })], 'not-the-key');
  assert.deepEqual(run.outcomes, [{ error: 'API error 401 Unauthorized: {"error":"Invalid API key"}' }]);
});

test('velto-cli gets a Spanish sentence in English from the apertium engine',
  { skip: (!haveCli && 'velto-cli is not built') || (!haveSpanishPair && 'apertium-eng-spa is not installed') }, async () => {
    const apertium = await startService({ engine: 'apertium', rewrite_engine: 'echo', apertium: { timeout_ms: 120000 } });
    try {
      const run = await cli(apertium, [translate({ text: 'Me gusta mucho el café por la mañana.', targetLanguage: 'en', mode: 'translate' })]);
      const english = run.outcomes.at(-1).result;
      assert.match(english, /coffee/);
      assert.match(english, /morning/);
      assert.equal(run.chunks.join('').trim(), english);
      const unreachable = await cli(apertium, [translate({ text: 'hola', targetLanguage: 'ja', mode: 'translate' })]);
      assert.match(unreachable.outcomes.at(-1).error, /^API error 422 Unprocessable Entity: .*No offline translation into Japanese\. Offline, this service translates into English from .*Spanish.*An OpenAI-compatible engine adds every other language\./);
    } finally {
      await apertium.stop();
    }
  });

test('velto-cli check_service says what answered and whether the key is taken', { skip: !haveCli && 'velto-cli is not built' }, async () => {
  const check = { cmd: 'check_service', args: {} };
  const right = await cli(service, [check]);
  const report = right.outcomes[0].result;
  assert.equal(report.ok, true);
  assert.equal(report.name, 'velto-service');
  assert.match(report.health.text, /^velto-service \d+\.\d+\.\d+\S* answered \(translation: echo, rewriting: echo\)$/);
  assert.equal(report.signIn.text, 'The API key is accepted; sign in with e-mail and password or Google');

  const wrong = (await cli(service, [check], 'not-the-key')).outcomes[0].result;
  assert.equal(wrong.ok, false);
  assert.equal(wrong.health.ok, true);
  assert.deepEqual(wrong.signIn, { ok: false, text: 'The service refused the API key: Invalid API key' });
});
