// The OAuth flow of a public client, driven by oauth4webapi against a running kuv-server:
// discovery, dynamic registration, login with a device token, consent approval, the code
// exchange with PKCE, a call with the access token, a refresh with rotation and revocation.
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

const second = await step('refresh with rotation', async () => {
  const r = await oauth.refreshTokenGrantRequest(as, client, clientAuth, first.refresh_token, insecure);
  const t = await oauth.processRefreshTokenResponse(as, client, r);
  assert.notEqual(t.refresh_token, first.refresh_token);
  const again = await oauth.refreshTokenGrantRequest(as, client, clientAuth, first.refresh_token, insecure);
  await assert.rejects(oauth.processRefreshTokenResponse(as, client, again));
  return t;
});

await step('revocation', async () => {
  const r = await oauth.revocationRequest(as, client, clientAuth, second.refresh_token, insecure);
  await oauth.processRevocationResponse(r);
  const after = await oauth.refreshTokenGrantRequest(as, client, clientAuth, second.refresh_token, insecure);
  await assert.rejects(oauth.processRefreshTokenResponse(as, client, after));
});

console.log('7 passed, 0 failed');
