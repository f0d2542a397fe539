// The four transformation endpoints: credentials, both answer forms, streaming
// piece by piece, and bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, credentials, transform, apiKey, readStream } from './helpers.mjs';

let service;
let userToken;

before(async () => {
  service = await startService({ auto_confirm: true, echo: { piece_size: 4, delay_ms: 5 } });
  const res = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST',
    headers: credentials(null),
    body: JSON.stringify({ email: 'streamer@example.com', password: 'secret-password' }),
  });
  userToken = (await res.json()).access_token;
  assert.ok(userToken);
});
after(() => service.stop());

test('each endpoint streams its answer form with the documented echo result', async () => {
  const cases = [
    ['onboarding-translate', apiKey, { target_language: 'en', text: 'hola ñandú' }, '[en] hola ñandú'],
    ['translate', () => userToken, { target_language: 'de', text: 'hello' }, '[de] hello'],
    ['onboarding-rewrite', apiKey, { mode: 'rewrite', style: 'casual', target_language: 'en', text: 'Dear sir' }, '[casual] Dear sir'],
    ['rewrite', () => userToken, { mode: 'both', style: 'formal', target_language: 'fr', text: 'hey' }, '[formal,fr] hey'],
    ['translate', () => userToken, { target_language: 'de', text: 'hi', instruction: 'Shorter' }, '[de] {Shorter} hi'],
    ['onboarding-rewrite', apiKey, { mode: 'rewrite', style: 'casual', target_language: 'en', text: 'yo', instruction: '' }, '[casual] yo'],
  ];
  for (const [path, bearer, body, expected] of cases) {
    const token = typeof bearer === 'function' ? bearer() : bearer;
    const answer = await transform(service, path, body, credentials(token));
    assert.equal(answer.status, 200, path);
    assert.match(answer.headers.get('content-type'), /^text\/event-stream/);
    assert.equal(answer.text, expected, path);
    assert.ok(answer.terminated, `${path} ends with its terminator`);
    assert.ok(answer.pieces.every((p) => [...p].length <= 4), `${path} pieces of at most 4 code points`);
  }
});

test('the two answer forms are exactly what the client parses', async () => {
  const translation = await transform(service, 'onboarding-translate', { target_language: 'en', text: 'ab' });
  assert.equal(
    translation.raw,
    'event: response.output_text.delta\ndata: {"delta":"[en]","type":"response.output_text.delta"}\n\n' +
      'event: response.output_text.delta\ndata: {"delta":" ab","type":"response.output_text.delta"}\n\n' +
      'event: response.completed\ndata: {"type":"response.completed"}\n\n',
  );
  const rewrite = await transform(service, 'onboarding-rewrite', { mode: 'rewrite', style: 'concise', target_language: 'en', text: 'x' });
  const lines = rewrite.raw.split('\n\n').filter(Boolean);
  assert.equal(lines.at(-1), 'data: [DONE]');
  assert.deepEqual(JSON.parse(lines[0].slice(6)).choices[0].delta, { content: '[con' });
});

test('pieces arrive one by one while the service is still writing', async () => {
  const slow = await startService({ echo: { piece_size: 2, delay_ms: 150 } });
  try {
    const answer = await transform(slow, 'onboarding-translate', { target_language: 'en', text: 'abcdef' });
    assert.equal(answer.text, '[en] abcdef');
    assert.equal(answer.pieces.length, 6);
    // The service writes for 750 ms (five pauses); pieces written at once would
    // all arrive together. Half of that span leaves room for a loaded machine.
    assert.ok(answer.times.at(-1) - answer.times[0] >= 375, `times ${answer.times}`);
  } finally {
    await slow.stop();
  }
});

