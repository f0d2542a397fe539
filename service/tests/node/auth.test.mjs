// The hosted sign-in driven by the real @supabase/auth-js client, as the
// program's pages use it (PKCE flow, session in local storage).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { GoTrueClient } from '@supabase/auth-js';
import { startService, credentials, transform, apiKey } from './helpers.mjs';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

function client(service, storage = memoryStorage()) {
  return new GoTrueClient({
    url: `${service.url}/auth/v1`,
    // As the program's pages configure it: the API key in both headers.
    headers: { apikey: apiKey, Authorization: `Bearer ${apiKey}` },
    storage,
    storageKey: 'velto-auth',
    flowType: 'pkce',
    autoRefreshToken: false,
    persistSession: true,
    detectSessionInUrl: false,
  });
}

const translateWith = (service, token) =>
  transform(service, 'translate', { target_language: 'en', text: 'hola' }, credentials(token));

// Plays the browser: opens the sign-in page, submits the form, and follows the
// redirect to the loopback address.
async function browserSignIn(authorizeUrl, email, password) {
  const page = await fetch(authorizeUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  const form = new URLSearchParams();
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g))
    form.set(name, value.replaceAll('&amp;', '&').replaceAll('&quot;', '"').replaceAll('&#39;', "'").replaceAll('&lt;', '<').replaceAll('&gt;', '>'));
  form.set('email', email);
  form.set('password', password);
  const submitted = await fetch(new URL('/auth/v1/authorize', authorizeUrl), {
    method: 'POST',
    body: form,
    redirect: 'manual',
  });
  return submitted;
}

// A one-shot loopback server standing in for the program's redirect receiver.
async function loopbackReceiver() {
  let resolveTarget;
  const target = new Promise((r) => (resolveTarget = r));
  const server = http.createServer((req, res) => {
    res.end('signed in');
    resolveTarget(req.url);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, target, close: () => server.close() };
}

let service;
before(async () => {
  service = await startService();
});
after(() => service.stop());

test('sign-up sends a confirmation link; sign-in works once it is followed', async () => {
  const auth = client(service);
  const email = 'ada@example.com', password = 'analytical-engine';
  const { data, error } = await auth.signUp({ email, password, options: { data: { full_name: 'Ada Lovelace' } } });
  assert.equal(error, null);
  assert.equal(data.session, null);
  assert.equal(data.user.email, email);
  assert.equal(data.user.identities.length, 1);

  const early = await auth.signInWithPassword({ email, password });
  assert.equal(early.error?.message, 'Email not confirmed');

  const { error: resendError } = await auth.resend({ type: 'signup', email });
  assert.equal(resendError, null);
  const mails = service.outbox();
  assert.equal(mails.length, 2);
  const links = mails.map((m) => m.match(/http:\/\/\S+/)[0]);
  // The log names the mail's file, never the link, whose token signs the account in.
  assert.match(service.log(), /\[auth\] Confirmation mail for ada@example\.com written to \S+outbox\S+\.txt/);
  for (const link of links) assert.ok(!service.log().includes(link.match(/token=([^&]+)/)[1]), 'no token in the log');

  const confirmed = await fetch(links[1]);
  assert.equal(confirmed.status, 200);
  assert.match(await confirmed.text(), /Email confirmed/);
  assert.equal((await fetch(links[1])).status, 403, 'a link works once');

  const { data: signedIn, error: signInError } = await auth.signInWithPassword({ email, password });
  assert.equal(signInError, null);
  assert.equal(signedIn.user.user_metadata.full_name, 'Ada Lovelace');
  const { data: current } = await auth.getUser();
  assert.equal(current.user.email, email);
  assert.equal((await translateWith(service, signedIn.session.access_token)).text, '[en] hola');

  const again = await client(service).signUp({ email, password: 'whatever-else' });
  assert.equal(again.error, null);
  assert.deepEqual(again.data.user.identities, [], 'an existing account shows as no identities');

  const wrong = await auth.signInWithPassword({ email, password: 'not-it' });
  assert.equal(wrong.error?.message, 'Invalid login credentials');
});

test('refresh gives a new working session; sign-out ends it', async () => {
  const fast = await startService({ auto_confirm: true, access_token_ttl_seconds: 2 });
  try {
    const auth = client(fast);
    const { data } = await auth.signUp({ email: 'grace@example.com', password: 'compiler-1952' });
    assert.ok(data.session, 'auto-confirm signs in at once');
    const first = data.session;
    await new Promise((r) => setTimeout(r, 2200));
    assert.equal((await translateWith(fast, first.access_token)).status, 401, 'expired token');

    const { data: refreshed, error } = await auth.refreshSession();
    assert.equal(error, null);
    assert.notEqual(refreshed.session.refresh_token, first.refresh_token);
    assert.equal((await translateWith(fast, refreshed.session.access_token)).text, '[en] hola');

    assert.equal((await auth.signOut()).error, null);
    assert.equal((await translateWith(fast, refreshed.session.access_token)).status, 401, 'signed out');
    const after = await client(fast).refreshSession({ refresh_token: refreshed.session.refresh_token });
    assert.ok(after.error, 'the refresh token died with the session');
  } finally {
    await fast.stop();
  }
});

test('browser sign-in with PKCE through the loopback redirect', async () => {
  const email = 'linus@example.com', password = 'kernel-1991';
  const setup = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST', headers: credentials(null), body: JSON.stringify({ email, password }),
  });
  assert.equal(setup.status, 200);
  const link = service.outbox().map((m) => m.match(/http:\/\/\S+/)[0]).at(-1);
  assert.equal((await fetch(link)).status, 200);

  const receiver = await loopbackReceiver();
  try {
    const auth = client(service);
    const redirectTo = `http://127.0.0.1:${receiver.port}/auth/callback`;
    const { data, error } = await auth.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
    assert.equal(error, null);

    const refused = await browserSignIn(data.url, email, 'wrong-password');
    assert.equal(refused.status, 401);
    assert.match(await refused.text(), /Invalid login credentials/);

    const accepted = await browserSignIn(data.url, email, password);
    assert.equal(accepted.status, 303);
    const location = accepted.headers.get('location');
    assert.ok(location.startsWith(`${redirectTo}?code=`), location);
    await fetch(location);
    const target = await receiver.target;
    const code = new URL(target, redirectTo).searchParams.get('code');

    // Another client has another verifier: the code is refused (and spent).
    const thief = client(service);
    await thief.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
    const stolen = await thief.exchangeCodeForSession(code);
    assert.match(stolen.error?.message ?? '', /code verifier|flow state/);

    const again = await auth.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
    const second = await browserSignIn(again.data.url, email, password);
    const secondCode = new URL(second.headers.get('location')).searchParams.get('code');
    const { data: session, error: exchangeError } = await auth.exchangeCodeForSession(secondCode);
    assert.equal(exchangeError, null);
    assert.equal(session.user.email, email);
    assert.equal((await translateWith(service, session.session.access_token)).text, '[en] hola');
  } finally {
    receiver.close();
  }

  for (const redirect of ['http://evil.example/cb', 'https://127.0.0.1.evil.example/cb']) {
    const res = await fetch(`${service.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}&code_challenge=${'a'.repeat(43)}&code_challenge_method=s256`);
    assert.equal(res.status, 400, redirect);
  }
});

