// The local cluster (scripts/run-cluster: PostgreSQL, three nodes, HAProxy)
// as a client sees it: the @supabase/auth-js flows and streams through the
// balancer, a sign-in started on one node and finished on another, and a node
// killed in the middle of streams, sign-in limits shared by the nodes, and
// per-address limits a client cannot dodge by naming another address in
// X-Forwarded-For. VELTO_CLUSTER_STATE names its cluster.json.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { GoTrueClient } from '@supabase/auth-js';
import { credentials, readStream, apiKey } from '../helpers.mjs';

const state = JSON.parse(readFileSync(process.env.VELTO_CLUSTER_STATE, 'utf8'));
const balancer = state.balancer;

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

const client = (url = balancer) =>
  new GoTrueClient({
    url: `${url}/auth/v1`,
    headers: { apikey: apiKey, Authorization: `Bearer ${apiKey}` },
    storage: memoryStorage(),
    storageKey: 'velto-auth',
    flowType: 'pkce',
    autoRefreshToken: false,
    persistSession: true,
    detectSessionInUrl: false,
  });

// Every node writes its mail to its own outbox; the link points at the balancer.
function confirmationLinks(email) {
  const links = [];
  for (const node of state.nodes) {
    const outbox = join(node.dir, 'outbox');
    if (!existsSync(outbox)) continue;
    for (const file of readdirSync(outbox).sort()) {
      const mail = readFileSync(join(outbox, file), 'utf8');
      if (mail.includes(`To: ${email}\n`)) links.push(mail.match(/http:\/\/\S+/)[0]);
    }
  }
  return links;
}

async function stream(url, token, text) {
  const startedAt = Date.now();
  try {
    const res = await fetch(`${url}/functions/v1/translate`, {
      method: 'POST',
      headers: credentials(token),
      body: JSON.stringify({ target_language: 'en', text }),
    });
    if (res.status !== 200) return { status: res.status, text: '', terminated: false };
    return { status: 200, ...(await readStream(res, 'translation', startedAt)) };
  } catch (error) {
    return { status: 0, text: '', terminated: false, error: String(error) };
  }
}

async function signedUpUsers(count, prefix) {
  const users = [];
  for (let i = 0; i < count; i++) {
    const email = `${prefix}${i}@example.com`, password = `password-${prefix}-${i}`;
    const auth = client();
    assert.equal((await auth.signUp({ email, password })).error, null);
    const link = confirmationLinks(email).at(-1);
    assert.ok(link?.startsWith(balancer), `confirmation link through the balancer: ${link}`);
    assert.equal((await fetch(link)).status, 200);
    const { data, error } = await auth.signInWithPassword({ email, password });
    assert.equal(error, null);
    users.push({ email, password, auth, session: data.session });
  }
  return users;
}

before(async () => {
  for (const node of state.nodes) assert.equal((await fetch(`${node.url}/health`)).status, 200);
});

test('sign-up, confirmation, sign-in, refresh and sign-out through the balancer', async () => {
  const [user] = await signedUpUsers(1, 'flow');
  assert.equal((await stream(balancer, user.session.access_token, 'hola')).text, '[en] hola');
  // Each request may land on another node: none keeps anything of its own.
  for (let i = 0; i < 6; i++) {
    const { data, error } = await user.auth.getUser();
    assert.equal(error, null);
    assert.equal(data.user.email, user.email);
  }
  const { data: refreshed, error } = await user.auth.refreshSession();
  assert.equal(error, null);
  assert.equal((await stream(balancer, refreshed.session.access_token, 'x')).text, '[en] x');
  assert.equal((await user.auth.signOut()).error, null);
  assert.equal((await stream(balancer, refreshed.session.access_token, 'x')).status, 401);
});

test('pieces pass the balancer as they are made, not held back and sent together', async () => {
  const [user] = await signedUpUsers(1, 'pieces');
  // The suite's echo engine makes a piece of 3 code points every 30 ms.
  const text = 'twelve pieces of three, one after another';
  for (const url of [balancer, state.nodes[0].url]) {
    const result = await stream(url, user.session.access_token, text);
    assert.equal(result.text, `[en] ${text}`);
    const apart = result.times.slice(1).filter((t, i) => t - result.times[i] >= 10).length;
    assert.ok(apart >= (result.times.length - 1) / 2, `${url}: pieces arrived at ${result.times.join(', ')} ms`);
  }
});

test('a browser sign-in authorized on one node is exchanged on another', async () => {
  const [user] = await signedUpUsers(1, 'pkce');
  const [first, second] = state.nodes;
  const auth = client(second.url);
  const redirectTo = 'http://127.0.0.1:9/auth/callback';
  const { data } = await auth.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
  const authorizeUrl = new URL(data.url);
  const form = new URLSearchParams(authorizeUrl.search);
  form.set('email', user.email);
  form.set('password', user.password);
  const submitted = await fetch(`${first.url}/auth/v1/authorize`, { method: 'POST', body: form, redirect: 'manual' });
  assert.equal(submitted.status, 303);
  const code = new URL(submitted.headers.get('location')).searchParams.get('code');
  const { data: session, error } = await auth.exchangeCodeForSession(code);
  assert.equal(error, null);
  assert.equal(session.user.email, user.email);
  assert.equal((await stream(state.nodes[2].url, session.session.access_token, 'hi')).text, '[en] hi');
});