test('credentials are checked before anything streams', async () => {
  const body = { target_language: 'en', text: 'hi' };
  const forged = userToken.slice(0, -4) + (userToken.endsWith('AAAA') ? 'BBBB' : 'AAAA');
  const cases = [
    ['translate', credentials(apiKey), 'the API key is no user token'],
    ['translate', credentials(null), 'no bearer'],
    ['translate', credentials(forged), 'forged signature'],
    ['translate', credentials(userToken, null), 'no apikey header'],
    ['translate', credentials(userToken, 'wrong-key'), 'wrong apikey'],
    ['onboarding-translate', credentials('not-the-key'), 'onboarding with a wrong bearer'],
    ['onboarding-rewrite', credentials(apiKey, 'wrong-key'), 'onboarding with a wrong apikey'],
  ];
  for (const [path, headers, why] of cases) {
    const answer = await transform(service, path, path.endsWith('rewrite') ? { ...body, mode: 'rewrite', style: 'casual' } : body, headers);
    assert.equal(answer.status, 401, why);
    assert.equal(typeof answer.body.error, 'string', why);
  }
});

test('bad requests get a 4xx JSON error', async () => {
  const cases = [
    ['onboarding-translate', '{"text": "hi"', 400, /Invalid JSON/],
    ['onboarding-translate', '[1,2]', 400, /JSON object/],
    ['onboarding-translate', { text: 'hi' }, 400, /target_language/],
    ['onboarding-translate', { text: 5, target_language: 'en' }, 400, /text/],
    ['onboarding-translate', { text: 'hi', target_language: 'en; rm -rf /' }, 400, /target_language/],
    ['onboarding-rewrite', { text: 'hi', target_language: 'en', mode: 'translate', style: 'casual' }, 400, /mode/],
    ['onboarding-rewrite', { text: 'hi', target_language: 'en', mode: 'rewrite', style: 'rude' }, 400, /style/],
    ['onboarding-translate', { text: 'x'.repeat(70000), target_language: 'en' }, 413, /too large/],
    ['onboarding-translate', { text: 'hi', target_language: 'en', instruction: 3 }, 400, /instruction/],
    ['onboarding-translate', { text: 'hi', target_language: 'en', instruction: 'a'.repeat(1001) }, 400, /instruction/],
    ['onboarding-translate', { text: 'hi', target_language: 'en', instruction: 'Shorter\u001b[2J' }, 400, /instruction/],
  ];
  for (const [path, body, status, message] of cases) {
    const answer = await transform(service, path, body);
    assert.equal(answer.status, status, JSON.stringify(body).slice(0, 60));
    assert.match(answer.body.error, message);
  }
  for (const [method, path, status] of [
    ['GET', '/functions/v1/translate', 405],
    ['PUT', '/functions/v1/onboarding-rewrite', 405],
    ['POST', '/functions/v1/summarize', 404],
    ['GET', '/', 404],
  ]) {
    const res = await fetch(service.url + path, { method, headers: credentials() });
    assert.equal(res.status, status, `${method} ${path}`);
    assert.equal(typeof (await res.json()).error, 'string');
  }
});

test('a stream in progress is unaffected by bad requests beside it', async () => {
  const slow = await startService({ echo: { piece_size: 3, delay_ms: 40 } });
  try {
    const text = 'a fairly long sentence to stream slowly';
    const long = transform(slow, 'onboarding-translate', { target_language: 'en', text });
    const noise = await Promise.all([
      transform(slow, 'onboarding-translate', '{broken'),
      transform(slow, 'onboarding-translate', { text: 'y'.repeat(100000), target_language: 'en' }),
      transform(slow, 'translate', { text: 'z', target_language: 'en' }, credentials('a.b.c')),
      fetch(`${slow.url}/functions/v1/translate`).then((r) => ({ status: r.status })),
    ]);
    assert.deepEqual(noise.map((n) => n.status), [400, 413, 401, 405]);
    const answer = await long;
    assert.equal(answer.text, `[en] ${text}`);
    assert.ok(answer.terminated);
  } finally {
    await slow.stop();
  }
});

test('CORS preflights are answered for the pages of the program', async () => {
  const res = await fetch(`${service.url}/functions/v1/translate`, {
    method: 'OPTIONS',
    headers: { Origin: 'velto://app', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'apikey, authorization, content-type' },
  });
  assert.equal(res.status, 204);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  assert.match(res.headers.get('access-control-allow-methods'), /POST/);
  assert.match(res.headers.get('access-control-allow-headers'), /apikey/);
  const answer = await transform(service, 'onboarding-translate', { target_language: 'en', text: 'hi' });
  assert.equal(answer.headers.get('access-control-allow-origin'), '*');
});