test('bad input to the sign-in API gets a 4xx JSON error and stores nothing', async () => {
  const post = (path, body, headers = credentials(null)) =>
    fetch(`${service.url}/auth/v1/${path}`, { method: 'POST', headers, body });
  const cases = [
    ['signup', '{"email": ', 400, 'bad_json'],
    ['signup', JSON.stringify({ email: "x' OR '1'='1@example.com", password: 'secret-1' }), 400, 'validation_failed'],
    ['signup', JSON.stringify({ email: 'bob@example.com; DROP TABLE users', password: 'secret-1' }), 400, 'validation_failed'],
    ['signup', JSON.stringify({ email: 'short@example.com', password: '123' }), 422, 'weak_password'],
    ['signup', JSON.stringify({ email: ['a@b.co'], password: 'secret-1' }), 400, 'validation_failed'],
    ['token?grant_type=password', JSON.stringify({ email: "' OR 1=1 --", password: 'x' }), 400, 'invalid_credentials'],
    ['token?grant_type=refresh_token', JSON.stringify({ refresh_token: "'; DELETE FROM refresh_tokens; --" }), 400, 'refresh_token_not_found'],
    ['token?grant_type=pkce', JSON.stringify({ auth_code: 'nope', code_verifier: 'a'.repeat(43) }), 404, 'flow_state_not_found'],
    ['token?grant_type=magic', '{}', 400, 'unsupported_grant_type'],
    ['token?grant_type=password', '{}', 401, 'no_api_key', { 'Content-Type': 'application/json' }],
  ];
  for (const [path, body, status, code, headers] of cases) {
    const res = await post(path, body, headers);
    assert.equal(res.status, status, `${path} ${body}`);
    const json = await res.json();
    assert.equal(json.code, code, `${path} ${body}`);
    assert.equal(typeof json.msg, 'string');
  }
  const forged = await fetch(`${service.url}/auth/v1/user`, { headers: credentials('eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4In0.') });
  assert.equal(forged.status, 401);
  // Nothing half-stored: the valid sign-in from the first test still works, and
  // the rejected addresses have no account.
  const auth = client(service);
  assert.equal((await auth.signInWithPassword({ email: 'ada@example.com', password: 'analytical-engine' })).error, null);
  assert.equal((await auth.signInWithPassword({ email: 'short@example.com', password: '123' })).error?.message, 'Invalid login credentials');
});