test('sign-in attempts are counted across nodes', async () => {
  // The suite starts the cluster with 4 sign-in attempts per account and window.
  const targets = [state.nodes[0].url, state.nodes[2].url, balancer, state.nodes[1].url];
  const attempt = (url) =>
    fetch(`${url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: credentials(null),
      body: JSON.stringify({ email: 'guess@example.com', password: 'not-it' }),
    });
  for (const url of targets) assert.equal((await attempt(url)).status, 400, url);
  for (const url of [state.nodes[0].url, state.nodes[1].url, balancer]) {
    const res = await attempt(url);
    assert.equal(res.status, 429, url);
    assert.ok(Number(res.headers.get('retry-after')) >= 1);
  }
});

test('a node killed during streams: the others finish theirs, nothing is lost', async () => {
  const users = await signedUpUsers(6, 'kill');
  const text = 'a sentence long enough to be streamed in many small pieces, one after another';
  const expected = `[en] ${text}`;
  const streams = [];
  for (let i = 0; i < 45; i++) streams.push(stream(balancer, users[i % users.length].session.access_token, text));
  await new Promise((r) => setTimeout(r, 300));
  const victim = state.nodes[1];
  process.kill(victim.pid, 'SIGKILL');
  const results = await Promise.all(streams);

  const complete = results.filter((r) => r.terminated);
  for (const r of complete) assert.equal(r.text, expected, 'a stream that ends is whole');
  for (const r of results.filter((r) => !r.terminated))
    assert.notEqual(r.text, expected, 'a broken stream is never reported as complete');
  // Streams are spread over three nodes; only the killed one's may break.
  assert.ok(complete.length >= 20, `${complete.length} of 45 streams finished`);
  assert.ok(complete.length < 45, 'the killed node had streams in flight');

  // New requests go to the living nodes.
  for (let i = 0; i < 12; i++) {
    const again = await stream(balancer, users[i % users.length].session.access_token, 'after');
    assert.equal(again.text, '[en] after', `request ${i} after the kill`);
  }
  // Every account and session is still there.
  for (const user of users) {
    const { data, error } = await user.auth.refreshSession();
    assert.equal(error, null, user.email);
    assert.equal((await stream(balancer, data.session.access_token, 'ok')).text, '[en] ok');
    const fresh = await client().signInWithPassword({ email: user.email, password: user.password });
    assert.equal(fresh.error, null, user.email);
  }
});

// A POST with the header lines exactly as given (an array sends one line per value).
function rawPost(url, path, headers, body) {
  return new Promise((resolve, reject) => {
    const options = { method: 'POST', headers: { ...headers, Connection: 'close' } };
    const req = http.request(new URL(path, url), options, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('forged X-Forwarded-For lines through the balancer do not escape the per-address limit', async () => {
  // The suite starts the cluster with 20 resends per client address and hour;
  // each attempt names another account, so only the address limit counts.
  const forged = [
    {},
    { 'X-Forwarded-For': '198.51.100.1' },
    { 'X-Forwarded-For': '198.51.100.2, 198.51.100.3' },
    { 'X-Forwarded-For': ['198.51.100.4', '198.51.100.5'] },
    { 'X-Forwarded-For': ' 2001:db8::1 ,\t[2001:db8::2]:443' },
    { 'X-Forwarded-For': '127.0.0.1' },
    { 'X-Forwarded-For': '127.0.0.2' },
    { 'X-Forwarded-For': 'unknown, <garbage>' },
    { 'X-Forwarded-For': ',,,' },
    { 'x-forwarded-for': ['10.1.1.1', '10.1.1.2, 10.1.1.3'] },
  ];
  const resend = (url, i) =>
    rawPost(
      url,
      '/auth/v1/resend',
      { ...credentials(null), ...forged[i % forged.length] },
      JSON.stringify({ type: 'signup', email: `forged-${i}@example.com` }),
    );
  const statuses = [];
  for (let i = 0; i < 20; i++) statuses.push(await resend(balancer, i));
  assert.deepEqual(statuses, Array(20).fill(200));
  for (let i = 20; i < 20 + forged.length; i++)
    assert.equal(
      await resend(balancer, i),
      429,
      `attempt ${i + 1} through the balancer, ${JSON.stringify(forged[i % forged.length])}`,
    );
  // The balancer named the same client a node sees when it is asked directly.
  assert.equal(await resend(state.nodes[0].url, 99), 429, 'the same client straight to a node');
});
