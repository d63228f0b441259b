// The OAuth flow of a public client, driven by oauth4webapi against a running kuv-server:
// discovery, dynamic registration, login with a device token, consent approval, the code
// exchange with PKCE, a call with the access token, a refresh with rotation, a replayed code, a
// loopback redirect URI on another port, and revocation.
//
//   node flow.mjs BASE_URL DATA_DIR DEVICE_ID IDENTITY_ID
import assert from 'node:assert/strict';
import { approve, deviceToken, discover, exchange, insecure, login, oauth, register } from './access_token.mjs';

const [base, dataDir, deviceId, identityId] = process.argv.slice(2);
const scope = 'notes:read boards:read';

async function step(name, f) {
  try {
    const r = await f();
    console.log(`ok - ${name}`);
    return r;
  } catch (e) {
    console.log(`not ok - ${name}: ${e?.stack ?? e}`);
    if (e?.cause) console.log(`  cause: ${JSON.stringify(e.cause)}`);
    process.exit(1);
  }
}

const as = await step('discovery', async () => {
  const as = await discover(base);
  assert.deepEqual(as.code_challenge_methods_supported, ['S256']);
  return as;
});

const client = await step('registration', async () => {
  const c = await register(as, scope);
  assert.equal(c.token_endpoint_auth_method, 'none');
  return c;
});
const clientAuth = oauth.None();

const cookie = await step('login with a device token', async () => {
  const r = await login(base, deviceToken(dataDir, deviceId, identityId));
  assert.equal(r.status, 200);
  const setCookie = r.headers.get('set-cookie');
  assert.match(setCookie, /^kuv_session=[^;]+; HttpOnly; SameSite=Lax; Path=\/; Max-Age=3600$/);
  return setCookie.split(';')[0];
});

const verifier = oauth.generateRandomCodeVerifier();
const state = oauth.generateRandomState();
const callback = await step('consent approve', async () => {
  const { page, decision } = await approve(as, client, cookie, scope, verifier, state);
  assert.equal(page.status, 200);
  assert.equal(decision.status, 303);
  return new URL(decision.headers.get('location'));
});

const first = await step('code exchange with PKCE', async () => {
  const t = await exchange(as, client, callback, state, verifier);
  assert.equal(t.token_type, 'bearer');
  assert.equal(t.scope, scope);
  assert.ok(t.expires_in > 0 && t.expires_in <= 900);
  return t;
});

await step('the access token opens the REST API within its scopes', async () => {
  const boards = await oauth.protectedResourceRequest(first.access_token, 'GET', new URL(`${base}/boards`), undefined, undefined, insecure);
  assert.equal(boards.status, 200);
  const write = await oauth.protectedResourceRequest(first.access_token, 'POST', new URL(`${base}/boards`),
    new Headers({ 'content-type': 'application/json' }), JSON.stringify({ name: 'x' }), insecure);
  assert.equal(write.status, 403);
});

// The RFC error object, as the library reads it.
const refusedAs = (error) => (e) => e instanceof oauth.ResponseBodyError && e.error === error;
const refresh = async (token) =>
  oauth.processRefreshTokenResponse(as, client,
    await oauth.refreshTokenGrantRequest(as, client, clientAuth, token, insecure));

await step('refresh with rotation; a rotated token presented again ends the chain', async () => {
  const t = await refresh(first.refresh_token);
  assert.notEqual(t.refresh_token, first.refresh_token);
  await assert.rejects(refresh(first.refresh_token), refusedAs('invalid_grant'));
  await assert.rejects(refresh(t.refresh_token), refusedAs('invalid_grant'));
});

await step('a replayed code is refused, and a refresh of its first grant then too', async () => {
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const { decision } = await approve(as, client, cookie, scope, verifier, state);
  const callback = new URL(decision.headers.get('location'));
  const t = await exchange(as, client, callback, state, verifier);
  await assert.rejects(exchange(as, client, callback, state, verifier), refusedAs('invalid_grant'));
  await assert.rejects(refresh(t.refresh_token), refusedAs('invalid_grant'));
});

const loopback = await step('a loopback redirect URI on another port', async () => {
  const redirect = 'http://127.0.0.1:51234/callback';
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const { page, decision } = await approve(as, client, cookie, scope, verifier, state, redirect);
  assert.equal(page.status, 200);
  assert.equal(decision.status, 303);
  const callback = new URL(decision.headers.get('location'));
  assert.equal(callback.port, '51234');
  const t = await exchange(as, client, callback, state, verifier, redirect);
  assert.equal(t.scope, scope);
  return t;
});

await step('revocation', async () => {
  const r = await oauth.revocationRequest(as, client, clientAuth, loopback.refresh_token, insecure);
  await oauth.processRevocationResponse(r);
  await assert.rejects(refresh(loopback.refresh_token), refusedAs('invalid_grant'));
});

console.log('9 passed, 0 failed');