test('accounts and sessions survive a restart of the service', async () => {
  const first = await startService({ auto_confirm: true });
  const auth = client(first);
  const { data } = await auth.signUp({ email: 'margaret@example.com', password: 'apollo-1969' });
  await first.stop({ keepData: true });

  const second = await startService({ auto_confirm: true }, first.dataDir);
  try {
    const again = client(second);
    const { error } = await again.signInWithPassword({ email: 'margaret@example.com', password: 'apollo-1969' });
    assert.equal(error, null);
    const { data: refreshed, error: refreshError } = await client(second).refreshSession({ refresh_token: data.session.refresh_token });
    assert.equal(refreshError, null);
    assert.equal((await translateWith(second, refreshed.session.access_token)).text, '[en] hola');
    assert.equal((await translateWith(second, data.session.access_token)).text, '[en] hola', 'access tokens outlive a restart');
  } finally {
    await second.stop();
  }
});

test('sign-in, sign-up and resend over their limits get 429 with Retry-After', async () => {
  const limited = await startService({
    rate_limits: {
      sign_in: { per_address: 0, per_account: 3, window_seconds: 120 },
      sign_up: { per_address: 2, per_account: 0, window_seconds: 120 },
      resend: { per_address: 0, per_account: 1, window_seconds: 120 },
    },
  });
  try {
    const post = (path, body) =>
      fetch(`${limited.url}/auth/v1/${path}`, { method: 'POST', headers: credentials(null), body: JSON.stringify(body) });
    const expectLimited = async (res, code, why) => {
      assert.equal(res.status, 429, why);
      const wait = Number(res.headers.get('retry-after'));
      assert.ok(wait >= 1 && wait <= 120, `${why}: Retry-After ${wait}`);
      assert.equal((await res.json()).code, code, why);
    };
    for (let i = 0; i < 3; i++)
      assert.equal((await post('token?grant_type=password', { email: 'vic@example.com', password: 'wrong' })).status, 400);
    await expectLimited(await post('token?grant_type=password', { email: 'VIC@example.com', password: 'right-or-not' }),
      'over_request_rate_limit', 'fourth password attempt for one account');
    // The browser sign-in page counts against the same account.
    const page = new URLSearchParams({ redirect_to: 'http://127.0.0.1:9/cb', code_challenge: 'a'.repeat(43),
      code_challenge_method: 's256', email: 'vic@example.com', password: 'x' });
    const submitted = await fetch(`${limited.url}/auth/v1/authorize`, { method: 'POST', body: page, redirect: 'manual' });
    assert.equal(submitted.status, 429);
    assert.ok(Number(submitted.headers.get('retry-after')) >= 1);
    assert.match(await submitted.text(), /Too many attempts/);
    assert.equal((await post('token?grant_type=password', { email: 'other@example.com', password: 'wrong' })).status, 400,
      'another account is not affected');

    assert.equal((await post('signup', { email: 's1@example.com', password: 'secret-1' })).status, 200);
    assert.equal((await post('signup', { email: 's2@example.com', password: 'secret-1' })).status, 200);
    await expectLimited(await post('signup', { email: 's3@example.com', password: 'secret-1' }),
      'over_email_send_rate_limit', 'third sign-up from one address');

    assert.equal((await post('resend', { type: 'signup', email: 's1@example.com' })).status, 200);
    await expectLimited(await post('resend', { type: 'signup', email: 's1@example.com' }),
      'over_email_send_rate_limit', 'second resend for one account');
    assert.equal(limited.outbox().length, 3, 'refused attempts send no mail');
  } finally {
    await limited.stop();
  }
});

test('the sign-in settings and /health tell a client what answers, behind the API key', async () => {
  const health = await fetch(`${service.url}/health`);
  assert.equal(health.status, 200);
  const named = await health.json();
  assert.equal(named.name, 'velto-service');
  assert.match(named.version, /^\d+\.\d+\.\d+/);
  assert.equal(named.engine, 'echo');

  const settings = await fetch(`${service.url}/auth/v1/settings`, { headers: credentials(null) });
  assert.equal(settings.status, 200);
  const body = await settings.json();
  assert.equal(body.external.email, true);
  assert.equal(body.disable_signup, false);
  assert.equal(body.mailer_autoconfirm, false);
  for (const [headers, code] of [[{}, 'no_api_key'], [{ apikey: 'not-the-key' }, 'invalid_api_key']]) {
    const refused = await fetch(`${service.url}/auth/v1/settings`, { headers });
    assert.equal(refused.status, 401);
    assert.equal((await refused.json()).code, code);
  }
});
