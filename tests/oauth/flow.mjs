// The OAuth flow of a public client, driven by oauth4webapi against a running kuv-server:
// discovery, dynamic registration, login with a device token, consent approval, the code
// exchange with PKCE, a call with the access token, a refresh with rotation and revocation.
//
//   node flow.mjs BASE_URL DATA_DIR DEVICE_ID IDENTITY_ID
import assert from 'node:assert/strict';
import { createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import * as oauth from 'oauth4webapi';

const [base, dataDir, deviceId, identityId] = process.argv.slice(2);
const insecure = { [oauth.allowInsecureRequests]: true };
const redirectUri = 'http://127.0.0.1:9/callback';

// A device token as a device holds it: EdDSA over {sub, identity_id, exp, iat} with the server key.
function deviceToken() {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const input = `${b64({ typ: 'JWT', alg: 'EdDSA' })}.${b64({ sub: deviceId, identity_id: identityId, exp: now + 3600, iat: now })}`;
  // The key file is PKCS#8 v2 (with the public key), which Node's OpenSSL does not read: the
  // seed at bytes 16..48 is rewrapped as a v1 document.
  const pem = readFileSync(`${dataDir}/server_key.pem`, 'utf8');
  const der = Buffer.from(pem.replace(/-----[^-]+-----|\s/g, ''), 'base64');
  const v1 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), der.subarray(16, 48)]);
  const key = createPrivateKey({ key: v1, format: 'der', type: 'pkcs8' });
  return `${input}.${sign(null, Buffer.from(input), key).toString('base64url')}`;
}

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

const issuer = new URL(base);
const as = await step('discovery', async () => {
  const r = await oauth.discoveryRequest(issuer, { algorithm: 'oauth2', ...insecure });
  const as = await oauth.processDiscoveryResponse(issuer, r);
  assert.deepEqual(as.code_challenge_methods_supported, ['S256']);
  return as;
});

const client = await step('registration', async () => {
  const r = await oauth.dynamicClientRegistrationRequest(
    as,
    { client_name: 'oauth4webapi check', redirect_uris: [redirectUri], token_endpoint_auth_method: 'none',
      scope: 'notes:read boards:read' },
    insecure);
  const c = await oauth.processDynamicClientRegistrationResponse(r);
  assert.equal(c.token_endpoint_auth_method, 'none');
  return c;
});
const clientAuth = oauth.None();

const cookie = await step('login with a device token', async () => {
  const r = await fetch(`${base}/login`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ device_token: deviceToken() }),
  });
  assert.equal(r.status, 200);
  const setCookie = r.headers.get('set-cookie');
  assert.match(setCookie, /^kuv_session=[^;]+; HttpOnly; SameSite=Lax; Path=\/; Max-Age=3600$/);
  return setCookie.split(';')[0];
});

const verifier = oauth.generateRandomCodeVerifier();
const state = oauth.generateRandomState();
const callback = await step('consent approve', async () => {
  const url = new URL(as.authorization_endpoint);
  url.searchParams.set('client_id', client.client_id);
  url.searchParams.set('redirect_uri', redirectUri);
  url.searchParams.set('response_type', 'code');
  url.searchParams.set('scope', 'notes:read boards:read');
  url.searchParams.set('state', state);
  url.searchParams.set('code_challenge', await oauth.calculatePKCECodeChallenge(verifier));
  url.searchParams.set('code_challenge_method', 'S256');
  const page = await fetch(url, { headers: { cookie } });
  assert.equal(page.status, 200);
  const html = await page.text();
  // The browser posts the page's form: every hidden input plus the pressed button.
  const form = new URLSearchParams();
  for (const m of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g))
    form.append(m[1], m[2].replaceAll('&quot;', '"').replaceAll('&#x27;', "'").replaceAll('&lt;', '<')
      .replaceAll('&gt;', '>').replaceAll('&amp;', '&'));
  form.append('action', 'approve');
  const decision = await fetch(as.authorization_endpoint, {
    method: 'POST', redirect: 'manual',
    headers: { cookie, 'content-type': 'application/x-www-form-urlencoded' }, body: form,
  });
  assert.equal(decision.status, 303);
  return new URL(decision.headers.get('location'));
});

const first = await step('code exchange with PKCE', async () => {
  const params = oauth.validateAuthResponse(as, client, callback, state);
  const r = await oauth.authorizationCodeGrantRequest(as, client, clientAuth, params, redirectUri, verifier, insecure);
  const t = await oauth.processAuthorizationCodeResponse(as, client, r);
  assert.equal(t.token_type, 'bearer');
  assert.equal(t.scope, 'notes:read boards:read');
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
